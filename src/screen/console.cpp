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
#include <span>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

struct ConsoleState {
  ConsoleWindow window;
  std::uint8_t attr = 0x07;
  bool direct_video = true;
  bool retrace_wait = false;
  bool break_checking = true;
  bool scan_pending = false;  // ReadConsoleKey gave 0; the scan code comes next
  std::uint8_t pending_scan = 0;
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

void Emit(char c, Position& p) {
  const ConsoleWindow w = Console().window;
  const auto ch = static_cast<std::uint8_t>(c);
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
      PutCell(p, ch, Console().attr);
      if (++p.column > w.x2 - 1) {
        p.column = w.x1 - 1;
        LineFeed(p);
      }
      break;
  }
}

// The characters the console acts on rather than shows: bell, backspace, line feed, return.
bool IsControl(std::uint8_t ch) {
  constexpr std::uint32_t kControls = 1u << 7 | 1u << 8 | 1u << 10 | 1u << 13;
  return ch < 32 && ((kControls >> ch) & 1) != 0;
}

void Output(std::string_view text) {
  const ConsoleState& con = Console();
  Position p = BiosCursor();
  if (con.direct_video && !con.retrace_wait) {
    // Without the retrace wait a printable character on the screen is just a store into video
    // memory, looked up once for the whole text. The characters that land on the cursor's row
    // before the window's last column cannot wrap, so they are stored in one tight loop; a
    // control, the last column (it wraps, maybe scrolls) and a cursor off the screen go one at a
    // time, through Emit and LineFeed as they would alone.
    const std::span<std::uint8_t> video = platform::VideoMemory();
    const int rows = platform::VideoRows();
    const int row_end = std::min(con.window.x2 - 1, platform::kScreenColumns);
    const std::uint8_t attr = con.attr;
#if defined(__SSE2__)
    const __m128i attrs =
        _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(0x01010101u * attr)), 0);
#endif
    std::size_t i = 0;
    while (i < text.size()) {
      if (p.row >= 0 && p.row < rows && p.column >= 0 && p.column < row_end) {
        const std::size_t run =
            std::min(static_cast<std::size_t>(row_end - p.column), text.size() - i);
        std::uint8_t* const cells =
            video.data() + 2 * static_cast<std::size_t>(p.row * platform::kScreenColumns + p.column);
        std::size_t stored = 0;
#if defined(__SSE2__)
        // Sixteen characters at a time while none is below 0Eh, as every control is: the
        // characters interleaved with the attribute give the cells directly. A run's last
        // characters go as the sixteen that end it, storing some cells a second time.
        if (run >= 16) {
          const auto store_sixteen = [&](std::size_t at) {
            const __m128i chars =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + at));
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(chars, _mm_set1_epi8(0x0D)), chars);
            if (_mm_movemask_epi8(low) != 0) return false;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 2 * at),
                             _mm_unpacklo_epi8(chars, attrs));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 2 * at + 16),
                             _mm_unpackhi_epi8(chars, attrs));
            return true;
          };
          while (stored + 16 <= run && store_sixteen(stored)) stored += 16;
          if (stored + 16 > run && stored < run && store_sixteen(run - 16)) stored = run;
        }
#endif
        if constexpr (std::endian::native == std::endian::little) {
          // Eight characters at a time while none is below 0Eh, as every control is (the borrow
          // of subtracting 0Eh from each byte reaches the high bit of one below 80h only then):
          // each half spread to every other byte, the attribute in the bytes between.
          constexpr std::uint64_t kOnes = 0x0101010101010101;
          constexpr std::uint64_t kHighBits = kOnes * 0x80;
          const std::uint64_t attrs = std::uint64_t{0x0100010001000100} * attr;
          const auto spread = [](std::uint64_t half) {
            half = (half | half << 16) & 0x0000FFFF0000FFFF;
            return (half | half << 8) & 0x00FF00FF00FF00FF;
          };
          for (; stored + 8 <= run; stored += 8) {
            std::uint64_t chars;
            std::memcpy(&chars, text.data() + i + stored, 8);
            if (((chars - kOnes * 0x0E) & ~chars & kHighBits) != 0) break;
            const std::uint64_t low = spread(chars & 0xFFFFFFFF) | attrs;
            const std::uint64_t high = spread(chars >> 32) | attrs;
            std::memcpy(cells + 2 * stored, &low, 8);
            std::memcpy(cells + 2 * stored + 8, &high, 8);
          }
        }
        for (; stored < run; ++stored) {
          const auto ch = static_cast<std::uint8_t>(text[i + stored]);
          if (IsControl(ch)) break;
          cells[2 * stored] = ch;
          cells[2 * stored + 1] = attr;
        }
        p.column += static_cast<int>(stored);
        i += stored;
        if (i == text.size()) break;
      }
      const char c = text[i++];
      if (IsControl(static_cast<std::uint8_t>(c)) || p.column < 0 ||
          p.column >= platform::kScreenColumns || p.row < 0 || p.row >= rows) {
        Emit(c, p);
        continue;
      }
      const auto at = static_cast<std::size_t>(2 * (p.row * platform::kScreenColumns + p.column));
      video[at] = static_cast<std::uint8_t>(c);
      video[at + 1] = attr;
      if (++p.column > con.window.x2 - 1) {
        p.column = con.window.x1 - 1;
        LineFeed(p);
      }
    }
  } else {
    for (char c : text) Emit(c, p);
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

void WriteChar(char ch) { Output(std::string_view(&ch, 1)); }

void WriteText(std::string_view text) { Output(text); }

void WriteNumber(std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  Output(digits);
}

void WriteLineEnd() { Output("\r\n"); }

strutil::ShortString ReadLine() {
  strutil::ShortString line(kLineLength);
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
    if (ch == 8) {
      if (!line.empty()) {
        line.Truncate(line.size() - 1);
        Output("\b \b");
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
