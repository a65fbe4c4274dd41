// Interrupts of a command-line run: Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGQUIT remove the work
// file of the replacement under way and end the program at once, SIGINT with exit code 130, the
// others by their own signal. From the commit on they are held: the replacement is completed,
// and the run ends as it would have.
#pragma once

namespace kv::cli {

void CatchInterrupts();
// From the commit on.
void HoldInterrupts();
// The signal held since HoldInterrupts, or 0.
int HeldInterrupt();

}  // namespace kv::cli
