// Screen set-up and fast video output.
//
// Cells are addressed linearly, as the PC's video memory is: cell (x, y), 1-based absolute, is
// cell number (y - 1) * 80 + (x - 1), and a run of cells that passes column 80 continues at
// column 1 of the next row. The BIOS path walks the same cell numbers, so both paths put text in
// the same cells. A cell number outside video memory is skipped on both paths: callers are
// trusted to stay on the screen, but a slip costs missing text, never foreign memory.
#include "screen/video.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/pc.h"
#include "screen/console.h"
#include "screen/keyboard.h"

namespace kv::screen {

// Rows stand in the order of the constants FrameSingle to FrameBlank, which index this table.
// DrawFrame counts positions within a row from 1, so its position 6, the top-left corner, is
// element 5: 0xDA in the first row.
const std::array<FrameStyle, 5> FrameStyles = {{
    {0xC1, 0xC2, 0xB4, 0xC3, 0xC5, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},  // FrameSingle
    {0xCA, 0xCB, 0xB9, 0xCC, 0xCE, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},  // FrameDouble
    {0xCF, 0xD1, 0xB5, 0xC6, 0xD8, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},  // FrameDoubleHorizontal
    {0xD0, 0xD2, 0xB6, 0xC7, 0xD7, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},  // FrameDoubleVertical
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},  // FrameBlank
}};

namespace {

constexpr int kCols = platform::kScreenColumns;

// Shared by the functions of this file. The values here hold until SetVideoMode and SetColours
// replace them; SetColours reads mono_screen, so the mode has to be settled first.
struct VideoState {
  int screen_rows = 25;
  bool is_colour = true;
  bool mono_screen = false;
  bool has_ega_vga = false;
  bool is_vga = false;
  bool small_font = false;
  // Attribute bytes indexed by ColourIndex: foreground in the low four bits, background in bits 4
  // to 6. The last two entries change with each selection.
  std::array<std::uint8_t, 5> scheme{0x07, 0x70, 0x0E, 0x07, 0x07};
  std::string_view bracket_left;
  std::string_view bracket_right;
};

VideoState& State() {
  static VideoState state;
  return state;
}

std::uint16_t Word(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(high << 8 | low);
}

// Works on its own register block and returns it, so callers read the BIOS results from the
// returned value. The high byte of `ax` is the function number.
platform::Registers Call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                         std::uint16_t dx = 0) {
  platform::Registers regs{ax, bx, cx, dx};
  platform::VideoInterrupt(regs);
  return regs;
}

std::uint8_t CurrentVideoMode() { return Call(0x0F00).al(); }

// The cell number of 1-based absolute (x, y), or -1 when it lies outside video memory.
long CellIndex(long x, long y) {
  const long cells = static_cast<long>(platform::VideoMemory().size() / 2);
  // (81, 1) and (1, 2) both give 80: that is how text runs on into the next row.
  const long index = (y - 1) * kCols + (x - 1);
  return index >= 0 && index < cells ? index : -1;
}

// `index` must already be checked against the memory size. One retrace bracket covers both bytes,
// so character and attribute go out together.
void StoreCell(long index, std::uint8_t ch, std::uint8_t attr, bool retrace) {
  auto memory = platform::VideoMemory();
  if (retrace) BeginRetraceAccess();
  memory[2 * index] = ch;
  memory[2 * index + 1] = attr;
  if (retrace) EndRetraceAccess();
}

void LoadCell(long index, std::uint8_t* out, bool retrace) {
  auto memory = platform::VideoMemory();
  if (retrace) BeginRetraceAccess();
  out[0] = memory[2 * index];
  out[1] = memory[2 * index + 1];
  if (retrace) EndRetraceAccess();
}

// The BIOS counts rows and columns from 0, row in DH and column in DL: cell 85 becomes row 1,
// column 5.
void BiosPlaceCursor(long index) {
  Call(0x0200, 0, 0,
       Word(static_cast<std::uint8_t>(index / kCols), static_cast<std::uint8_t>(index % kCols)));
}

