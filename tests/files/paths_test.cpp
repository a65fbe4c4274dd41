#include "files/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace kv::files {
namespace {

namespace fs = std::filesystem;

// Changes only ASCII a to z, 'a' (97) becoming 'A' (65), and leaves bytes such as \xE9 alone
// whatever the locale. The expected names depend on this being the same rule that FullPathName
// follows.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

class PathsTest : public ::testing::Test {
 protected:
  // Upper-cases the whole path, including the folders above the scratch directory, so a
  // ResolvePath test that starts from it must also find those folders by their real spelling.
  std::string Here() const { return Upper(dir_.string()); }
  // Waits until the coarse clock that file times come from has moved past every change made so
  // far: from then on a lookup that kept directory listings by their change times would trust
  // them, so lookups are checked at that moment too.
  static void SettleFileTimes() {
    // The fine clock marks the moment to pass, because the coarse clock lags behind it by up to a
    // tick. Once the coarse clock reads later, a new change gets a later time than those already
    // made.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Bounds the wait to 1,000 sleeps of at least a millisecond each; if the clock has not moved
    // by then, the function returns unsettled.
    for (int i = 0; i < 1000; ++i) {
      timespec coarse{};
      ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
      if (coarse.tv_sec > now.tv_sec ||
          (coarse.tv_sec == now.tv_sec && coarse.tv_nsec > now.tv_nsec)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The stream is a temporary, so the file is written and closed when the statement ends. The
  // folder must exist already: a stream that cannot open its file does nothing and reports nothing
  // here.
  void Touch(const std::string& relative) const { std::ofstream(dir_ / relative) << "x"; }

  // Has to make the scratch folder the current directory too, since relative names are expected to
  // start at dir_. It stands before dir_, which is initialised from it.
  test_support::ScratchHere scratch_{"paths"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(PathsTest, FullPathNames) {
  struct Case {
    std::string name;
    std::string full;
  };
  // None of these files need exist. In "./a/./b/../c.dic" the single dots vanish and ".." takes
  // back "b", leaving A/C.DIC. Backslashes separate like slashes, doubled and trailing separators
  // are dropped, and ".." at the root stays there, so "/../../x" is "/X".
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
  // The cut is at the first dot of the last component: "/D/A.B.C" gives "/D/A" and "B.C", and the
  // dot in MY.DICTS does not count. A name without a dot comes back whole from both PathBase and
  // PathExtension; only with the dot added, as WithExtensionDot does, is the extension empty.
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
  fs::create_directories(dir_ / "Dicts.v2" / "inner");
  Touch("Dicts.v2/kv_main.dic");
  Touch("Dicts.v2/Kv_Aux.Dic");  // only in mixed case
  Touch("Dicts.v2/Words.dic");
  Touch("Dicts.v2/words.DIC");
  Touch("Dicts.v2/WORDS.dic");  // three spellings: the first in byte order wins
  Touch("Dicts.v2/EXACT.DIC");
  Touch("Dicts.v2/exact.dic");
  Touch("Dicts.v2/mydict");
  Touch("Dicts.v2/123.$$$");
  Touch("Dicts.v2/inner/deep.dic");
  const std::string long_name = std::string(251, 'l') + ".dic";  // 255 bytes, the longest
  Touch("Dicts.v2/" + long_name);
  fs::create_symlink(dir_ / "Dicts.v2" / "inner", dir_ / "Dicts.v2" / "Link");
  fs::create_symlink(dir_ / "Dicts.v2" / "kv_main.dic", dir_ / "Dicts.v2" / "soft.dic");
  // The target is never made. The link must still be found as an entry, though nothing can be
  // looked up below it.
  fs::create_symlink(dir_ / "Dicts.v2" / "nowhere", dir_ / "Dicts.v2" / "Dangling");
  const std::string real = dir_.string() + "/Dicts.v2/";
  const std::string shown = Here() + "/DICTS.V2/";
  struct Case {
    std::string shown;
    std::string real;
  };
  // An exact spelling wins; otherwise the matching entry that comes first in byte order does. For
  // WORDS.DIC the candidates are WORDS.dic, Words.dic and words.DIC, and since capitals sort
  // before small letters ('W' is 87, 'w' 119), WORDS.dic is taken.
  const std::vector<Case> cases = {
      {shown + "KV_MAIN.DIC", real + "kv_main.dic"},
      {shown + "KV_AUX.DIC", real + "Kv_Aux.Dic"},
      {shown + "WORDS.DIC", real + "WORDS.dic"},
      {shown + "EXACT.DIC", real + "EXACT.DIC"},
      {shown + "MYDICT.", real + "mydict"},   // "NAME." is NAME without an extension
      {shown + "NEW.DIC", real + "NEW.DIC"},  // not there: as given
      {shown + "123.$$$", real + "123.$$$"},  // nothing to change case
      {shown + Upper(long_name), real + long_name},
      // Names given in mixed case: their own spelling first, else the same rule.
      {shown + "words.DIC", real + "words.DIC"},
      {shown + "Words.Dic", real + "WORDS.dic"},
      {Here() + "/dicts.v2/kv_aux.dic", real + "Kv_Aux.Dic"},
      // Missing directories, and a file taken for one: the rest as given.
      {Here() + "/NOPE/SUB/X.DIC", dir_.string() + "/NOPE/SUB/X.DIC"},
      {shown + "NOPE/KV_MAIN.DIC", real + "NOPE/KV_MAIN.DIC"},
      {shown + "KV_MAIN.DIC/X", real + "kv_main.dic/X"},
      // Symbolic links: a directory reached through one, a link as the file, a dangling link.
      {shown + "LINK/DEEP.DIC", real + "Link/deep.dic"},
      {shown + "SOFT.DIC", real + "soft.dic"},
      {shown + "DANGLING", real + "Dangling"},
      {shown + "DANGLING/X.DIC", real + "Dangling/X.DIC"},
      // ".." goes back one component of the name as written, also after a link.
      {shown + "INNER/../KV_MAIN.DIC", real + "kv_main.dic"},
      {shown + "LINK/../WORDS.DIC", real + "WORDS.dic"},
      {shown + "../DICTS.V2/./INNER/DEEP.DIC", real + "inner/deep.dic"},
      {"/../" + shown + "KV_MAIN.DIC", real + "kv_main.dic"},
  };
  // Read fresh, and again from the listings the first lookups kept.
  SettleFileTimes();
  // Both rounds must agree, so keeping a listing may never alter an answer.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(ResolvePath(c.shown), c.real) << c.shown << " (round " << round << ")";
    }
  }
}

// Each lookup sees the directories as they are: what the run itself creates, erases and renames
// between two lookups, and directories and links changed on the way.
TEST_F(PathsTest, LookupsSeeChangesMadeBetweenThem) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // made first: "dir/", "file", "link->directory"
    std::string shown;               // below the test directory
    std::string before;
    // Runs between two lookups and gets the case's own directory.
    std::function<void(const fs::path&)> change;
    std::string after;
  };
  // Where no entry matches, before or after the change, the expected name is `shown` as given;
  // that is how a file not yet made or already erased appears in this table.
  const std::vector<Case> cases = {
      {"work file created in another case",
       {"kv_main.dic"},
       "KV_MAIN.$$$",
       "KV_MAIN.$$$",
       [](const fs::path& d) { std::ofstream(d / "kv_main.$$$") << "x"; },
       "kv_main.$$$"},
      {"backup erased",
       {"kv_main.bak", "x.dic"},
       "KV_MAIN.BAK",
       "kv_main.bak",
       [](const fs::path& d) { fs::remove(d / "kv_main.bak"); },
       "KV_MAIN.BAK"},
      {"renamed to another spelling",
       {"kv_main.$$$"},
       "KV_MAIN.DIC",
       "KV_MAIN.DIC",
       [](const fs::path& d) { fs::rename(d / "kv_main.$$$", d / "Kv_main.dic"); },
       "Kv_main.dic"},
      {"a spelling that comes first added",
       {"words.dic"},
       "WORDS.DIC",
       "words.dic",
       [](const fs::path& d) { std::ofstream(d / "Words.dic") << "x"; },
       "Words.dic"},
      {"the first spelling erased",
       {"Words.dic", "words.dic"},
       "WORDS.DIC",
       "Words.dic",
       [](const fs::path& d) { fs::remove(d / "Words.dic"); },
       "words.dic"},
      {"the exact spelling added",
       {"words.dic"},
       "WORDS.DIC",
       "words.dic",
       [](const fs::path& d) { std::ofstream(d / "WORDS.DIC") << "x"; },
       "WORDS.DIC"},
      {"directory renamed, another made",
       {"sub/", "sub/f.dic"},
       "SUB/F.DIC",
       "sub/f.dic",
       [](const fs::path& d) {
         // SUB now has to lead to a different directory with another spelling, and the file in it
         // has changed case as well. An answer put together from the earlier listings would still
         // say sub/f.dic.
         fs::rename(d / "sub", d / "old");
         fs::create_directory(d / "Sub");
         std::ofstream(d / "Sub" / "F.dic") << "x";
       },
       "Sub/F.dic"},
      {"directory replaced under its name",
       {"sub/", "sub/f.dic", "sub/g.dic"},
       "SUB/F.DIC",
       "sub/f.dic",
       [](const fs::path& d) {
         // The path stays the same while the directory behind it is a new one, so its name alone
         // cannot show that a kept listing is out of date.
         fs::remove_all(d / "sub");
         fs::create_directory(d / "sub");
         std::ofstream(d / "sub" / "F.Dic") << "x";
       },
       "sub/F.Dic"},
      {"link pointed at another directory",
       {"v1/", "v1/file.dic", "v2/", "v2/File.dic", "cur->v1"},
       "CUR/FILE.DIC",
       "cur/file.dic",
       [](const fs::path& d) {
         // rename acts on the link itself, not on its target, so "cur" is replaced in one step.
         // The entry keeps its name and only the directory it leads to changes, from v1 to v2.
         fs::create_directory_symlink(d / "v2", d / "next");
         fs::rename(d / "next", d / "cur");
       },
       "cur/File.dic"},
      {"file in a directory reached by a link",
       {"v1/", "v1/file.dic", "cur->v1"},
       "CUR/FILE.DIC",
       "cur/file.dic",
       [](const fs::path& d) { fs::rename(d / "v1/file.dic", d / "v1/filE.dic"); },
       "cur/filE.dic"},
      {"directory erased",
       {"sub/", "sub/f.dic"},
       "SUB/F.DIC",
       "sub/f.dic",
       [](const fs::path& d) { fs::remove_all(d / "sub"); },
       "SUB/F.DIC"},
  };
  // Settled, the first lookup's listings are kept; else the change may come within the clock
  // tick of the directory's last change.
  for (bool settled : {true, false}) {
    int number = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (settled ? ", settled" : ", at once"));
      // Yields names such as "settled1" and "at-once1", so each case has a directory of its own
      // and leftovers of one cannot match in another.
      const fs::path d = dir_ / ((settled ? "settled" : "at-once") + std::to_string(++number));
      fs::create_directory(d);
      // The list is worked through in order, so a directory must come before the files in it:
      // opening a stream creates no folders.
      for (const std::string& file : c.files) {
        // For "cur->v1" the arrow is at 3: the text from 5 on, "v1", is the target and the first 3
        // characters, "cur", name the link.
        if (std::size_t arrow = file.find("->"); arrow != std::string::npos) {
          fs::create_directory_symlink(d / file.substr(arrow + 2), d / file.substr(0, arrow));
        } else if (file.back() == '/') {
          fs::create_directory(d / file);
        } else {
          std::ofstream(d / file) << "x";
        }
      }
      const std::string shown = Upper(d.string()) + "/" + c.shown;
      if (settled) SettleFileTimes();
      EXPECT_EQ(ResolvePath(shown), d.string() + "/" + c.before);
      // The first lookup may have kept its listings; this one may be answered from them and must
      // say the same.
      EXPECT_EQ(ResolvePath(shown), d.string() + "/" + c.before);
      c.change(d);
      EXPECT_EQ(ResolvePath(shown), d.string() + "/" + c.after);
      // The lookup just made may have read the directory within the same clock tick as the change.
      // Asking again once that tick is over shows that nothing outdated was kept.
      SettleFileTimes();
      EXPECT_EQ(ResolvePath(shown), d.string() + "/" + c.after);
    }
  }
}

