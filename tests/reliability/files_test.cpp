// The dictionary's files under real conditions: a disk that fills up, a file-size limit,
// symbolic links, stale work files, permission bits, and a run with no keyboard at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

const std::vector<std::string> kChangeWords = {"aardvark", "scebily", "zebra"};

// The upper-cased full path that the program shows for a file of `dir`.
std::string Shown(const fs::path& path) {
  std::string shown = path.string();
  for (char& c : shown) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return shown;
}

// The report of a failed write of the work file, with whatever error number the system gave.
void ExpectWriteReport(const Outcome& out, const fs::path& dir) {
  const std::string text = WindowText(out);
  const std::string tail = " writing file " + Shown(dir / "KV_MAIN.$$$");
  const std::size_t at = text.find("IO error ");
  ASSERT_NE(at, std::string::npos) << out.screen;
  std::size_t digits = at + 9;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  EXPECT_GT(digits, at + 9) << out.screen;
  EXPECT_EQ(text.compare(digits, tail.size(), tail), 0) << out.screen;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DictionaryFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    old_ = new std::string(BuildDictionary(SampleWords()));
    Scratch s;
    s.Write("KV_MAIN.DIC", *old_);
    s.Write("KV_AUX.DIC", Lines(kChangeWords));
    EXPECT_TRUE(RunProgram(s.path()).Exited(0));
    new_ = new std::string(s.Read("KV_MAIN.DIC"));
  }
  static void TearDownTestSuite() {
    delete old_;
    delete new_;
  }
  static std::string* old_;
  static std::string* new_;
};

std::string* DictionaryFiles::old_ = nullptr;
std::string* DictionaryFiles::new_ = nullptr;

TEST_F(DictionaryFiles, FullDiskStopsTheRunAndKeepsTheOldDictionary) {
  Scratch s;
  if (!RunCommand({"/usr/bin/unshare", "-m", "/bin/true"}, s.path()).Exited(0)) {
    GTEST_SKIP() << "no private mount namespace (unshare -m) here";
  }
  s.Write("KV_MAIN.DIC", *old_);
  s.Write("KV_AUX.DIC", Lines(kChangeWords));
  fs::create_directory(s / "disk");
  fs::create_directory(s / "after");
  // Four pages: two for the old dictionary, one for the change file, and one that the work
  // file fills after its header.
  const std::string script =
      "set -e; mount -t tmpfs -o size=16k tmpfs disk; cp KV_MAIN.DIC KV_AUX.DIC disk/; "
      "cd disk; \"$0\" < ../.keys || true; cp -a . ../after/";
  Outcome out =
      RunCommand({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, Program()}, s.path());
  EXPECT_TRUE(out.Exited(0)) << out.screen;
  ExpectWriteReport(out, s / "disk");
  EXPECT_TRUE(ReadFile(s / "after" / "KV_MAIN.DIC") == *old_);
  EXPECT_FALSE(fs::exists(s / "after" / "KV_MAIN.BAK"));
  EXPECT_FALSE(fs::exists(s / "after" / "KV_MAIN.$$$"));  // the stop removed its work file
}

TEST_F(DictionaryFiles, FileSizeLimitStopsTheRunAndKeepsTheOldDictionary) {
  Scratch s;
  s.Write("KV_MAIN.DIC", *old_);
  s.Write("KV_AUX.DIC", Lines(kChangeWords));
  RunOptions options;
  options.file_size_limit = 4096;  // the header fits, the first block does not
  Outcome out = RunProgram(s.path(), options);
  EXPECT_TRUE(out.Exited(0)) << out.screen;
  ExpectWriteReport(out, s.path());
  EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *old_);
  EXPECT_FALSE(s.Has("KV_MAIN.BAK"));
}

