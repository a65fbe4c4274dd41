/*
 * Runs a program as a foreground job on a pseudo-terminal and feeds what it writes to a libvterm
 * screen that can be queried. The constructor forks a small shell process, which forks the program
 * and sends fixed-size reports about it back through a pipe. Two streams then reach the test
 * process: terminal bytes, taken in by Pump, and job reports, taken in by ReadEvents. Nothing runs
 * in the background, so state moves on only inside calls that read one of these streams. The
 * screen getters pump before they answer, and the waits repeat pumping and testing until a
 * deadline.
 */
#include "e2e/pty_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <array>
#include <chrono>
#include <cstring>
#include <sstream>

extern char** environ;

namespace kv::e2e {
namespace {

// ANSI colour order is red-green-blue, the PC's blue-green-red.
constexpr std::array<int, 8> kPcFromAnsi{0, 4, 2, 6, 1, 5, 3, 7};

// Gives -1 for palette entries from 16 up, which equals no PC colour, so a comparison with one
// fails. The low three bits are remapped and the bright half is kept: index 12 has low bits 4,
// which map to 1, and adding 8 gives 9, bright blue.
int PcColour(const VTermColor& colour, int default_colour) {
  if (!VTERM_COLOR_IS_INDEXED(&colour)) return default_colour;
  const int index = colour.indexed.idx;
  if (index >= 16) return -1;
  return kPcFromAnsi[index & 7] + (index >= 8 ? 8 : 0);
}

// Picks the length from the size of the code point and puts six bits in each trailing byte.
// U+2550, the double horizontal line, takes the three-byte branch and becomes E2 95 90.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

using Clock = std::chrono::steady_clock;

// One record on the pipe. It is far smaller than PIPE_BUF, so each write is atomic and the reader
// gets whole records.
struct ShellEvent {
  enum : int { kStarted, kStopped, kContinued, kEnded };
  int kind;
  int value;  // kStarted: the program's pid; kEnded: its wait status
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const ExitStatus& status) {
  if (status.signal != 0) return os << "killed by signal " << status.signal;
  return os << "exit code " << status.code;
}

// Compares field by field, because a memcmp of the whole struct would also take in padding and the
// line speeds.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The hex setting stays in force for the control characters too. They are cast to int because cc_t
// is a character type and would print as raw bytes.
std::string DescribeModes(const termios& t) {
  std::ostringstream os;
  os << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
     << " lflag " << t.c_lflag << " cc";
  for (cc_t c : t.c_cc) os << ' ' << static_cast<int>(c);
  return os.str();
}

// Lives on the heap at a fixed address, since libvterm holds a pointer to it as the user data of
// its callbacks.
struct PtySession::Impl {
  int rows = 25;
  int columns = 80;
  int master = -1;
  int slave = -1;      // kept open so the modes can still be read once the program is gone
  pid_t shell = -1;    // our child: the session leader that runs the program as its job
  pid_t program = -1;  // the program, in its own process group, in the foreground
  int events = -1;     // the shell's reports on the program
  bool stopped = false;
  // Empty until ReadEvents has taken the kEnded report, so a program that has just ended still
  // counts as running until then.
  std::optional<ExitStatus> exit_status;
  termios modes_at_start{};
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool cursor_visible = true;
  CursorShape cursor_shape = CursorShape::Block;
  int bells = 0;
  // Raw bytes read from the master; text given as shown_before goes straight to the emulator and
  // is not counted here.
  std::string output;
  std::vector<std::string> scrollback;

  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) {
      self->cursor_shape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE
                               ? CursorShape::Underline
                           : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                              : CursorShape::Block;
    }
    return 1;
  }
  static int OnBell(void* user) {
    ++static_cast<Impl*>(user)->bells;
    return 1;
  }
  // Called by libvterm for a line leaving the top of the screen. Blanks are trimmed as in Row, so
  // the two can be compared.
  static int OnScrollback(int cols, const VTermScreenCell* cells, void* user) {
    std::string text;
    for (int i = 0; i < cols; ++i) text += TextOf(cells[i]);
    const std::size_t end = text.find_last_not_of(' ');
    static_cast<Impl*>(user)->scrollback.push_back(
        end == std::string::npos ? std::string() : text.substr(0, end + 1));
    return 1;
  }
  // A cell holds a base character and perhaps combining ones, ended by 0 unless the array is full.
  // An empty cell gives a space, so that later text in a row keeps its column.
  static std::string TextOf(const VTermScreenCell& v) {
    std::string text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && v.chars[i] != 0; ++i) {
      AppendUtf8(text, v.chars[i]);
    }
    return text.empty() ? " " : text;
  }
  // Answers to the program's queries go back to it, as from a real terminal.
  static void OnOutput(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->master >= 0) {
      const ssize_t ignored = write(self->master, bytes, length);
      (void)ignored;
    }
  }

  // libvterm keeps a pointer to this table, not a copy, so it must live as long as vt.
  VTermScreenCallbacks callbacks{};

  // Reads what the program wrote, waiting up to `timeout_ms` for the first bytes.
  void Pump(int timeout_ms) {
    pollfd p{master, POLLIN, 0};
    while (master >= 0 && poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
      char buffer[8192];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      vterm_input_write(vt, buffer, static_cast<std::size_t>(n));
      output.append(buffer, static_cast<std::size_t>(n));
      // Only the first poll may wait; after that the loop takes what is already there and returns.
      timeout_ms = 0;
    }
  }

  ScreenCell Cell(int column, int row) const {
    ScreenCell cell;
    // A position off the screen gives the default cell, a blank in grey on black.
    if (!screen || row < 1 || row > rows || column < 1 || column > columns) return cell;
    VTermScreenCell v{};
    if (!vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &v)) return cell;
    cell.text = TextOf(v);
    // The terminal's default colours count as grey on black. An RGB colour gives -1, like a
    // palette entry outside the first sixteen.
    cell.foreground = VTERM_COLOR_IS_DEFAULT_FG(&v.fg) ? 7 : PcColour(v.fg, -1);
    cell.background = VTERM_COLOR_IS_DEFAULT_BG(&v.bg) ? 0 : PcColour(v.bg, -1);
    cell.blink = v.attrs.blink != 0;
    cell.bold = v.attrs.bold != 0;
    cell.reverse = v.attrs.reverse != 0;
    return cell;
  }

  std::string Row(int row) const {
    std::string text;
    for (int column = 1; column <= columns; ++column) text += Cell(column, row).text;
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
  }

  // Takes the shell's reports that have come: the program stopped, went on, or ended.
  void ReadEvents() {
    ShellEvent e{};
    // The pipe is non-blocking, so the loop ends when no report is waiting or the shell has closed
    // its end. Reports are taken in order, so a stop followed by a continue leaves stopped false.
    while (events >= 0 && read(events, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      if (e.kind == ShellEvent::kStarted) program = e.value;
      if (e.kind == ShellEvent::kStopped) stopped = true;
      if (e.kind == ShellEvent::kContinued) stopped = false;
      if (e.kind == ShellEvent::kEnded) {
        if (WIFEXITED(e.value)) exit_status = ExitStatus::Code(WEXITSTATUS(e.value));
        if (WIFSIGNALED(e.value)) exit_status = ExitStatus::Signal(WTERMSIG(e.value));
      }
    }
  }
};

