// kvmaint lookup: whether the dictionary holds each word given, or why no dictionary can. The
// words are taken as a change file's lines are (update/change_reader.h), classified as the
// merge classifies a change word (dictfile::ChangeWordVerdict), sorted, and looked up in one
// pass that reads only the blocks they fall in (dictfile/word_lookup.h); the answers then go
// out in the order the words came.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/dictionary_input.h"
#include "cli/messages.h"
#include "cli/process.h"
#include "cli/subcommands.h"
#include "cli/text_input.h"
#include "dictfile/merge.h"
#include "dictfile/word_lookup.h"
#include "update/change_reader.h"
#include "update/messages.h"

namespace kv::cli {
namespace {

constexpr std::uint8_t kCtrlZ = 26;
constexpr std::size_t kPiece = 64 * 1024;

struct Asked {
  std::size_t at = 0;  // the word's place in the text of all words
  std::size_t size = 0;
  std::optional<dictfile::SkipReason> refused;
  bool found = false;
};

class AskedWords {
 public:
  // Takes the word of `line`; false when it has none.
  bool Add(std::string_view line) { return AddWord(update::NormalisedWord(line)); }
  // Takes a word normalised already; false when it is empty.
  bool AddWord(std::string_view word) {
    if (word.empty()) return false;
    words_.push_back({text_.size(), word.size(), dictfile::ChangeWordVerdict(word)});
    text_ += word;
    return true;
  }
  std::string_view Word(const Asked& a) const { return {text_.data() + a.at, a.size}; }
  std::vector<Asked>& words() { return words_; }

 private:
  std::string text_;
  std::vector<Asked> words_;
};

// A word's place in the sort: its first eight characters as a number, the first the most
// significant (a shorter word padded with zeros, which no word holds), so that most comparisons
// are one integer comparison and touch no text.
struct Sorted {
  std::uint64_t head = 0;
  std::size_t index = 0;
};

Sorted SortKey(std::string_view word, std::size_t index) {
  std::uint8_t bytes[8] = {};
  std::memcpy(bytes, word.data(), std::min<std::size_t>(8, word.size()));
  std::uint64_t head = 0;
  for (const std::uint8_t b : bytes) head = head << 8 | b;
  return {head, index};
}

// The lines of standard input, ended as a change file's are: by LF, CR LF or CR; a Ctrl-Z ends
// the text. A line that gives no word is passed over. Each part of a line is normalised as it
// comes, so that a long line of blanks or control bytes takes no memory. Returns an empty
// text, or what failed.
std::string ReadLines(AskedWords& words) {
  TextInput in;
  if (std::string error = in.Open("-"); !error.empty()) return error;
  std::vector<std::uint8_t> piece(kPiece);
  std::string word;  // of the line so far
  bool after_cr = false;
  for (;;) {
    const files::FileResult got = in.Read(piece);
    if (got.error != 0) return in.ReadError(got.error);
    if (got.count == 0) break;
    const char* p = reinterpret_cast<const char*>(piece.data());
    const char* const end = p + got.count;
    if (after_cr && *p == '\n') ++p;
    after_cr = false;
    while (p < end) {
      const char* stop = p;
      while (stop < end && *stop != '\n' && *stop != '\r' && *stop != kCtrlZ) ++stop;
      word += update::NormalisedWord({p, static_cast<std::size_t>(stop - p)});
      if (stop == end) break;
      words.AddWord(word);
      if (*stop == kCtrlZ) return {};
      word.clear();
      p = stop + 1;
      if (*stop == '\r') {
        if (p == end) {
          after_cr = true;
        } else if (*p == '\n') {
          ++p;
        }
      }
    }
  }
  words.AddWord(word);
  return {};
}

}  // namespace

int RunLookup(const Options& options) {
  AskedWords asked;
  if (options.operands.size() == 1 && options.operands[0] == "-") {
    if (const std::string error = ReadLines(asked); !error.empty()) {
      Complain("lookup: " + error);
      return kExitTrouble;
    }
  } else {
    for (const std::string& operand : options.operands) {
      if (!asked.Add(operand)) {
        Complain("lookup: '" + operand + "' holds no word (try 'kvmaint lookup --help')");
        return kExitUsage;
      }
    }
  }

  DictionaryInput in;
  if (const std::string error = OpenDictionaryInput(options.dict, in); !error.empty()) {
    Complain("lookup: " + error);
    return kExitTrouble;
  }
  // A sealed file is verified whole: a change anywhere in it is refused, not only in the
  // blocks looked at.
  if (!in.cursor.VerifySeal()) {
    Complain("lookup: " + update::DescribeEngineError(in.cursor.Error()));
    return kExitTrouble;
  }

  // In ascending order, each block is read once.
  std::vector<Asked>& words = asked.words();
  std::vector<Sorted> order;
  order.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!words[i].refused) order.push_back(SortKey(asked.Word(words[i]), i));
  }
  std::sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
    if (a.head != b.head) return a.head < b.head;
    return asked.Word(words[a.index]) < asked.Word(words[b.index]);
  });
  dictfile::WordLookup lookup(in.cursor);
  for (const Sorted& s : order) {
    Asked& a = words[s.index];
    a.found = lookup.Find(asked.Word(a));
    if (lookup.Failed()) {
      Complain("lookup: " + update::DescribeEngineError(lookup.Error()));
      return kExitTrouble;
    }
  }

  bool all_found = true;
  WordOutput out;
  for (const Asked& a : words) {
    all_found = all_found && a.found;
    if (options.quiet) continue;
    out.Word(asked.Word(a));
    if (a.refused) {
      out.Append("\tcannot be stored: " + update::UnstorableText(*a.refused, asked.Word(a)) + "\n");
    } else {
      out.Append(a.found ? "\tfound\n" : "\tnot found\n");
    }
  }
  if (const int error = out.Flush(); error != 0) {
    CloseStandardOutput();  // reported here
    Complain(std::string("lookup: cannot write the answers: ") + std::strerror(error));
    return kExitTrouble;
  }
  return all_found ? kExitDone : kExitDiffers;
}

}  // namespace kv::cli