// Function 09h writes at the cursor and does not advance it, so the cursor must be placed again
// for each cell. The count of 1 writes a single copy, on page 0.
void BiosWriteCell(long index, std::uint8_t ch, std::uint8_t attr) {
  BiosPlaceCursor(index);
  Call(Word(0x09, ch), attr, 1);
}

// Visits the cells of a rectangle in buffer order, stopping where the buffer ends.
template <typename Visit>
void ForEachRectCell(int x, int y, int width, int height, std::size_t buffer_size, Visit visit) {
  if (width <= 0 || height <= 0) return;
  std::size_t offset = 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Only whole cells are visited: a 7-byte buffer ends the walk after three cells.
      if (offset + 2 > buffer_size) return;
      // Cells off the screen are visited too, with index -1, and still use up their two bytes.
      // Saved and restored rectangles therefore keep the same layout.
      visit(CellIndex(static_cast<long>(x) + col, static_cast<long>(y) + row), offset);
      offset += 2;
    }
  }
}

}  // namespace

// ---- Set-up ---------------------------------------------------------------------------------

void ScreenSetup() {
  if (platform::SwitchGiven('G')) SetDirectVideo(false);
  SetVideoMode();
  const std::uint8_t attr = ConsoleAttr();
  SetColours(attr & 0x0F, (attr & 0x70) >> 4, 14);
  State().bracket_left = "[";
  State().bracket_right = "]";
  KeyboardStart();
}

void SetVideoMode() {
  VideoState& s = State();
  s.small_font = false;
  const std::uint8_t mode = CurrentVideoMode();
  s.is_colour = mode != 7;
  s.has_ega_vga = DetectEgaVga();
  // The BIOS byte holds the row count minus one, so this recognises a 43 or 50 row screen. It must
  // be read before the mode is set below, which brings back the default 25 rows.
  if (s.has_ega_vga && platform::BiosData(platform::kRowsMinusOne) > 40) s.small_font = true;
  // Modes 0 to 2 become 3, the 80-column colour text mode, since the cell arithmetic relies on 80
  // columns. A higher mode is set again as it is.
  Call(Word(0x00, mode <= 2 ? 3 : mode));
  s.screen_rows = 25;
  if (s.has_ega_vga) {
    if (s.small_font) {
      LoadSmallFont();
    } else {
      LoadNormalFont();
    }
  }
  if (s.is_colour) {
    s.mono_screen = false;
    // With the small font, LoadSmallFont has already stored shapes for its 8-line characters, and
    // these must not replace them.
    if (!(s.has_ega_vga && s.small_font)) {
      SetCursorShapeEntry(OverwriteShape, 0x0607);
      SetCursorShapeEntry(InsertShape, 0x0407);
    }
  } else {
    s.mono_screen = true;
    if (!s.small_font) {
      SetCursorShapeEntry(OverwriteShape, 0x0B0C);
      SetCursorShapeEntry(InsertShape, 0x0010);
    }
  }
  SetRetraceWait(false);
}

// Probes from the newest adapter down. A supported call echoes its function number in AL: 1Ch
// answers only on VGA, and once VGA is ruled out, an answer to 12h with BL = 32h means MCGA, which
// counts as neither. LoadNormalFont relies on the is_vga flag set here.
bool DetectEgaVga() {
  VideoState& s = State();
  if (Call(0x1C00, 0, 0x0007).al() == 0x1C) {
    s.is_vga = true;
    return true;
  }
  s.is_vga = false;
  if (Call(0x1200, 0x0032).al() == 0x12) return false;  // MCGA class
  // CX goes in as FFFFh; an EGA BIOS overwrites it with its switch settings, while an older one
  // leaves it unchanged.
  return Call(0x1200, 0x0010, 0xFFFF).cx != 0xFFFF;
}

void LoadSmallFont() {
  VideoState& s = State();
  Call(0x1112, 0);
  // Loading the font makes the BIOS recompute its row count, so the byte is read only after the
  // call: 49 there means 50 rows.
  s.screen_rows = platform::BiosData(platform::kRowsMinusOne) + 1;
  platform::BiosData(platform::kVideoControl) |= 0x01;
  SetCursorShapeEntry(OverwriteShape, 0x0507);
  SetCursorShapeEntry(InsertShape, 0x0307);
  s.small_font = true;
}

