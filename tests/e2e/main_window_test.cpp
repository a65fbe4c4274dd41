// The update run's main window as a user sees it in an 80x25 terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pty_harness.h"

namespace kv::e2e {
namespace {

constexpr const char* kDemo = KV_MAIN_WINDOW_DEMO;
constexpr std::string_view kTitle = " SPELL KORVO - Word Korvo Main Dictionary Maintenance 1.6C ";

std::string Repeat(std::string_view glyph, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += glyph;
  return s;
}

TEST(MainWindow, DoubleFrameWithCentredTitleAndBlankInterior) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int window_fore, window_back;  // WindowHighlight: frame, title and interior
    int screen_fore, screen_back;  // WindowNormal: the cleared screen around the window
  };
  const Case cases[] = {
      {"colour", {}, 14, 1, 10, 1},
      {"/B", {"/B"}, 15, 0, 7, 0},
      {"/G", {"/G"}, 14, 1, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kDemo};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PtySession s(argv);
    ASSERT_TRUE(s.Started());
    // The screen may be shown while the window is still being drawn (the front end shows what
    // is written every 1/30 s): wait for its last row and the cursor in the interior.
    ASSERT_TRUE(s.WaitUntil([&] {
      return s.RowText(22) == "╚" + Repeat("═", 76) + "╝" && s.RowText(21).ends_with("║") &&
             s.Cursor().column == 2 && s.Cursor().row == 9;
    })) << s.ScreenText();

    // 59 title characters in the 76 columns between the corners: 8 lines left, 9 right.
    EXPECT_EQ(s.RowText(8), "╔" + Repeat("═", 8) + std::string(kTitle) + Repeat("═", 9) + "╗");
    for (int row = 9; row <= 21; ++row) {
      EXPECT_EQ(s.RowText(row), "║" + std::string(76, ' ') + "║") << row;
    }
    EXPECT_EQ(s.RowText(22), "╚" + Repeat("═", 76) + "╝");

    for (int row = 8; row <= 22; ++row) {
      for (int col = 1; col <= 78; ++col) {
        const ScreenCell cell = s.CellAt(col, row);
        ASSERT_EQ(cell.foreground, c.window_fore) << col << "," << row;
        ASSERT_EQ(cell.background, c.window_back) << col << "," << row;
        ASSERT_FALSE(cell.blink);
      }
    }
    for (const auto& [col, row] : {std::pair{79, 8}, {80, 22}, {1, 7}, {1, 23}, {80, 25}}) {
      const ScreenCell cell = s.CellAt(col, row);
      EXPECT_EQ(cell.text, " ");
      EXPECT_EQ(cell.foreground, c.screen_fore) << col << "," << row;
      EXPECT_EQ(cell.background, c.screen_back) << col << "," << row;
    }
    // The console window is the interior: its top-left cell has the cursor.
    const CursorView cursor = s.Cursor();
    EXPECT_EQ(cursor.column, 2);
    EXPECT_EQ(cursor.row, 9);

    s.Send("x");
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  }
}

}  // namespace
}  // namespace kv::e2e