namespace {

// A minimal job-control shell, in the child: it makes the pseudo-terminal its controlling
// terminal, starts the program as a job in the foreground and reports on it. Stop signals need
// this: the kernel discards them for a process group that has no parent in its session.
[[noreturn]] void RunShell(int slave, int events, char** args, char** envp, const char* cwd) {
  // Starts a new session, makes the slave its controlling terminal and puts it on stdin, stdout
  // and stderr.
  if (login_tty(slave) != 0) _exit(126);
  // A program killed by SIGQUIT or SIGABRT in a test leaves no core file behind.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // The signal mask and ignored signals survive both fork and exec, so without this reset the
  // program would inherit the test runner's settings.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE, SIGTTOU, SIGCHLD}) {
    sigaction(sig, &action, nullptr);
  }
  action.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &action, nullptr);  // so that the shell may hand the terminal over

  const pid_t job = fork();
  if (job == 0) {
    // Parent and child both set the process group and the foreground group, so the result is the
    // same whichever runs first. The child still ignores SIGTTOU here, because tcsetpgrp from a
    // background group would otherwise stop it; the default comes back before exec.
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    action.sa_handler = SIG_DFL;
    sigaction(SIGTTOU, &action, nullptr);
    close(events);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    execve(args[0], args, envp);
    _exit(127);
  }
  // No report is sent on this path. The pipe just closes, the constructor's poll wakes, and
  // Started() stays false.
  if (job < 0) _exit(125);
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  auto report = [events](int kind, int value) {
    const ShellEvent e{kind, value};
    const ssize_t ignored = write(events, &e, sizeof e);
    (void)ignored;
  };
  report(ShellEvent::kStarted, job);
  for (;;) {
    int status = 0;
    // The two flags make waitpid return for stops and continues as well as for the end.
    const pid_t r = waitpid(job, &status, WUNTRACED | WCONTINUED);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) _exit(124);
    if (WIFSTOPPED(status)) {
      report(ShellEvent::kStopped, 0);
    } else if (WIFCONTINUED(status)) {
      report(ShellEvent::kContinued, 0);
    } else {
      // Sends the raw wait status, which ReadEvents decodes. The program's end also ends the
      // shell, which lets the destructor's waitpid return.
      report(ShellEvent::kEnded, status);
      _exit(0);
    }
  }
}

}  // namespace