void LoadNormalFont() {
  VideoState& s = State();
  // Function 1114h loads the 16-line VGA font, 1111h the 14-line one for EGA. Unlike
  // LoadSmallFont, this stores no cursor shapes; SetVideoMode does so afterwards.
  Call(s.is_vga ? 0x1114 : 0x1111, 0);
  s.screen_rows = platform::BiosData(platform::kRowsMinusOne) + 1;
  platform::BiosData(platform::kVideoControl) &= static_cast<std::uint8_t>(~0x01);
  s.small_font = false;
}

int ScreenCols() { return kCols; }
int ScreenRows() { return State().screen_rows; }
bool IsColour() { return State().is_colour; }
bool MonoScreen() { return State().mono_screen; }
bool HasEgaVga() { return State().has_ega_vga; }
bool IsVga() { return State().is_vga; }
bool SmallFont() { return State().small_font; }

std::string_view FieldBracketLeft() { return State().bracket_left; }
std::string_view FieldBracketRight() { return State().bracket_right; }

// ---- Colour scheme --------------------------------------------------------------------------

void SetColours(std::uint8_t fore, std::uint8_t back, std::uint8_t highlight_fore) {
  auto& scheme = State().scheme;
  if (State().mono_screen) {
    scheme[ColourNormal] = 0x0F;
    scheme[ColourReverse] = 0x70;
    scheme[ColourHighlight] = 0x07;
    scheme[ColourCurrent] = 0x0F;
  } else {
    // Foreground 7, background 1 and highlight 14 give normal 0x17, reverse 0x71 and highlight
    // 0x1E. The mask keeps a bright colour used as background from setting bit 7, the blink bit.
    scheme[ColourNormal] = static_cast<std::uint8_t>(fore + 16 * (back & 7));
    scheme[ColourReverse] = static_cast<std::uint8_t>(back + 16 * (fore & 7));
    scheme[ColourHighlight] = static_cast<std::uint8_t>(highlight_fore + 16 * (back & 7));
    scheme[ColourCurrent] = scheme[ColourNormal];
  }
  // The current entry already equals the normal one here, so ColourPrevious also takes the new
  // normal colour and keeps nothing of the old scheme.
  SelectColour(ColourNormal);
}

void SelectColour(std::uint8_t index) {
  auto& scheme = State().scheme;
  if (index >= scheme.size()) return;
  // Read before either entry is overwritten, so selecting ColourPrevious swaps the current and
  // previous colours.
  const std::uint8_t old = scheme[ColourCurrent];
  scheme[ColourCurrent] = scheme[index];
  scheme[ColourPrevious] = old;
  SetConsoleAttr(scheme[ColourCurrent]);
}

std::uint8_t SchemeColour(std::uint8_t index) {
  const auto& scheme = State().scheme;
  return index < scheme.size() ? scheme[index] : 0;
}

void SetPreviousColour(std::uint8_t attr) { State().scheme[ColourPrevious] = attr; }

// ---- Output ---------------------------------------------------------------------------------

void WriteAt(int x, int y, std::string_view s) {
  if (s.empty()) return;
  const ConsoleWindow window = CurrentWindow();
  // Position and window origin are both 1-based, hence the 2 taken off each sum. With the window
  // at (11, 5), x = 3 and y = 1 give 4 * 80 + 12 = 332, the cell of absolute (13, 5).
  const long first =
      (static_cast<long>(y) + window.y1 - 2) * kCols + (static_cast<long>(x) + window.x1 - 2);
  const long cells = static_cast<long>(platform::VideoMemory().size() / 2);
  const std::uint8_t attr = ConsoleAttr();
  if (DirectVideoOn()) {
    const bool retrace = RetraceWaitOn();
    for (std::size_t i = 0; i < s.size(); ++i) {
      const long index = first + static_cast<long>(i);
      // Checked for each character, so a text that starts before the first cell still shows the
      // part that reaches the screen.
      if (index < 0 || index >= cells) continue;
      StoreCell(index, static_cast<std::uint8_t>(s[i]), attr, retrace);
    }
    platform::ScreenWritten();
  } else {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const long index = first + static_cast<long>(i);
      if (index < 0 || index >= cells) continue;
      BiosWriteCell(index, static_cast<std::uint8_t>(s[i]), attr);
    }
  }
}

