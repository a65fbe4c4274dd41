// Console services: the text console that the rest of the program writes through.
//
// Columns and rows count from 1 and are relative to the console window (SetWindow), which is the
// whole screen at start. Text output goes at the cursor in ConsoleAttr(), wraps at the window's
// right edge and scrolls the window up below its bottom row. Text (WriteText, WriteNumber) shows
// every character as its CP437 glyph: a name or a word that holds a control character shows it
// and does not act on it. The console's controls are written as such by WriteChar and
// WriteLineEnd: 13 (to column 1), 10 (one row down), 8 (one column left, not past the window's
// left edge) and 7 (bell, cursor stays). DirectVideoOn() chooses between storing cells into
// video memory (with the retrace wait when RetraceWaitOn()) and BIOS video calls that move the
// BIOS cursor.
#pragma once

#include <cstdint>
#include <string_view>

#include "strutil/short_string.h"

namespace kv::screen {

// Console start: leaves text modes 0 to 3 and 7 as they are and sets mode 3 for any other;
// the console window becomes the whole screen (80 x rows), the cursor goes to the BIOS cursor's
// cell, ConsoleAttr() becomes the attribute under the cursor without bit 7, break checking on,
// DirectVideoOn() true, RetraceWaitOn() false. Runs first of all, before ScreenSetup.
void ConsoleStart();

// Output flags shared with the video output (they are read at every call).
bool DirectVideoOn();
void SetDirectVideo(bool on);
bool RetraceWaitOn();
void SetRetraceWait(bool on);

// The console's current text attribute.
std::uint8_t ConsoleAttr();
void SetConsoleAttr(std::uint8_t attr);

// The console window, inclusive absolute 1-based screen corners.
struct ConsoleWindow {
  int x1 = 1, y1 = 1, x2 = 80, y2 = 25;
};
// Sets the console window (ignored when the corners are off the screen or crossed) and puts
// the cursor at its top-left cell.
void SetWindow(int x1, int y1, int x2, int y2);
ConsoleWindow CurrentWindow();

// Cursor to column x, row y of the window (ignored outside it). WhereX/WhereY give it back.
void GoToXY(int x, int y);
int WhereX();
int WhereY();

// Fills the window with blanks in ConsoleAttr(); cursor to (1, 1).
void ClearWindow();

// Output at the cursor. WriteChar acts on the controls 7, 8, 10 and 13 and shows any other
// character; WriteText shows every character, controls included, as its glyph.
void WriteChar(char ch);
void WriteText(std::string_view text);
// `value` in decimal, right-aligned in `width` columns (no padding when width is 0).
void WriteNumber(std::int64_t value, int width = 0);
// Carriage return and line feed.
void WriteLineEnd();

// Line input with echo: keys until Enter; Backspace erases the character before it. The cursor
// goes to the start of the next row. When the keyboard's input has ended, answers an empty line.
// Ctrl-C or Ctrl-Break ends the line too, as an empty one, and LineInterrupted() then says so:
// a prompt takes it as its way out, never as an answer.
strutil::ShortString ReadLine();
// True when Ctrl-C or Ctrl-Break ended the most recent ReadLine.
bool LineInterrupted();

// Keyboard as the console reports it.
bool KeyReady();
// Waits for a key: its character code, or 0 and at the next call its scan code.
std::uint8_t ReadConsoleKey();
// With break checking off, Ctrl-Break reads as character 3 (it never ends the program here).
void SetBreakChecking(bool on);

// The per-cell retrace wait of direct video: waits until a horizontal or vertical retrace is
// under way, with interrupts disabled; the caller stores or loads the cell and then calls
// EndRetraceAccess(), which enables interrupts again.
void BeginRetraceAccess();
void EndRetraceAccess();

}  // namespace kv::screen
