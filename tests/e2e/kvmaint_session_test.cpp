// A user's session with the real program in an 80x25 terminal: the form as drawn, typing and
// moving between fields, a refused mode letter, the run, and the summary left on the screen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The 13 rows of the main window's interior as the terminal shows them, without the frame and
// trailing blanks; found below the window's top edge, wherever the screen has scrolled to.
std::vector<std::string> InteriorRows(PtySession& s) {
  std::vector<std::string> rows;
  int top = 1;
  while (top <= s.rows() && !s.RowText(top).starts_with("╔")) ++top;
  for (int row = top + 1; row <= top + 13; ++row) {
    std::string text = s.RowText(row);
    if (text.starts_with("║")) text = text.substr(3);
    if (text.ends_with("║")) text.resize(text.size() - 3);
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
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

  // The summary stays, from the window's row 8 on, over the progress line; nothing of that
  // line or of any earlier write shows in rows 5 to 13.
  EXPECT_EQ(InteriorRows(s),
            (std::vector<std::string>{
                "Dictionary : KV_MAIN.DIC",
                "New Dictry : NEW.DIC",
                "Add or Delete records: A",
                "Change File: KV_AUX.DIC",
                "",
                "",
                "",
                "Dictionary " + dir.Shown("NEW.DIC") + " written with 33 words",
                "Old dictionary saved as " + dir.Shown("KV_MAIN.DIC") + " contains 1 words",
                "Input file " + dir.Shown("KV_AUX.DIC") + " contained 32 words",
                std::string(24, ' ') + "32 words added",
                "",
                "",
            }))
      << s.ScreenText();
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

// A working directory of 200 characters under `dir`, in components of 19 characters, so that
// names in it wrap at their "/"s.
std::string DeepDirectory(const WorkDir& dir) {
  std::filesystem::path path = dir.path();
  while (path.string().size() + 20 <= 200) path /= std::string(19, 'w');
  path /= std::string(200 - path.string().size() - 1, 'v');
  std::filesystem::create_directories(path);
  return path.string();
}

std::string Upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

TEST(KvmaintSession, TheRunLeavesNoEarlierTextBelowTheForm) {
  const std::string long_word = std::string(47, 'b') + "c";
  std::string many;
  for (int i = 0; i < 31; ++i) many += "a" + std::to_string(100 + i) + "\n";
  many += long_word + "\n";
  const struct {
    const char* name;
    bool dictionary;  // a dictionary with one word, else none: the create prompt
    std::string change;
    std::string keys;
    std::vector<std::string> rows;  // rows 5 to 13, written by a run in `dir`
  } cases[] = {
      {"the progress line under the summary",
       true,
       many,
       "\r\r\r\r",
       {"", "", "", "Dictionary @KV_MAIN.DIC written with 33 words",
        "Old dictionary saved as @KV_MAIN.BAK contains 1 words",
        "Input file @KV_AUX.DIC contained 32 words", std::string(24, ' ') + "32 words added", "",
        ""}},
      {"the create prompt and its answer",
       false,
       "word\n",
       "\r\r\r\ryqqqqqqqqqqqqqqqqq\r",
       {"", "", "", "Dictionary @KV_MAIN.DIC written with 1 words",
        "Input file @KV_AUX.DIC contained 1 words", std::string(24, ' ') + "1 words added", "", "",
        ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    if (c.dictionary) run::testing::MakeDictionary(dir.Path("KV_MAIN.DIC"), {"zzz"});
    run::testing::WriteFile(dir.Path("KV_AUX.DIC"), c.change);
    PtySession s({kProgram}, {.cwd = dir.path().string()});
    ASSERT_TRUE(CursorReaches(s, 9, 15)) << s.ScreenText();
    s.Send(c.keys);
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Code(0)) << s.ScreenText();
    std::vector<std::string> expected;
    for (std::string row : c.rows) {
      for (std::size_t at; (at = row.find('@')) != std::string::npos;) {
        row.replace(at, 1, dir.Shown(""));
      }
      expected.push_back(row);
    }
    const std::vector<std::string> rows = InteriorRows(s);
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 4, rows.end()), expected) << s.ScreenText();
  }
}

TEST(KvmaintSession, TheFormStaysInViewAfterTheLongestSummary) {
  // Every line the run can add after the summary's four: skipped words, the kept file of the
  // new name, the printer's note; and every name 200 characters of directory long.
  WorkDir dir;
  const std::string deep = DeepDirectory(dir);
  run::testing::MakeDictionary(deep + "/KV_MAIN.DIC", {"apple", "cherry"});
  run::testing::MakeDictionary(deep + "/NEW.DIC", {"old"});
  run::testing::WriteFile(deep + "/KV_AUX.DIC", "banana\naaa\n");  // "aaa" out of order
  PtySession s({kProgram, "/O"}, {.env = {"PATH=/nonexistent"}, .cwd = deep});
  ASSERT_TRUE(CursorReaches(s, 9, 15)) << s.ScreenText();
  s.Send("\rnew.dic\r\r\r");
  ASSERT_EQ(s.WaitForExit(), ExitStatus::Code(0)) << s.ScreenText();
  const std::vector<std::string> rows = InteriorRows(s);
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4),
            (std::vector<std::string>{"Dictionary : KV_MAIN.DIC", "New Dictry : NEW.DIC",
                                      "Add or Delete records: A", "Change File: KV_AUX.DIC"}))
      << s.ScreenText();
  // The lines in their order, each on one row, names shortened in the middle where needed.
  const std::string shown = Upper(deep);
  const struct {
    std::string starts, ends;
  } lines[] = {
      {"Dictionary /", "/NEW.DIC written with 3 words"},
      {"Old dictionary saved as /", "/KV_MAIN.DIC contains 2 words"},
      {"Input file /", "/KV_AUX.DIC contained 2 words"},
      {std::string(24, ' ') + "1 words added", ""},
      {std::string(24, ' ') + "1 words skipped: out of order or not storable", ""},
      {"Previous /", "/NEW.BAK"},
      {"Printer listing written to /", "/LPT1.PRN"},
  };
  std::size_t row = 4;
  for (const auto& line : lines) {
    while (row < rows.size() && !rows[row].starts_with(line.starts)) ++row;
    ASSERT_LT(row, rows.size()) << line.starts << "\n" << s.ScreenText();
    EXPECT_TRUE(rows[row].ends_with(line.ends)) << rows[row];
    ++row;
  }
}