void SaveRect(int x, int y, int width, int height, std::span<std::uint8_t> buffer) {
  const bool direct = DirectVideoOn();
  const bool retrace = RetraceWaitOn();
  ForEachRectCell(x, y, width, height, buffer.size(), [&](long index, std::size_t offset) {
    std::uint8_t* out = buffer.data() + offset;
    if (index < 0) {
      out[0] = ' ';  // off the screen: a blank, so the buffer holds no stale bytes
      out[1] = 0x07;
    } else if (direct) {
      LoadCell(index, out, retrace);
    } else {
      BiosPlaceCursor(index);
      // Function 08h returns the character at the cursor in AL and its attribute in AH, hence the
      // cursor placement first.
      const platform::Registers r = Call(0x0800);
      out[0] = r.al();
      out[1] = r.ah();
    }
  });
}

void RestoreRect(int x, int y, int width, int height, std::span<const std::uint8_t> buffer) {
  const bool direct = DirectVideoOn();
  const bool retrace = RetraceWaitOn();
  ForEachRectCell(x, y, width, height, buffer.size(), [&](long index, std::size_t offset) {
    // The blanks SaveRect stored for such cells are dropped here. Pass the same width as when
    // saving, or the cells shift between rows.
    if (index < 0) return;
    const std::uint8_t ch = buffer[offset];
    const std::uint8_t attr = buffer[offset + 1];
    if (direct) {
      StoreCell(index, ch, attr, retrace);
    } else {
      BiosWriteCell(index, ch, attr);
    }
  });
  if (direct) platform::ScreenWritten();
}

void DrawLine(int x1, int y1, int x2, int y2, char first, char fill, char last) {
  // Both ends count, so columns 3 to 7 make 5 cells. When x1 and x2 differ the line is horizontal
  // and y2 is ignored; ends in reverse order draw nothing.
  const long length = x1 != x2 ? static_cast<long>(x2) - x1 + 1 : static_cast<long>(y2) - y1 + 1;
  if (length <= 0 || (x1 == x2 && y1 == y2)) return;
  std::string line(static_cast<std::size_t>(length), fill);
  // The length is at least 2 here, so the two ends are always different cells.
  if (first != 0) line.front() = first;
  if (last != 0) line.back() = last;
  if (x1 != x2) {
    WriteAt(x1, y1, line);
    return;
  }
  for (long i = 0; i < length; ++i) {
    WriteAt(x1, static_cast<int>(y1 + i), std::string_view(&line[i], 1));
  }
}

void DrawFrame(int x1, int y1, int x2, int y2, const FrameStyle& style, std::string_view title) {
  const auto ch = [&style](int position) { return static_cast<char>(style[position - 1]); };
  const long width = static_cast<long>(x2) - x1 + 1;
  if (width <= 0) return;
  std::string top(static_cast<std::size_t>(width), ch(10));
  top.front() = ch(6);
  top.back() = ch(7);
  // A width of 1 would give -1, which turns into a huge unsigned size; the floor of 0 cuts the
  // title to nothing instead.
  const std::size_t inner = static_cast<std::size_t>(std::max(0L, width - 2));
  if (!title.empty()) {
    title = title.substr(0, std::min(title.size(), inner));
    // A frame 20 wide has 18 inner cells: a 5-character title starts after 6 of them and leaves 7
    // on its right, the odd cell. The + 1 below steps over the corner.
    const std::size_t start = (inner - title.size()) / 2;
    top.replace(start + 1, title.size(), title);
  }
  WriteAt(x1, y1, top);
  DrawLine(x2, y1, x2, y2, ch(7), ch(11), ch(9));
  DrawLine(x1, y1, x1, y2, ch(6), ch(11), ch(8));
  DrawLine(x1, y2, x2, y2, ch(8), ch(10), ch(9));
}

}  // namespace kv::screen
