// kvmaint list: the words of a dictionary, one a line, as fast as the cursor reads them.
#include <unistd.h>

#include <cstring>

#include "cli/dictionary_input.h"
#include "cli/messages.h"
#include "cli/process.h"
#include "update/messages.h"
#include "cli/subcommands.h"
#include "strutil/terminal_text.h"

namespace kv::cli {

using update::DescribeEngineError;

int RunList(const Options& options) {
  DictionaryInput in;
  if (const std::string error = OpenDictionaryInput(options.dict, in); !error.empty()) {
    Complain("list: " + error);
    return kExitFailed;
  }
  OutputBuffer out(STDOUT_FILENO);
  // To a terminal, a word's control bytes are written out; to a file or a pipe, it goes as it is.
  const bool terminal = IsTerminal(STDOUT_FILENO);
  while (in.cursor.Next()) {
    if (terminal) {
      out.Append(strutil::EscapeForTerminal(in.cursor.Word()));
    } else {
      out.Append(in.cursor.Word());
    }
    out.Append('\n');
  }
  // The words before any damage are out before the message about it.
  if (const int error = out.Flush(); error != 0) {
    CloseStandardOutput();  // reported here
    Complain(std::string("list: cannot write the words: ") + std::strerror(error));
    return kExitFailed;
  }
  if (in.cursor.Failed()) {
    Complain("list: " + DescribeEngineError(in.cursor.Error()));
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace kv::cli
