// Opens the update run's main window the way the program starts up, then waits for one key, so
// that a terminal test can look at the frame, the title and the colours.
#include <string>
#include <utility>
#include <vector>

#include "platform/pc.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "windows/windows.h"

int main(int argc, char** argv) {
  namespace screen = kv::screen;
  namespace windows = kv::windows;
  kv::platform::SetArguments(std::vector<std::string>(argv + 1, argv + argc));
  kv::platform::StartFrontEnd();
  screen::ConsoleStart();
  screen::ScreenSetup();
  windows::WindowSetup();
  screen::ClearWindow();
  windows::OpenWindow(" SPELL KORVO - Word Korvo Main Dictionary Maintenance 1.6C ", 1, 8, 78, 15,
                      windows::WindowHighlight(), screen::FrameStyles[screen::FrameDouble], false);
  screen::KeyCode key = 0;
  screen::ReadKeyCode(key);
  kv::platform::EndProgram(0);
}
