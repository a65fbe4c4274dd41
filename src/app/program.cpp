#include "app/program.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/process.h"
#include "platform/interrupt.h"
#include "platform/pc.h"
#include "platform/process.h"
#include "run/update_run.h"
#include "screen/console.h"
#include "screen/video.h"
#include "windows/windows.h"

namespace kv::app {
namespace {

// The command line's process: the platform's signals and standard output.
class CommandProcess final : public cli::Process {
 public:
  void Start() override {
    // A Ctrl-C before the finish: the work file is gone and nothing was changed; say so.
    platform::InstallSignalHandlers(cli::kExitInterrupted,
                                    "kvmaint: interrupted; nothing was changed\n");
    platform::SetOutOfMemoryReport(cli::ReportOutOfMemory);
  }
  void HoldInterrupts() override { platform::HoldInterrupts(); }
  int HeldInterrupt() override { return platform::HeldInterrupt(); }
  void ReleaseInterrupts() override { platform::ReleaseInterrupts(); }
  int WriteOutput(std::string_view bytes) override { return platform::WriteStandardOutput(bytes); }
  int CloseOutput() override { return platform::CloseStandardOutput(); }
};

}  // namespace

int RunProgram(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor would otherwise be taken by the
  // lock or the work file, and the run's messages would go into the dictionary.
  if (!platform::OpenClosedStandardDescriptors()) return 1;
  // A subcommand runs here, with no screen; the form starts only for the form's arguments.
  CommandProcess process;
  if (std::optional<int> exit_code = cli::RunCommandLine(argc, argv, process)) return *exit_code;
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::SetArguments(std::move(args));
  platform::StartFrontEnd();
  // Around the front end's own handlers (which give the terminal back): every signal that ends
  // the program removes the work file first; out of memory is a stop on the screen.
  platform::InstallSignalHandlers();
  platform::SetOutOfMemoryReport(run::ReportOutOfMemory);
  screen::ConsoleStart();
  screen::ScreenSetup();
  windows::WindowSetup();
  run::OpenPrinterChannel();
  screen::ClearWindow();
  run::UpdateRun();
  platform::EndProgram(0);
}

}  // namespace kv::app
