// A small program on the console services for piped_test: it asks for a line, then lists
// every key until the input has ended, and ends with the exit code given as its argument.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "screen/console.h"

namespace {

void HookAtEnd() { kv::screen::WriteText("end hook ran"); }

}  // namespace

int main(int argc, char** argv) {
  namespace screen = kv::screen;
  kv::platform::SetArguments(std::vector<std::string>(argv + 1, argv + argc));
  kv::platform::StartFrontEnd();
  kv::platform::AtProgramEnd(HookAtEnd);
  screen::ConsoleStart();
  screen::WriteText("Name: ");
  const kv::strutil::ShortString name = screen::ReadLine();
  screen::WriteText("[" + name.str() + "]");
  screen::WriteLineEnd();
  screen::WriteText("keys:");
  while (!kv::platform::KeyboardInputEnded()) {
    screen::WriteChar(' ');
    screen::WriteNumber(screen::ReadConsoleKey());
  }
  screen::WriteText(" after end:");
  screen::WriteNumber(screen::ReadConsoleKey());
  screen::WriteLineEnd();
  screen::WriteText("\xC9\xCD\xBB \x01 caf\x82   ");
  screen::WriteLineEnd();
  kv::platform::EndProgram(kv::platform::ArgumentCount() > 0
                               ? std::atoi(std::string(kv::platform::Argument(1)).c_str())
                               : 0);
}
