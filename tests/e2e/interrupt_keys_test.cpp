// Ctrl-C and Ctrl-Break on the form, in a real terminal: a Linux user's way out ends the program
// as Esc does, on every field, and never starts a run; nothing is opened, created or changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "e2e/pty_harness.h"
#include "run/run_fixture.h"

namespace kv::e2e {
namespace {

namespace fs = std::filesystem;
using run::testing::WorkDir;

constexpr const char* kProgram = KVMAINT_PATH;

// Every file in the directory with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    files[e.path().filename().string()] = run::testing::ReadFile(e.path().string()) + "@" +
                                          std::to_string(st.st_mtim.tv_sec) + "." +
                                          std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

bool CursorReaches(PtySession& s, int row, int column) {
  return s.WaitUntil([&] {
    const CursorView c = s.Cursor();
    return c.row == row && c.column == column;
  });
}

TEST(InterruptKeys, CtrlCOnEveryFieldEndsTheProgramAndOpensNothing) {
  struct Case {
    const char* what;
    std::string before;  // keys that lead to the field
    int row, column;     // where the cursor then stands
  };
  const Case cases[] = {
      {"Dictionary", "", 9, 15},
      {"New Dictry, typed into", "\rnew.dic", 10, 22},
      {"mode", "\r\r", 11, 25},
      {"mode after a refused letter", "\r\rx", 11, 25},
      {"Change File", "\r\r\r", 12, 15},
      {"Change File after Ctrl-End", "\x1b[1;5F", 12, 15},
  };
  WorkDir dir;
  run::testing::MakeDictionary(dir.Path("KV_MAIN.DIC"), {"apple", "mango"});
  run::testing::WriteFile(dir.Path("KV_AUX.DIC"), "banana\n");
  const auto before = Snapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession s({kProgram});
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC", 12)) << s.ScreenText();
    s.Send(c.before);
    ASSERT_TRUE(CursorReaches(s, c.row, c.column)) << s.ScreenText();
    s.Send("\x03");
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0)) << s.ScreenText();
    // The form stays in view as it was; no run began.
    EXPECT_EQ(s.ScreenText().find("Processed"), std::string::npos) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find("words added"), std::string::npos) << s.ScreenText();
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// PgDn stays what it was: on the last field it starts the run.
TEST(InterruptKeys, PgDnStillStartsTheRun) {
  WorkDir dir;
  run::testing::MakeDictionary(dir.Path("KV_MAIN.DIC"), {"apple", "mango"});
  run::testing::WriteFile(dir.Path("KV_AUX.DIC"), "banana\n");
  PtySession s({kProgram});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC", 12)) << s.ScreenText();
  s.Send("\x1b[6~\x1b[6~\x1b[6~\x1b[6~");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0)) << s.ScreenText();
  EXPECT_EQ(run::testing::DictionaryWords(dir.Path("KV_MAIN.DIC")),
            (std::vector<std::string>{"apple", "banana", "mango"}));
}

// At the create prompt Ctrl-C answers "N": nothing is created. (The prompt reads
// screen::LineInterrupted() once the update layer takes it.)
TEST(InterruptKeys, CtrlCAtTheCreatePromptCreatesNothing) {
  WorkDir dir;
  run::testing::WriteFile(dir.Path("KV_AUX.DIC"), "banana\n");
  const auto before = Snapshot(dir.path());
  PtySession s({kProgram});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC", 12)) << s.ScreenText();
  s.Send("\r\r\r\r");
  ASSERT_TRUE(s.WaitForText("Dictionary not found - Create: (Y/N)")) << s.ScreenText();
  s.Send("y\x03");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0)) << s.ScreenText();
  EXPECT_EQ(Snapshot(dir.path()), before);
}

}  // namespace
}  // namespace kv::e2e
