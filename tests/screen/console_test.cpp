#include "screen/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/pc.h"

namespace kv::screen {
namespace {

using platform::ScreenAttr;
using platform::ScreenChar;
using platform::ScreenText;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::StartHeadless();
    ConsoleStart();
  }
  // Marks every cell with '.' in attribute 0x11 so that writes outside a window show.
  static void MarkScreen() {
    auto video = platform::VideoMemory();
    for (std::size_t i = 0; i < video.size(); i += 2) {
      video[i] = '.';
      video[i + 1] = 0x11;
    }
  }
  static std::string Row(int row, int from, int to) {
    return ScreenText(row).substr(static_cast<std::size_t>(from - 1),
                                  static_cast<std::size_t>(to - from + 1));
  }
};

std::uint8_t ModeNow() {
  platform::Registers r;
  r.ax = 0x0F00;
  platform::VideoInterrupt(r);
  return r.al();
}

TEST_F(ConsoleTest, StartKeepsTextModesAndSetsModeThreeForOthers) {
  for (auto [start, after] : {std::pair<int, int>{0, 0}, {2, 2}, {3, 3}, {7, 7}, {4, 3}, {19, 3}}) {
    platform::StartHeadless({platform::Adapter::Vga, static_cast<std::uint8_t>(start), 25});
    ConsoleStart();
    EXPECT_EQ(ModeNow(), after) << start;
  }
}

TEST_F(ConsoleTest, StartTakesTheAttributeUnderTheCursorWithoutBlink) {
  EXPECT_EQ(ConsoleAttr(), 0x07);
  EXPECT_TRUE(DirectVideoOn());
  EXPECT_FALSE(RetraceWaitOn());

  platform::StartHeadless({platform::Adapter::Vga, 3, 30});
  platform::Registers r;
  r.ax = 0x0200;
  r.dx = 0x0305;  // row 3, column 5 (0-based)
  platform::VideoInterrupt(r);
  platform::VideoMemory()[2 * (3 * 80 + 5) + 1] = 0x9E;
  ConsoleStart();
  EXPECT_EQ(ConsoleAttr(), 0x1E);
  EXPECT_EQ(WhereX(), 6);
  EXPECT_EQ(WhereY(), 4);
  EXPECT_EQ(CurrentWindow().y2, 30);
}

TEST_F(ConsoleTest, WindowAndCursorRefuseOffScreenValues) {
  SetWindow(11, 6, 20, 8);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(platform::Cursor().column, 10);
  EXPECT_EQ(platform::Cursor().row, 5);
  const int bad[][4] = {
      {0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {5, 1, 4, 25}, {1, 9, 80, 8}};
  for (const auto& b : bad) {
    SetWindow(b[0], b[1], b[2], b[3]);
    EXPECT_EQ(CurrentWindow().x1, 11);
    EXPECT_EQ(CurrentWindow().y2, 8);
  }
  GoToXY(10, 3);
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 3);
  for (auto [x, y] : {std::pair{11, 1}, {1, 4}, {0, 1}, {1, 0}}) {
    GoToXY(x, y);
    EXPECT_EQ(WhereX(), 10);
    EXPECT_EQ(WhereY(), 3);
  }
}

TEST_F(ConsoleTest, OutputWrapsAndScrollsOnlyTheWindow) {
  MarkScreen();
  SetWindow(11, 6, 20, 8);
  SetConsoleAttr(0x1F);
  ClearWindow();
  WriteText("0123456789abcdefghijABCDEFGHIJxyz");
  // Three full rows and "xyz" scrolled the first row out.
  EXPECT_EQ(Row(6, 10, 21), ".abcdefghij.");
  EXPECT_EQ(Row(7, 10, 21), ".ABCDEFGHIJ.");
  EXPECT_EQ(Row(8, 10, 21), ".xyz       .");
  EXPECT_EQ(Row(5, 10, 21), "............");
  EXPECT_EQ(Row(9, 10, 21), "............");
  EXPECT_EQ(ScreenAttr(14, 8), 0x1F) << "the new bottom row is blank in ConsoleAttr";
  EXPECT_EQ(ScreenAttr(10, 8), 0x11);
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 3);
  // The hardware cursor is the console's.
  EXPECT_EQ(platform::Cursor().column, 13);
  EXPECT_EQ(platform::Cursor().row, 7);
}

