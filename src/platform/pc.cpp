// The simulated PC: video memory, the BIOS video services and data area, the status port, the
// keyboard queue, allocation, arguments and the way out, all in one record. The front end that is
// installed supplies keys and shows the screen; until one is, the PC runs headless with no keys.
#include "platform/pc.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>

#include "platform/front_end.h"
#include "platform/interrupt.h"

namespace kv::platform {
namespace {

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kNormalAttr = 0x07;
constexpr std::uint16_t kColourCursor = 0x0607;
constexpr std::uint16_t kMonoCursor = 0x0B0C;
constexpr KeyPair kEscKey{27, 1};
// The screen is shown at most this often while the program writes without waiting for keys.
constexpr long kFlushIntervalMs = 33;

struct PcState {
  PcConfig config;
  int rows = kMinScreenRows;
  std::uint8_t mode = 3;
  std::vector<std::uint8_t> video;
  CursorState cursor;
  std::array<std::uint8_t, 256> bios{};
  std::uint8_t status = 0;
  std::deque<KeyPair> keys;

  FrontEndKind kind = FrontEndKind::Headless;
  std::unique_ptr<KeySource> key_source;
  std::unique_ptr<ScreenSink> screen;

  long last_shown_ms = -kFlushIntervalMs;  // the first write after a start is shown
  // Only the terminal front end draws while the program runs (the piped one writes the final
  // screen at the end, the headless one is read back by tests): for the others a store into
  // video memory needs no look at the clock.
  bool draws_while_running = false;

  bool allocation_failure_is_null = false;
  int allocations_before_failure = -1;  // -1: no failure armed

  std::vector<std::string> arguments;
  std::vector<void (*)()> end_hooks;

  void (*before_shown)() = nullptr;
  bool in_before_shown = false;  // the hook's own writes to the screen do not run it again
};

void InitState(PcState& pc, const PcConfig& config);

// At namespace scope, not in a function: every screen store reaches it, and a function-local
// object would cost a guard check each time.
PcState pc_state = [] {
  PcState s;
  InitState(s, PcConfig{});
  return s;
}();
PcState& Pc() { return pc_state; }

bool Mono(const PcState& pc) { return pc.mode == 7; }

void ClearVideo(PcState& pc) {
  pc.video.assign(static_cast<std::size_t>(pc.rows) * kScreenColumns * 2, 0);
  for (std::size_t i = 0; i < pc.video.size(); i += 2) {
    pc.video[i] = kBlank;
    pc.video[i + 1] = kNormalAttr;
  }
}

void SetRows(PcState& pc, int rows) {
  pc.rows = std::clamp(rows, kMinScreenRows, kMaxScreenRows);
  pc.bios[kRowsMinusOne] = static_cast<std::uint8_t>(pc.rows - 1);
  ClearVideo(pc);
}

void InitState(PcState& pc, const PcConfig& config) {
  pc.config = config;
  pc.mode = config.adapter == Adapter::Mda ? 7 : config.video_mode;
  pc.bios.fill(0);
  pc.bios[0x49] = pc.mode;  // current video mode, as the BIOS keeps it
  pc.bios[0x4A] = kScreenColumns;
  SetRows(pc, config.rows);
  pc.cursor = CursorState{0, 0, Mono(pc) ? kMonoCursor : kColourCursor};
  pc.status = 0;
  pc.keys.clear();
  pc.last_shown_ms = -kFlushIntervalMs;
  pc.allocation_failure_is_null = false;
  pc.allocations_before_failure = -1;
  pc.arguments.clear();
  pc.end_hooks.clear();
}

// Byte offset of the cell at 0-based (column, row), or -1 when it is off the screen.
long CellOffset(const PcState& pc, int column, int row) {
  if (column < 0 || column >= kScreenColumns || row < 0 || row >= pc.rows) return -1;
  return 2L * (row * kScreenColumns + column);
}

// A coarse monotonic clock: it costs a few nanoseconds, so every store may look at it.
long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool HasEgaVgaBios(Adapter a) { return a == Adapter::Vga || a == Adapter::Ega; }

void SetMode(PcState& pc, std::uint8_t al) {
  pc.mode = al & 0x7F;
  pc.bios[0x49] = pc.mode;
  if ((al & 0x80) == 0) ClearVideo(pc);  // bit 7 asks to keep video memory
  pc.cursor = CursorState{0, 0, Mono(pc) ? kMonoCursor : kColourCursor};
}

// INT 10h function 09h: AL with attribute BL, CX times from the cursor; the cursor stays.
void WriteCharacters(PcState& pc, const Registers& regs) {
  long offset = CellOffset(pc, pc.cursor.column, pc.cursor.row);
  if (offset < 0) return;
  for (unsigned n = regs.cx; n > 0 && offset < static_cast<long>(pc.video.size()); --n) {
    pc.video[offset] = regs.al();
    pc.video[offset + 1] = regs.bl();
    offset += 2;
  }
}

}  // namespace

// ---- Video memory and BIOS ------------------------------------------------------------------

int VideoRows() { return Pc().rows; }

std::span<std::uint8_t> VideoMemory() { return Pc().video; }

void VideoInterrupt(Registers& regs) {
  PcState& pc = Pc();
  const Adapter adapter = pc.config.adapter;
  switch (regs.ah()) {
    case 0x00:
      SetMode(pc, regs.al());
      ScreenWritten();
      break;
    case 0x01:
      pc.cursor.shape = regs.cx;
      break;
    case 0x02:
      PlaceCursor(regs.dl(), regs.dh());
      break;
    case 0x03:
      regs.dx = static_cast<std::uint16_t>((pc.cursor.row << 8) | pc.cursor.column);
      regs.cx = pc.cursor.shape;
      break;
    case 0x08: {
      const long offset = CellOffset(pc, pc.cursor.column, pc.cursor.row);
      if (offset < 0) {
        regs.ax = 0;
      } else {
        regs.ax = static_cast<std::uint16_t>((pc.video[offset + 1] << 8) | pc.video[offset]);
      }
      break;
    }
    case 0x09:
      WriteCharacters(pc, regs);
      ScreenWritten();
      break;
    case 0x0F:
      regs.ax = static_cast<std::uint16_t>((kScreenColumns << 8) | pc.mode);
      regs.bx &= 0x00FF;  // BH: active page 0
      break;
    case 0x11:
      // Font loads keep the row count: the terminal's rows are what the screen has.
      if (!HasEgaVgaBios(adapter)) break;
      if (regs.al() == 0x11 || regs.al() == 0x12 || regs.al() == 0x14) {
        pc.bios[kRowsMinusOne] = static_cast<std::uint8_t>(pc.rows - 1);
      }
      break;
    case 0x12:
      if (regs.bl() == 0x10 && HasEgaVgaBios(adapter)) {
        // BH 0 colour / 1 mono, BL 3 = 256 KB, CX feature and switch settings.
        regs.bx = Mono(pc) ? 0x0103 : 0x0003;
        regs.cx = 0x0009;
      } else if (regs.bl() == 0x32 && adapter == Adapter::Mcga) {
        regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | 0x12);
      }
      break;
    case 0x1C:
      if (adapter == Adapter::Vga) {
        regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | 0x1C);
        regs.bx = 0x000D;  // size of a state buffer, in 64-byte blocks
      }
      break;
    default:
      break;
  }
}

