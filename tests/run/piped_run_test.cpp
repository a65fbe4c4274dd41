// The real program with its keys piped in and its final screen piped out, as scripts use it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run/run_fixture.h"

namespace kv::run {
namespace {

using testing::ReadFile;
using testing::WorkDir;
using testing::WriteFile;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// The -1 stays when the pipes cannot be made, and also stands for a child that did not exit
// normally, so no test expecting 0 passes by default.
struct Finished {
  int exit_code = -1;
  std::string out;
};

// Runs kvmaint in `dir` with `input` on standard input and `path` as PATH.
Finished RunProgram(const fs::path& dir, const std::string& input, Words args = {},
                    const std::string& path = "/usr/bin:/bin") {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    // The child must drop its own copy of the write end: while any writer is open, its standard
    // input never reports end of input.
    close(to_child[1]);
    close(from_child[0]);
    // _exit leaves without running the exit handlers or flushing the buffers copied from the test
    // process; 126 and 127 then fail the expected exit code.
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("PATH", path.c_str(), 1);
    // argv points into `args`, a by-value copy that lives until execv; execv needs the closing
    // null pointer.
    std::vector<char*> argv{const_cast<char*>(KVMAINT_PATH)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(KVMAINT_PATH, argv.data());
    _exit(127);
  }
  close(to_child[0]);
  // Without this close the read loop below would never see 0, since the parent itself would still
  // count as a writer.
  close(from_child[1]);
  // The keys are a few bytes: they fit the pipe before the program reads them.
  if (!input.empty() && write(to_child[1], input.data(), input.size()) < 0) ADD_FAILURE();
  // This close is the program's end of input. It comes before the reading, or a program waiting
  // for more keys and a parent waiting for output would block each other.
  close(to_child[1]);
  Finished done;
  char buffer[4096];
  // Output is drained before waitpid: a child with more output than the pipe holds would otherwise
  // block in its write and never exit.
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) done.out.append(buffer, n);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  done.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return done;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class PipedRunTest : public ::testing::Test {
 protected:
  WorkDir dir_;
};

TEST_F(PipedRunTest, CreatesTheDictionaryAndPrintsTheSummary) {
  WriteFile(dir_.Path("KV_AUX.DIC"), "cherry\nbanana\napple\n");  // LF line ends, out of order
  // Four Enters pass the form's fields, then "y" and Enter answer the create prompt.
  Finished done = RunProgram(dir_.path(), "\r\r\r\ry\r");
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.DIC"}));
  // "cherry" comes first and is kept; "banana" and "apple" sort before it, which gives the 2
  // skipped words below.
  EXPECT_EQ(testing::DictionaryWords(dir_.Path("KV_MAIN.DIC")), Words{"cherry"});
  // The create prompt and its answer were cleared for the summary.
  EXPECT_FALSE(Has(done.out, "Create: (Y/N)")) << done.out;
  EXPECT_TRUE(Has(done.out, "Dictionary " + dir_.Shown("KV_MAIN.DIC") + " written with 1 words"))
      << done.out;
  EXPECT_TRUE(Has(done.out, "2 words skipped: out of order or not storable")) << done.out;
  EXPECT_TRUE(Has(done.out, "\xE2\x95\x94")) << done.out;  // the frame, as UTF-8
}

TEST_F(PipedRunTest, LineFeedsAreEnter) {
  testing::MakeDictionary(dir_.Path("KV_MAIN.DIC"), {"apple", "cherry"});
  WriteFile(dir_.Path("KV_AUX.DIC"), "banana\r\n");
  Finished done = RunProgram(dir_.path(), "\n\n\n\n");
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(testing::DictionaryWords(dir_.Path("KV_MAIN.DIC")),
            (Words{"apple", "banana", "cherry"}));
  EXPECT_TRUE(Has(done.out, "1 words added")) << done.out;
}

TEST_F(PipedRunTest, EndOfInputEndsTheRun) {
  WriteFile(dir_.Path("KV_AUX.DIC"), "banana\r\n");
  // At a field the end of input is Esc; at the create prompt it is "N".
  for (const char* input : {"", "\r\r", "\r\r\r\r"}) {
    SCOPED_TRACE(input);
    Finished done = RunProgram(dir_.path(), input);
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(dir_.Names(), Words{"KV_AUX.DIC"});
    EXPECT_FALSE(Has(done.out, "written with")) << done.out;
  }
}

TEST_F(PipedRunTest, ListingReachesTheSpooler) {
  testing::MakeDictionary(dir_.Path("KV_MAIN.DIC"), {"apple", "cherry"});
  WriteFile(dir_.Path("KV_AUX.DIC"), "banana\r\ncherry\r\n");
  fs::create_directory(dir_.path() / "bin");
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is run. It calls /bin/cat by full path because PATH will hold only `bin`.
  std::ofstream(dir_.path() / "bin" / "lpr")
      << "#!/bin/sh\n/bin/cat > '" << dir_.Path("caught.txt") << "'\n";
  fs::permissions(dir_.path() / "bin" / "lpr", fs::perms::owner_all);
  Finished done = RunProgram(dir_.path(), "\r\r\r\r", {"/O"}, (dir_.path() / "bin").string());
  EXPECT_EQ(done.exit_code, 0);
  auto line = [](const std::string& word) {
    // The word is padded to 51 columns: "apple" gets 46 blanks before the tag.
    return word + std::string(51 - word.size(), ' ') + " - Output\r\n";
  };
  EXPECT_EQ(ReadFile(dir_.Path("caught.txt")), line("apple") + line("banana") + line("cherry"));
  EXPECT_FALSE(Has(done.out, "Printer listing")) << done.out;
}

TEST_F(PipedRunTest, HelpAndVersion) {
  struct Case {
    Words args;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: kvmaint"},
      {{"/O", "--help"}, "Usage: kvmaint"},
      {{"--version"}, "kvmaint 1.6C\n"},
  };
  for (const Case& c : cases) {
    // back() needs at least one argument in each case.
    SCOPED_TRACE(c.args.back());
    Finished done = RunProgram(dir_.path(), "", c.args);
    EXPECT_EQ(done.exit_code, 0);
    // Only the beginning is compared, so the help text may go on after its usage line.
    EXPECT_EQ(done.out.substr(0, c.starts.size()), c.starts);
    EXPECT_FALSE(Has(done.out, "SPELL KORVO"));  // no screen
    EXPECT_EQ(dir_.Names(), Words{});
  }
}

}  // namespace
}  // namespace kv::run
