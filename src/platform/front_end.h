// Inside platform/: what a front end does for the simulated PC. Input (where keys come from)
// and output (where the screen goes) are chosen separately: keys may come from a pipe while the
// screen goes to a terminal, and the other way round.
#pragma once

#include <memory>

#include "platform/pc.h"

namespace kv::platform {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Delivers keys into the PC's queue with QueueKey. With `wait` true, blocks until at least one
  // key was queued or the input has ended; with `wait` false, only takes what is there.
  virtual void Poll(bool wait) = 0;
  // True once no key will ever come again.
  virtual bool Ended() const = 0;
};

class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // Shows what changed in video memory and the cursor since the last call.
  virtual void Show() = 0;
  virtual void Bell() = 0;
  // The program is ending: show the final screen and give the terminal back.
  virtual void Finish() = 0;
};

// Gives the PC its fresh state for `config` (video memory, cursor, data area, keyboard queue,
// allocation faults, arguments, end hooks) with no front end installed (StartHeadless uses it).
void ResetPc(const PcConfig& config);

// Installed by the front ends' start; the PC owns them from then on.
void InstallFrontEnd(FrontEndKind kind, std::unique_ptr<KeySource> keys,
                     std::unique_ptr<ScreenSink> screen);
// Adds a key at the end of the keyboard queue (front ends only).
void QueueKey(KeyPair key);

// Whether the screen may be drawn on the terminal of standard output, as TERM says (terminal.cpp).
// When TERM names no terminal that can be drawn on (unset, empty or "dumb"): with keys from the
// terminal too, says why on standard error and ends the program with exit code 1; with keys
// from elsewhere, returns false, and the program runs as piped.
bool TerminalMayDraw(bool keys_from_terminal);

// While the run works (interrupt.cpp): the terminal's own Ctrl-C and break raise SIGINT (on),
// or Ctrl-C is a key (off). False when no terminal front end takes keys.
bool SetTerminalInterruptKey(bool on);

// Front-end constructors (terminal.cpp, piped.cpp). `fd` is the descriptor they work on.
std::unique_ptr<KeySource> MakeTerminalKeySource(int fd);
std::unique_ptr<ScreenSink> MakeTerminalScreen(int fd);
std::unique_ptr<KeySource> MakePipedKeySource(int fd);
// Draws nothing while the program runs; at the end writes the final screen as text to `fd`.
std::unique_ptr<ScreenSink> MakeTextScreen(int fd);

}  // namespace kv::platform
