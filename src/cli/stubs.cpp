/*
 * Placeholder bodies that do no work: each prints a "not yet" message and answers kExitFailed.
 */
#include "cli/messages.h"
#include "cli/subcommands.h"

namespace kv::cli {
int RunList(const Options&) { Complain("list: not yet"); return kExitFailed; }
int RunCheck(const Options&) { Complain("check: not yet"); return kExitFailed; }
int RunUpdate(const Options&) { Complain("update: not yet"); return kExitFailed; }
}  // namespace kv::cli
