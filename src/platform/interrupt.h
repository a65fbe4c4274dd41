// Interrupting a run: Ctrl-C typed at the terminal, and the signals that end the program.
//
// On the form and at the prompts Ctrl-C is a key. While the run works and waits for no key, a
// Ctrl-C or Ctrl-Break typed at the terminal asks it to stop: RunInterrupted() turns true, and
// a call blocked on a FIFO, a pipe, a device or a stalled spooler comes back (the file layer
// sees the same flag), so that the run can remove its work file, say so and wait for Enter.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT sent from outside remove the work file and end the
// program by that signal at once, the terminal given back on the way. From the first rename
// on, interrupts are held until the finish is complete.
#pragma once

namespace kv::platform {

// The run begins its work (the form has ended). The first call installs the signal handlers.
void StartRunWork();
// The run's work is over: Ctrl-C is a key again, and an interrupt no longer stops anything.
void EndRunWork();

// True once Ctrl-C typed at the terminal has asked the running work to stop.
bool RunInterrupted();

// From the first rename on: a signal from outside is kept until ReleaseInterrupts, which then
// ends the program by it; a Ctrl-C typed meanwhile is let pass (the finish completes).
void HoldInterrupts();
void ReleaseInterrupts();

// The keyboard's waits for a key (pc.cpp): while one lasts, Ctrl-C typed is a key.
void KeyWaitBegins();
void KeyWaitEnds();

// Tests: as if Ctrl-C had been typed at the terminal during the run's work.
void InterruptRunForTest();
// A fresh state (no work, nothing requested or held); the handlers stay installed.
void ResetInterrupts();

}  // namespace kv::platform
