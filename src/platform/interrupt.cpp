// Interrupts of the run's work.
//
// Ctrl-C typed at the terminal reaches the program as a signal, not as a key: while the run
// works, the terminal's interrupt character is set to Ctrl-C (and a break raises it too), so
// that the terminal driver sends SIGINT even while the program is blocked in a system call
// that no key could end (a FIFO that nobody writes, an lpr that does not read). A SIGINT that
// the terminal sent carries si_code SI_KERNEL; one sent with kill(2) or sigqueue(3) carries
// SI_USER or SI_QUEUE. That is how a typed Ctrl-C, which stops the run and returns to it, is
// told from an interrupt from outside, which ends the program.
//
// The handlers are installed without SA_RESTART, so that a blocked open or transfer returns
// with EINTR; the file layer and the printer then look at the flag and give up the call. All
// the handlers do is set flags, remove the work file (unlink() is async-signal-safe, and its
// path waits in plain memory), run the registered clean-ups, and pass the signal on to the
// handler that was there before (the terminal front end's, which gives the terminal back and
// ends the program by it), or to the default action. The signal raised again is blocked while
// the handler runs and arrives as it returns.
#include "platform/interrupt.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>

#include "files/file.h"
#include "files/replace.h"
#include "platform/front_end.h"
#include "platform/pc.h"