// The rule, read straight from the directories at every lookup: the model that the lookups are
// checked against. `shown` is a name below the existing directory `base`, of plain components.
std::string ModelResolve(const fs::path& base, const std::string& shown) {
  // Grows by one component per turn, in the spelling found on disk, and so always names the
  // directory to search next.
  std::string real = base.string();
  std::size_t at = 0;
  bool reachable = true;
  // `<=` lets the last component through. For "D/B" the first turn takes "D" and sets at to 2; the
  // second finds no slash, min cuts end to 3, "B" is taken, and at becomes 4, past the size.
  while (at <= shown.size()) {
    std::size_t end = std::min(shown.find('/', at), shown.size());
    const std::string part = shown.substr(at, end - at);
    at = end + 1;
    std::string entry;
    std::error_code error;
    // The exact spelling is tried first. symlink_status does not follow a link, so a dangling one
    // counts as an entry, while is_directory below does follow links to search what they lead to.
    if (reachable && fs::exists(fs::symlink_status(real + "/" + part, error))) {
      entry = part;
    } else if (reachable && fs::is_directory(real, error)) {
      for (const fs::directory_entry& e : fs::directory_iterator(real)) {
        const std::string name = e.path().filename().string();
        // Keeping the smallest match makes the result independent of the iterator's order, which
        // is unspecified.
        if (Upper(name) == Upper(part) && (entry.empty() || name < entry)) entry = name;
      }
    }
    // From the first component not found, or found below something that is no directory, the rest
    // is appended as given and the disk is not asked again.
    if (entry.empty()) {
      reachable = false;
      entry = part;
    }
    real += "/" + entry;
  }
  return real;
}

