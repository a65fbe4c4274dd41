// The backup when the system refuses the hard link, for real: an unprivileged user updates a
// dictionary that root owns, in a directory the user may write, with protected hard links on
// (the kernel's default), so that every backup link fails with EPERM. A reader that opens the
// dictionary all the while must never find its name missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;

bool ProtectedHardLinks() { return ReadFile("/proc/sys/fs/protected_hardlinks").starts_with("1"); }

TEST(RefusedLinkTest, AnotherUsersDictionaryIsBackedUpByACopyAndNeverGoesMissing) {
  if (!ToolAvailable(kSetpriv)) GTEST_SKIP() << "no " << kSetpriv;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file that another user owns";
  if (!ProtectedHardLinks()) GTEST_SKIP() << "fs.protected_hardlinks is off: links succeed";
  Scratch s;
  const fs::path dir = s.path();
  // The program where the other user may run it.
  fs::copy_file(Program(), dir / "kvmaint");
  const std::string program = (dir / "kvmaint").string();
  s.Write("w00.txt", "aardvark\n");
  ASSERT_TRUE(RunCommand({program, "add", "--create", "-q", "w00.txt"}, dir).Exited(0));
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  const std::string dict = (dir / "KV_MAIN.DIC").string();

  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!done) {
      const int fd = ::open(dict.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) ++missing;
      if (fd >= 0) ::close(fd);
    }
  });
  std::vector<std::string> words{"aardvark"};
  constexpr int kRuns = 30;
  for (int i = 1; i <= kRuns; ++i) {
    SCOPED_TRACE(i);
    // Root's again before every run, so that every run's link is refused.
    ASSERT_EQ(::chown(dict.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dict.c_str(), 0644), 0);
    struct stat old {};
    ASSERT_EQ(::stat(dict.c_str(), &old), 0);
    const std::string word = "word" + std::string(1, static_cast<char>('a' + i / 10)) +
                             std::string(1, static_cast<char>('a' + i % 10));
    words.push_back(word);
    const std::string change = "w" + std::to_string(i) + ".txt";
    s.Write(change, word + "\n");
    Outcome out = RunCommand({kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", program,
                              "add", "-q", change},
                             dir);
    ASSERT_TRUE(out.Exited(0)) << out.exit_code << " " << out.screen;
    struct stat backup {};
    ASSERT_EQ(::stat((dir / "KV_MAIN.BAK").c_str(), &backup), 0);
    EXPECT_NE(backup.st_ino, old.st_ino);  // a copy: the link was refused
    EXPECT_EQ(backup.st_size, old.st_size);
    EXPECT_EQ(backup.st_mode & 07777, 0644u);
    EXPECT_EQ(backup.st_mtim.tv_sec, old.st_mtim.tv_sec);
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0);
  Outcome listed = RunCommand({program, "list"}, dir);
  EXPECT_TRUE(listed.Exited(0));
  EXPECT_EQ(listed.screen, Lines(words));
  EXPECT_TRUE(RunCommand({program, "check", "-q"}, dir).Exited(0));
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "kvmaint" || name == "KV_MAIN.DIC" || name == "KV_MAIN.BAK" ||
                name.ends_with(".txt"))
        << "left behind: " << name;
  }
}

}  // namespace
}  // namespace kv::reliability
