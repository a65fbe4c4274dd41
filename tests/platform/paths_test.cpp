/*
 * Checks the path functions against a real directory: turning a name into an upper-cased absolute
 * path, splitting it into base and extension, finding the real file behind an upper-cased path,
 * and comparing files or copying their permissions. The fixture gives each test an empty temporary
 * directory and makes it the current one, so relative names have a known expansion. Expected
 * values are built from that directory's path, because its name differs from run to run.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv_paths_XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string itself, so pattern holds the real directory
    // name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Steps out of the directory before deleting it, so the process is not left with a current
    // directory that is gone.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  static std::string Upper(std::string s) {
    for (char& c : s) {
      // In ASCII a small letter lies 32 above its capital: 'a' is 97 and 'A' is 65. Bytes from 80h
      // up stay as they are.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
  }
  std::string Here() const { return Upper(dir_.string()); }
  void Touch(const std::string& relative) const { std::ofstream(dir_ / relative) << "x"; }

  fs::path dir_;
  fs::path previous_;
};

TEST_F(PathsTest, FullPathNames) {
  struct Case {
    std::string name;
    std::string full;
  };
  // None of the relative names exist on disk, so "." and ".." have to be worked out from the text
  // alone: in "./a/./b/../c.dic" the ".." cancels "b". A ".." at the root stays at the root.
  const std::vector<Case> cases = {
      {"kv_main.dic", Here() + "/KV_MAIN.DIC"},
      {"sub/x.dic", Here() + "/SUB/X.DIC"},
      {"sub\\x.dic", Here() + "/SUB/X.DIC"},
      {"./a/./b/../c.dic", Here() + "/A/C.DIC"},
      {"/tmp/Foo//bar.Dic", "/TMP/FOO/BAR.DIC"},
      {"\\tmp\\foo.dic", "/TMP/FOO.DIC"},
      {"/../../x", "/X"},
      {"/", "/"},
      {"sub/", Here() + "/SUB"},
      {"\xE9t\xE9.dic", Here() + "/\xE9T\xE9.DIC"},  // only a to z change case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullPathName(c.name), c.full) << c.name;
  }
}

TEST_F(PathsTest, BaseAndExtensionLookOnlyAtTheFileName) {
  struct Case {
    std::string full;
    std::string with_dot;
    std::string base;
    std::string extension;
  };
  // The first dot after the last slash splits the name, so "A.B.C" gives "B.C". With no dot there,
  // PathExtension returns the whole path; an empty extension needs the trailing dot that
  // WithExtensionDot adds.
  const std::vector<Case> cases = {
      {"/D/KV_MAIN.DIC", "/D/KV_MAIN.DIC", "/D/KV_MAIN", "DIC"},
      {"/MY.DICTS/OTHER.DIC", "/MY.DICTS/OTHER.DIC", "/MY.DICTS/OTHER", "DIC"},
      {"/MY.DICTS/MYDICT", "/MY.DICTS/MYDICT.", "/MY.DICTS/MYDICT", "/MY.DICTS/MYDICT"},
      {"/MY.DICTS/MYDICT.", "/MY.DICTS/MYDICT.", "/MY.DICTS/MYDICT", ""},
      {"/D/A.B.C", "/D/A.B.C", "/D/A", "B.C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(WithExtensionDot(c.full), c.with_dot);
    EXPECT_EQ(PathBase(c.full), c.base);
    EXPECT_EQ(PathExtension(c.full), c.extension);
  }
}

TEST_F(PathsTest, UpperCasedNamesReachRealFiles) {
  fs::create_directories(dir_ / "Dicts.v2");
  Touch("Dicts.v2/kv_main.dic");
  Touch("Dicts.v2/Words.dic");
  Touch("Dicts.v2/words.DIC");  // two spellings: the first in byte order wins
  Touch("Dicts.v2/EXACT.DIC");
  Touch("Dicts.v2/exact.dic");
  Touch("Dicts.v2/mydict");
  const std::string real = dir_.string() + "/Dicts.v2/";
  const std::string shown = Here() + "/DICTS.V2/";
  struct Case {
    std::string shown;
    std::string real;
  };
  const std::vector<Case> cases = {
      {shown + "KV_MAIN.DIC", real + "kv_main.dic"},
      {shown + "WORDS.DIC", real + "Words.dic"},
      {shown + "EXACT.DIC", real + "EXACT.DIC"},
      {shown + "MYDICT.", real + "mydict"},   // "NAME." is NAME without an extension
      {shown + "NEW.DIC", real + "NEW.DIC"},  // not there: as given
      {Here() + "/NOPE/SUB/X.DIC", dir_.string() + "/NOPE/SUB/X.DIC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePath(c.shown), c.real) << c.shown;
  }
}

TEST_F(PathsTest, SameFileThroughLinksAndSpellings) {
  Touch("kv_main.dic");
  Touch("other.dic");
  fs::create_hard_link(dir_ / "kv_main.dic", dir_ / "hard.dic");
  fs::create_symlink(dir_ / "kv_main.dic", dir_ / "soft.dic");
  const std::string dict = (dir_ / "kv_main.dic").string();
  EXPECT_TRUE(SameFile(dict, (dir_ / "hard.dic").string()));
  EXPECT_TRUE(SameFile(dict, (dir_ / "soft.dic").string()));
  EXPECT_TRUE(SameFile(dict, (dir_ / "." / "kv_main.dic").string()));
  EXPECT_FALSE(SameFile(dict, (dir_ / "other.dic").string()));
  EXPECT_FALSE(SameFile(dict, (dir_ / "missing.dic").string()));

  int fd = ::open(dict.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(IsFileOf(fd, (dir_ / "soft.dic").string()));
  EXPECT_FALSE(IsFileOf(fd, (dir_ / "other.dic").string()));
  EXPECT_FALSE(IsFileOf(fd, (dir_ / "missing.dic").string()));
  // A descriptor that is not open matches no file, even one that exists.
  EXPECT_FALSE(IsFileOf(-1, dict));
  ::close(fd);
}

TEST_F(PathsTest, CopyPermissions) {
  Touch("old.dic");
  Touch("new.dic");
  ::chmod((dir_ / "old.dic").c_str(), 0640);
  ::chmod((dir_ / "new.dic").c_str(), 0666);
  int from = ::open((dir_ / "old.dic").c_str(), O_RDONLY);
  int to = ::open((dir_ / "new.dic").c_str(), O_RDWR);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  EXPECT_EQ(CopyPermissions(from, to), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new.dic").c_str(), &st), 0);
  // The mask drops the file type bits. The target began as 0666, so 0640 can only have come from
  // the source.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ::close(from);
  ::close(to);
}

}  // namespace
}  // namespace kv::platform
