// The update run: the one pass that the program makes each time it is started. It lets the user
// fill the parameter form, opens the change file and the old dictionary (offering to create a
// missing one), merges the two ascending word streams into the new dictionary, replaces the old
// dictionary (keeping it as NAME.BAK) and leaves a summary on the screen.
#pragma once

namespace kv::run {

// The printer channel of start-up: listing lines go to the spooler from the first one on, and
// the channel is closed on every way out of the program.
void OpenPrinterChannel();

// The whole run, in the main window. Returns after the summary; every other way out (Esc on the
// form, "N" at the create prompt, an open failure, a write error) ends the program itself.
void UpdateRun();

// Running out of memory anywhere in the form or the run (the process's out-of-memory report,
// after the work and temporary files are gone): the message on the screen as a stop shows it,
// the wait for Enter, exit code 0. It says whether the new dictionary took its name.
[[noreturn]] void ReportOutOfMemory();

// The parts of the run, in their order (UpdateRun calls them).
void SetUpRun();
void MergeWords();
void FinishRun();

}  // namespace kv::run
