// A user's session with the real program in an 80x25 terminal: the form as drawn, typing and
// moving between fields, a refused mode letter, the run, and the summary left on the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "run/run_fixture.h"

namespace kv::e2e {
namespace {

using run::testing::WorkDir;

constexpr const char* kProgram = KVMAINT_PATH;

// The cursor's row once it has moved there.
bool CursorReaches(PtySession& s, int row, int column) {
  return s.WaitUntil([&] {
    CursorView c = s.Cursor();
    return c.row == row && c.column == column;
  });
}

TEST(KvmaintSession, FormRunAndSummary) {
  WorkDir dir;
  run::testing::MakeDictionary(dir.Path("KV_MAIN.DIC"), {"zzz"});
  // Step 32 of the merge hands on a 50-letter word: the progress line shows it.
  const std::string long_word = std::string(49, 'b') + "c";
  std::string change;
  for (int i = 0; i < 31; ++i) change += "a" + std::to_string(100 + i) + "\n";
  change += long_word + "\n";
  run::testing::WriteFile(dir.Path("KV_AUX.DIC"), change);

  PtySession s({kProgram});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC", 12)) << s.ScreenText();
  ASSERT_TRUE(CursorReaches(s, 9, 15)) << s.ScreenText();

  // The form: labels and values in the window's colour, "A" and "D" highlighted.
  EXPECT_TRUE(s.RowText(8).find(" SPELL KORVO - Word Korvo Main Dictionary Maintenance 1.6C ") !=
              std::string::npos);
  EXPECT_EQ(s.RowText(10), "║New Dictry : KV_MAIN.DIC" + std::string(52, ' ') + "║");
  EXPECT_EQ(s.RowText(11).substr(0, 27), "║Add or Delete records: A");
  for (const auto& [column, fore] : {std::pair{2, 14}, {3, 10}, {9, 14}, {10, 10}, {25, 10}}) {
    EXPECT_EQ(s.CellAt(column, 11).foreground, fore) << column;
    EXPECT_EQ(s.CellAt(column, 11).background, 1) << column;
  }
  EXPECT_EQ(s.CellAt(2, 9).foreground, 10);
  EXPECT_TRUE(s.Cursor().visible);

  // A new name replaces the default as soon as its first letter is typed, in upper case.
  s.Send("\r");
  ASSERT_TRUE(CursorReaches(s, 10, 15));
  s.Send("new.dic");
  ASSERT_TRUE(s.WaitForText("NEW.DIC", 10)) << s.ScreenText();
  EXPECT_EQ(s.RowText(10).find("KV_MAIN"), std::string::npos) << s.ScreenText();

  // Up, Down, Tab, Ctrl-Home, Ctrl-End, Up.
  struct Move {
    const char* keys;
    int row;
    int column;
  };
  for (const Move& m :
       {Move{"\x1b[A", 9, 15}, Move{"\x1b[B", 10, 15}, Move{"\t", 11, 25}, Move{"\x1b[1;5H", 9, 15},
        Move{"\x1b[1;5F", 12, 15}, Move{"\x1b[A", 11, 25}}) {
    s.Send(m.keys);
    ASSERT_TRUE(CursorReaches(s, m.row, m.column)) << m.keys << "\n" << s.ScreenText();
  }
  // A bad mode letter beeps and the mode is edited again; "a" moves on to the change file.
  s.Send("x");
  ASSERT_TRUE(s.WaitUntil([&] { return s.BellCount() > 0; }));
  s.Send("a");
  ASSERT_TRUE(CursorReaches(s, 12, 15)) << s.ScreenText();
  s.Send("\r");
  ASSERT_EQ(s.WaitForExit(), ExitStatus::Code(0)) << s.ScreenText();

  // The summary stays, on the window's row 8 (screen row 16; one row higher once the program
  // has left the cursor below the screen). Its first line is written over the progress line,
  // whose tail shows.
  const std::string first = "Dictionary " + dir.Shown("NEW.DIC") + " written with 33 words";
  std::string progress = "Processed 32 words ->" + long_word + " ";
  std::string expected =
      first + (progress.size() > first.size() ? progress.substr(first.size()) : "");
  expected.erase(expected.find_last_not_of(' ') + 1);
  auto interior = [&](int row) {
    std::string text = s.RowText(row);
    if (text.size() < 6) return std::string();
    text = text.substr(3, text.size() - 6);  // without the frame's bars (3 bytes each in UTF-8)
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  int top = interior(16) == expected ? 16 : 15;
  EXPECT_EQ(interior(top), expected) << s.ScreenText();
  EXPECT_EQ(interior(top + 1),
            "Old dictionary saved as " + dir.Shown("KV_MAIN.DIC") + " contains 1 words");
  EXPECT_EQ(interior(top + 2), "Input file " + dir.Shown("KV_AUX.DIC") + " contained 32 words");
  EXPECT_EQ(interior(top + 3), std::string(24, ' ') + "32 words added");
  EXPECT_EQ(run::testing::DictionaryWords(dir.Path("NEW.DIC")).size(), 33u);

  // The terminal gets its modes back, with the cursor shown.
  EXPECT_TRUE(SameModes(s.ModesAtStart(), s.ModesNow())) << DescribeModes(s.ModesAtStart()) << "\n"
                                                         << DescribeModes(s.ModesNow());
  EXPECT_TRUE(s.Cursor().visible);
}

}  // namespace
}  // namespace kv::e2e