TEST(KvmaintSession, AMessageWrapsOnlyAtABlankOrASlash) {
  WorkDir dir;
  const std::string deep = DeepDirectory(dir);
  PtySession s({kProgram}, {.cwd = deep});
  ASSERT_TRUE(CursorReaches(s, 9, 15)) << s.ScreenText();
  s.Send("\r\r\r\r");  // no change file there
  const std::string message =
      "IO error 2 on file " + Upper(deep) + "/KV_AUX.DIC - no such file or directory";
  // The message from the row below the form, then "Press Enter" with the cursor after it.
  ASSERT_TRUE(s.WaitUntil([&] {
    const std::vector<std::string> rows = InteriorRows(s);
    return std::find(rows.begin(), rows.end(), "Press Enter") != rows.end();
  })) << s.ScreenText();
  const std::vector<std::string> rows = InteriorRows(s);
  const auto press = std::find(rows.begin(), rows.end(), "Press Enter");
  std::string joined;
  for (auto row = rows.begin() + 4; row != press; ++row) {
    ASSERT_FALSE(row->empty());
    // Each row ends where a blank was (dropped) or after a "/": so the rows read on.
    if (!joined.empty() && joined.back() != '/') joined += ' ';
    joined += *row;
  }
  EXPECT_EQ(joined, message) << s.ScreenText();
  EXPECT_GT(press - (rows.begin() + 4), 2) << "the message takes several rows";
  const CursorView cursor = s.Cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.column, 2 + 11);  // after "Press Enter", inside the frame
  s.Send("\r");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
}

}  // namespace
}  // namespace kv::e2e
