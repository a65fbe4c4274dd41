// The form's progress line in a real terminal while the run waits on its change file (a FIFO
// that a slow writer holds open): it is in view at once, not only with the summary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/pty_harness.h"
#include "run/run_fixture.h"

namespace kv::e2e {
namespace {

using run::testing::WorkDir;

constexpr const char* kProgram = KVMAINT_PATH;

TEST(ProgressWhileWaiting, TheProgressLineShowsWhileTheChangeFileWaits) {
  WorkDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("KV_AUX.DIC").c_str(), 0600), 0);
  PtySession s({kProgram});
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.WaitForText("Change File: KV_AUX.DIC", 12)) << s.ScreenText();
  s.Send("\r\r\r\r");
  // The run opens the FIFO and waits for its writer.
  const int fifo = ::open(dir.Path("KV_AUX.DIC").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  ASSERT_TRUE(s.WaitForText("Dictionary not found - Create: (Y/N)")) << s.ScreenText();
  s.Send("y\r");
  std::string words;
  for (int i = 0; i < 100; ++i) words += "w" + std::to_string(1000 + i) + "\n";
  ASSERT_EQ(::write(fifo, words.data(), words.size()), static_cast<ssize_t>(words.size()));
  // The FIFO stays open: the run waits for more words, with its progress line in view.
  EXPECT_TRUE(s.WaitForText("Processed ", 0, 2000)) << s.ScreenText();
  EXPECT_FALSE(s.WaitForText("written with", 0, 100));
  ::close(fifo);
  ASSERT_TRUE(s.WaitForText("written with 100 words")) << s.ScreenText();
  s.Send("\r");
  EXPECT_EQ(s.WaitForExit(), ExitStatus::Code(0)) << s.ScreenText();
}

}  // namespace
}  // namespace kv::e2e