TEST_F(ConsoleTest, ControlCharactersActOnlyWhereTheProgramWritesThemAsSuch) {
  SetWindow(11, 6, 20, 8);
  WriteText("abc");
  WriteChar('\r');
  WriteText("X");
  EXPECT_EQ(Row(6, 11, 13), "Xbc");
  WriteChar('\n');
  EXPECT_EQ(WhereX(), 2) << "line feed keeps the column";
  EXPECT_EQ(WhereY(), 2);
  for (int i = 0; i < 4; ++i) WriteChar('\b');
  WriteText("Y");
  EXPECT_EQ(Row(7, 11, 12), "Y ") << "backspace stops at the window's left edge";
  WriteChar('\a');
  EXPECT_EQ(platform::BeepCount(), 1);
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(ScreenChar(12, 7), ' ');
  GoToXY(1, 3);
  WriteLineEnd();
  EXPECT_EQ(WhereY(), 3) << "a line end on the bottom row scrolls";
  EXPECT_EQ(Row(6, 11, 11), "Y");

  // In text, as in a name or a word, the same characters are glyphs in their cells.
  ClearWindow();
  WriteText("a\rb\nc\bd\a");
  EXPECT_EQ(Row(6, 11, 18), "a\rb\nc\bd\a");
  EXPECT_EQ(WhereX(), 9);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(platform::BeepCount(), 1);
}

TEST_F(ConsoleTest, NumbersAreRightAligned) {
  const struct {
    std::int64_t value;
    int width;
    const char* text;
  } cases[] = {{42, 5, "   42"},
               {-7, 0, "-7"},
               {123456, 3, "123456"},
               {0, 1, "0"},
               {1234567890123, 0, "1234567890123"}};
  for (const auto& c : cases) {
    GoToXY(1, 1);
    ClearWindow();
    WriteNumber(c.value, c.width);
    EXPECT_EQ(ScreenText(1).substr(0, std::string(c.text).size() + 1), std::string(c.text) + " ");
  }
}

TEST_F(ConsoleTest, ReadLineEchoesAndErases) {
  GoToXY(5, 2);
  platform::PushText("ab");
  platform::PushScan(72);  // Up has no place in a line
  platform::PushText("\b\bx\by");
  platform::PushText("z\rnext\r");
  EXPECT_EQ(ReadLine(), "yz");
  EXPECT_EQ(Row(2, 5, 8), "yz  ");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 3);
  EXPECT_EQ(ReadLine(), "next");
  EXPECT_EQ(WhereY(), 4);
  // The input has ended: an empty line, and the cursor still goes on.
  EXPECT_EQ(ReadLine(), "");
  EXPECT_EQ(WhereY(), 5);
}

TEST_F(ConsoleTest, CtrlCEndsALineAsInterrupted) {
  platform::PushText("yes");
  platform::PushKey(3, 46);  // Ctrl-C
  platform::PushText("y\r");
  platform::PushKey(3, 0);  // Ctrl-Break
  EXPECT_EQ(ReadLine(), "");
  EXPECT_TRUE(LineInterrupted());
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(ReadLine(), "y");
  EXPECT_FALSE(LineInterrupted());
  EXPECT_EQ(ReadLine(), "");
  EXPECT_TRUE(LineInterrupted());
  EXPECT_EQ(ReadLine(), "");  // the input has ended
  EXPECT_FALSE(LineInterrupted());
}

TEST_F(ConsoleTest, ReadLineAtEndOfInputMidLine) {
  platform::PushText("yes");
  EXPECT_EQ(ReadLine(), "");
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, ReadLineKeepsItsLimit) {
  platform::PushText(std::string(200, 'q') + "\r");
  const auto line = ReadLine();
  EXPECT_EQ(line.size(), 126u);
}

TEST_F(ConsoleTest, ConsoleKeysGiveZeroThenScan) {
  platform::PushKey('a', 30);
  platform::PushScan(75);
  platform::PushKey(3, 46);  // Ctrl-C and Ctrl-Break both read as 3
  SetBreakChecking(false);
  EXPECT_TRUE(KeyReady());
  EXPECT_EQ(ReadConsoleKey(), 'a');
  EXPECT_EQ(ReadConsoleKey(), 0);
  EXPECT_TRUE(KeyReady()) << "the scan code waits";
  EXPECT_EQ(ReadConsoleKey(), 75);
  EXPECT_EQ(ReadConsoleKey(), 3);
  EXPECT_FALSE(KeyReady());
  EXPECT_EQ(ReadConsoleKey(), 27);
}

