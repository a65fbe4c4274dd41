// The terminal front end: keys from a terminal in raw mode, and the simulated PC's text screen
// drawn on it.
//
// The PC screen takes the terminal's top-left corner: 80 columns and as many of its rows as fit.
// Before the first draw the terminal's rows are scrolled up into its scrollback, so that what the
// user had on the screen is kept. A copy of what the terminal shows is kept, and each Show writes
// only the cells that differ, then the cursor, all in one write(). There is no alternate screen,
// so the last screen stays in view after the program ends, with the shell's prompt below it.
// A terminal of fewer than 80 columns or 24 rows shows one line saying the size needed instead
// of a cut form, until it is made larger.
//
// The environment's wishes (TERM, the locale's character set, NO_COLOR, ESCDELAY) are read in
// terminal_settings.cpp; how a cell is written for them, in terminal_cells.cpp.
//
// Every way out gives the terminal back its modes, a visible cursor of the default shape, plain
// colours, and the cursor below the PC screen: Finish, the destructors, an atexit fallback, and
// handlers for the signals that end or stop the program. Handlers may only do async-signal-safe
// work, so the bytes that restore the terminal are prepared in advance in a plain record next
// to the saved termios, and a handler only write()s them and calls tcsetattr().
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/front_end.h"
#include "platform/interrupt.h"
#include "platform/key_decoder.h"
#include "platform/pc.h"
#include "platform/terminal_cells.h"
#include "platform/terminal_settings.h"

