// Console services on the simulated PC.
//
// The console keeps no cursor of its own: its cursor is the BIOS cursor, read at the start of
// each output and put back (function 02h) at its end, as the PC's console did. So the hardware
// cursor always shows where the program's text goes next, and output that moves the BIOS
// cursor behind the console's back (video output through the BIOS) is where the next text
// continues.
#include "screen/console.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/pc.h"

namespace kv::screen {
namespace {

using platform::Registers;
using platform::VideoInterrupt;

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kBlinkBit = 0x80;
// A line typed at the console holds at most this many characters (the PC's line buffer of 128
// bytes, less carriage return and line feed); further keys are ignored until Enter.
constexpr std::size_t kLineLength = 126;
constexpr std::uint8_t kCtrlC = 3;  // also Ctrl-Break

struct ConsoleState {
  ConsoleWindow window;
  std::uint8_t attr = 0x07;
  bool direct_video = true;
  bool retrace_wait = false;
  bool break_checking = true;
  bool scan_pending = false;  // ReadConsoleKey gave 0; the scan code comes next
  std::uint8_t pending_scan = 0;
  bool line_interrupted = false;  // Ctrl-C or Ctrl-Break ended the last ReadLine
};

// At namespace scope, not in a function: the accessor then inlines to the object's address.
ConsoleState console_state;
ConsoleState& Console() { return console_state; }

// 0-based absolute screen position.
struct Position {
  int column = 0;
  int row = 0;
};

Position BiosCursor() {
  const platform::CursorState c = platform::Cursor();
  return {c.column, c.row};
}

// Function 02h, called directly: the console places the cursor at the end of every output.
void PlaceBiosCursor(Position p) { platform::PlaceCursor(p.column, p.row); }

long CellOffset(Position p) {
  if (p.column < 0 || p.column >= platform::kScreenColumns || p.row < 0 ||
      p.row >= platform::VideoRows()) {
    return -1;
  }
  return 2L * (p.row * platform::kScreenColumns + p.column);
}

void PutCell(Position p, std::uint8_t ch, std::uint8_t attr) {
  const ConsoleState& con = Console();
  if (con.direct_video) {
    const long offset = CellOffset(p);
    if (offset < 0) return;
    auto video = platform::VideoMemory();
    if (con.retrace_wait) BeginRetraceAccess();
    video[offset] = ch;
    video[offset + 1] = attr;
    if (con.retrace_wait) EndRetraceAccess();
  } else {
    PlaceBiosCursor(p);
    Registers r;
    r.ax = static_cast<std::uint16_t>(0x0900 | ch);
    r.bx = attr;
    r.cx = 1;
    VideoInterrupt(r);
  }
}

// The cell's character (low byte) and attribute (high byte).
std::uint16_t GetCell(Position p) {
  const ConsoleState& con = Console();
  if (con.direct_video) {
    const long offset = CellOffset(p);
    if (offset < 0) return 0;
    auto video = platform::VideoMemory();
    if (con.retrace_wait) BeginRetraceAccess();
    const auto cell = static_cast<std::uint16_t>(video[offset] | (video[offset + 1] << 8));
    if (con.retrace_wait) EndRetraceAccess();
    return cell;
  }
  PlaceBiosCursor(p);
  Registers r;
  r.ax = 0x0800;
  VideoInterrupt(r);
  return static_cast<std::uint16_t>((r.ax & 0xFF00) | (r.ax & 0xFF));
}

// Moves the window's rows up by one and blanks its bottom row; cells outside it stay.
void ScrollWindowUp() {
  const ConsoleWindow w = Console().window;
  for (int row = w.y1 - 1; row < w.y2 - 1; ++row) {
    for (int column = w.x1 - 1; column < w.x2; ++column) {
      const std::uint16_t cell = GetCell({column, row + 1});
      PutCell({column, row}, static_cast<std::uint8_t>(cell & 0xFF),
              static_cast<std::uint8_t>(cell >> 8));
    }
  }
  for (int column = w.x1 - 1; column < w.x2; ++column) {
    PutCell({column, w.y2 - 1}, kBlank, Console().attr);
  }
}

void LineFeed(Position& p) {
  const ConsoleWindow w = Console().window;
  if (p.row < w.y2 - 1) {
    ++p.row;
  } else {
    ScrollWindowUp();
    p.row = w.y2 - 1;
  }
}

// Shows `ch` at the cursor and moves it on: wraps at the window's right edge, scrolls below its
// bottom row.
void Show(std::uint8_t ch, Position& p) {
  const ConsoleWindow w = Console().window;
  PutCell(p, ch, Console().attr);
  if (++p.column > w.x2 - 1) {
    p.column = w.x1 - 1;
    LineFeed(p);
  }
}

// The console's own controls: bell, backspace, line feed, return. Any other character is shown.
void Act(std::uint8_t ch, Position& p) {
  const ConsoleWindow w = Console().window;
  switch (ch) {
    case 7:
      platform::Bell();
      break;
    case 8:
      if (p.column > w.x1 - 1) --p.column;
      break;
    case 10:
      LineFeed(p);
      break;
    case 13:
      p.column = w.x1 - 1;
      break;
    default:
      Show(ch, p);
      break;
  }
}

// Text and controls: text output shows every character as its glyph, so that a name or a word
// holding a CR, LF, BS or BEL cannot move the cursor or ring; the characters the program itself
// writes as controls (line ends, the bell, the erasing of line input) go through Act.
enum class Controls { kShown, kActed };

// Stores the characters of `text` that fit on the cursor's row before the window's right edge
// straight into video memory; returns how many. The run's progress line comes through here
// every 32 words of a merge, so this is the one loop of the console that is worth keeping
// tight: cell by cell through PutCell a merge of six million words takes 1.8 times as long,
// one character at a time in this loop 7% longer than eight at a time (sixteen at a time with
// SSE2 gained no more than 2%, and went).
std::size_t StoreOnRow(std::string_view text, Position p) {
  const ConsoleState& con = Console();
  const int row_end = con.window.x2;  // 0-based column after the window's last one
  if (p.row < 0 || p.row >= platform::VideoRows() || p.column < 0 || p.column >= row_end) return 0;
  const std::size_t run = std::min(static_cast<std::size_t>(row_end - p.column), text.size());
  std::uint8_t* const cells =
      platform::VideoMemory().data() +
      2 * static_cast<std::size_t>(p.row * platform::kScreenColumns + p.column);
  const std::uint8_t attr = con.attr;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight characters at a time: each half of the eight spread to every other byte, the
    // attribute in the bytes between.
    const std::uint64_t attrs = std::uint64_t{0x0100010001000100} * attr;
    const auto spread = [](std::uint64_t half) {
      half = (half | half << 16) & 0x0000FFFF0000FFFF;
      return (half | half << 8) & 0x00FF00FF00FF00FF;
    };
    for (; i + 8 <= run; i += 8) {
      std::uint64_t chars;
      std::memcpy(&chars, text.data() + i, 8);
      const std::uint64_t low = spread(chars & 0xFFFFFFFF) | attrs;
      const std::uint64_t high = spread(chars >> 32) | attrs;
      std::memcpy(cells + 2 * i, &low, 8);
      std::memcpy(cells + 2 * i + 8, &high, 8);
    }
  }
  for (; i < run; ++i) {
    cells[2 * i] = static_cast<std::uint8_t>(text[i]);
    cells[2 * i + 1] = attr;
  }
  return run;
}

void Output(std::string_view text, Controls controls) {
  const ConsoleState& con = Console();
  Position p = BiosCursor();
  if (controls == Controls::kShown && con.direct_video && !con.retrace_wait) {
    while (!text.empty()) {
      const std::size_t stored = StoreOnRow(text, p);
      if (stored == 0) {
        // A cursor off the screen or right of the window: as the BIOS path shows it.
        Show(static_cast<std::uint8_t>(text.front()), p);
        text.remove_prefix(1);
        continue;
      }
      text.remove_prefix(stored);
      p.column += static_cast<int>(stored);
      if (p.column > con.window.x2 - 1) {
        p.column = con.window.x1 - 1;
        LineFeed(p);
      }
    }
  } else {
    for (const char c : text) {
      const auto ch = static_cast<std::uint8_t>(c);
      if (controls == Controls::kActed) {
        Act(ch, p);
      } else {
        Show(ch, p);
      }
    }
  }
  PlaceBiosCursor(p);
  if (con.direct_video) platform::ScreenWritten();
}

}  // namespace