TEST_F(PathsTest, LookupsAgreeWithAFreshReadOfTheDirectories) {
  // Names differing only in case are meant to collide, so that lookups often have several
  // candidates and the choice among them shifts as entries come and go.
  const std::vector<std::string> dirs = {"d", "D", "sub", "Sub", "SUB", "sUb"};
  const std::vector<std::string> files = {"a.dic",  "A.dic",  "a.DIC",  "A.DIC", "kv.$$$",
                                          "Kv.$$$", "ab.dic", "aB.dic", "b",     "B"};
  // Includes spellings in mixed case, a path that goes on below AB.DIC, and NONE, which no step
  // ever creates.
  const std::vector<std::string> shown = {"D/A.DIC", "D/KV.$$$",     "D/AB.DIC",   "D/B",
                                          "D/a.Dic", "SUB/A.DIC",    "SUB/KV.$$$", "SUB/B",
                                          "Sub/b",   "SUB/AB.DIC/X", "NONE/A.DIC"};
  // The fixed seed repeats the same run with the same standard library, so a reported step can be
  // reached again.
  std::mt19937 random(20240601);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  auto existing = [&] {
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_)) {
      found.push_back(e.path());
    }
    // Directory order is unspecified; sorted, the same random number picks the same entry in every
    // run.
    std::sort(found.begin(), found.end());
    return found;
  };
  for (int step = 0; step < 300; ++step) {
    // 0 and 1 make a directory, 2 to 5 write a file, 6 and 7 remove an entry with all below it, 8
    // and 9 rename one.
    const int action = std::uniform_int_distribution<int>(0, 9)(random);
    std::error_code error;  // changes that cannot be made (a file in the way) are skipped
    if (action <= 1) {
      fs::create_directory(dir_ / pick(dirs), error);
    } else if (action <= 5) {
      // If the directory picked is missing, the stream fails to open and the step changes nothing.
      std::ofstream(dir_ / pick(dirs) / pick(files)) << "x";
    } else if (std::vector<fs::path> all = existing(); !all.empty()) {
      const fs::path victim =
          all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(random)];
      if (action <= 7) {
        fs::remove_all(victim, error);
      } else {
        // The new name is drawn without regard to what the entry is, so a directory can become
        // "a.dic" and a file "sub". Lookups then meet files where they expect directories and the
        // reverse.
        fs::rename(victim, victim.parent_path() / pick(action == 8 ? files : dirs), error);
      }
    }
    // Only 30 of the 300 steps settle, so the other lookups follow straight after a change, when
    // directory times may still be equal.
    if (step % 10 == 0) SettleFileTimes();
    for (const std::string& name : shown) {
      ASSERT_EQ(ResolvePath(Here() + "/" + name), ModelResolve(dir_, name)) << "step " << step;
    }
  }
}

