#include "cli/process.h"

#include <unistd.h>

#include <cstring>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "update/update_run.h"

namespace kv::cli {
namespace {

Process default_process;
Process* current_process = &default_process;
bool output_closed = false;

struct OutOfMemoryContext {
  const char* command = nullptr;
  const update::UpdateRun* run = nullptr;
  bool replaced = false;
};
OutOfMemoryContext out_of_memory;

// Plain writes: nothing here may allocate.
void Say(const char* text) { WriteDescriptor(STDERR_FILENO, {text, std::strlen(text)}); }

}  // namespace

int Process::WriteOutput(std::string_view bytes) { return WriteDescriptor(STDOUT_FILENO, bytes); }

Process& CurrentProcess() { return *current_process; }

void SetProcess(Process& process) {
  current_process = &process;
  output_closed = false;
}

int CloseStandardOutput() {
  if (output_closed) return 0;
  output_closed = true;
  return current_process->CloseOutput();
}

void SetOutOfMemoryContext(const char* command, const update::UpdateRun* run, bool replaced) {
  out_of_memory = {command, run, replaced};
}

void ReportOutOfMemory() {
  const OutOfMemoryContext& c = out_of_memory;
  if (c.replaced || (c.run != nullptr && c.run->NewDictionaryInPlace())) {
    Say("kvmaint: the dictionary was replaced; the summary could not be written: not enough "
        "memory\n");
  } else {
    Say("kvmaint: ");
    if (c.command != nullptr) {
      Say(c.command);
      Say(": ");
    }
    Say(c.run != nullptr ? "not enough memory; nothing was replaced\n" : "not enough memory\n");
  }
  ::_exit(kExitFailed);
}

}  // namespace kv::cli
