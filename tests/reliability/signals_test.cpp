// Signals and terminal events against the real program in a pseudo-terminal: SIGTERM, SIGINT
// and SIGHUP while the form waits and in the middle of the merge, Ctrl-Z and continue, a resize.
// Each leaves the terminal's modes as they were before the program started, and the old
// dictionary as it was (or, for a run that goes on to its end, replaced by the complete new one).
//
// "In the middle of the merge" is made certain, not timed: the change file is a named pipe that
// the test fills with part of the words and then holds open, so the merge waits for more once
// the work file has its placeholder header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

using e2e::ExitStatus;
using e2e::PtySession;

// The current directory set to `dir` while the object lives (the program inherits it).
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

void ExpectModesAsAtStart(const PtySession& s) {
  EXPECT_TRUE(e2e::SameModes(s.ModesNow(), s.ModesAtStart()))
      << "now:    " << e2e::DescribeModes(s.ModesNow())
      << "\nbefore: " << e2e::DescribeModes(s.ModesAtStart());
}

class TerminalSignals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { old_ = new std::string(BuildDictionary(SampleWords())); }
  static void TearDownTestSuite() { delete old_; }

  void SetUp() override {
    s_.Write("KV_MAIN.DIC", *old_);
    s_.Write("KV_AUX.DIC", "aardvark\nzebra\n");
  }

  void ExpectOldDictionaryIntact() {
    EXPECT_TRUE(s_.Read("KV_MAIN.DIC") == *old_);
    EXPECT_FALSE(s_.Has("KV_MAIN.BAK"));
  }

  static std::string* old_;
  Scratch s_;
};

std::string* TerminalSignals::old_ = nullptr;

TEST_F(TerminalSignals, WhileTheFormWaits) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    InDirectory in(s_.path());
    PtySession s({Program()});
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC")) << s.ScreenText();
    s.Signal(signal_number);
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Signal(signal_number));
    ExpectModesAsAtStart(s);
    ExpectOldDictionaryIntact();
    EXPECT_FALSE(s_.Has("KV_MAIN.$$$"));
  }
}

TEST_F(TerminalSignals, InTheMiddleOfTheMerge) {
  std::string words;
  for (int i = 0; i < 100; ++i) words += "a" + std::to_string(1000 + i) + "\n";
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    fs::remove(s_ / "KV_AUX.DIC");
    ASSERT_EQ(::mkfifo((s_ / "KV_AUX.DIC").c_str(), 0600), 0);
    InDirectory in(s_.path());
    PtySession s({Program()});
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC")) << s.ScreenText();
    s.Send("\r\r\r\r");
    // The pipe's writing end opens once the program has opened it for reading.
    int fifo = -1;
    ASSERT_TRUE(s.WaitUntil([&] {
      fifo = ::open("KV_AUX.DIC", O_WRONLY | O_NONBLOCK);
      return fifo >= 0;
    })) << s.ScreenText();
    ::fcntl(fifo, F_SETFL, 0);
    ASSERT_EQ(::write(fifo, words.data(), words.size()), static_cast<ssize_t>(words.size()));
    // The work file's placeholder header is written just before the merge begins; the merge
    // then takes the words written so far and waits for the rest of the change file.
    ASSERT_TRUE(s.WaitUntil([&] {
      std::error_code missing;
      const std::uintmax_t size = fs::file_size(s_ / "KV_MAIN.$$$", missing);
      return !missing && size >= 3976;
    })) << s.ScreenText();
    s.Signal(signal_number);
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Signal(signal_number));
    ::close(fifo);
    ExpectModesAsAtStart(s);
    ExpectOldDictionaryIntact();
  }
}

TEST_F(TerminalSignals, StopContinueAndResizeThenTheRunCompletes) {
  InDirectory in(s_.path());
  PtySession s({Program()});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC")) << s.ScreenText();
  s.Send("\x1a");  // Ctrl-Z
  ASSERT_TRUE(s.WaitForStop());
  ExpectModesAsAtStart(s);
  s.Signal(SIGCONT);
  // Keys typed before the program has its raw mode back would go to the cooked terminal.
  ASSERT_TRUE(s.WaitUntil([&] { return (s.ModesNow().c_lflag & (ICANON | ECHO)) == 0; }));
  ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC")) << s.ScreenText();
  s.Resize(30, 100);
  ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC")) << s.ScreenText();
  s.Send("\r\r\r\r");
  ASSERT_TRUE(s.WaitForText("words added")) << s.ScreenText();
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
  ExpectModesAsAtStart(s);
  EXPECT_TRUE(s_.Read("KV_MAIN.BAK") == *old_);
  EXPECT_FALSE(s_.Read("KV_MAIN.DIC") == *old_);
}

}  // namespace
}  // namespace kv::reliability