// Typed names: relative ones from the real current directory (whose upper-cased spelling may be
// another directory), blanks around them dropped, and a component that two entries match
// ignoring case (none exactly) refused with both.
TEST_F(PathsTest, TypedNamesStartFromTheRealCurrentDirectory) {
  fs::create_directories(dir_ / "ab" / "w");
  fs::create_directories(dir_ / "AB" / "W");
  Touch("ab/w/kv_main.dic");
  Touch("AB/W/KV_MAIN.DIC");
  Touch("ab/w/Words.txt");
  Touch("ab/w/words.txt");
  fs::current_path(dir_ / "ab" / "w");
  const std::string here = (dir_ / "ab" / "w").string();
  struct Case {
    const char* typed;
    std::string real;                    // "" when ambiguous
    std::vector<std::string> ambiguous;  // the entries named
  };
  const std::vector<Case> cases = {
      {"KV_MAIN.DIC", here + "/kv_main.dic", {}},
      {"  kv_main.dic  ", here + "/kv_main.dic", {}},
      {"NEW.DIC", here + "/NEW.DIC", {}},
      {"MYDICT.", here + "/MYDICT", {}},
      {"../W/KV_MAIN.DIC", here + "/kv_main.dic", {}},
      {"../../AB/W/KV_MAIN.DIC", (dir_ / "AB/W/KV_MAIN.DIC").string(), {}},
      {"WORDS.TXT", "", {here + "/Words.txt", here + "/words.txt"}},
      {"words.txt", here + "/words.txt", {}},  // typed exactly as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    RealPath real = ResolveTypedName(c.typed);
    EXPECT_EQ(real.ok(), c.ambiguous.empty());
    if (real.ok()) {
      EXPECT_EQ(real.path, c.real);
    }
    EXPECT_EQ(real.ambiguous, c.ambiguous);
  }
  // A derived name is spelled from the real name and taken exactly: another entry that
  // matches it ignoring case (a case twin's backup) is never it.
  Touch("ab/w/KV_MAIN.bak");
  Touch("ab/w/kv_main.BAK");
  EXPECT_EQ(DerivedName(here + "/kv_main.dic", "BAK"), here + "/kv_main.BAK");
  EXPECT_EQ(DerivedName(here + "/KV_MAIN.DIC", "BAK"), here + "/KV_MAIN.BAK");
  EXPECT_EQ(DerivedName(here + "/Kv.Main.dic", "$$$"), here + "/Kv.$$$");
  EXPECT_EQ(DerivedName(dir_.string() + "/a.b/NAME", "BAK"), dir_.string() + "/a.b/NAME.BAK");
  EXPECT_EQ(FullPathName("  kv_main.dic "), Upper(here) + "/KV_MAIN.DIC");
}

