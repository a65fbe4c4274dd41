// Screen set-up and fast video output: the adapter, rows, fonts and cursor shapes chosen at
// start, the colour scheme of the field editor, and string writes, saved rectangles and frames
// that go straight into video memory (DirectVideoOn) or through BIOS video calls.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kv::screen {

// ---- Set-up ---------------------------------------------------------------------------------

// Runs once at start, after ConsoleStart(): "/G" turns direct video off, SetVideoMode, the colour
// scheme from the screen's colours, the field brackets, KeyboardStart.
void ScreenSetup();
void SetVideoMode();
bool DetectEgaVga();
void LoadSmallFont();
void LoadNormalFont();

int ScreenCols();   // always 80
int ScreenRows();   // 25, or the adapter's rows after a font load
bool IsColour();
bool MonoScreen();
bool HasEgaVga();
bool IsVga();
bool SmallFont();

// Brackets drawn around a field under foBrackets; "[" and "]" after ScreenSetup.
std::string_view FieldBracketLeft();
std::string_view FieldBracketRight();

// ---- Colour scheme --------------------------------------------------------------------------

enum ColourIndex : std::uint8_t {
  ColourNormal = 0,
  ColourReverse = 1,
  ColourHighlight = 2,
  ColourCurrent = 3,
  ColourPrevious = 4,
};

// Fills the scheme (monochrome screens ignore the arguments) and selects ColourNormal.
void SetColours(std::uint8_t fore, std::uint8_t back, std::uint8_t highlight_fore);
// Makes entry `index` current and copies it to ConsoleAttr(); the entry it replaces becomes
// ColourPrevious.
void SelectColour(std::uint8_t index);
// Entry `index` (0 to 4) of the scheme.
std::uint8_t SchemeColour(std::uint8_t index);
// Sets ColourPrevious without selecting (the field editor's SelectFieldColour needs it).
void SetPreviousColour(std::uint8_t attr);

// ---- Output ---------------------------------------------------------------------------------

// Writes `s` at column x, row y of the console window in ConsoleAttr(); nothing is clipped to the
// window, and text past column 80 continues at column 1 of the next row. Cells that fall outside
// video memory are skipped (here and in SaveRect/RestoreRect, where they save as blanks).
void WriteAt(int x, int y, std::string_view s);
// Copy the rectangle whose top-left cell is (x, y), absolute 1-based, into or out of a buffer of
// width * height cells, row by row, 2 bytes a cell (character, attribute).
void SaveRect(int x, int y, int width, int height, std::span<std::uint8_t> buffer);
void RestoreRect(int x, int y, int width, int height, std::span<const std::uint8_t> buffer);

// 11 CP437 characters: up tee, down tee, left tee, right tee, cross, top-left, top-right,
// bottom-left, bottom-right corners, horizontal, vertical. DrawFrame uses positions 6 to 11.
using FrameStyle = std::array<std::uint8_t, 11>;
extern const std::array<FrameStyle, 5> FrameStyles;
inline constexpr int FrameSingle = 0;
inline constexpr int FrameDouble = 1;
inline constexpr int FrameDoubleHorizontal = 2;
inline constexpr int FrameDoubleVertical = 3;
inline constexpr int FrameBlank = 4;

// One horizontal (x1 != x2) or vertical line; `first`/`last` replace its ends unless 0.
void DrawLine(int x1, int y1, int x2, int y2, char first, char fill, char last);
// A border with corners (x1, y1) and (x2, y2) and `title` centred on its top edge.
void DrawFrame(int x1, int y1, int x2, int y2, const FrameStyle& style, std::string_view title);

}  // namespace kv::screen