namespace kv::platform {
namespace {

constexpr std::uint16_t kCursorHiddenBit = 0x2000;
// The smallest terminal the form fits: 80 columns, and 24 rows (the PC's 25th row, which the
// program leaves blank, may be missing).
constexpr int kNeededColumns = kScreenColumns;
constexpr int kNeededRows = 24;
constexpr std::array<std::uint8_t, 2> kBlankCell{' ', 0x07};  // a fresh PC screen's cell

class TerminalScreen;

// What the signal handlers need, in a record that stays valid until the process is gone.
struct TerminalState {
  int input_fd = -1;   // the terminal in raw mode
  int output_fd = -1;  // the terminal the screen is drawn on
  termios saved{};     // the input terminal's modes before raw mode
  termios raw{};
  volatile sig_atomic_t raw_active = 0;
  volatile sig_atomic_t screen_active = 0;   // the restore text below is to be written
  volatile sig_atomic_t redraw_pending = 0;  // SIGCONT or SIGWINCH came
  char restore[96] = {};
  volatile sig_atomic_t restore_length = 0;
  bool handlers_installed = false;
  TerminalScreen* screen = nullptr;
};

TerminalState& State() {
  static TerminalState state;
  return state;
}

// ---- Async-signal-safe part ------------------------------------------------------------------

void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a hung-up terminal takes nothing more
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

termios MakeRaw(termios t) {
  // Ctrl-C, Ctrl-\, Ctrl-S and Ctrl-V are keys of the program, not of the terminal driver.
  // Ctrl-Z stays the driver's suspend key, as users of a Linux terminal expect: the program has
  // no use for character 26, and SIGTSTP gives the terminal back until the shell continues us.
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_lflag |= ISIG;
  t.c_cc[VINTR] = _POSIX_VDISABLE;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VSUSP] = 26;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void RestoreTerminal() {
  TerminalState& t = State();
  if (t.screen_active) {
    t.screen_active = 0;
    WriteAll(t.output_fd, t.restore, static_cast<std::size_t>(t.restore_length));
  }
  if (t.raw_active) {
    t.raw_active = 0;
    tcsetattr(t.input_fd, TCSANOW, &t.saved);
  }
}

// Ending and crash signals: give the terminal back, then die of the signal as if unhandled.
// The handler is installed with SA_RESETHAND, so the signal raised again takes its default
// action as soon as the handler returns (a crash signal also recurs at the faulting instruction).
void OnFatalSignal(int signal_number) {
  const int saved_errno = errno;
  RestoreTerminal();
  raise(signal_number);
  errno = saved_errno;
}

void InstallHandler(int signal_number, void (*handler)(int), int flags);

void OnStopSignal(int) {
  const int saved_errno = errno;
  TerminalState& t = State();
  const bool was_raw = t.raw_active != 0;
  const bool was_drawing = t.screen_active != 0;
  RestoreTerminal();

  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // the process stops here until SIGCONT

  InstallHandler(SIGTSTP, OnStopSignal, SA_RESTART);
  if (was_raw) {
    // The shell may have changed the modes meanwhile; those are the ones to give back later.
    // Whether Ctrl-C interrupts (while the run works) stays as it was.
    const cc_t interrupt_key = t.raw.c_cc[VINTR];
    const tcflag_t break_interrupts = t.raw.c_iflag & BRKINT;
    if (tcgetattr(t.input_fd, &t.saved) == 0) {
      t.raw = MakeRaw(t.saved);
      t.raw.c_cc[VINTR] = interrupt_key;
      t.raw.c_iflag |= break_interrupts;
    }
    if (tcsetattr(t.input_fd, TCSANOW, &t.raw) == 0) t.raw_active = 1;
  }
  if (was_drawing) t.screen_active = 1;
  t.redraw_pending = 1;
  errno = saved_errno;
}

void OnContinueSignal(int) {
  const int saved_errno = errno;
  TerminalState& t = State();
  // After a SIGSTOP, which cannot be caught, the modes may have been changed under us.
  if (t.raw_active) tcsetattr(t.input_fd, TCSANOW, &t.raw);
  t.redraw_pending = 1;
  errno = saved_errno;
}

void OnResizeSignal(int) { State().redraw_pending = 1; }

void InstallHandler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

// ---- Main-line part ---------------------------------------------------------------------------

// Blocks the handled signals while the restore text is rewritten.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : EndingSignals()) sigaddset(&set, s);
    for (int s : CrashSignals()) sigaddset(&set, s);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

void RestoreAtExit() { RestoreTerminal(); }

void InstallHandlersOnce() {
  TerminalState& t = State();
  if (t.handlers_installed) return;
  t.handlers_installed = true;
  std::atexit(RestoreAtExit);
  // A signal that was ignored when the program started (nohup, a shell without job control)
  // stays ignored.
  auto ignored = [](int s) {
    struct sigaction current {};
    return sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
  };
  for (int s : EndingSignals()) {
    if (!ignored(s)) InstallHandler(s, OnFatalSignal, SA_RESETHAND);
  }
  for (int s : CrashSignals()) InstallHandler(s, OnFatalSignal, SA_RESETHAND);
  if (!ignored(SIGTSTP)) InstallHandler(SIGTSTP, OnStopSignal, SA_RESTART);
  // SA_RESTART keeps file reads and writes elsewhere in the program from failing with EINTR;
  // poll() in the key source is interrupted all the same and redraws.
  InstallHandler(SIGCONT, OnContinueSignal, SA_RESTART);
  InstallHandler(SIGWINCH, OnResizeSignal, SA_RESTART);
}

void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
}

// The insert shapes (0407h, 0010h, 0307h) start in the upper half of the cell and show as a
// block; the overwrite shapes (0607h, 0B0Ch, 0D0Eh) are lines at the bottom, an underline.
bool IsBlockShape(std::uint16_t shape) {
  const int first = (shape >> 8) & 0x1F;
  const int last = shape & 0x1F;
  return first > last || first * 2 <= last + 1;
}

struct TerminalSize {
  int rows = kMinScreenRows;
  int columns = kScreenColumns;
};

TerminalSize SizeOf(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    return {size.ws_row, size.ws_col};
  }
  return {};
}

class TerminalScreen final : public ScreenSink {
 public:
  TerminalScreen(int fd, const TerminalSettings& settings)
      : fd_(fd), encoder_(CellLook{settings.utf8, settings.colour}) {
    TerminalState& t = State();
    InstallHandlersOnce();
    t.output_fd = fd;
    t.screen = this;
    t.redraw_pending = 0;
    Redraw();
  }