// Writes the same text on both output paths (and with retrace waits) and compares every cell
// and the cursor.
TEST_F(ConsoleTest, BothOutputPathsGiveTheSameScreen) {
  struct Outcome {
    std::vector<std::uint8_t> cells;
    int column, row;
  };
  auto run = [](bool direct, bool retrace) {
    platform::StartHeadless();
    ConsoleStart();
    MarkScreen();
    SetDirectVideo(direct);
    SetRetraceWait(retrace);
    SetWindow(3, 20, 30, 25);
    SetConsoleAttr(0x2E);
    ClearWindow();
    for (int i = 0; i < 12; ++i) {
      WriteText("line ");
      WriteNumber(i, 3);
      WriteText(" with some text past the edge");
      WriteLineEnd();
    }
    WriteText("ab");
    WriteChar('\b');
    WriteText("c");
    WriteChar('\a');
    const auto video = platform::VideoMemory();
    return Outcome{{video.begin(), video.end()}, platform::Cursor().column, platform::Cursor().row};
  };
  const Outcome direct = run(true, false);
  for (auto [d, r] : {std::pair{false, false}, {true, true}}) {
    const Outcome other = run(d, r);
    EXPECT_EQ(other.cells, direct.cells) << d << r;
    EXPECT_EQ(other.column, direct.column);
    EXPECT_EQ(other.row, direct.row);
  }
  EXPECT_EQ(direct.row, 24);
  EXPECT_EQ(direct.column, 4);
}

TEST_F(ConsoleTest, LowCharactersInTextAreShownAtEveryPlaceOfALongText) {
  // Every character below 20h in a text lands in its own cell as itself, on both output paths,
  // and the cursor moves on as for any other character. The layouts put texts shorter than a
  // row, one that wraps, and a line that fills its row to the window's last column, as the
  // run's progress line does.
  struct Layout {
    int x1, y1, x2, y2;  // the window
    int column, row;     // where the text starts in it
    std::size_t length;
  };
  const Layout layouts[] = {
      {5, 3, 40, 10, 3, 2, 21}, {10, 3, 20, 10, 2, 1, 13}, {1, 3, 80, 10, 9, 1, 33},
      {2, 9, 77, 22, 1, 8, 76}, {1, 1, 80, 4, 60, 4, 47},
  };
  auto run = [](const Layout& l, bool direct, const std::string& text) {
    platform::StartHeadless();
    ConsoleStart();
    MarkScreen();
    SetDirectVideo(direct);
    SetWindow(l.x1, l.y1, l.x2, l.y2);
    SetConsoleAttr(0x9F);  // with the blink bit: the highest bit of a cell
    GoToXY(l.column, l.row);
    WriteText(text);
    const auto video = platform::VideoMemory();
    std::vector<std::uint8_t> cells(video.begin(), video.end());
    cells.push_back(static_cast<std::uint8_t>(platform::Cursor().column));
    cells.push_back(static_cast<std::uint8_t>(platform::Cursor().row));
    return cells;
  };
  for (const Layout& layout : layouts) {
    std::string plain;
    for (std::size_t n = 0; n < layout.length; ++n) plain += static_cast<char>('a' + n % 26);
    const std::vector<std::uint8_t> expected = run(layout, true, plain);
    for (const char low : {'\0', '\a', '\b', '\n', '\r', '\x01', '\x0C', '\x1B', '\x1F'}) {
      for (std::size_t at = 0; at < layout.length; ++at) {
        std::string text = plain;
        text[at] = low;
        SCOPED_TRACE(testing::Message() << "window from " << layout.x1 << "," << layout.y1 << " "
                                        << static_cast<int>(low) << " at " << at);
        // Where the letter would be, the low character is; nothing else differs.
        for (const bool direct : {true, false}) {
          const std::vector<std::uint8_t> got = run(layout, direct, text);
          ASSERT_EQ(got.size(), expected.size());
          std::vector<std::size_t> changed;
          for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] != expected[i]) changed.push_back(i);
          }
          ASSERT_EQ(changed.size(), 1u) << direct;
          EXPECT_EQ(changed[0] % 2, 0u) << "a character, not an attribute";
          EXPECT_EQ(got[changed[0]], static_cast<std::uint8_t>(low));
        }
        EXPECT_EQ(platform::BeepCount(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace kv::screen
