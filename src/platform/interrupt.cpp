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
// path waits in plain memory) and pass the signal on to the handler that was there before
// (the terminal front end's, which gives the terminal back and ends the program by it).
#include "platform/interrupt.h"

#include <errno.h>
#include <signal.h>

#include <array>
#include <cstddef>

#include "files/file.h"
#include "files/replace.h"
#include "platform/front_end.h"
#include "platform/pc.h"

namespace kv::platform {
namespace {

constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct InterruptState {
  volatile sig_atomic_t working = 0;
  volatile sig_atomic_t typed_keys = 0;  // the terminal turns a typed Ctrl-C into SIGINT
  volatile sig_atomic_t requested = 0;
  volatile sig_atomic_t holding = 0;
  volatile sig_atomic_t held_signal = 0;
  bool installed = false;
  std::array<struct sigaction, kEndingSignals.size()> previous{};
  std::array<bool, kEndingSignals.size()> handled{};
};

// At namespace scope: the handlers read it.
InterruptState interrupt_state;

std::size_t IndexOf(int signal_number) {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == signal_number) return i;
  }
  return 0;
}

// Async-signal-safe: the clean-up, then the signal as the handler before ours takes it.
void EndBySignal(int signal_number) {
  InterruptState& s = interrupt_state;
  files::RemoveWorkFilesNow();
  sigaction(signal_number, &s.previous[IndexOf(signal_number)], nullptr);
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

void InstallOnce() {
  InterruptState& s = interrupt_state;
  if (s.installed) return;
  s.installed = true;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction now {};
    if (sigaction(kEndingSignals[i], nullptr, &now) != 0) continue;
    // A signal ignored from the start (nohup) stays ignored.
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked call is to come back
    if (sigaction(kEndingSignals[i], &action, &s.previous[i]) == 0) s.handled[i] = true;
  }
}

}  // namespace

void StartRunWork() {
  InterruptState& s = interrupt_state;
  files::SetInterruptFlag(&s.requested);
  // The headless PC of the tests has no signals of its own to take.
  if (CurrentFrontEnd() != FrontEndKind::Headless) InstallOnce();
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
