// kvmaint diff: the words of two dictionaries walked together, each through its own record
// cursor (the one judge of a file, so that each is read and verified as list reads it): a word
// only in the old one as -WORD, a word only in the new one as +WORD, in byte order. Both are
// read to their ends, also when nothing is printed, so that damage anywhere in either (a broken
// seal shows only at the end) is told rather than taken for equality.
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/dictionary_input.h"
#include "cli/messages.h"
#include "cli/process.h"
#include "cli/subcommands.h"
#include "dictfile/format.h"
#include "update/messages.h"

namespace kv::cli {

int RunDiff(const Options& options) {
  DictionaryInput old_words;
  DictionaryInput new_words;
  for (auto [in, name] :
       {std::pair{&old_words, &options.operands[0]}, std::pair{&new_words, &options.operands[1]}}) {
    if (const std::string error = OpenDictionaryInput(*name, *in); !error.empty()) {
      Complain("diff: " + error);
      return kExitTrouble;
    }
  }
  dictfile::RecordCursor& a = old_words.cursor;
  dictfile::RecordCursor& b = new_words.cursor;
  WordOutput out;
  bool differ = false;
  bool have_a = a.Next();
  bool have_b = b.Next();
  // A cursor that stops on damage has no word at hand: the walk ends there.
  while ((have_a || have_b) && !a.Failed() && !b.Failed()) {
    const int order = !have_a ? 1 : !have_b ? -1 : dictfile::CompareWords(a.Word(), b.Word());
    if (order == 0) {
      have_a = a.Next();
      have_b = b.Next();
      continue;
    }
    differ = true;
    dictfile::RecordCursor& only = order < 0 ? a : b;
    if (!options.quiet) {
      out.Append(order < 0 ? '-' : '+');
      out.Word(only.Word());
      out.Append('\n');
    }
    (order < 0 ? have_a : have_b) = only.Next();
  }
  // The lines up to any damage are out before the message about it.
  if (const int error = out.Flush(); error != 0) {
    CloseStandardOutput();  // reported here
    Complain(std::string("diff: cannot write the differences: ") + std::strerror(error));
    return kExitTrouble;
  }
  for (const dictfile::RecordCursor* cursor : {&a, &b}) {
    if (cursor->Failed()) {
      Complain("diff: " + update::DescribeEngineError(cursor->Error()) +
               "; the two cannot be compared");
      return kExitTrouble;
    }
  }
  return differ ? kExitDiffers : kExitDone;
}

}  // namespace kv::cli
