// A user's session with the real program in an 80x25 terminal: the form as drawn, typing and
// moving between fields, a refused mode letter, the run, and the summary left on the screen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "run/run_fixture.h"

namespace kv::e2e {
namespace {

using run::testing::WorkDir;

constexpr const char* kProgram = KVMAINT_PATH;

// Runs the program in `dir` with `keys` piped in; its final screen as lines of text.
std::vector<std::string> PipedScreen(const std::string& dir, const std::string& keys) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[1]);
    close(from_child[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(kProgram, kProgram, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  if (write(to_child[1], keys.data(), keys.size()) < 0) ADD_FAILURE();
  close(to_child[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(from_child[0]);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> lines;
  for (std::size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(out.substr(start, nl - start));
  }
  return lines;
}

// The text of the main window's interior, rows joined: a name that wraps at the frame reads on.
std::string JoinedInterior(PtySession& s) {
  std::string text;
  for (int row = 1; row <= s.rows(); ++row) {
    const std::string line = s.RowText(row);
    if (!line.starts_with("║")) continue;
    std::string inner = line.substr(3);
    if (inner.ends_with("║")) inner.resize(inner.size() - 3);
    text += inner;
  }
  return text;
}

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

TEST(KvmaintSession, APastedLineEndIsNoEnter) {
  WorkDir dir;
  PtySession s({kProgram}, {.cwd = dir.path().string()});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(CursorReaches(s, 9, 15)) << s.ScreenText();
  // Pasted text arrives as typed: "a" replaces the default name, "b" follows it, and the line
  // ends between them (CR, LF, CR LF) neither end the field nor start the run.
  s.Send("\x1b[200~a\rb\nc\r\n\td\x1b[201~");
  ASSERT_TRUE(s.WaitForText("Dictionary : ABCD_", 9)) << s.ScreenText();
  EXPECT_TRUE(CursorReaches(s, 9, 19)) << s.ScreenText();
  // Typed after the paste, Enter is Enter again.
  s.Send("\r");
  EXPECT_TRUE(CursorReaches(s, 10, 15)) << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  EXPECT_EQ(s.ScreenText().find("IO error"), std::string::npos) << s.ScreenText();
}

TEST(KvmaintSession, ATooSmallTerminalShowsTheSizeNeededUntilItIsResized) {
  const struct { int rows, columns; } sizes[] = {{20, 60}, {30, 79}, {23, 100}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.columns << "x" << size.rows);
    WorkDir dir;
    PtySession s({kProgram},
                 {.rows = size.rows, .columns = size.columns, .cwd = dir.path().string()});
    ASSERT_TRUE(s.Started());
    const std::string line = "Make the terminal at least 80x24 (it is " +
                             std::to_string(size.columns) + "x" + std::to_string(size.rows) + ")";
    ASSERT_TRUE(s.WaitForText(line, 1)) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find("Dictionary"), std::string::npos) << s.ScreenText();
    EXPECT_FALSE(s.Cursor().visible);
    s.Resize(25, 80);
    ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC", 12)) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find("Make the terminal"), std::string::npos) << s.ScreenText();
    EXPECT_TRUE(CursorReaches(s, 9, 15)) << s.ScreenText();
    s.Send("\x1b");
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  }
  // 24 rows are enough: the PC's 25th row, which the program leaves blank, is not shown.
  WorkDir dir;
  PtySession s({kProgram}, {.rows = 24, .cwd = dir.path().string()});
  ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC", 12)) << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
}

TEST(KvmaintSession, ControlCharactersInTheCurrentPathAreShownNotActedOn) {
  WorkDir dir;
  // CR, LF and BS in a directory's name: executed, they would put "X" over the path's start.
  const std::string name = "a\rb\nc\bX";
  const std::string where = dir.Path(name);
  ASSERT_TRUE(std::filesystem::create_directory(where));
  PtySession s({kProgram}, {.cwd = where});
  ASSERT_TRUE(CursorReaches(s, 9, 15)) << s.ScreenText();
  s.Send("\r\r\r\r");  // the default names: no change file there
  // The upper-cased name, each control character as its CP437 glyph.
  EXPECT_TRUE(s.WaitUntil([&] {
    return JoinedInterior(s).find("/A\u266AB\u25D9C\u25D8X/KV_AUX.DIC") != std::string::npos;
  })) << s.ScreenText();
  s.Send("\r");
  ASSERT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  EXPECT_EQ(s.BellCount(), 0);

  // The piped program's final screen reads the same: its rows from the second on are the
  // terminal's rows, which moved up one row when the program put the cursor below the screen.
  const std::vector<std::string> piped = PipedScreen(where, "\r\r\r\r\r");
  ASSERT_EQ(piped.size(), 25u);
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(s.RowText(row), piped[static_cast<std::size_t>(row)]) << row;
  }
}

}  // namespace
}  // namespace kv::e2e
