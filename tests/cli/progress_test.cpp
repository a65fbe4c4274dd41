// The progress line of a long command-line run, in a real pseudo-terminal: shown on standard
// error while the run lasts, cleared at the end so that only the summary stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/cli_run.h"
#include "e2e/pty_harness.h"

namespace kv::cli::testing {
namespace {

TEST(ProgressTest, ShownWhileARunLastsAndClearedAtItsEnd) {
  Scratch s;
  ASSERT_EQ(::mkfifo((s / "words").c_str(), 0600), 0);
  e2e::PtyOptions options;
  options.cwd = s.path().string();
  e2e::PtySession session({KV_PROGRAM, "add", "--create", "words"}, options);
  ASSERT_TRUE(session.Started());
  int fifo = -1;
  ASSERT_TRUE(session.WaitUntil([&] {
    fifo = ::open((s / "words").c_str(), O_WRONLY | O_NONBLOCK);
    return fifo >= 0;
  }));
  ::fcntl(fifo, F_SETFL, 0);
  // A second and a half of words, a little at a time: the run lasts past its half second.
  long next = 0;
  bool shown = false;
  for (int round = 0; round < 15; ++round) {
    std::string chunk;
    for (int i = 0; i < 20000; ++i, ++next) chunk += "w" + std::to_string(1000000 + next) + "\n";
    ASSERT_EQ(::write(fifo, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    session.WaitUntil([] { return false; }, 100);
    shown = shown || session.ScreenText().find("words written") != std::string::npos;
  }
  ::close(fifo);
  EXPECT_EQ(session.WaitForExit(), e2e::ExitStatus::Code(0));
  EXPECT_TRUE(shown) << session.ScreenText();
  const std::string screen = session.ScreenText();
  EXPECT_NE(screen.find("written with " + std::to_string(next) + " words"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("words written"), std::string::npos) << screen;
}

}  // namespace
}  // namespace kv::cli::testing
