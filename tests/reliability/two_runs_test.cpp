// Two runs at once on one dictionary: the second is refused at once with a message and the
// form's exit code, and the first completes as if it had been alone.
//
// The first run is held in the middle of its merge, not timed: its change file is a FIFO that
// the test fills with part of the words and holds open. It has taken its locks by then (they
// come before the change file is opened). The second run reads a change file of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

const std::vector<std::string> kFirstWords = {"aardvark", "scebily", "sdazely", "zebra"};

// The program started in `dir` with `keys` as standard input; its screen goes to `screen`.
pid_t StartProgram(const fs::path& dir, const std::string& keys, const fs::path& screen) {
  WriteFile(dir / ".keys_first", keys);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!::freopen(".keys_first", "rb", stdin) || !::freopen(screen.c_str(), "wb", stdout)) {
      ::_exit(126);
    }
    ::alarm(30);  // a run that hangs fails the test instead of holding it
    ::execl(Program(), Program(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

Outcome Wait(pid_t pid, const fs::path& screen) {
  Outcome out;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  out.screen = ReadFile(screen);
  return out;
}

// Keys for the form: the two dictionary names ("" keeps the default) and the change file.
std::string FormKeys(const std::string& dict, const std::string& new_name,
                     const std::string& change) {
  return dict + "\r" + new_name + "\r\r" + change + "\r";
}

class TwoRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { old_ = new std::string(BuildDictionary(SampleWords())); }
  static void TearDownTestSuite() { delete old_; }
  static std::string* old_;
};

std::string* TwoRuns::old_ = nullptr;

TEST_F(TwoRuns, TheSecondIsRefusedAndTheFirstCompletes) {
  struct Case {
    const char* first_new;  // the first run's new name ("" for the dictionary's own)
    const char* second_dict;
    const char* second_new;
  };
  const std::vector<Case> cases = {
      {"", "", ""},                    // both replace the dictionary
      {"", "", "other.dic"},           // the second reads the first one's dictionary
      {"other.dic", "", ""},           // the second replaces what the first reads
      {"other.dic", "", "other.dic"},  // the same other name
      {"other.dic", "other.dic", ""},  // the second replaces what the first writes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("first -> '") + c.first_new + "', second '" + c.second_dict +
                 "' -> '" + c.second_new + "'");
    const std::string written = std::string(c.first_new).empty() ? "KV_MAIN.DIC" : "OTHER.DIC";
    // What the first run makes when it is alone.
    std::string expected;
    {
      Scratch alone;
      alone.Write("KV_MAIN.DIC", *old_);
      alone.Write("KV_AUX.DIC", Lines(kFirstWords));
      RunOptions options;
      options.keys = FormKeys("", c.first_new, "");
      ASSERT_TRUE(RunProgram(alone.path(), options).Exited(0));
      expected = alone.Read(written);
    }
    Scratch s;
    s.Write("KV_MAIN.DIC", *old_);
    s.Write("B.TXT", "bravo\n");
    if (std::string(c.second_dict) == "other.dic") s.Write("OTHER.DIC", *old_);
    const std::string other_before = s.Has("OTHER.DIC") ? s.Read("OTHER.DIC") : "";
    ASSERT_EQ(::mkfifo((s / "KV_AUX.DIC").c_str(), 0600), 0);
    const fs::path first_screen = s / ".first_screen";
    pid_t first = StartProgram(s.path(), FormKeys("", c.first_new, ""), first_screen);
    // The FIFO's writing end opens once the first run has opened it for reading.
    int fifo = -1;
    for (int i = 0; i < 20000 && fifo < 0; ++i) {
      fifo = ::open((s / "KV_AUX.DIC").c_str(), O_WRONLY | O_NONBLOCK);
      if (fifo < 0) ::usleep(500);
    }
    ASSERT_GE(fifo, 0) << "the first run never opened its change file";
    ::fcntl(fifo, F_SETFL, 0);
    const std::string head = Lines({kFirstWords[0], kFirstWords[1]});
    ASSERT_EQ(::write(fifo, head.data(), head.size()), static_cast<ssize_t>(head.size()));

    RunOptions second;
    second.keys = FormKeys(c.second_dict, c.second_new, "b.txt") + "\r";
    Outcome refused = RunProgram(s.path(), second);
    EXPECT_TRUE(refused.Exited(0)) << refused.exit_code << " " << refused.signal;
    EXPECT_TRUE(Shows(refused, "Another run is updating")) << refused.screen;

    const std::string tail = Lines({kFirstWords[2], kFirstWords[3]});
    ASSERT_EQ(::write(fifo, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    ::close(fifo);
    Outcome done = Wait(first, first_screen);
    fs::remove(first_screen);
    fs::remove(s / ".keys_first");
    EXPECT_TRUE(done.Exited(0)) << done.exit_code << " " << done.signal;
    EXPECT_TRUE(Shows(done, "words added")) << done.screen;
    EXPECT_TRUE(s.Read(written) == expected);
    if (written == "KV_MAIN.DIC") {
      EXPECT_TRUE(s.Read("KV_MAIN.BAK") == *old_);
    } else {
      EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *old_);
      if (!other_before.empty()) {
        EXPECT_TRUE(s.Read("OTHER.BAK") == other_before);
      }
    }
    // Nothing of the refused run's is left, and no work file of either.
    for (const char* leftover : {"KV_MAIN.$$$", "OTHER.$$$"}) EXPECT_FALSE(s.Has(leftover));
    if (other_before.empty() && written == "KV_MAIN.DIC") {
      EXPECT_FALSE(s.Has("OTHER.DIC"));
    }
  }
}

}  // namespace
}  // namespace kv::reliability