  ~TerminalScreen() override {
    if (!finished_) RestoreTerminal();
    TerminalState& t = State();
    if (t.screen == this) t.screen = nullptr;
  }

  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void Show() override {
    if (finished_) return;
    if (State().redraw_pending) {
      Redraw();
      return;
    }
    if (too_small_) return;  // the size line stays until the terminal is resized
    std::string out;
    if (static_cast<int>(shown_.size()) != VideoRows() * kScreenColumns * 2) {
      ClearArea(out);
    }
    DrawCells(out);
    DrawCursor(out);
    WriteAll(fd_, out.data(), out.size());
  }

  void Bell() override {
    if (!finished_) WriteAll(fd_, "\a", 1);
  }

  void Finish() override {
    if (finished_) return;
    Show();
    if (too_small_) {
      // No resize can bring the final screen back once the program has ended: it is shown as
      // far as it fits rather than lost.
      too_small_ = false;
      SetRestoreText();
      std::string out;
      ClearArea(out);
      DrawCells(out);
      WriteAll(fd_, out.data(), out.size());
    }
    finished_ = true;
    RestoreTerminal();
  }

  // Draws the whole screen anew: at start, after the terminal was resized, after a stop.
  void Redraw() {
    if (finished_) return;
    State().redraw_pending = 0;
    size_ = SizeOf(fd_);
    too_small_ = size_.columns < kNeededColumns || size_.rows < kNeededRows;
    SetRestoreText();
    std::string out;
    if (first_draw_) {
      first_draw_ = false;
      ScrollIntoScrollback(out);
    }
    // Bracketed paste, again after every stop: the shell may have turned it off meanwhile.
    out += "\x1b[?2004h";
    if (too_small_) {
      ShowSizeLine(out);
    } else {
      ClearArea(out);
      DrawCells(out);
      DrawCursor(out);
    }
    WriteAll(fd_, out.data(), out.size());
  }

 private:
  int VisibleRows() const { return std::min(size_.rows, VideoRows()); }
  int VisibleColumns() const { return std::min(size_.columns, kScreenColumns); }

  // The text that leaves the terminal as it was (plain colours, the ordinary character set,
  // no bracketed paste, the cursor shown in its own shape), and the cursor on the row after the
  // last row drawn (CR LF from that row scrolls when the PC screen fills the terminal).
  void SetRestoreText() {
    TerminalState& t = State();
    SignalBlock block;
    const int n = std::snprintf(t.restore, sizeof t.restore,
                                "\x1b[0m\x1b(B\x1b[?2004l\x1b[?25h\x1b[0 q\x1b[%d;1H\r\n",
                                too_small_ ? 1 : VisibleRows());
    t.restore_length = n > 0 ? std::min<int>(n, sizeof t.restore - 1) : 0;
    t.screen_active = 1;
  }

  // Line ends on the terminal's last row move every row it shows into its scrollback, as
  // printing them would.
  void ScrollIntoScrollback(std::string& out) const {
    AppendMove(out, size_.rows - 1, 0);
    out.append(static_cast<std::size_t>(size_.rows), '\n');
  }

  // Instead of a cut form: one line on a cleared terminal, with the cursor hidden.
  void ShowSizeLine(std::string& out) {
    encoder_.Forget();
    encoder_.Plain(out);
    out += "\x1b[?25l\x1b[H\x1b[2J";
    std::string line = "Make the terminal at least " + std::to_string(kNeededColumns) + "x" +
                       std::to_string(kNeededRows) + " (it is " + std::to_string(size_.columns) +
                       "x" + std::to_string(size_.rows) + ")";
    line.resize(std::min(line.size(), static_cast<std::size_t>(size_.columns)));
    out += line;
    at_row_ = -1;
    shown_visible_ = 0;
    shown_block_ = -1;
  }

