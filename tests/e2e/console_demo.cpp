// A small program for the terminal tests: it draws through the console services, sets the cursor
// shape given as its first argument (a BIOS 01h word in hex, 0607 when none is given), and then
// shows each key it reads as "Key C S" until "q" or Esc: the character code, and the scan code
// of a key without a character (0 otherwise, as the console reports no more); "b" beeps.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "screen/console.h"

namespace {

using namespace kv;

void DrawScreen() {
  screen::SetConsoleAttr(0x1E);  // yellow on blue
  screen::GoToXY(3, 2);
  screen::WriteText("Yellow on blue");
  screen::SetConsoleAttr(0x8C);  // blinking light red on black
  screen::GoToXY(3, 3);
  screen::WriteText("Blinking red");
  screen::SetConsoleAttr(0x07);
  screen::GoToXY(3, 4);
  screen::WriteText("\xC9\xCD\xBB \x82t\xE9");  // double frame corner, line, corner; e acute
  screen::GoToXY(71, 1);
  screen::WriteText("Right edge");
  screen::GoToXY(1, 25);
  screen::WriteText("Bottom row");
}

void Prompt() {
  screen::SetConsoleAttr(0x07);
  screen::GoToXY(3, 6);
  screen::WriteText("Key: ");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::SetArguments(args);
  platform::StartFrontEnd();
  screen::ConsoleStart();
  DrawScreen();

  platform::Registers regs;
  regs.ax = 0x0100;
  regs.cx = static_cast<std::uint16_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 16) : 0x0607);
  platform::VideoInterrupt(regs);

  for (;;) {
    Prompt();
    const std::uint8_t character = screen::ReadConsoleKey();
    const std::uint8_t scan = character == 0 ? screen::ReadConsoleKey() : 0;
    if (character == 'q' || character == 27) break;
    if (character == 'b') screen::WriteChar(7);
    screen::GoToXY(3, 7);
    screen::WriteText("Key ");
    screen::WriteNumber(character);
    screen::WriteText(" ");
    screen::WriteNumber(scan);
    screen::WriteText("        ");
  }
  platform::EndProgram(0);
}
