// The window stack: framed, titled text windows that can save and restore the screen beneath
// them, the two window colours, and the switches "/B", "/G" and "/R".
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/video.h"

namespace kv::windows {

inline constexpr int kMaxWindows = 200;

// Colours of the run's text (1Ah and 1Eh; 07h and 0Fh on a monochrome screen or with "/B").
std::uint8_t WindowNormal();
std::uint8_t WindowHighlight();

int WindowCount();
int CurrentWindow();

// Start-up, after ScreenSetup: colours, switches, base windows 0 and 1.
void WindowSetup();
// Draws a framed, titled window (its frame from (left, top), width x height), blanks its
// interior in `attr` and makes the interior the console window. Returns the window's number.
int OpenWindow(std::string_view title, int left, int top, int width, int height, std::uint8_t attr,
               const screen::FrameStyle& style, bool save_screen);
// Closes the most recently opened window; any other number is refused (returns false).
bool CloseWindow(int number);
// `text` at column x, row y of the console window in `attr`; the cursor stays after the text.
void WriteColoured(int x, int y, std::string_view text, std::uint8_t attr);

}  // namespace kv::windows