namespace kv::platform {
namespace {

constexpr std::array kOutsideSignals{SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE,
                                     SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                     SIGPOLL, SIGXCPU, SIGPWR,  SIGSTKFLT};
constexpr std::array kCrashSignalList{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kMaxCleanups = 8;

struct SignalTable {
  std::array<int, kOutsideSignals.size() + 64> ending{};
  std::size_t count = 0;
};

// The ending signals with the real-time ones, whose numbers are known only at run time.
const SignalTable& Ending() {
  static const SignalTable table = [] {
    SignalTable t;
    for (int s : kOutsideSignals) t.ending[t.count++] = s;
    for (int s = SIGRTMIN; s <= SIGRTMAX && t.count < t.ending.size(); ++s) t.ending[t.count++] = s;
    return t;
  }();
  return table;
}

struct InterruptState {
  volatile sig_atomic_t working = 0;
  volatile sig_atomic_t typed_keys = 0;  // the terminal turns a typed Ctrl-C into SIGINT
  volatile sig_atomic_t requested = 0;
  volatile sig_atomic_t holding = 0;
  volatile sig_atomic_t held_signal = 0;
  volatile sig_atomic_t interrupt_exit_code = 0;
  // Written to standard error (one write) before that exit, when set.
  const char* interrupt_message = nullptr;
  std::size_t interrupt_message_length = 0;
  std::array<struct sigaction, NSIG> previous{};
  std::array<void (*)(), kMaxCleanups> cleanups{};
  volatile sig_atomic_t cleanup_count = 0;
};

// At namespace scope: the handlers read it.
InterruptState interrupt_state;

// Async-signal-safe: the clean-up, then the signal as the handler before ours takes it.
void EndBySignal(int signal_number) {
  InterruptState& s = interrupt_state;
  RunSignalCleanups();
  if (signal_number == SIGINT && s.interrupt_exit_code != 0) {
    if (s.interrupt_message != nullptr) {
      const ssize_t ignored = ::write(STDERR_FILENO, s.interrupt_message, s.interrupt_message_length);
      (void)ignored;
    }
    _exit(s.interrupt_exit_code);
  }
  sigaction(signal_number, &s.previous[static_cast<std::size_t>(signal_number)], nullptr);
  raise(signal_number);
}

void OnEndingSignal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  InterruptState& s = interrupt_state;
  const bool typed =
      signal_number == SIGINT && info != nullptr && info->si_code == SI_KERNEL && s.typed_keys != 0;
  if (typed) {
    if (s.working && !s.holding) s.requested = 1;
  } else if (s.holding) {
    s.held_signal = signal_number;
  } else {
    EndBySignal(signal_number);
  }
  errno = saved_errno;
}

// Only the work file and the temporary files go (with unlink); the program state may be
// broken, so nothing else is trusted. Returning lets the signal raised again take over.
void OnCrashSignal(int signal_number, siginfo_t*, void*) {
  RunSignalCleanups();
  sigaction(signal_number, &interrupt_state.previous[static_cast<std::size_t>(signal_number)],
            nullptr);
  raise(signal_number);
}

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 &&
         (action.sa_sigaction == OnEndingSignal || action.sa_sigaction == OnCrashSignal);
}

void Install(int signal_number, void (*handler)(int, siginfo_t*, void*), bool keep_ignored) {
  struct sigaction now {};
  if (sigaction(signal_number, nullptr, &now) != 0 || IsOurs(now)) return;
  if (keep_ignored && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  for (int other : EndingSignals()) sigaddset(&action.sa_mask, other);
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked call is to come back
  interrupt_state.previous[static_cast<std::size_t>(signal_number)] = now;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

std::span<const int> EndingSignals() {
  const SignalTable& t = Ending();
  return {t.ending.data(), t.count};
}

std::span<const int> CrashSignals() { return kCrashSignalList; }

void InstallSignalHandlers(int interrupt_exit_code, std::string_view interrupt_message) {
  interrupt_state.interrupt_exit_code = interrupt_exit_code;
  if (!interrupt_message.empty()) {
    interrupt_state.interrupt_message = interrupt_message.data();
    interrupt_state.interrupt_message_length = interrupt_message.size();
  }
  for (int s : EndingSignals()) Install(s, OnEndingSignal, true);
  for (int s : CrashSignals()) Install(s, OnCrashSignal, false);
  // A write past the file size limit is then a write error (EFBIG), reported as one.
  signal(SIGXFSZ, SIG_IGN);
}

void AddSignalCleanup(void (*cleanup)()) {
  InterruptState& s = interrupt_state;
  for (int i = 0; i < s.cleanup_count; ++i) {
    if (s.cleanups[static_cast<std::size_t>(i)] == cleanup) return;
  }
  if (static_cast<std::size_t>(s.cleanup_count) >= s.cleanups.size()) return;
  s.cleanups[static_cast<std::size_t>(s.cleanup_count)] = cleanup;
  s.cleanup_count = s.cleanup_count + 1;
}

void RunSignalCleanups() {
  InterruptState& s = interrupt_state;
  files::RemoveWorkFilesNow();
  for (int i = 0; i < s.cleanup_count; ++i) s.cleanups[static_cast<std::size_t>(i)]();
}

void StartRunWork() {
  InterruptState& s = interrupt_state;
  files::SetInterruptFlag(&s.requested);
  // The headless PC of the tests has no signals of its own to take.
  if (CurrentFrontEnd() != FrontEndKind::Headless) InstallSignalHandlers(s.interrupt_exit_code);
  s.typed_keys = SetTerminalInterruptKey(true) ? 1 : 0;
  s.working = 1;
}
void EndRunWork() {
  InterruptState& s = interrupt_state;
  s.working = 0;
  if (s.typed_keys) SetTerminalInterruptKey(false);
  s.typed_keys = 0;
}

bool RunInterrupted() { return interrupt_state.requested != 0; }

void HoldInterrupts() { interrupt_state.holding = 1; }

int HeldInterrupt() { return interrupt_state.held_signal; }

void ReleaseInterrupts() {
  InterruptState& s = interrupt_state;
  s.holding = 0;
  if (const int held = s.held_signal; held != 0) {
    s.held_signal = 0;
    EndBySignal(held);
  }
}

void KeyWaitBegins() {
  if (interrupt_state.working && interrupt_state.typed_keys) SetTerminalInterruptKey(false);
}

void KeyWaitEnds() {
  if (interrupt_state.working && interrupt_state.typed_keys) SetTerminalInterruptKey(true);
}

void InterruptRunForTest() {
  if (interrupt_state.working) interrupt_state.requested = 1;
}

void ResetInterrupts() {
  InterruptState& s = interrupt_state;
  s.working = 0;
  s.typed_keys = 0;
  s.requested = 0;
  s.holding = 0;
  s.held_signal = 0;
}

}  // namespace kv::platform