  // Blanks the terminal area of the PC screen in attribute 07h, as a fresh PC screen is, and
  // forgets what the terminal showed there.
  void ClearArea(std::string& out) {
    const int columns = VisibleColumns();
    encoder_.Forget();
    for (int row = 0; row < VisibleRows(); ++row) {
      AppendMove(out, row, 0);
      for (int column = 0; column < columns; ++column) {
        encoder_.Cell(out, kBlankCell[0], kBlankCell[1]);
      }
      // The rest of a wider terminal's row is no part of the PC screen: plain and empty.
      if (size_.columns > kScreenColumns) {
        encoder_.Plain(out);
        out += "\x1b[K";
      }
    }
    at_row_ = -1;
    shown_.resize(static_cast<std::size_t>(VideoRows()) * kScreenColumns * 2);
    for (std::size_t i = 0; i < shown_.size(); i += 2) {
      shown_[i] = kBlankCell[0];
      shown_[i + 1] = kBlankCell[1];
    }
    shown_visible_ = -1;
    shown_block_ = -1;
  }

  void DrawCells(std::string& out) {
    const auto video = VideoMemory();
    const int rows = VisibleRows();
    const int columns = VisibleColumns();
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        const std::size_t i = 2 * (static_cast<std::size_t>(row) * kScreenColumns + column);
        if (i + 1 >= video.size()) return;
        if (video[i] == shown_[i] && video[i + 1] == shown_[i + 1]) continue;
        if (at_row_ != row || at_column_ != column) AppendMove(out, row, column);
        encoder_.Cell(out, video[i], video[i + 1]);
        shown_[i] = video[i];
        shown_[i + 1] = video[i + 1];
        // After the terminal's last column the cursor waits to wrap: its place is not certain.
        at_row_ = column + 1 < size_.columns ? row : -1;
        at_column_ = column + 1;
      }
    }
  }

  void DrawCursor(std::string& out) {
    const CursorState cursor = Cursor();
    const bool visible = (cursor.shape & kCursorHiddenBit) == 0 && cursor.row >= 0 &&
                         cursor.row < VisibleRows() && cursor.column >= 0 &&
                         cursor.column < VisibleColumns();
    const bool block = IsBlockShape(cursor.shape);
    if (shown_visible_ != visible) {
      out += visible ? "\x1b[?25h" : "\x1b[?25l";
      shown_visible_ = visible;
    }
    if (!visible) return;
    if (shown_block_ != block) {
      out += block ? "\x1b[2 q" : "\x1b[4 q";
      shown_block_ = block;
    }
    if (at_row_ != cursor.row || at_column_ != cursor.column) {
      AppendMove(out, cursor.row, cursor.column);
      at_row_ = cursor.row;
      at_column_ = cursor.column;
    }
  }

  int fd_;
  CellEncoder encoder_;  // knows the terminal's current colours and character set
  bool finished_ = false;
  bool first_draw_ = true;
  bool too_small_ = false;  // the size line is shown instead of the PC screen
  TerminalSize size_;
  std::vector<std::uint8_t> shown_;  // cells as the terminal shows them
  int at_row_ = -1;                  // where the terminal's cursor is; -1: not known
  int at_column_ = 0;
  int shown_visible_ = -1;  // the cursor's visibility and shape as shown; -1: not known
  int shown_block_ = -1;
};

class TerminalKeys final : public KeySource {
 public:
  TerminalKeys(int fd, const TerminalSettings& settings)
      : fd_(fd), escape_wait_(settings.escape_wait_ms) {
    TerminalState& t = State();
    InstallHandlersOnce();
    if (tcgetattr(fd, &t.saved) == 0) {
      SignalBlock block;
      t.input_fd = fd;
      t.raw = MakeRaw(t.saved);
      // TCSANOW keeps what was typed before the start; it is read as keys.
      if (tcsetattr(fd, TCSANOW, &t.raw) == 0) t.raw_active = 1;
    }
  }

  ~TerminalKeys() override {
    TerminalState& t = State();
    if (t.raw_active && t.input_fd == fd_) {
      t.raw_active = 0;
      tcsetattr(fd_, TCSANOW, &t.saved);
    }
  }

  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  void Poll(bool wait) override {
    for (;;) {
      Fill(0);
      const bool queued = DecodePending();
      if (queued || !wait || ended_) return;
      Fill(-1);
    }
  }

  bool Ended() const override { return ended_ && pending_.empty(); }

 private:
  enum class Filled { kBytes, kNothing, kInterrupted };