void ConsoleStart() {
  Registers r;
  r.ax = 0x0F00;
  VideoInterrupt(r);
  const std::uint8_t mode = r.al();
  if (mode > 3 && mode != 7) {
    r = Registers{};
    r.ax = 0x0003;
    VideoInterrupt(r);
  }
  ConsoleState& con = Console();
  con = ConsoleState{};
  con.window = ConsoleWindow{1, 1, platform::kScreenColumns, platform::VideoRows()};
  r = Registers{};
  r.ax = 0x0800;
  VideoInterrupt(r);
  con.attr = static_cast<std::uint8_t>(r.ah() & ~kBlinkBit);
}

bool DirectVideoOn() { return Console().direct_video; }
void SetDirectVideo(bool on) { Console().direct_video = on; }
bool RetraceWaitOn() { return Console().retrace_wait; }
void SetRetraceWait(bool on) { Console().retrace_wait = on; }

std::uint8_t ConsoleAttr() { return Console().attr; }
void SetConsoleAttr(std::uint8_t attr) { Console().attr = attr; }

void SetWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > platform::kScreenColumns ||
      y2 > platform::VideoRows()) {
    return;
  }
  Console().window = ConsoleWindow{x1, y1, x2, y2};
  PlaceBiosCursor({x1 - 1, y1 - 1});
}

