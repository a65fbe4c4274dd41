// The dictionary's files under real conditions: a disk that fills up, a file-size limit,
// symbolic links, stale work files, special files under the run's names, owner and permission
// bits, and a run with no keyboard at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// Something other than a regular file under a name the run touches.
enum class Special { Directory, Fifo, Device, DanglingLink, LinkLoop };

const char* Describe(Special kind) {
  switch (kind) {
    case Special::Directory:
      return "a directory";
    case Special::Fifo:
      return "a FIFO";
    case Special::Device:
      return "a character device";
    case Special::DanglingLink:
      return "a dangling link";
    case Special::LinkLoop:
      return "a link loop";
  }
  return "";
}

// Makes `kind` at `path`; false when it cannot be made here (a device needs root).
bool MakeSpecial(const fs::path& path, Special kind) {
  switch (kind) {
    case Special::Directory:
      return fs::create_directory(path);
    case Special::Fifo:
      return ::mkfifo(path.c_str(), 0644) == 0;
    case Special::Device:  // the null device's numbers, in the test's own directory
      return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Special::DanglingLink:
      fs::create_symlink("nowhere/at/all", path);
      return true;
    case Special::LinkLoop:
      fs::create_symlink(path.filename(), path);
      return true;
  }
  return false;
}

mode_t TypeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Every name the run touches, as each kind of special file: the run is refused, ends with the
// form's code and hangs on nothing; the special file, the dictionary and every other file stay
// as they were. The change file may be special (a FIFO or a device is read), but no directory
// or link that leads nowhere.
TEST_F(DictionaryFiles, SpecialFilesUnderTheRunsNamesAreRefused) {
  struct Name {
    const char* what;
    const char* keys;
    const char* special;     // the name made special
    const char* other_file;  // made a regular file first ("" for none)
  };
  const std::vector<Name> names = {
      {"dictionary", "\r\r\r\ry\r", "KV_MAIN.DIC", ""},
      {"new dictionary", "\rother.dic\r\r\r", "OTHER.DIC", ""},
      {"work file", "\r\r\r\r", "KV_MAIN.$$$", ""},
      {"backup", "\r\r\r\r", "KV_MAIN.BAK", ""},
      {"work file of another name", "\rother.dic\r\r\r", "OTHER.$$$", ""},
      {"backup of another name", "\rother.dic\r\r\r", "OTHER.BAK", "OTHER.DIC"},
      {"change file", "\r\r\r\r", "KV_AUX.DIC", ""},
  };
  for (const Name& name : names) {
    for (Special kind : {Special::Directory, Special::Fifo, Special::Device, Special::DanglingLink,
                         Special::LinkLoop}) {
      const bool change = std::string(name.special) == "KV_AUX.DIC";
      // A change file that is a FIFO waits for its writer: the interrupt tests hold that one.
      if (change && kind == Special::Fifo) continue;
      SCOPED_TRACE(std::string(name.what) + " as " + Describe(kind));
      Scratch s;
      s.Write("KV_MAIN.DIC", *old_);
      if (!change) s.Write("KV_AUX.DIC", Lines(kChangeWords));
      if (*name.other_file != '\0') s.Write(name.other_file, "another dictionary");
      if (std::string(name.special) == "KV_MAIN.DIC") fs::remove(s / "KV_MAIN.DIC");
      if (!MakeSpecial(s / name.special, kind)) {
        std::printf("skipped: %s as %s (not root)\n", name.what, Describe(kind));
        continue;
      }
      const std::vector<std::string> before = Names(s.path());
      RunOptions options;
      options.keys = std::string(name.keys) + "\r";
      options.timeout_seconds = 20;
      Outcome out = RunProgram(s.path(), options);
      EXPECT_TRUE(out.Exited(0)) << out.exit_code << " " << out.signal << "\n" << out.screen;
      EXPECT_EQ(TypeOf(s / name.special), kind == Special::Directory ? S_IFDIR
                                          : kind == Special::Fifo    ? S_IFIFO
                                          : kind == Special::Device  ? S_IFCHR
                                                                     : S_IFLNK);
      if (change && kind == Special::Device) {
        // Read as an empty change file: the run completes, and as it would write the same
        // bytes, the dictionary and its backup stay as they were.
        EXPECT_TRUE(Shows(out, "unchanged - it already holds these")) << out.screen;
        EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *old_);
        continue;
      }
      EXPECT_FALSE(Shows(out, "written with")) << out.screen;
      EXPECT_EQ(Names(s.path()), before);
      if (std::string(name.special) != "KV_MAIN.DIC") {
        EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *old_);
      }
      if (*name.other_file != '\0') {
        EXPECT_EQ(s.Read(name.other_file), "another dictionary");
      }
    }
  }
}

// A dictionary owned by another user keeps its owner and group when root replaces it.
TEST_F(DictionaryFiles, ReplacedDictionaryKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  Scratch s;
  s.Write("KV_MAIN.DIC", *old_);
  s.Write("KV_AUX.DIC", Lines(kChangeWords));
  ASSERT_EQ(::chown((s / "KV_MAIN.DIC").c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod((s / "KV_MAIN.DIC").c_str(), 0640), 0);
  ASSERT_TRUE(RunProgram(s.path()).Exited(0));
  struct stat st {};
  ASSERT_EQ(::stat((s / "KV_MAIN.DIC").c_str(), &st), 0);
  EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *new_);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace kv::reliability
