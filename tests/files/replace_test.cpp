// The replacement module on its own: locks against a second holder, stale work files, the
// regular-file checks, the commit's backup (a link, or a copy where links are refused) and
// owner, names derived exactly beside a case twin, kept new files, and the removal a signal
// handler makes.
#include "files/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/file.h"
#include "support/scratch.h"

namespace kv::files {
namespace {

namespace fs = std::filesystem;

// Runs real replacements in a scratch folder and judges them by what is left there: names, bytes,
// inodes, modes and the error returned. The calls under test pass no handle between them, so the
// module itself remembers the current replacement, and a test must finish or abandon one before it
// begins the next. The order is begin, create the work file, write, commit, end. D.DIC has its
// work file in D.$$$ and its backup in D.BAK, and O.DIC likewise.
class ReplaceTest : public ::testing::Test, protected test_support::Scratch {
 protected:
  ReplaceTest() : Scratch(fs::temp_directory_path(), "replace") {}
  void SetUp() override { ClearFileFaults(); }
  void TearDown() override {
    // A test that stops at a failed assertion may leave its replacement begun; dropping it here
    // keeps that state out of the next test.
    AbandonReplacement();
    for (int fd : held_) ::close(fd);
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Another run's lock on `name` (a file of its own), held until the test ends.
  void HoldLock(const std::string& name) {
    Write(name, "another run's work");
    // flock belongs to the open file description, so this separate open conflicts with the
    // module's own lock even though both are in one process. Closing the descriptor gives the lock
    // up, hence held_.
    int fd = ::open(P(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held_.push_back(fd);
  }
  ReplacePlan Plan(const std::string& target, const std::string& source) const {
    ReplacePlan plan;
    plan.target = P(target);
    plan.source = P(source);
    return plan;
  }
  // A whole replacement of `target` by `bytes`.
  CommitResult Replace(const ReplacePlan& plan, const std::string& bytes, bool keep = true) {
    // The steps before the commit use EXPECT because ASSERT returns without a value, which a
    // function with a result cannot do.
    ReplaceNames names;
    EXPECT_TRUE(BeginReplacement(plan, names).ok());
    File file;
    EXPECT_TRUE(CreateWorkFile(file).ok());
    file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // The bytes are synced and the file closed before the commit gives it the target's name, so
    // that name never stands for data still unwritten.
    EXPECT_EQ(file.Sync(), 0);
    EXPECT_EQ(file.Close(), 0);
    CommitResult done = CommitReplacement(keep);
    EndReplacement();
    return done;
  }

  const fs::path dir_ = path();
  std::vector<int> held_;
};

TEST_F(ReplaceTest, ReplacesWithABackupThatIsTheOldFileItself) {
  Write("D.DIC", "old");
  Write("D.BAK", "older");
  struct stat before {};
  ::stat(P("D.DIC").c_str(), &before);
  CommitResult done = Replace(Plan("D.DIC", "D.DIC"), "new");
  EXPECT_TRUE(done.backed_up);
  EXPECT_TRUE(done.renamed);
  EXPECT_TRUE(done.problems.empty());
  EXPECT_EQ(Read("D.DIC"), "new");
  EXPECT_EQ(Read("D.BAK"), "old");
  struct stat backup {};
  ::stat(P("D.BAK").c_str(), &backup);
  // Equal text would also pass for a copy; the same inode proves that the old file itself took the
  // backup name.
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_EQ(Names(), (std::vector<std::string>{"D.BAK", "D.DIC"}));
}

TEST_F(ReplaceTest, WithoutKeepingTheReplacedFileNoBackupIsMade) {
  Write("D.DIC", "");
  CommitResult done = Replace(Plan("D.DIC", "D.DIC"), "new", false);
  EXPECT_FALSE(done.backed_up);
  EXPECT_TRUE(done.renamed);
  EXPECT_EQ(Names(), (std::vector<std::string>{"D.DIC"}));
}

TEST_F(ReplaceTest, AnotherRunsLockRefusesAtOnceAndTouchesNothing) {
  Write("D.DIC", "old");
  struct Case {
    const char* held;
    const char* target;
    const char* busy;  // the file that the message names
  };
  const std::vector<Case> cases = {
      {"D.$$$", "D.DIC", "D.DIC"},  // the same dictionary
      {"O.$$$", "O.DIC", "O.DIC"},  // the same new name
      {"D.$$$", "O.DIC", "D.DIC"},  // the dictionary it reads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held, " + c.target);
    // Each case starts with D.DIC alone: the last case's lock is dropped and both work names are
    // cleared, so only c.held can cause the refusal.
    for (int fd : held_) ::close(fd);
    held_.clear();
    fs::remove(P("D.$$$"));
    fs::remove(P("O.$$$"));
    HoldLock(c.held);
    const std::vector<std::string> before = Names();
    ReplaceNames names;
    ReplaceError e = BeginReplacement(Plan(c.target, "D.DIC"), names);
    EXPECT_EQ(e.problem, ReplaceProblem::Busy);
    // In the third case the target is O.DIC but D.$$$ is held, so the message must name D.DIC, the
    // file that is really busy.
    EXPECT_EQ(e.path, P(c.busy));
    EXPECT_EQ(Names(), before);
    // Unchanged text shows that the work file was not truncated on the way to finding it locked.
    EXPECT_EQ(Read(c.held), "another run's work");
  }
}

TEST_F(ReplaceTest, StaleWorkFileIsReplacedByAFreshOne) {
  Write("D.DIC", "old");
  Write("D.$$$", "a killed run's half");
  ::chmod(P("D.$$$").c_str(), 0600);
  // The mask is pinned so that the expected 0644 does not depend on the caller's; the stale file's
  // 0600 then tells the two apart.
  const mode_t mask = ::umask(022);
  ReplaceNames names;
  ASSERT_TRUE(BeginReplacement(Plan("D.DIC", "D.DIC"), names).ok());
  ::umask(mask);
  struct stat fresh {};
  ::stat(P("D.$$$").c_str(), &fresh);
  EXPECT_EQ(fresh.st_size, 0);
  EXPECT_EQ(fresh.st_mode & 0777, 0644u);  // made anew, not the stale file reused
  // The fresh one is locked: another holder cannot have it.
  int other = ::open(P("D.$$$").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(ReplaceTest, AbandonAndTheSignalHandlersRemovalTakeOnlyTheRunsOwnFiles) {
  Write("D.DIC", "old");
  for (bool from_handler : {false, true}) {
    SCOPED_TRACE(from_handler ? "handler" : "abandon");
    ReplaceNames names;
    ASSERT_TRUE(BeginReplacement(Plan("O.DIC", "D.DIC"), names).ok());
    // Writing O.DIC from D.DIC takes two work names, one for the target and one that locks the
    // dictionary being read.
    EXPECT_EQ(Names(), (std::vector<std::string>{"D.$$$", "D.DIC", "O.$$$"}));
    if (from_handler) {
      RemoveWorkFilesNow();
    } else {
      AbandonReplacement();
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"D.DIC"}));
    // After the handler's removal this closes the replacement before the next begin; in the other
    // round it is a repeated call.
    AbandonReplacement();
  }
  // Once the commit has begun, the work file is the new dictionary: nothing is removed.
  Write("O.DIC", "other");
  ReplaceNames names;
  ASSERT_TRUE(BeginReplacement(Plan("O.DIC", "D.DIC"), names).ok());
  // No work file was written, so the empty O.$$$ from the begin becomes O.DIC and "other" moves to
  // O.BAK. EndReplacement is left out to test the moment between commit and end.
  CommitReplacement(true);
  RemoveWorkFilesNow();
  AbandonReplacement();
  EXPECT_EQ(Names(), (std::vector<std::string>{"D.DIC", "O.BAK", "O.DIC"}));
}

TEST_F(ReplaceTest, OnlyRegularFilesAreReplacedOrUsed) {
  for (const char* name : {"D.DIC", "D.$$$", "D.BAK"}) {
    for (const char* kind : {"directory", "fifo", "device", "dangling link", "link loop"}) {
      SCOPED_TRACE(std::string(name) + " as " + kind);
      for (const std::string& n : Names()) fs::remove_all(P(n));
      // The dictionary must exist when another name is the odd one, or its absence could be the
      // error instead.
      if (std::string(name) != "D.DIC") Write("D.DIC", "old");
      const std::string k = kind;
      const std::string path = P(name);
      if (k == "directory") {
        fs::create_directory(path);
      } else if (k == "fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else if (k == "device") {
        if (::geteuid() != 0) continue;  // mknod needs root
        ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
      } else if (k == "dangling link") {
        // A check that follows links finds nothing here and could take the name for free.
        fs::create_symlink("nowhere", path);
      } else {
        // The link points to itself, so following it fails with an error other than "not found".
        fs::create_symlink(name, path);
      }
      const std::vector<std::string> before = Names();
      ::alarm(10);  // a check that opened a FIFO would hang here
      ReplaceNames names;
      ReplaceError e = BeginReplacement(Plan("D.DIC", "D.DIC"), names);
      ::alarm(0);
      EXPECT_EQ(e.problem, ReplaceProblem::NotRegular);
      EXPECT_EQ(e.path, path);
      EXPECT_EQ(Names(), before);
    }
  }
}

TEST_F(ReplaceTest, NoInputIsWrittenOverOrTakenAsWorkFile) {
  Write("D.DIC", "old");
  Write("C.TXT", "change words");
  // The two paths differ but share an inode, so comparing names would miss that writing O.DIC
  // destroys C.TXT.
  fs::create_hard_link(P("C.TXT"), P("O.DIC"));
  ReplacePlan plan = Plan("O.DIC", "D.DIC");
  plan.inputs = {P("C.TXT"), P("D.DIC")};
  ReplaceNames names;
  ReplaceError e = BeginReplacement(plan, names);
  EXPECT_EQ(e.problem, ReplaceProblem::Overwrites);
  EXPECT_EQ(e.path, P("O.DIC"));
  EXPECT_EQ(e.other, P("C.TXT"));
  fs::remove(P("O.DIC"));
  // Now the work name is the alias. Unlocked, it looks like a stale work file, yet it must be
  // refused and left in place, as the final list of names shows.
  fs::create_hard_link(P("C.TXT"), P("O.$$$"));
  EXPECT_EQ(BeginReplacement(plan, names).problem, ReplaceProblem::Overwrites);
  EXPECT_EQ(Read("C.TXT"), "change words");
  EXPECT_EQ(Names(), (std::vector<std::string>{"C.TXT", "D.DIC", "O.$$$"}));
}

// Another run finishing while this one starts: its locked work file becomes the dictionary
// this run reads. Seen one name at a time, the work name and the dictionary can both show that
// file; the run is then refused as busy or goes ahead, never told that its work file would
// overwrite the dictionary it reads.
TEST_F(ReplaceTest, AnotherRunsFinishIsNeverTakenForAWorkFileThatIsTheSource) {
  Write("D.DIC", "old");
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) {
      const int fd = ::open(P("D.$$$").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::rename(P("D.$$$").c_str(), P("D.DIC").c_str());
      ::close(fd);
    }
  });
  int overwrites = 0;
  for (int i = 0; i < 3000; ++i) {
    ReplaceNames names;
    if (BeginReplacement(Plan("D.DIC", "D.DIC"), names).problem == ReplaceProblem::Overwrites) {
      ++overwrites;
    }
    AbandonReplacement();
  }
  stop = true;
  other.join();
  EXPECT_EQ(overwrites, 0);
}

TEST_F(ReplaceTest, ReplacedFilesOwnerAndModeAreKept) {
  Write("D.DIC", "old");
  ::chmod(P("D.DIC").c_str(), 0640);
  // Giving a file to another owner needs root; other users check the mode alone.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(P("D.DIC").c_str(), 1234, 5678), 0);
  }
  ASSERT_TRUE(Replace(Plan("D.DIC", "D.DIC"), "new").renamed);
  struct stat st {};
  ASSERT_EQ(::stat(P("D.DIC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    // Root's new file would belong to user 0, so 1234 can only come from the replaced file.
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
}

FileFault Refused(FileOp op, int err, const char* path = "", int skip = 0) {
  FileFault f;
  f.op = op;
  f.sys_error = err;
  f.path_contains = path;
  f.skip = skip;
  return f;
}

TEST_F(ReplaceTest, ARefusedLinkBacksUpByACopyAndTheNameNeverGoesMissing) {
  for (int err : {EPERM, EMLINK, ENOTSUP}) {
    SCOPED_TRACE(err);
    for (const std::string& name : Names()) fs::remove(P(name));
    Write("D.DIC", "old");
    Write("D.BAK", "older");
    // A reader that opens the dictionary all the while.
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::thread reader([&] {
      while (!done) {
        const int fd = ::open(P("D.DIC").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) ++missing;
        if (fd >= 0) ::close(fd);
      }
    });
    CommitResult result;
    struct stat before {};
    for (int round = 0; round < 20; ++round) {
      if (round == 19) {
        ::chmod(P("D.DIC").c_str(), 0640);
        const struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
        ASSERT_EQ(::utimensat(AT_FDCWD, P("D.DIC").c_str(), times, 0), 0);
        ::stat(P("D.DIC").c_str(), &before);
      }
      InjectFileFault(Refused(FileOp::Link, err));
      result = Replace(Plan("D.DIC", "D.DIC"), round == 19 ? "new" : "old");
      if (!result.renamed) break;
    }
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(result.backed_up);
    EXPECT_TRUE(result.backup_copied);
    EXPECT_TRUE(result.renamed);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(Read("D.DIC"), "new");
    EXPECT_EQ(Read("D.BAK"), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"D.BAK", "D.DIC"}));  // no temporary left
    struct stat backup {};
    ::stat(P("D.BAK").c_str(), &backup);
    EXPECT_EQ(backup.st_mode & 07777, 0640u);
    EXPECT_EQ(backup.st_uid, before.st_uid);
    EXPECT_EQ(backup.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(backup.st_mtim.tv_nsec, 500);
  }
}

TEST_F(ReplaceTest, ACopyThatFailsLeavesTheDictionaryAndKeepsTheNewFile) {
  Write("D.DIC", "old");
  InjectFileFault(Refused(FileOp::Link, EPERM));
  InjectFileFault(Refused(FileOp::Write, ENOSPC, "BAK~"));
  CommitResult result = Replace(Plan("D.DIC", "D.DIC"), "new");
  EXPECT_FALSE(result.backed_up);
  EXPECT_FALSE(result.renamed);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].error, 101);
  EXPECT_EQ(result.kept, P("D.DIC.KEPT"));
  EXPECT_EQ(Read("D.DIC"), "old");
  EXPECT_EQ(Read("D.DIC.KEPT"), "new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"D.DIC", "D.DIC.KEPT"}));
}

TEST_F(ReplaceTest, DerivedNamesNeverLandOnACaseTwinsFiles) {
  Write("DICT.DIC", "upper");
  Write("DICT.BAK", "upper's only backup");
  Write("dict.dic", "lower");
  HoldLock("DICT.$$$");  // a run on the twin is under way
  CommitResult result = Replace(Plan("dict.dic", "dict.dic"), "lower, new");
  EXPECT_TRUE(result.renamed);
  EXPECT_EQ(Read("DICT.BAK"), "upper's only backup");
  EXPECT_EQ(Read("dict.BAK"), "lower");
  EXPECT_EQ(Read("dict.dic"), "lower, new");
  EXPECT_EQ(Read("DICT.$$$"), "another run's work");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"DICT.$$$", "DICT.BAK", "DICT.DIC", "dict.BAK", "dict.dic"}));
}

