// Interrupting a run: Ctrl-C typed at the terminal, and the signals that end the program.
//
// On the form and at the prompts Ctrl-C is a key. While the run works and waits for no key, a
// Ctrl-C or Ctrl-Break typed at the terminal asks it to stop: RunInterrupted() turns true, and
// a call blocked on a FIFO, a pipe, a device or a stalled spooler comes back (the file layer
// sees the same flag), so that the run can remove its work file, say so and wait for Enter.
//
// Every other signal whose default action ends the program (EndingSignals: SIGINT, SIGTERM,
// SIGHUP and SIGQUIT sent from outside, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGPOLL, SIGXCPU, SIGPWR, SIGSTKFLT and the real-time signals) removes the work file and the
// temporary files (files::RemoveWorkFilesNow and the registered clean-ups) and ends the program
// by that signal at once, through the handler that was there before (the terminal front end's,
// which gives the terminal back). From the first rename on, these are held until the finish is
// complete. A crash signal (CrashSignals: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) removes the work file with signal-safe calls only and is never held. SIGXFSZ is
// ignored, so that a write past the file size limit fails as a write error with its message.
// A signal that was ignored when the program started (nohup) stays ignored.
#pragma once

#include <string_view>

#include <span>

namespace kv::platform {

// Installs the handlers above, wrapping whatever handler each signal has now. Call it once the
// front end has installed its own (after StartFrontEnd); calling it again wraps handlers that a
// front end installed since, and leaves its own in place. `interrupt_exit_code`, when not 0,
// makes a SIGINT from outside end the program with that exit code (the command line's 130)
// after the clean-up, instead of by the signal. StartRunWork calls it too.
// `interrupt_message` (which must outlive the program: a literal) is written to standard error
// before that exit code.
void InstallSignalHandlers(int interrupt_exit_code = 0, std::string_view interrupt_message = {});

// Adds an async-signal-safe clean-up that every ending or crash signal, and running out of
// memory, runs before the program ends (up to 8; each added once).
void AddSignalCleanup(void (*cleanup)());
// Async-signal-safe: the work and temporary files removed, the registered clean-ups run.
void RunSignalCleanups();

// The signals that end the program by default and come from outside, and the crash signals.
std::span<const int> EndingSignals();
std::span<const int> CrashSignals();

// The run begins its work (the form has ended). Installs the signal handlers.
void StartRunWork();
// The run's work is over: Ctrl-C is a key again, and an interrupt no longer stops anything.
void EndRunWork();

// True once Ctrl-C typed at the terminal has asked the running work to stop.
bool RunInterrupted();

// From the first rename on: a signal from outside is kept until ReleaseInterrupts, which then
// ends the program by it; a Ctrl-C typed meanwhile is let pass (the finish completes).
void HoldInterrupts();
void ReleaseInterrupts();
// The signal held since HoldInterrupts, or 0 (for a message after the finish).
int HeldInterrupt();

// The keyboard's waits for a key (pc.cpp): while one lasts, Ctrl-C typed is a key.
void KeyWaitBegins();
void KeyWaitEnds();

// Tests: as if Ctrl-C had been typed at the terminal during the run's work.
void InterruptRunForTest();
// A fresh state (no work, nothing requested or held); the handlers stay installed.
void ResetInterrupts();

}  // namespace kv::platform
