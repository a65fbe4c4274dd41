// kvmaint: merges a sorted change file into the main dictionary of the spelling checker.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc.h"
#include "run/update_run.h"
#include "screen/console.h"
#include "screen/video.h"
#include "windows/windows.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: kvmaint [/I] [/O] [/B] [/G] [/R]\n"
    "\n"
    "Merges a sorted change file (one word per line) into the main dictionary of the\n"
    "spelling checker, adding (mode A) or deleting (mode D) its words. A form asks for:\n"
    "  Dictionary    the dictionary to read           (default KV_MAIN.DIC)\n"
    "  New Dictry    the dictionary to write          (default KV_MAIN.DIC)\n"
    "  Add/Delete    A to add the words, D to delete them (default A)\n"
    "  Change File   the words to add or delete       (default KV_AUX.DIC)\n"
    "\n"
    "Keys on the form: Enter, Tab, Down or PgDn go to the next field (on the last\n"
    "field they start the run); Up or PgUp go back; Ctrl-Home goes to the first\n"
    "field, Ctrl-End to the last; Esc ends the program. Ctrl-E, Ctrl-X, Ctrl-R and\n"
    "Ctrl-C act as Up, Down, PgUp and PgDn.\n"
    "\n"
    "Switches (upper case, anywhere in any argument):\n"
    "  /I  list every word read from the old dictionary on the printer\n"
    "  /O  list every word written to the new dictionary on the printer\n"
    "  /B  black-and-white window colours\n"
    "  /G  screen output through the BIOS instead of video memory\n"
    "  /R  wait for the display retrace (no effect on this platform)\n"
    "\n"
    "Files: when the new dictionary has the old one's name (before the \".\"), it is\n"
    "written as NAME.$$$, the old dictionary is kept as NAME.BAK and NAME.$$$ takes\n"
    "the old name. The printer listing goes to `lpr`, or to LPT1.PRN when no lpr\n"
    "can be started. Keys can be piped in: printf '\\r\\r\\r\\r' | kvmaint > screen.txt\n";

bool HasArgument(const std::vector<std::string>& args, std::string_view wanted) {
  for (const std::string& arg : args) {
    if (arg == wanted) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (HasArgument(args, "--help")) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (HasArgument(args, "--version")) {
    std::puts("kvmaint 1.6C");
    return 0;
  }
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