TEST_F(ReplaceTest, ANewFileThatCannotTakeItsNameIsKeptAndNeverErased) {
  Write("D.DIC", "old");
  // The rename into place refused: moved to D.DIC.KEPT, then D.DIC.KEPT.2 when that is taken.
  for (const char* kept : {"D.DIC.KEPT", "D.DIC.KEPT.2"}) {
    SCOPED_TRACE(kept);
    InjectFileFault(Refused(FileOp::Rename, EPERM, "$$$"));
    CommitResult result = Replace(Plan("D.DIC", "D.DIC"), kept);
    EXPECT_FALSE(result.renamed);
    EXPECT_EQ(result.kept, P(kept));
    EXPECT_EQ(Read(kept), kept);
    EXPECT_EQ(Read("D.DIC"), "old");
  }
  // That rename refused as well: the work file stays, marked, and no later run erases it.
  InjectFileFault(Refused(FileOp::Rename, EPERM, "$$$"));
  InjectFileFault(Refused(FileOp::Rename, EPERM, "$$$"));
  CommitResult result = Replace(Plan("D.DIC", "D.DIC"), "kept here");
  EXPECT_FALSE(result.renamed);
  EXPECT_EQ(result.kept, P("D.$$$"));
  ASSERT_EQ(result.problems.size(), 2u);
  EXPECT_EQ(result.problems[1].other, P("D.DIC.KEPT"));
  for (const char* target : {"D.DIC", "O.DIC"}) {
    SCOPED_TRACE(target);
    ReplaceNames names;
    ReplaceError e = BeginReplacement(Plan(target, "D.DIC"), names);
    EXPECT_EQ(e.problem, ReplaceProblem::Io);
    EXPECT_TRUE(e.kept);
    EXPECT_EQ(e.path, P("D.$$$"));
    EXPECT_EQ(Read("D.$$$"), "kept here");
  }
  // Once the user has moved it away, runs go on.
  fs::rename(P("D.$$$"), P("mine.dic"));
  EXPECT_TRUE(Replace(Plan("D.DIC", "D.DIC"), "new").renamed);
  EXPECT_EQ(Read("mine.dic"), "kept here");
}

}  // namespace
}  // namespace kv::files