TEST_F(DictionaryFiles, LinkedDictionaryStaysALinkAndItsTargetIsReplaced) {
  Scratch s;
  fs::create_directory(s / "store");
  s.Write("store/words.dic", *old_);
  fs::create_symlink("store/words.dic", s / "KV_MAIN.DIC");
  s.Write("KV_AUX.DIC", Lines(kChangeWords));
  Outcome out = RunProgram(s.path());
  ASSERT_TRUE(out.Exited(0)) << out.screen;
  EXPECT_FALSE(Shows(out, "IO error")) << out.screen;
  ASSERT_TRUE(fs::is_symlink(s / "KV_MAIN.DIC"));
  EXPECT_EQ(fs::read_symlink(s / "KV_MAIN.DIC"), "store/words.dic");
  EXPECT_TRUE(s.Read("store/words.dic") == *new_);
  EXPECT_EQ(Names(s / "store"), (std::vector<std::string>{"words.BAK", "words.dic"}));
  EXPECT_TRUE(s.Read("store/words.BAK") == *old_);
  EXPECT_EQ(Names(s.path()), (std::vector<std::string>{"KV_AUX.DIC", "KV_MAIN.DIC", "store"}));
  EXPECT_TRUE(Shows(out, "Old dictionary saved as " + (s / "store" / "words.BAK").string()))
      << out.screen;
}

TEST_F(DictionaryFiles, LinkWhoseWorkOrBackupNameIsTheTargetIsRefused) {
  for (const char* target : {"store/words.$$$", "store/words.BAK"}) {
    SCOPED_TRACE(target);
    Scratch s;
    fs::create_directory(s / "store");
    s.Write(target, *old_);
    fs::create_symlink(target, s / "KV_MAIN.DIC");
    s.Write("KV_AUX.DIC", Lines(kChangeWords));
    Outcome out = RunProgram(s.path());
    EXPECT_TRUE(out.Exited(0));
    EXPECT_TRUE(Shows(out, "would overwrite dictionary")) << out.screen;
    EXPECT_TRUE(s.Read(target) == *old_);
    EXPECT_EQ(Names(s / "store").size(), 1u);
  }
}

// A work file is never a link: a run's own is a regular file, so a link under the work name is
// someone else's, and is neither written through nor erased.
TEST_F(DictionaryFiles, LinkUnderTheWorkNameIsRefused) {
  for (const char* target : {"keep.txt", "KV_MAIN.DIC"}) {
    SCOPED_TRACE(target);
    Scratch s;
    s.Write("KV_MAIN.DIC", *old_);
    s.Write("KV_AUX.DIC", Lines(kChangeWords));
    s.Write("keep.txt", "not a dictionary");
    fs::create_symlink(target, s / "KV_MAIN.$$$");
    Outcome out = RunProgram(s.path());
    EXPECT_TRUE(out.Exited(0));
    EXPECT_TRUE(Shows(out, "File " + Shown(s / "KV_MAIN.$$$") + " is not a regular file"))
        << out.screen;
    EXPECT_EQ(s.Read("keep.txt"), "not a dictionary");
    EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *old_);
    EXPECT_TRUE(fs::is_symlink(s / "KV_MAIN.$$$"));
    EXPECT_FALSE(s.Has("KV_MAIN.BAK"));
  }
}

TEST_F(DictionaryFiles, ReplacedDictionaryKeepsItsPermissionBits) {
  ::umask(022);
  for (fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0604)}) {
    for (bool linked : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + (linked ? " linked" : ""));
      Scratch s;
      const fs::path real = linked ? s / "real.dic" : s / "KV_MAIN.DIC";
      WriteFile(real, *old_);
      fs::permissions(real, mode);
      if (linked) fs::create_symlink("real.dic", s / "KV_MAIN.DIC");
      s.Write("KV_AUX.DIC", Lines(kChangeWords));
      ASSERT_TRUE(RunProgram(s.path()).Exited(0));
      EXPECT_TRUE(ReadFile(real) == *new_);
      EXPECT_EQ(fs::status(real).permissions(), mode);
    }
  }
}

TEST_F(DictionaryFiles, NoKeyboardInputEndsAtOnceAndWritesNothing) {
  for (bool with_files : {false, true}) {
    SCOPED_TRACE(with_files ? "with dictionary and change file" : "empty directory");
    Scratch s;
    if (with_files) {
      s.Write("KV_MAIN.DIC", *old_);
      s.Write("KV_AUX.DIC", Lines(kChangeWords));
    }
    const std::vector<std::string> before = Names(s.path());
    RunOptions options;
    options.stdin_null = true;
    Outcome out = RunProgram(s.path(), options);
    EXPECT_TRUE(out.Exited(0)) << out.exit_code << " " << out.signal;
    EXPECT_EQ(Names(s.path()), before);
    if (with_files) {
      EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *old_);
    }
  }
}

}  // namespace
}  // namespace kv::reliability
