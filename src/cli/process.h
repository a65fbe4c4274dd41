// What the commands need of the process around them: its signals and its standard output. The
// program's entry (src/app) gives these from the platform layer, which the command line does
// not see; the defaults here write standard output straight and hold nothing (tests of parts).
//
// Every write to standard output (WriteAll and OutputBuffer on descriptor 1, cli/messages.h)
// goes through WriteOutput, so that a failed one is remembered; each command then ends by
// CloseOutput, which answers the first failure of any of them (a full disk, /dev/full, a
// delayed error at the close). RunCommandLine does that for every command that has not.
#pragma once

#include <string_view>

namespace kv::update {
class UpdateRun;
}

namespace kv::cli {

class Process {
 public:
  virtual ~Process() = default;
  // The command line starts: the signals that end the program remove the run's work and
  // temporary files first (SIGINT then ends it with exit code 130), and running out of memory
  // ends it with ReportOutOfMemory. (The form, when the arguments are its, sets its own.)
  virtual void Start() {}
  // From the first rename on, a signal that would end the program waits.
  virtual void HoldInterrupts() {}
  // The signal held since HoldInterrupts, or 0.
  virtual int HeldInterrupt() { return 0; }
  // Lets a held signal end the program now (SIGINT with exit code 130); returns when none was
  // held.
  virtual void ReleaseInterrupts() {}
  // Writes all of `bytes` to standard output: 0, or the errno of the failure.
  virtual int WriteOutput(std::string_view bytes);
  // Flushes and closes standard output: 0, or the errno of the first failure since the start.
  virtual int CloseOutput() { return 0; }
};

// The process of the command under way (a default one until RunCommandLine sets it).
Process& CurrentProcess();
void SetProcess(Process& process);

// Standard output checked once: the first call answers CloseOutput's result, later ones 0
// (the failure has been reported by the caller of the first).
int CloseStandardOutput();

// What the out-of-memory report names: the command ("add", a string that lives as long as the
// program; may be null), and the update run under way (null when none), which tells whether the
// dictionary was replaced; once the run is gone, `replaced` says so.
void SetOutOfMemoryContext(const char* command, const update::UpdateRun* run,
                           bool replaced = false);

// The out-of-memory report of a command: "kvmaint: COMMAND: not enough memory" and what became
// of the dictionary, on standard error with plain writes, then exit code 1. The run's work and
// temporary files are gone by then. For the process's out-of-memory hook; it never returns.
[[noreturn]] void ReportOutOfMemory();

}  // namespace kv::cli
