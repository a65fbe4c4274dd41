// The help texts: the program's, and one per subcommand.
#pragma once

#include <string_view>

#include "cli/command_line.h"

namespace kv::cli {

// What --version prints, as GNU tools print it.
extern const std::string_view kVersion;

// The text of `kvmaint --help` for Command::Form, else that of the command (`kvmaint help add`).
std::string_view HelpText(Command command);

}  // namespace kv::cli