CursorState Cursor() { return Pc().cursor; }

void PlaceCursor(int column, int row) {
  PcState& pc = Pc();
  pc.cursor.column = column & 0xFF;
  pc.cursor.row = row & 0xFF;
}

std::uint8_t& BiosData(std::uint16_t offset) { return Pc().bios[offset & 0xFF]; }

std::uint8_t PortIn(std::uint16_t port) {
  PcState& pc = Pc();
  if (port != kStatusPort) return 0xFF;
  pc.status ^= 0x09;  // both retraces begin and end at every read
  return pc.status;
}

void DisableInterrupts() {}
void EnableInterrupts() {}

// ---- Keyboard -------------------------------------------------------------------------------

void QueueKey(KeyPair key) { Pc().keys.push_back(key); }

bool KeyAvailable() {
  PcState& pc = Pc();
  if (pc.keys.empty() && pc.key_source) pc.key_source->Poll(false);
  if (pc.keys.empty()) FlushScreen();  // the program polls: it waits for the user
  return !pc.keys.empty();
}

KeyPair ReadKey() {
  PcState& pc = Pc();
  if (pc.keys.empty()) {
    FlushScreen();
    KeyWaitBegins();
    while (pc.keys.empty() && pc.key_source && !pc.key_source->Ended()) {
      pc.key_source->Poll(true);
    }
    KeyWaitEnds();
    if (pc.keys.empty()) return kEscKey;
  }
  const KeyPair key = pc.keys.front();
  pc.keys.pop_front();
  // The keyboard's own handler flips the insert state when Ins comes from the hardware.
  if (key.character == 0 && key.scan == kInsScan) pc.bios[kKeyboardFlags] ^= kInsertBit;
  return key;
}

bool KeyboardInputEnded() {
  PcState& pc = Pc();
  if (!pc.keys.empty()) return false;
  if (!pc.key_source) return true;
  pc.key_source->Poll(false);
  return pc.keys.empty() && pc.key_source->Ended();
}

void Bell() {
  PcState& pc = Pc();
  if (pc.screen) pc.screen->Bell();
}

// ---- Screen flushing ------------------------------------------------------------------------