// Any failed step returns early and leaves program at -1, so a caller must check Started() before
// using the session.
PtySession::PtySession(std::vector<std::string> argv, PtyOptions options)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.rows = options.rows;
  s.columns = options.columns;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  if (argv.empty() || openpty(&s.master, &s.slave, nullptr, nullptr, &size) != 0) return;
  // Keeps the program from inheriting the master side.
  fcntl(s.master, F_SETFD, FD_CLOEXEC);
  tcgetattr(s.slave, &s.modes_at_start);

  s.vt = vterm_new(options.rows, options.columns);
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &Impl::OnOutput, &s);
  s.screen = vterm_obtain_screen(s.vt);
  s.callbacks.settermprop = &Impl::OnTermProp;
  s.callbacks.bell = &Impl::OnBell;
  s.callbacks.sb_pushline = &Impl::OnScrollback;
  // Set before the reset, so that the cursor properties the reset announces reach OnTermProp.
  vterm_screen_set_callbacks(s.screen, &s.callbacks, &s);
  vterm_screen_reset(s.screen, 1);
  vterm_input_write(s.vt, options.shown_before.data(), options.shown_before.size());

  // Everything the child needs is made before fork(): after it only async-signal-safe calls.
  std::vector<char*> args;
  // These pointers refer to the strings in argv, which must not change before the fork.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> changes{"TERM=xterm-256color", "LC_ALL=C.UTF-8", "NO_COLOR", "ESCDELAY"};
  changes.insert(changes.end(), options.env.begin(), options.env.end());
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  for (const std::string& change : changes) {
    // The name is the whole text when there is no '=', and such a change only removes. Caller
    // changes come last and win: for "LC_ALL=C" the C.UTF-8 entry added earlier is erased, then
    // the new one is added.
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(environment,
                  [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of the program, so only the shell holds it.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  s.shell = fork();
  if (s.shell == 0) {
    close(s.master);
    close(pipe_fds[0]);
    RunShell(s.slave, pipe_fds[1], args.data(), envp.data(), cwd);
  }
  // With our copy of the write end closed, the shell's exit shows as end of file instead of a poll
  // that runs to its timeout.
  close(pipe_fds[1]);
  s.events = pipe_fds[0];
  if (s.shell < 0) return;
  // The program's pid is the shell's first report; signals go to the program itself.
  fcntl(s.events, F_SETFL, O_NONBLOCK);
  pollfd p{s.events, POLLIN, 0};
  if (poll(&p, 1, kDefaultTimeoutMs) > 0) s.ReadEvents();
}

PtySession::~PtySession() {
  Impl& s = *impl_;
  // Kills the program and not the shell, which then collects it and exits. A program known to have
  // ended is skipped, as its pid may belong to another process by now. SIGKILL also ends a stopped
  // program.
  if (s.program > 0 && !s.exit_status) kill(s.program, SIGKILL);
  if (s.shell > 0) {
    int status = 0;
    waitpid(s.shell, &status, 0);
  }
  if (s.events >= 0) close(s.events);
  if (s.master >= 0) close(s.master);
  if (s.slave >= 0) close(s.slave);
  if (s.vt) vterm_free(s.vt);
}

bool PtySession::Started() const { return impl_->program > 0; }

// A write may take only part of the bytes, so the loop goes on with the rest; an error other than
// EINTR drops what is left.
void PtySession::Send(std::string_view bytes) {
  while (!bytes.empty() && impl_->master >= 0) {
    const ssize_t n = write(impl_->master, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::Signal(int signal_number) {
  if (impl_->program > 0 && !impl_->exit_status) kill(impl_->program, signal_number);
}

void PtySession::Resize(int rows, int columns) {
  Impl& s = *impl_;
  // Output already written was meant for the old size, so it is interpreted before the emulator
  // changes.
  s.Pump(0);
  s.rows = rows;
  s.columns = columns;
  vterm_set_size(s.vt, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(s.master, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the program
}

// The condition is tested at least once, even with a timeout of 0. Waiting goes in slices of at
// most 20 ms, because a condition may depend on job reports or terminal modes, which do not wake
// the poll on the master: with 45 ms left and no output, the slices are about 20, 20 and 5.
bool PtySession::WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  Impl& s = *impl_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    s.Pump(0);
    if (condition()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    s.Pump(static_cast<int>(std::min<long>(left.count(), 20)));
  }
}

// Rows are searched with trailing blanks removed, so text ending in blanks is not found at the end
// of a row.
bool PtySession::WaitForText(std::string_view text, int row, int timeout_ms) {
  return WaitUntil(
      [&] {
        if (row > 0) return RowText(row).find(text) != std::string::npos;
        return ScreenText().find(text) != std::string::npos;
      },
      timeout_ms);
}

std::optional<ExitStatus> PtySession::WaitForExit(int timeout_ms) {
  Impl& s = *impl_;
  // Waiting through WaitUntil keeps draining the terminal, so a program with much to write does
  // not block on a full buffer before it can end.
  WaitUntil(
      [&] {
        s.ReadEvents();
        return s.exit_status.has_value();
      },
      timeout_ms);
  s.Pump(0);  // what it wrote last
  return s.exit_status;
}

bool PtySession::WaitForStop(int timeout_ms) {
  Impl& s = *impl_;
  WaitUntil(
      [&] {
        s.ReadEvents();
        // The program's end also finishes the wait, so a test need not sit out the timeout for a
        // stop that can no longer come.
        return s.stopped || s.exit_status.has_value();
      },
      timeout_ms);
  s.Pump(0);
  return s.stopped;
}

std::string PtySession::RowText(int row) {
  impl_->Pump(0);
  return impl_->Row(row);
}

// Pumps once before the loop, so all rows come from the same state of the screen.
std::string PtySession::ScreenText() {
  impl_->Pump(0);
  std::string text;
  for (int row = 1; row <= impl_->rows; ++row) text += impl_->Row(row) + "\n";
  return text;
}

ScreenCell PtySession::CellAt(int column, int row) {
  impl_->Pump(0);
  return impl_->Cell(column, row);
}

// The position comes from the emulator's state and is shifted to count from 1; visibility and
// shape are the last values OnTermProp received.
CursorView PtySession::Cursor() {
  Impl& s = *impl_;
  s.Pump(0);
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(s.vt), &pos);
  return {pos.col + 1, pos.row + 1, s.cursor_visible, s.cursor_shape};
}

int PtySession::BellCount() {
  impl_->Pump(0);
  return impl_->bells;
}

std::string PtySession::Output() {
  impl_->Pump(0);
  return impl_->output;
}

std::size_t PtySession::BytesReceived() {
  impl_->Pump(0);
  return impl_->output.size();
}

std::vector<std::string> PtySession::Scrollback() {
  impl_->Pump(0);
  return impl_->scrollback;
}

const termios& PtySession::ModesAtStart() const { return impl_->modes_at_start; }

// Needs no Pump, since the modes are kept by the kernel and do not depend on output being read.
termios PtySession::ModesNow() const {
  termios now{};
  tcgetattr(impl_->slave, &now);
  return now;
}

int PtySession::rows() const { return impl_->rows; }
int PtySession::columns() const { return impl_->columns; }

}  // namespace kv::e2e
