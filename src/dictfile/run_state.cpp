#include "dictfile/run_state.h"

#include <string>

#include "files/file.h"
#include "files/replace.h"
#include "platform/interrupt.h"
#include "platform/pc.h"
#include "screen/console.h"
#include "screen/keyboard.h"

namespace kv::dictfile {
namespace {

constexpr std::size_t kListingField = 51;

RunState run_state;
RunState& State() { return run_state; }

}  // namespace

RunState& Run() { return State(); }

void ResetRunState() { State() = RunState{}; }

void PrintListingLine(std::string_view word, std::string_view tag) {
  PrinterSink printer = State().Printer;
  if (printer == nullptr) return;
  std::string line(word);
  if (line.size() < kListingField) line.append(kListingField - line.size(), ' ');
  line.append(tag);
  line.append("\r\n");
  printer(line);
}

void StopRun(std::string_view message) {
  // A stop removes its own work file; one that a typed Ctrl-C caused (an open or read it cut
  // short, or the run noticing it) says so, whatever failed on the way.
  files::AbandonReplacement();
  const bool interrupted = files::InterruptRequested();
  platform::EndRunWork();
  if (interrupted) {
    screen::WriteText("Run interrupted - dictionary " + State().DictName.str() + " left unchanged");
  } else {
    screen::WriteText(message);
  }
  screen::ReadLine();
  screen::ShowInsertState();
  platform::EndProgram(0);
}

}  // namespace kv::dictfile
