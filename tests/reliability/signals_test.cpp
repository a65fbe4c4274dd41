// Signals and terminal events against the real program in a pseudo-terminal: SIGTERM, SIGINT
// and SIGHUP while the form waits and in the middle of the merge, Ctrl-C typed while the run
// works, Ctrl-Z and continue, a resize. Each leaves the terminal's modes as they were before the
// program started, and the old dictionary as it was, with no work file (or, for a run that goes
// on to its end, replaced by the complete new one).
//
// "In the middle of the merge" is made certain, not timed: the change file is a named pipe that
// the test fills with part of the words and then holds open, so the merge waits for more once
// the work file has its placeholder header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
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
    EXPECT_FALSE(s_.Has("KV_MAIN.$$$"));
  }

  // The change file as a FIFO that the test writes; the run is started on it.
  void MakeFifoChangeFile() {
    fs::remove(s_ / "KV_AUX.DIC");
    ASSERT_EQ(::mkfifo((s_ / "KV_AUX.DIC").c_str(), 0600), 0);
  }

  // Waits until the run has opened the FIFO change file, writes `words` into it and waits until
  // the merge has begun (the work file has its placeholder header). Returns the writing end,
  // held open so that the merge waits for more.
  int FeedAndHold(PtySession& s, const std::string& words) {
    int fifo = -1;
    EXPECT_TRUE(s.WaitUntil([&] {
      fifo = ::open((s_ / "KV_AUX.DIC").c_str(), O_WRONLY | O_NONBLOCK);
      return fifo >= 0;
    })) << s.ScreenText();
    if (fifo < 0) return -1;
    ::fcntl(fifo, F_SETFL, 0);
    EXPECT_EQ(::write(fifo, words.data(), words.size()), static_cast<ssize_t>(words.size()));
    EXPECT_TRUE(s.WaitUntil([&] {
      std::error_code missing;
      const std::uintmax_t size = fs::file_size(s_ / "KV_MAIN.$$$", missing);
      return !missing && size >= 3976;
    })) << s.ScreenText();
    return fifo;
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

std::string SomeWords() {
  std::string words;
  for (int i = 0; i < 100; ++i) words += "a" + std::to_string(1000 + i) + "\n";
  return words;
}

// A signal from outside removes the work file, gives the terminal back and ends the program.
TEST_F(TerminalSignals, InTheMiddleOfTheMerge) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    MakeFifoChangeFile();
    InDirectory in(s_.path());
    PtySession s({Program()});
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC")) << s.ScreenText();
    s.Send("\r\r\r\r");
    const int fifo = FeedAndHold(s, SomeWords());
    ASSERT_GE(fifo, 0);
    s.Signal(signal_number);
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Signal(signal_number));
    ::close(fifo);
    ExpectModesAsAtStart(s);
    ExpectOldDictionaryIntact();
  }
}

// Ctrl-C typed while the run works stops it, also while it waits on a FIFO: during the merge
// (the writer holds the FIFO open) and in the open itself (no writer yet). The run says so and
// waits for Enter; the form's exit code follows.
TEST_F(TerminalSignals, TypedCtrlCStopsTheRun) {
  const struct {
    const char* what;
    bool in_open;
    bool stopped_first;  // stopped (Ctrl-Z) and continued before the Ctrl-C
  } cases[] = {
      {"in the middle of the merge", false, false},
      {"blocked opening the change file", true, false},
      {"blocked opening it, after a stop and a continue", true, true},
  };
  for (const auto& [what, in_open, stopped_first] : cases) {
    SCOPED_TRACE(what);
    MakeFifoChangeFile();
    InDirectory in(s_.path());
    PtySession s({Program()});
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC")) << s.ScreenText();
    s.Send("\r\r\r\r");
    int fifo = -1;
    if (in_open) {
      // The work file comes before the change file is opened.
      ASSERT_TRUE(s.WaitUntil([&] { return s_.Has("KV_MAIN.$$$"); })) << s.ScreenText();
    } else {
      fifo = FeedAndHold(s, SomeWords());
      ASSERT_GE(fifo, 0);
    }
    if (stopped_first) {
      s.Signal(SIGTSTP);
      ASSERT_TRUE(s.WaitForStop());
      s.Signal(SIGCONT);
      ASSERT_TRUE(s.WaitUntil([&] { return (s.ModesNow().c_lflag & ICANON) == 0; }));
    }
    s.Send("\x03");
    ASSERT_TRUE(s.WaitForText("left unchanged", 0, 5000)) << s.ScreenText();
    EXPECT_FALSE(s_.Has("KV_MAIN.$$$"));  // removed before the wait for Enter
    s.Send("\r");
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
    if (fifo >= 0) ::close(fifo);
    ExpectModesAsAtStart(s);
    ExpectOldDictionaryIntact();
  }
}

// PATH holding only `bin`, with an `lpr` there that never reads what it is sent.
class StalledSpooler {
 public:
  explicit StalledSpooler(const fs::path& bin) {
    fs::create_directories(bin);
    std::ofstream(bin / "lpr") << "#!/bin/sh\nexec /bin/sleep 600\n";
    fs::permissions(bin / "lpr", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    previous_ = path ? path : "";
    ::setenv("PATH", bin.c_str(), 1);
  }
  ~StalledSpooler() { ::setenv("PATH", previous_.c_str(), 1); }
  StalledSpooler(const StalledSpooler&) = delete;
  StalledSpooler& operator=(const StalledSpooler&) = delete;

 private:
  std::string previous_;
};

// Ctrl-C also stops a run that reads a change file that never ends a line (a copy of the zero
// device, made in the scratch directory), and one whose listing fills a spooler that does not
// read.
TEST_F(TerminalSignals, TypedCtrlCStopsAnEndlessOrStalledRun) {
  for (bool spooler : {false, true}) {
    SCOPED_TRACE(spooler ? "a spooler that does not read" : "an endless change file");
    fs::remove(s_ / "KV_AUX.DIC");
    std::vector<std::string> args = {Program()};
    std::unique_ptr<StalledSpooler> stalled;
    if (spooler) {
      std::string words;
      for (int i = 0; i < 1500; ++i) words += "q" + std::to_string(10000 + i) + "\n";
      s_.Write("KV_AUX.DIC", words);  // a listing of some 90 KiB: more than a pipe holds
      stalled = std::make_unique<StalledSpooler>(s_ / "bin");
      args.push_back("/O");
    } else {
      if (::geteuid() != 0) {
        std::printf("skipped: an endless change file needs mknod (root)\n");
        continue;
      }
      ASSERT_EQ(::mknod((s_ / "KV_AUX.DIC").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
    }
    InDirectory in(s_.path());
    PtySession s(args);
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC")) << s.ScreenText();
    s.Send("\r\r\r\r");
    ASSERT_TRUE(s.WaitUntil([&] {
      std::error_code missing;
      const std::uintmax_t size = fs::file_size(s_ / "KV_MAIN.$$$", missing);
      return !missing && size >= 3976;
    })) << s.ScreenText();
    s.Send("\x03");
    ASSERT_TRUE(s.WaitForText("left unchanged", 0, 5000)) << s.ScreenText();
    s.Send("\r");
    EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0));
    ExpectModesAsAtStart(s);
    ExpectOldDictionaryIntact();
    stalled.reset();
    std::error_code ignored;
    fs::remove_all(s_ / "bin", ignored);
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
