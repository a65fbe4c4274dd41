#include "windows/windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/pc.h"
#include "support/video_pattern.h"
#include "screen/console.h"
#include "screen/video.h"

namespace kv::windows {
namespace {

using platform::ScreenAttr;
using platform::ScreenChar;
using platform::ScreenText;

constexpr std::string_view kMainTitle =
    " SPELL KORVO - Word Korvo Main Dictionary Maintenance 1.6C ";
const screen::FrameStyle& kDouble = screen::FrameStyles[screen::FrameDouble];

// The program's start-up order, up to the window stack.
void Start(std::vector<std::string> args = {}, const platform::PcConfig& config = {}) {
  // The arguments must be in place before WindowSetup, since the switches in them decide the
  // colours and the video flags.
  platform::StartHeadless(config);
  platform::SetArguments(std::move(args));
  screen::ConsoleStart();
  screen::ScreenSetup();
  WindowSetup();
}

using test_support::FillPattern;
using test_support::Snapshot;

// Coordinates are 1-based screen positions with both corners included, so the full screen is 1, 1,
// 80, 25.
void ExpectConsoleWindow(int x1, int y1, int x2, int y2) {
  const screen::ConsoleWindow w = screen::CurrentWindow();
  EXPECT_EQ(w.x1, x1);
  EXPECT_EQ(w.y1, y1);
  EXPECT_EQ(w.x2, x2);
  EXPECT_EQ(w.y2, y2);
}

// Runs `action`, which must end the program; returns the exit code.
template <typename Action>
int ExitCodeOf(Action action) {
  // On the headless platform a program end is thrown as ProgramEnded, which lets the test carry
  // on. Other exceptions pass through and fail the test.
  try {
    action();
  } catch (const platform::ProgramEnded& ended) {
    return ended.exit_code;
  }
  // Reached only when the action returned normally; -1 then also fails the caller's comparison
  // with exit code 1.
  ADD_FAILURE() << "the program did not end";
  return -1;
}

TEST(WindowSetupTest, BaseWindowsAndColoursAfterStartUp) {
  Start();
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_EQ(CurrentWindow(), 1);
  EXPECT_EQ(WindowNormal(), 0x1A);
  EXPECT_EQ(WindowHighlight(), 0x1E);
  EXPECT_EQ(screen::ConsoleAttr(), 0x1A);
  ExpectConsoleWindow(1, 1, 80, 25);

  const int number = OpenWindow("w", 10, 5, 20, 6, 0x1E, kDouble, true);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(CurrentWindow(), 2);
  EXPECT_TRUE(CloseWindow(number));
  // Back to window 1, the base window whose interior is the whole screen.
  EXPECT_EQ(CurrentWindow(), 1);
  EXPECT_EQ(WindowCount(), 1);
  ExpectConsoleWindow(1, 1, 80, 25);
  EXPECT_EQ(screen::WhereX(), 1);
  EXPECT_EQ(screen::WhereY(), 1);
}

TEST(WindowSetupTest, SwitchesInArgumentsOfSwitchesOnlyUpperCaseOnly) {
  struct Case {
    std::vector<std::string> args;
    platform::PcConfig config;
    std::uint8_t normal, highlight;
    bool direct, retrace;
  };
  const platform::PcConfig mono{platform::Adapter::Mda, 7, 25};
  const Case cases[] = {
      {{}, {}, 0x1A, 0x1E, true, false},         {{"/B"}, {}, 0x07, 0x0F, true, false},
      {{"x/By"}, {}, 0x1A, 0x1E, true, false},   {{"/b", "/g", "/r"}, {}, 0x1A, 0x1E, true, false},
      {{"/G/R"}, {}, 0x1A, 0x1E, false, true},   {{"/I", "/R"}, {}, 0x1A, 0x1E, true, true},
      {{"/B/G/R"}, {}, 0x07, 0x0F, false, true}, {{}, mono, 0x07, 0x0F, true, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace + (c.config.video_mode == 7 ? "(mode 7)" : ""));
    Start(c.args, c.config);
    EXPECT_EQ(WindowNormal(), c.normal);
    EXPECT_EQ(WindowHighlight(), c.highlight);
    EXPECT_EQ(screen::ConsoleAttr(), c.normal);
    EXPECT_EQ(screen::DirectVideoOn(), c.direct);
    EXPECT_EQ(screen::RetraceWaitOn(), c.retrace);
  }
}

TEST(WindowSetupTest, OverridesWhatTheScreenSetUpChose) {
  platform::StartHeadless();
  screen::ConsoleStart();
  screen::ScreenSetup();
  // Both flags get the opposite of their start-up values, so the expectations below hold only if
  // WindowSetup sets them itself.
  screen::SetDirectVideo(false);
  screen::SetRetraceWait(true);
  WindowSetup();
  EXPECT_TRUE(screen::DirectVideoOn());
  EXPECT_FALSE(screen::RetraceWaitOn());
}

TEST(OpenWindowTest, TheMainWindowOfTheUpdateRun) {
  // With /G direct video is off, and the cells must come out the same either way.
  for (const char* path : {"", "/G"}) {
    SCOPED_TRACE(path);
    Start({path});
    ASSERT_EQ(WindowHighlight(), 0x1E);
    const int number = OpenWindow(kMainTitle, 1, 8, 78, 15, WindowHighlight(), kDouble, false);
    EXPECT_EQ(number, 2);

    // 59 title characters in 76 inner columns: 8 line characters left of it, 9 right.
    std::string top =
        "\xC9" + std::string(8, '\xCD') + std::string(kMainTitle) + std::string(9, '\xCD') + "\xBB";
    // ScreenText counts its rows from 1 but substr counts from 0, so columns 1 to 78 are offsets 0
    // to 77. The bottom row is 8 + 15 - 1 = 22.
    EXPECT_EQ(ScreenText(8).substr(0, 78), top);
    EXPECT_EQ(ScreenText(22).substr(0, 78), "\xC8" + std::string(76, '\xCD') + "\xBC");
    for (int row = 9; row <= 21; ++row) {
      EXPECT_EQ(ScreenChar(1, row), 0xBA);
      EXPECT_EQ(ScreenChar(78, row), 0xBA);
      EXPECT_EQ(ScreenText(row).substr(1, 76), std::string(76, ' '));
    }
    for (int row = 8; row <= 22; ++row) {
      for (int col = 1; col <= 78; ++col)
        ASSERT_EQ(ScreenAttr(col, row), 0x1E) << col << "," << row;
      EXPECT_EQ(ScreenAttr(79, row), 0x07);
    }
    EXPECT_EQ(ScreenAttr(1, 7), 0x07);
    EXPECT_EQ(ScreenAttr(1, 23), 0x07);

    // The frame takes one cell on each side: columns 1 to 78 leave 2 to 77, rows 8 to 22 leave 9
    // to 21.
    ExpectConsoleWindow(2, 9, 77, 21);
    EXPECT_EQ(screen::WhereX(), 1);
    EXPECT_EQ(screen::WhereY(), 1);
    // The window's colour applies to its own cells only; console output keeps the normal colour.
    EXPECT_EQ(screen::ConsoleAttr(), 0x1A);
  }
}

TEST(OpenWindowTest, SavedScreenComesBackExactlyWithoutSaveTheFrameStays) {
  for (const char* path : {"", "/G", "/R"}) {
    SCOPED_TRACE(path);
    Start({path});
    FillPattern();
    const auto original = Snapshot();
    const int number = OpenWindow("Title", 10, 5, 30, 8, 0x4F, kDouble, true);
    WriteColoured(1, 1, "inside", 0x2E);
    EXPECT_TRUE(CloseWindow(number));
    // Comparing all of video memory also catches a restore that writes outside the window's
    // rectangle.
    EXPECT_EQ(Snapshot(), original);

    const int kept = OpenWindow("Title", 10, 5, 30, 8, 0x4F, kDouble, false);
    WriteColoured(1, 1, "inside", 0x2E);
    EXPECT_TRUE(CloseWindow(kept));
    EXPECT_EQ(ScreenChar(10, 5), 0xC9);
    EXPECT_EQ(ScreenText(6).substr(10, 6), "inside");
    // 28 inner columns less 5 for the title leave 23 line characters, 11 of them on the left, so
    // the title starts at column 22, offset 21.
    EXPECT_EQ(ScreenText(5).substr(21, 5), "Title");
  }
}

TEST(CloseWindowTest, OnlyTheTopWindowCloses) {
  Start();
  const int outer = OpenWindow("outer", 5, 3, 40, 15, 0x1E, kDouble, true);
  const int inner = OpenWindow("inner", 10, 6, 20, 6, 0x1A, kDouble, true);
  const auto with_both = Snapshot();

  // The numbers cover an open window below the top, the base numbers 0 and 1, the next unused
  // number and values out of range. A refused close must change neither the stack nor the screen.
  for (int number : {outer, 0, 1, inner + 1, -1, 500}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(CloseWindow(number));
    EXPECT_EQ(WindowCount(), 3);
    EXPECT_EQ(CurrentWindow(), inner);
    ExpectConsoleWindow(11, 7, 28, 10);
    EXPECT_EQ(Snapshot(), with_both);
  }

  EXPECT_TRUE(CloseWindow(inner));
  EXPECT_EQ(CurrentWindow(), outer);
  ExpectConsoleWindow(6, 4, 43, 16);
  // A number that was valid once is refused after its window has closed.
  EXPECT_FALSE(CloseWindow(inner));
  EXPECT_TRUE(CloseWindow(outer));
  ExpectConsoleWindow(1, 1, 80, 25);
  // Window 1 stays even when it is the top one.
  EXPECT_FALSE(CloseWindow(1));
  EXPECT_EQ(WindowCount(), 1);
}

TEST(OpenWindowTest, TwoHundredWindowsThenAFatalStop) {
  Start();
  // Window 1 exists after Start, so 199 opens fill the stack to 200.
  for (int expected = 2; expected <= 200; ++expected) {
    ASSERT_EQ(OpenWindow("", 1, 1, 80, 25, 0x1E, kDouble, false), expected);
  }
  EXPECT_EQ(ExitCodeOf([] { OpenWindow("", 1, 1, 80, 25, 0x4F, kDouble, false); }), 1);
  // Written at the cursor, in the new window's colour, inside window 200.
  EXPECT_EQ(ScreenText(2).substr(1, 28), "FATAL - Max Windows exceeded");
  EXPECT_EQ(ScreenAttr(2, 2), 0x4F);
  EXPECT_EQ(WindowCount(), 200);
}

TEST(OpenWindowTest, AllocationFailuresStopWithNoMemoryForWindow) {
  struct Case {
    const char* name;
    int skip;  // allocations that succeed before the failing one
    bool save_screen;
  };
  const Case cases[] = {
      {"record", 0, false}, {"record of a saving window", 0, true}, {"saved screen", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    // The record is allocated before the saved screen, so skipping one allocation makes the second
    // fail, with the record already obtained.
    platform::FailAllocation(c.skip);
    EXPECT_EQ(ExitCodeOf([&] { OpenWindow("w", 10, 5, 20, 6, 0x1E, kDouble, c.save_screen); }), 1);
    EXPECT_EQ(ScreenText(1).substr(0, 28), "FATAL - no memory for window");
    EXPECT_EQ(WindowCount(), 1);        // count and slots agree even after the stop
    EXPECT_EQ(ScreenChar(10, 5), ' ');  // nothing was drawn
  }
}

TEST(WindowSetupTest, AllocationFailureOfABaseWindowStopsWithNoMemory) {
  // WindowSetup allocates at least twice for its base windows; the first and the second allocation
  // fail in turn.
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    platform::StartHeadless();
    screen::ConsoleStart();
    screen::ScreenSetup();
    platform::FailAllocation(skip);
    EXPECT_EQ(ExitCodeOf([] { WindowSetup(); }), 1);
    EXPECT_EQ(ScreenText(1).substr(0, 18), "FATAL - NO MEMORY ");
    EXPECT_EQ(screen::WhereY(), 2);
  }
}

TEST(WriteColouredTest, WritesInTheColourAndLeavesTheCursorAfterTheText) {
  Start();
  OpenWindow(kMainTitle, 1, 8, 78, 15, WindowHighlight(), kDouble, false);
  // The position is relative to the interior, which starts at column 2, row 9: (3, 2) is screen
  // column 4, row 10.
  WriteColoured(3, 2, "abc", 0x4F);
  EXPECT_EQ(ScreenText(10).substr(3, 3), "abc");
  EXPECT_EQ(ScreenAttr(4, 10), 0x4F);
  EXPECT_EQ(ScreenAttr(6, 10), 0x4F);
  EXPECT_EQ(ScreenAttr(7, 10), 0x1E);
  EXPECT_EQ(screen::WhereX(), 6);
  EXPECT_EQ(screen::WhereY(), 2);
  EXPECT_EQ(screen::ConsoleAttr(), 0x1A);
}

}  // namespace
}  // namespace kv::windows