  // Queues the keys of the bytes read so far; true when at least one key was queued.
  bool DecodePending() {
    bool queued = false;
    while (!pending_.empty()) {
      DecodedKey d = DecodeKey(pending_, ended_);
      if (d.consumed == 0) {
        if (WaitForMore()) continue;
        d = DecodeKey(pending_, true);
      }
      if (Take(d)) queued = true;
      pending_.erase(0, std::min(d.consumed, pending_.size()));
    }
    return queued;
  }

  // Waits for the rest of an escape sequence that has begun, up to the escape wait in all: a
  // signal (a resize) does not cut the wait short. True when more bytes came.
  bool WaitForMore() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + escape_wait_;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const int left_ms = static_cast<int>(std::max<long long>(left.count(), 0));
      const Filled filled = Fill(left_ms);
      if (filled == Filled::kBytes) return true;
      if (filled == Filled::kNothing || left_ms == 0) return false;
    }
  }

  // Queues the key of `d`; true when it did. Inside a bracketed paste, the pasted text arrives
  // as typed characters only: its line ends, tabs and other controls, and any key without a
  // character, are dropped, so that a paste never moves to another field or starts the run.
  bool Take(const DecodedKey& d) {
    if (d.paste != PasteMark::kNone) {
      in_paste_ = d.paste == PasteMark::kStart;
      return false;
    }
    if (!d.has_key) return false;
    if (in_paste_ && d.key.character < 0x20) return false;
    QueueKey(d.key);
    return true;
  }

  // Reads what the terminal has, waiting up to `timeout_ms` (-1: until something comes or a
  // signal interrupts).
  Filled Fill(int timeout_ms) {
    if (ended_) return Filled::kNothing;
    RedrawIfAsked();
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready < 0) {
      RedrawIfAsked();
      return errno == EINTR ? Filled::kInterrupted : Filled::kNothing;
    }
    if (ready == 0) return Filled::kNothing;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return Filled::kNothing;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      return Filled::kBytes;
    }
    if (n < 0 && errno == EINTR) return Filled::kInterrupted;
    if (n < 0 && errno == EAGAIN) return Filled::kNothing;
    ended_ = true;  // end of file, or the terminal hung up (EIO)
    return Filled::kNothing;
  }

  static void RedrawIfAsked() {
    TerminalState& t = State();
    if (t.redraw_pending && t.screen) t.screen->Redraw();
  }

  int fd_;
  std::chrono::milliseconds escape_wait_;
  std::string pending_;
  bool ended_ = false;
  bool in_paste_ = false;  // between the marks of a bracketed paste
};

}  // namespace

bool TerminalMayDraw(bool keys_from_terminal) {
  if (TerminalSettingsFromEnvironment().can_draw) return true;
  if (!keys_from_terminal) return false;
  constexpr std::string_view kWhy =
      "kvmaint: this terminal type (TERM is unset, empty or \"dumb\") cannot show the form.\n"
      "Set TERM to the terminal's type (such as xterm-256color), or give the keys on standard\n"
      "input to run without the form. The commands list, check, add, delete, lookup, diff,\n"
      "unknown and help need no screen at all: kvmaint add CHANGE, for instance (kvmaint\n"
      "--help tells more).\n";
  WriteAll(STDERR_FILENO, kWhy.data(), kWhy.size());
  std::exit(1);
}

// Only the interrupt character and the break change, in the modes kept for every restore.
bool SetTerminalInterruptKey(bool on) {
  TerminalState& t = State();
  if (!t.raw_active) return false;
  SignalBlock block;
  t.raw.c_cc[VINTR] = on ? 3 : _POSIX_VDISABLE;
  if (on) {
    t.raw.c_iflag |= BRKINT;
  } else {
    t.raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT);
  }
  return tcsetattr(t.input_fd, TCSANOW, &t.raw) == 0;
}

std::unique_ptr<KeySource> MakeTerminalKeySource(int fd) {
  return std::make_unique<TerminalKeys>(fd, TerminalSettingsFromEnvironment());
}

std::unique_ptr<ScreenSink> MakeTerminalScreen(int fd) {
  return std::make_unique<TerminalScreen>(fd, TerminalSettingsFromEnvironment());
}

}  // namespace kv::platform
