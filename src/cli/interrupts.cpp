/*
 * One handler serves four signals: it removes the work files and ends the program, or, once
 * HoldInterrupts has set the shared flag, only notes the signal for HeldInterrupt.
 */
#include "cli/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <array>

#include "files/replace.h"

namespace kv::cli {
namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t holding = 0;
volatile sig_atomic_t held = 0;

void OnInterrupt(int signal_number) {
  if (holding != 0) {
    held = signal_number;
    return;
  }
  files::RemoveWorkFilesNow();
  // _exit skips exit handlers and stdio flushing, which are not allowed in a signal handler.
  if (signal_number == SIGINT) ::_exit(130);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Blocks all four during the handler, so a second signal cannot cut into the removal.
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction before {};
    // A signal the caller's shell set to be ignored (a background job's SIGINT) stays ignored.
    if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

void HoldInterrupts() { holding = 1; }

int HeldInterrupt() { return held; }

}  // namespace kv::cli