void ScreenWritten() {
  PcState& pc = Pc();
  if (pc.draws_while_running && NowMs() - pc.last_shown_ms >= kFlushIntervalMs) FlushScreen();
}

void SetBeforeScreenShown(void (*hook)()) { Pc().before_shown = hook; }

void BeforeScreenShown() {
  PcState& pc = Pc();
  if (pc.before_shown == nullptr || pc.in_before_shown) return;
  pc.in_before_shown = true;
  pc.before_shown();
  pc.in_before_shown = false;
}

void FlushScreen() {
  PcState& pc = Pc();
  if (!pc.screen) return;
  BeforeScreenShown();
  pc.screen->Show();
  pc.last_shown_ms = NowMs();
}

// ---- Memory ---------------------------------------------------------------------------------

void* Allocate(std::size_t bytes) {
  PcState& pc = Pc();
  void* block = nullptr;
  if (pc.allocations_before_failure == 0) {
    pc.allocations_before_failure = -1;
  } else {
    if (pc.allocations_before_failure > 0) --pc.allocations_before_failure;
    block = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (block == nullptr && !pc.allocation_failure_is_null) EndProgram(1);
  return block;
}

void Release(void* block) { std::free(block); }

void AllocationFailureIsNull(bool on) { Pc().allocation_failure_is_null = on; }

void FailAllocation(int skip) { Pc().allocations_before_failure = std::max(skip, 0); }

// ---- Command line ---------------------------------------------------------------------------

void SetArguments(std::vector<std::string> args) { Pc().arguments = std::move(args); }

int ArgumentCount() { return static_cast<int>(Pc().arguments.size()); }

std::string_view Argument(int i) {
  const PcState& pc = Pc();
  if (i < 1 || i > static_cast<int>(pc.arguments.size())) return {};
  return pc.arguments[static_cast<std::size_t>(i - 1)];
}

bool SwitchGiven(char letter) {
  const char wanted[] = {'/', letter};
  for (const std::string& arg : Pc().arguments) {
    if (!IsSwitchArgument(arg)) continue;
    for (std::size_t i = 0; i < arg.size(); i += 2) {
      if (arg.compare(i, 2, wanted, 2) == 0) return true;
    }
  }
  return false;
}

// ---- Ending the program ---------------------------------------------------------------------

void AtProgramEnd(void (*hook)()) { Pc().end_hooks.push_back(hook); }

void EndProgram(int exit_code) {
  PcState& pc = Pc();
  // Each hook is taken off before it runs, so a hook that ends the program itself does not
  // run again.
  while (!pc.end_hooks.empty()) {
    void (*hook)() = pc.end_hooks.back();
    pc.end_hooks.pop_back();
    hook();
  }
  BeforeScreenShown();
  if (pc.screen) pc.screen->Finish();
  if (pc.kind == FrontEndKind::Headless) throw ProgramEnded{exit_code};
  std::exit(exit_code);
}

// ---- Front ends -----------------------------------------------------------------------------

void ResetPc(const PcConfig& config) {
  PcState& pc = Pc();
  pc.key_source.reset();
  pc.screen.reset();
  pc.kind = FrontEndKind::Headless;
  pc.draws_while_running = false;
  pc.before_shown = nullptr;
  InitState(pc, config);
  ResetInterrupts();
}

void InstallFrontEnd(FrontEndKind kind, std::unique_ptr<KeySource> keys,
                     std::unique_ptr<ScreenSink> screen) {
  PcState& pc = Pc();
  pc.kind = kind;
  pc.key_source = std::move(keys);
  pc.screen = std::move(screen);
  pc.draws_while_running = kind == FrontEndKind::Terminal && pc.screen != nullptr;
  pc.last_shown_ms = -kFlushIntervalMs;
}

void StartFrontEnd() {
  PcState& pc = Pc();
  const bool keys_from_terminal = isatty(STDIN_FILENO) == 1;
  const bool screen_on_terminal = isatty(STDOUT_FILENO) == 1 && TerminalMayDraw(keys_from_terminal);
  int rows = kMinScreenRows;
  winsize size{};
  if (screen_on_terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    rows = size.ws_row;
  }
  SetRows(pc, rows);
  std::unique_ptr<KeySource> keys =
      keys_from_terminal ? MakeTerminalKeySource(STDIN_FILENO) : MakePipedKeySource(STDIN_FILENO);
  std::unique_ptr<ScreenSink> screen =
      screen_on_terminal ? MakeTerminalScreen(STDOUT_FILENO) : MakeTextScreen(STDOUT_FILENO);
  InstallFrontEnd(screen_on_terminal ? FrontEndKind::Terminal : FrontEndKind::Piped,
                  std::move(keys), std::move(screen));
}

FrontEndKind CurrentFrontEnd() { return Pc().kind; }

}  // namespace kv::platform
