// kvmaint: merges a sorted change file into the main dictionary of the spelling checker, on the
// form or from the command line (src/cli).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "platform/pc.h"
#include "platform/process.h"
#include "run/update_run.h"
#include "screen/console.h"
#include "screen/video.h"
#include "windows/windows.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor would otherwise be taken by the
  // lock or the work file, and the run's messages would go into the dictionary.
  if (!kv::platform::OpenClosedStandardDescriptors()) return 1;
  // A subcommand runs here, with no screen; the form starts only for the form's arguments.
  if (std::optional<int> exit_code = kv::cli::RunCommandLine(argc, argv)) return *exit_code;
  std::vector<std::string> args(argv + 1, argv + argc);
  kv::platform::SetArguments(std::move(args));
  kv::platform::StartFrontEnd();
  kv::screen::ConsoleStart();
  kv::screen::ScreenSetup();
  kv::windows::WindowSetup();
  kv::run::OpenPrinterChannel();
  kv::screen::ClearWindow();
  kv::run::UpdateRun();
  kv::platform::EndProgram(0);
}
