// The subcommands, each answering its exit code.
#pragma once

#include "cli/command_line.h"

namespace kv::cli {

int RunList(const Options& options);
int RunCheck(const Options& options);
// add and delete.
int RunUpdate(const Options& options);

}  // namespace kv::cli
