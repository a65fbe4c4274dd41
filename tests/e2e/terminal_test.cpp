// The terminal front end as a user sees it: a small program that draws through the console
// services, run in a pseudo-terminal in front of a terminal emulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// The parameters of every SGR sequence (ESC [ ... m) in `bytes`; an empty one is 0.
std::vector<int> SgrParameters(const std::string& bytes) {
  std::vector<int> params;
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) {
      ++end;
    }
    if (end >= bytes.size() || bytes[end] != 'm') continue;
    const std::string list = bytes.substr(at + 2, end - at - 2);
    std::size_t start = 0;
    for (;;) {
      const std::size_t semicolon = list.find(';', start);
      const std::string one = list.substr(start, semicolon - start);
      params.push_back(one.empty() ? 0 : std::stoi(one));
      if (semicolon == std::string::npos) break;
      start = semicolon + 1;
    }
  }
  return params;
}

bool IsSgrColour(int p) {
  return (p >= 30 && p <= 37) || (p >= 40 && p <= 47) || (p >= 90 && p <= 97);
}

// Bracketed paste was turned on, and off again after the last time it was turned on.
void ExpectPasteModeOnThenOff(const std::string& out) {
  const std::size_t on = out.rfind("\x1b[?2004h");
  ASSERT_NE(on, std::string::npos);
  const std::size_t off = out.rfind("\x1b[?2004l");
  EXPECT_TRUE(off != std::string::npos && off > on);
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
    ExpectPasteModeOnThenOff(s.Output());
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

TEST(TerminalScreen, RowsShownBeforeTheStartAreKeptInTheScrollback) {
  // As after `seq 1 60` in a 25-row terminal: 36 lines already in the scrollback, 24 in view.
  std::string before;
  std::vector<std::string> lines;
  for (int i = 1; i <= 60; ++i) {
    lines.push_back("line " + std::to_string(i));
    before += lines.back() + "\r\n";
  }
  PtySession s({kDemo}, {.shown_before = before});
  StartDemo(s);
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  std::vector<std::string> kept;
  for (const std::string& row : s.Scrollback()) {
    if (row.starts_with("line ")) kept.push_back(row);
  }
  EXPECT_EQ(kept, lines);
  EXPECT_EQ(s.ScreenText().find("line "), std::string::npos) << s.ScreenText();
}

TEST(TerminalScreen, FollowsTheLocalesCharacterSetAndNoColor) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    bool seven_bit;
    bool colour;
  } cases[] = {
      {"UTF-8", {}, false, true},
      {"C locale", {"LC_ALL=C"}, true, true},
      {"Latin-1 from LANG", {"LC_ALL", "LC_CTYPE", "LANG=de_DE.ISO-8859-1"}, true, true},
      {"no locale at all", {"LC_ALL", "LC_CTYPE", "LANG"}, true, true},
      {"NO_COLOR", {"NO_COLOR=1"}, false, false},
      {"NO_COLOR empty", {"NO_COLOR="}, false, true},
      {"POSIX and NO_COLOR", {"LC_ALL=POSIX", "NO_COLOR=yes"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession s({kDemo}, {.env = c.env});
    StartDemo(s);
    const std::string out = s.Output();
    const bool high_byte = std::any_of(
        out.begin(), out.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
    EXPECT_EQ(high_byte, !c.seven_bit);
    // Double lines as the line-drawing set's single ones; e acute and Theta as e and O.
    EXPECT_EQ(s.RowText(4), c.seven_bit ? "  ┌─┐ etO" : "  ╔═╗ ét\u0398");
    const std::vector<int> sgr = SgrParameters(out);
    EXPECT_EQ(std::any_of(sgr.begin(), sgr.end(), IsSgrColour), c.colour);
    if (!c.colour) {
      // Yellow on blue is bold, blinking light red blinks, grey on black is plain.
      const ScreenCell yellow = s.CellAt(3, 2);
      EXPECT_TRUE(yellow.bold);
      EXPECT_FALSE(yellow.reverse);
      EXPECT_TRUE(s.CellAt(3, 3).blink);
      EXPECT_FALSE(s.CellAt(3, 3).bold);
      EXPECT_FALSE(s.CellAt(3, 4).bold);
    }
    s.Send("q");
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
    // The terminal's ordinary character set comes back.
    if (c.seven_bit) {
      const std::string all = s.Output();
      EXPECT_GT(all.rfind("\x1b(B"), all.rfind("\x1b(0"));
    }
  }
}

TEST(TerminalScreen, ADumbTerminalGetsNoFullScreen) {
  for (const char* term : {"TERM=dumb", "TERM=", "TERM"}) {
    SCOPED_TRACE(term);
    PtySession s({kDemo}, {.env = {term}});
    ASSERT_TRUE(s.Started());
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(1));
    const std::string out = s.Output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_NE(out.find("cannot show the form"), std::string::npos) << out;
    // ... and names what works without one.
    EXPECT_NE(out.find("unknown and help need no screen at all"), std::string::npos) << out;
    ExpectModesAsAtStart(s);
  }
  // With the keys from elsewhere the program runs as piped: the final screen as text.
  PtySession s({"/bin/sh", "-c", "exec \"$0\" < /dev/null", kDemo}, {.env = {"TERM=dumb"}});
  ASSERT_TRUE(s.Started());
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  EXPECT_EQ(s.Output().find('\x1b'), std::string::npos);
  EXPECT_NE(s.Output().find("Yellow on blue"), std::string::npos) << s.Output();
}

TEST(TerminalScreen, StopGivesTheTerminalBackAndContinueTakesItAgainAndRedraws) {
  PtySession s({kDemo});
  StartDemo(s);
  s.Signal(SIGTSTP);
  ASSERT_TRUE(s.WaitForStop());
  ExpectModesAsAtStart(s);
  ExpectPasteModeOnThenOff(s.Output());
  EXPECT_TRUE(s.Cursor().visible);
  // The cursor went below the screen, which scrolled the screen up one row.
  EXPECT_EQ(s.RowText(1), "  Yellow on blue");

  const std::size_t stopped_at = s.BytesReceived();
  s.Signal(SIGCONT);
  EXPECT_TRUE(s.WaitUntil([&] { return InRawMode(s); }));
  EXPECT_TRUE(s.WaitForText("Yellow on blue", 2)) << s.ScreenText();
  EXPECT_NE(s.Output().find("\x1b[?2004h", stopped_at), std::string::npos);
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

TEST(TerminalKeys, ASequenceSplitByASlowLinkIsOneKey) {
  // The rest of each sequence comes 60 ms after its start, well within the escape wait that
  // ESCDELAY sets here, however slow the machine.
  const struct {
    const char* first;
    const char* rest;
    const char* shown;
  } cases[] = {
      {"\x1b", "[B", "Key 0 80"},         // Down
      {"\x1b[", "1;5D", "Key 0 115"},     // Ctrl-Left
      {"\x1b[1;5", "D", "Key 0 115"},     // Ctrl-Left
      {"\x1b", "OP", "Key 0 59"},         // F1
      {"\x1b[2", "1~", "Key 0 68"},       // F10
      {"\x1b", "1", "Key 0 120"},         // Alt-1
      {"\x1b\x1b", "[11~", "Key 0 104"},  // Alt-F1, rxvt
  };
  PtySession s({kDemo}, {.env = {"ESCDELAY=1000"}});
  StartDemo(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    s.Send(c.first);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    s.Send(c.rest);
    EXPECT_TRUE(s.WaitUntil([&] { return s.RowText(7) == "  " + std::string(c.shown); }))
        << s.ScreenText();
    s.Send("x");
    EXPECT_TRUE(s.WaitUntil([&] { return s.RowText(7) == "  Key 120 0"; }));
  }
  s.Send("q");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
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