TEST_F(PathsTest, SameFileThroughLinksAndSpellings) {
  Touch("kv_main.dic");
  Touch("other.dic");
  fs::create_hard_link(dir_ / "kv_main.dic", dir_ / "hard.dic");
  fs::create_symlink(dir_ / "kv_main.dic", dir_ / "soft.dic");
  const std::string dict = (dir_ / "kv_main.dic").string();
  // Identity is that of the file behind the name: a hard link, a symbolic link and a path with "."
  // in it all lead to kv_main.dic. A missing file equals nothing.
  EXPECT_TRUE(SameFile(dict, (dir_ / "hard.dic").string()));
  EXPECT_TRUE(SameFile(dict, (dir_ / "soft.dic").string()));
  EXPECT_TRUE(SameFile(dict, (dir_ / "." / "kv_main.dic").string()));
  EXPECT_FALSE(SameFile(dict, (dir_ / "other.dic").string()));
  EXPECT_FALSE(SameFile(dict, (dir_ / "missing.dic").string()));

  // IsFileOf asks the same of an open descriptor and a path; a descriptor of -1 answers false.
  int fd = ::open(dict.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(IsFileOf(fd, (dir_ / "soft.dic").string()));
  EXPECT_FALSE(IsFileOf(fd, (dir_ / "other.dic").string()));
  EXPECT_FALSE(IsFileOf(fd, (dir_ / "missing.dic").string()));
  EXPECT_FALSE(IsFileOf(-1, dict));
  ::close(fd);
}

TEST_F(PathsTest, CopyPermissions) {
  // The modes are set by chmod after creation, as those of new files depend on the umask. They
  // start out different, so the copy has to change new.dic.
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
  // The mask drops the file type from st_mode: 0100640 & 07777 is 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ::close(from);
  ::close(to);
}

}  // namespace
}  // namespace kv::files