ConsoleWindow CurrentWindow() { return Console().window; }

void GoToXY(int x, int y) {
  const ConsoleWindow w = Console().window;
  if (x < 1 || y < 1 || w.x1 + x - 1 > w.x2 || w.y1 + y - 1 > w.y2) return;
  PlaceBiosCursor({w.x1 + x - 2, w.y1 + y - 2});
}

int WhereX() { return BiosCursor().column - Console().window.x1 + 2; }
int WhereY() { return BiosCursor().row - Console().window.y1 + 2; }

void ClearWindow() {
  const ConsoleWindow w = Console().window;
  for (int row = w.y1 - 1; row < w.y2; ++row) {
    for (int column = w.x1 - 1; column < w.x2; ++column) {
      PutCell({column, row}, kBlank, Console().attr);
    }
  }
  PlaceBiosCursor({w.x1 - 1, w.y1 - 1});
  if (Console().direct_video) platform::ScreenWritten();
}

void WriteChar(char ch) { Output(std::string_view(&ch, 1), Controls::kActed); }

void WriteText(std::string_view text) { Output(text, Controls::kShown); }

void WriteNumber(std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  Output(digits, Controls::kShown);
}

void WriteLineEnd() { Output("\r\n", Controls::kActed); }

strutil::ShortString ReadLine() {
  strutil::ShortString line(kLineLength);
  Console().line_interrupted = false;
  for (;;) {
    if (platform::KeyboardInputEnded()) {
      line.clear();
      break;
    }
    const std::uint8_t ch = ReadConsoleKey();
    if (ch == 0) {
      ReadConsoleKey();  // a key without a character has no place in a line
      continue;
    }
    if (ch == 13) break;
    if (ch == kCtrlC) {
      line.clear();
      Console().line_interrupted = true;
      break;
    }
    if (ch == 8) {
      if (!line.empty()) {
        line.Truncate(line.size() - 1);
        Output("\b \b", Controls::kActed);
      }
      continue;
    }
    if (ch < 32 || line.full()) continue;
    line.push_back(static_cast<char>(ch));
    WriteChar(static_cast<char>(ch));
  }
  WriteLineEnd();
  return line;
}

bool LineInterrupted() { return Console().line_interrupted; }

bool KeyReady() { return Console().scan_pending || platform::KeyAvailable(); }

std::uint8_t ReadConsoleKey() {
  ConsoleState& con = Console();
  if (con.scan_pending) {
    con.scan_pending = false;
    return con.pending_scan;
  }
  // Ctrl-Break arrives as character 3 and never ends the program here, so break checking
  // changes nothing in what is read.
  const platform::KeyPair key = platform::ReadKey();
  if (key.character == 0) {
    con.scan_pending = true;
    con.pending_scan = key.scan;
  }
  return key.character;
}

void SetBreakChecking(bool on) { Console().break_checking = on; }

void BeginRetraceAccess() {
  platform::DisableInterrupts();
  for (;;) {
    const std::uint8_t status = platform::PortIn(platform::kStatusPort);
    if (status & 0x08) return;    // vertical retrace: the cell may be touched now
    if (status & 0x01) continue;  // a horizontal retrace is ending: wait for the next one
    while ((platform::PortIn(platform::kStatusPort) & 0x01) == 0) {
    }
    return;
  }
}

void EndRetraceAccess() { platform::EnableInterrupts(); }

}  // namespace kv::screen
