// Runs a program in a pseudo-terminal in front of a real terminal emulator (libvterm), so that
// tests can type keys and read the screen as a user would see it: text, PC colours, blink, and
// the cursor's place, visibility and shape; and the terminal's modes before and after.
//
//   PtySession s({KV_CONSOLE_DEMO});
//   ASSERT_TRUE(s.WaitForText("Yellow on blue"));
//   EXPECT_EQ(s.CellAt(3, 2).foreground, 14);
//   s.Send("q");
//   EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
//
// Rows and columns count from 1, as on the PC's screen. Waits take a timeout so that a broken
// program fails a test instead of hanging it; no test depends on how long anything takes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kv::e2e {

inline constexpr int kDefaultTimeoutMs = 10000;

struct ScreenCell {
  std::string text = " ";  // the glyph as UTF-8
  int foreground = 7;      // PC colour numbers: 0 black, 1 blue, ... 7 grey, 8-15 bright
  int background = 0;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

enum class CursorShape { Block, Underline, Bar };

struct CursorView {
  int column = 1;
  int row = 1;
  bool visible = true;
  CursorShape shape = CursorShape::Block;
};

// How the program ended: by exit() with a code, or killed by a signal.
struct ExitStatus {
  int code = -1;   // exit code, -1 when killed
  int signal = 0;  // the signal that killed it, 0 when it exited
  static ExitStatus Code(int code) { return {code, 0}; }
  static ExitStatus Signal(int signal) { return {-1, signal}; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& status);

// The parts of the terminal's modes a program may change: flags and control characters.
bool SameModes(const termios& a, const termios& b);
std::string DescribeModes(const termios& t);

// The program's environment is the test's, with TERM=xterm-256color and LC_ALL=C.UTF-8, and
// without NO_COLOR and ESCDELAY, so that the machine's settings change no test; `env` changes
// it further: "NAME=value" sets a variable, "NAME" alone removes it.
struct PtyOptions {
  int rows = 25;
  int columns = 80;
  std::vector<std::string> env;
  std::string cwd;           // the program's working directory; empty: the test's
  std::string shown_before;  // written to the terminal before the program starts, as a shell's
                             // output would be ("\r\n" ends a line)
};

class PtySession {
 public:
  // Starts argv[0] (a path) with the other arguments in a new pseudo-terminal of the given
  // size, as the session leader with the terminal as its controlling terminal.
  explicit PtySession(std::vector<std::string> argv, PtyOptions options = {});
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool Started() const;

  // Types bytes as the terminal would send them ("\x1b[A" is Up).
  void Send(std::string_view bytes);
  void Signal(int signal_number);
  // Changes the terminal's size; the program gets SIGWINCH.
  void Resize(int rows, int columns);

  // Waits until the condition holds, reading the program's output meanwhile.
  bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = kDefaultTimeoutMs);
  // Waits until `text` shows anywhere on the screen (or on `row` when it is given).
  bool WaitForText(std::string_view text, int row = 0, int timeout_ms = kDefaultTimeoutMs);
  // Waits until the program ends; nullopt when it is still running after the timeout.
  std::optional<ExitStatus> WaitForExit(int timeout_ms = kDefaultTimeoutMs);
  // Waits until the program is stopped (SIGTSTP).
  bool WaitForStop(int timeout_ms = kDefaultTimeoutMs);

  // The screen as the terminal shows it now, after reading what has arrived.
  std::string RowText(int row);  // UTF-8, trailing blanks removed
  std::string ScreenText();      // all rows, one per line, for failure messages
  ScreenCell CellAt(int column, int row);
  CursorView Cursor();
  int BellCount();
  // Bytes the program has written to the terminal so far, and how many.
  std::string Output();
  std::size_t BytesReceived();
  // The rows that scrolled off the top of the terminal into its scrollback, oldest first, as
  // RowText gives them.
  std::vector<std::string> Scrollback();

  // The terminal's modes when the pseudo-terminal was made, before the program started, and now.
  const termios& ModesAtStart() const;
  termios ModesNow() const;

  int rows() const;
  int columns() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::e2e
