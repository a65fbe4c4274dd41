// The subcommands, each answering its exit code.
#pragma once

#include "cli/command_line.h"

namespace kv::cli {

int RunList(const Options& options);
int RunCheck(const Options& options);
// add and delete.
int RunUpdate(const Options& options);
// Their exit code 1 means "found a difference", 2 wrong usage or trouble.
int RunLookup(const Options& options);
int RunDiff(const Options& options);
int RunUnknown(const Options& options);

}  // namespace kv::cli
