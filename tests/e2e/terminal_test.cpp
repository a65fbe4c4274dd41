// The terminal front end as a user sees it: a small program that draws through the console
// services, run in a pseudo-terminal in front of a terminal emulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/pty_harness.h"

namespace kv::e2e {
namespace {

constexpr const char* kDemo = KV_CONSOLE_DEMO;

void ExpectModesAsAtStart(const PtySession& s) {
  EXPECT_TRUE(SameModes(s.ModesNow(), s.ModesAtStart()))
      << "now:    " << DescribeModes(s.ModesNow())
      << "\nbefore: " << DescribeModes(s.ModesAtStart());
}

bool InRawMode(const PtySession& s) {
  const termios now = s.ModesNow();
  // Signals stay on for Ctrl-Z alone; Ctrl-C and Ctrl-\ are plain keys.
  return (now.c_lflag & (ICANON | ECHO)) == 0 && now.c_cc[VINTR] == _POSIX_VDISABLE &&
         now.c_cc[VQUIT] == _POSIX_VDISABLE;
}

// Starts the demo and waits until its screen is drawn and it waits for a key.
void StartDemo(PtySession& s) {
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Key:", 6)) << s.ScreenText();
}

TEST(TerminalScreen, ShowsTextColoursBlinkAndTheCursor) {
  PtySession s({kDemo});
  StartDemo(s);
  EXPECT_EQ(s.RowText(2), "  Yellow on blue");
  EXPECT_EQ(s.RowText(4), "  ╔═╗ ét\u0398");
  EXPECT_EQ(s.RowText(1), std::string(70, ' ') + "Right edge");
  EXPECT_EQ(s.RowText(25), "Bottom row");

  const ScreenCell yellow = s.CellAt(3, 2);
  EXPECT_EQ(yellow.text, "Y");
  EXPECT_EQ(yellow.foreground, 14);
  EXPECT_EQ(yellow.background, 1);
  EXPECT_FALSE(yellow.blink);
  const ScreenCell blinking = s.CellAt(3, 3);
  EXPECT_EQ(blinking.foreground, 12);
  EXPECT_EQ(blinking.background, 0);
  EXPECT_TRUE(blinking.blink);
  const ScreenCell plain = s.CellAt(1, 10);
  EXPECT_EQ(plain.foreground, 7);
  EXPECT_EQ(plain.background, 0);

  const CursorView cursor = s.Cursor();
  EXPECT_EQ(cursor.column, 8);  // after "Key: " written from column 3
  EXPECT_EQ(cursor.row, 6);
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.shape, CursorShape::Underline);
  EXPECT_TRUE(InRawMode(s));

  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
}

TEST(TerminalScreen, ShowsInsertShapesAsABlockOverwriteShapesAsAnUnderlineAndHidesTheCursor) {
  const struct {
    const char* shape;
    bool visible;
    CursorShape look;
  } cases[] = {
      {"0607", true, CursorShape::Underline}, {"0B0C", true, CursorShape::Underline},
      {"0D0E", true, CursorShape::Underline}, {"0407", true, CursorShape::Block},
      {"0010", true, CursorShape::Block},     {"0307", true, CursorShape::Block},
      {"2000", false, CursorShape::Block},    {"2607", false, CursorShape::Block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    PtySession s({kDemo, c.shape});
    StartDemo(s);
    const CursorView cursor = s.Cursor();
    EXPECT_EQ(cursor.visible, c.visible);
    if (c.visible) {
      EXPECT_EQ(cursor.shape, c.look);
    }
    s.Send("q");
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
    // The end shows the cursor again, in the terminal's own shape (a block here).
    EXPECT_TRUE(s.Cursor().visible);
    EXPECT_EQ(s.Cursor().shape, CursorShape::Block);
  }
}

TEST(TerminalScreen, TypedKeysReachTheProgramAsPcKeys) {
  const struct {
    const char* bytes;
    const char* shown;
  } cases[] = {
      {"a", "Key 97 0"},
      {"\x1bOP", "Key 0 59"},
      {"\x1b[1;5D", "Key 0 115"},
      {"\x1b[21~", "Key 0 68"},
      {"\x1b"
       "1",
       "Key 0 120"},
      {"\r", "Key 13 0"},
      {"\x7f", "Key 8 0"},
      {"\x03", "Key 3 0"},
      {"\x13", "Key 19 0"},
      {"\x16", "Key 22 0"},
      {"\xc3\xa9", "Key 130 0"},
  };
  PtySession s({kDemo});
  StartDemo(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    s.Send(c.bytes);
    EXPECT_TRUE(s.WaitUntil([&] { return s.RowText(7) == "  " + std::string(c.shown); }))
        << s.ScreenText();
    s.Send("x");  // a different key between cases, so that each case's text is new
    EXPECT_TRUE(s.WaitUntil([&] { return s.RowText(7) == "  Key 120 0"; }));
  }
  // A lone ESC is Esc once nothing follows it, and the demo ends on it.
  s.Send("\x1b");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
}

TEST(TerminalScreen, RedrawsOnlyWhatChanged) {
  PtySession s({kDemo});
  StartDemo(s);
  const std::size_t whole_screen = s.BytesReceived();
  s.Send("a");
  ASSERT_TRUE(s.WaitUntil([&] { return s.RowText(7) == "  Key 97 0"; }));
  // One short line changed: its cells, colours and the cursor, far less than a whole screen.
  EXPECT_LT(s.BytesReceived() - whole_screen, 120u);
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
}

TEST(TerminalScreen, BellReachesTheTerminal) {
  PtySession s({kDemo});
  StartDemo(s);
  s.Send("b");
  EXPECT_TRUE(s.WaitUntil([&] { return s.BellCount() == 1; }));
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
}

TEST(TerminalScreen, GivesTheTerminalBackOnEveryWayOut) {
  const struct {
    int signal_number;  // 0: the program ends by itself
    ExitStatus status;
  } cases[] = {
      {0, ExitStatus::Code(0)},
      {SIGTERM, ExitStatus::Signal(SIGTERM)},
      {SIGHUP, ExitStatus::Signal(SIGHUP)},
      {SIGINT, ExitStatus::Signal(SIGINT)},
      {SIGQUIT, ExitStatus::Signal(SIGQUIT)},
      {SIGSEGV, ExitStatus::Signal(SIGSEGV)},
      {SIGABRT, ExitStatus::Signal(SIGABRT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    PtySession s({kDemo, "0010"});
    StartDemo(s);
    ASSERT_TRUE(InRawMode(s));
    if (c.signal_number == 0) {
      s.Send("q");
    } else {
      s.Signal(c.signal_number);
    }
    EXPECT_EQ(s.WaitForExit(), c.status);
    ExpectModesAsAtStart(s);
    const CursorView cursor = s.Cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.shape, CursorShape::Block);
    EXPECT_EQ(cursor.column, 1);
    EXPECT_EQ(cursor.row, 25);  // the screen scrolled up one row to put the cursor below it
    EXPECT_EQ(s.RowText(1), "  Yellow on blue");
    // Text typed after the end is written in plain colours.
    EXPECT_EQ(s.CellAt(1, 25).foreground, 7);
    EXPECT_EQ(s.CellAt(1, 25).background, 0);
    EXPECT_FALSE(s.CellAt(1, 25).blink);
  }
}

TEST(TerminalScreen, LeavesTheFinalScreenInViewWithTheCursorBelowIt) {
  // A tall terminal: the PC screen takes 60 rows, and the cursor goes to row 61.
  PtySession s({kDemo}, {.rows = 70, .columns = 100});
  StartDemo(s);
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  EXPECT_EQ(s.RowText(2), "  Yellow on blue");
  EXPECT_EQ(s.CellAt(3, 2).background, 1);
  EXPECT_EQ(s.Cursor().row, 61);
  EXPECT_EQ(s.Cursor().column, 1);
  ExpectModesAsAtStart(s);
}

TEST(TerminalScreen, ASmallTerminalShowsWhatFits) {
  PtySession s({kDemo}, {.rows = 10, .columns = 40});
  StartDemo(s);
  EXPECT_EQ(s.RowText(2), "  Yellow on blue");
  // Nothing of the PC's columns 41 to 80 or rows 11 to 25 wraps into view.
  EXPECT_EQ(s.ScreenText().find("Right edge"), std::string::npos) << s.ScreenText();
  EXPECT_EQ(s.ScreenText().find("Bottom row"), std::string::npos) << s.ScreenText();
  EXPECT_EQ(s.RowText(1), "");
  s.Send("\x1b[1;5H");
  EXPECT_TRUE(s.WaitForText("Key 0 119", 7));
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  ExpectModesAsAtStart(s);
}

TEST(TerminalScreen, StopGivesTheTerminalBackAndContinueTakesItAgainAndRedraws) {
  PtySession s({kDemo});
  StartDemo(s);
  s.Signal(SIGTSTP);
  ASSERT_TRUE(s.WaitForStop());
  ExpectModesAsAtStart(s);
  EXPECT_TRUE(s.Cursor().visible);
  // The cursor went below the screen, which scrolled the screen up one row.
  EXPECT_EQ(s.RowText(1), "  Yellow on blue");

  s.Signal(SIGCONT);
  EXPECT_TRUE(s.WaitUntil([&] { return InRawMode(s); }));
  EXPECT_TRUE(s.WaitForText("Yellow on blue", 2)) << s.ScreenText();
  EXPECT_EQ(s.CellAt(3, 2).background, 1);
  EXPECT_EQ(s.Cursor().row, 6);
  s.Send("\x1bOQ");
  EXPECT_TRUE(s.WaitForText("Key 0 60", 7));
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  ExpectModesAsAtStart(s);
}

TEST(TerminalScreen, CtrlZSuspendsWhileCtrlCAndCtrlBackslashAreKeys) {
  PtySession s({kDemo});
  StartDemo(s);
  s.Send("\x03");
  EXPECT_TRUE(s.WaitForText("Key 3", 7)) << s.ScreenText();
  s.Send("\x1c");
  EXPECT_TRUE(s.WaitForText("Key 28", 7)) << s.ScreenText();
  s.Send("\x1a");
  ASSERT_TRUE(s.WaitForStop());
  ExpectModesAsAtStart(s);
  s.Signal(SIGCONT);
  EXPECT_TRUE(s.WaitUntil([&] { return InRawMode(s); }));
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  ExpectModesAsAtStart(s);
}

TEST(TerminalScreen, RedrawsAfterTheTerminalChangesSize) {
  PtySession s({kDemo});
  StartDemo(s);
  // Narrowing the emulator loses the right half of its screen; widening it again shows blanks
  // there until the program has drawn everything anew.
  s.Resize(25, 40);
  s.Resize(25, 80);
  EXPECT_TRUE(s.WaitForText("Right edge", 1)) << s.ScreenText();
  EXPECT_EQ(s.RowText(2), "  Yellow on blue");
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
}

}  // namespace
}  // namespace kv::e2e
