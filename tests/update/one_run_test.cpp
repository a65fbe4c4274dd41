// The one update run, through the real binary and both front ends: runs started at once on one
// name never lose a word of a run that reported success, and the form, the form with /S, add,
// delete and their --sort give the same files, counts, summary lines and reported words for the
// same change words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "cli/cli_run.h"

namespace kv::cli::testing {
namespace {

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<std::string> Listed(const fs::path& dir, const std::string& dict) {
  const Result r = RunKvmaint(dir, {"list", dict});
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t end = r.out.find('\n', at);
    words.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// A run whose change file is a FIFO: it waits there, after taking the locks, until the test
// writes the words and closes it.
struct PausedRun {
  Started started;
  fs::path fifo;
};

// Ways to start a run that waits on the FIFO `change` (in `dir`) for its change words.
enum class Front { Command, Form };

PausedRun StartPaused(const fs::path& dir, Front front, const std::string& change) {
  PausedRun run;
  run.fifo = dir / change;
  EXPECT_EQ(::mkfifo(run.fifo.c_str(), 0600), 0);
  if (front == Front::Command) {
    run.started =
        StartKvmaint(dir, Invocation{{"add", "--create", "--dict", "NEW.DIC", change}, "", {}});
  } else {
    // The form: Dictionary NEW.DIC, the same as the new name, mode A, the FIFO as change file.
    std::string upper = change;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    run.started = StartKvmaint(dir, Invocation{{}, "NEW.DIC\rNEW.DIC\r\r" + upper + "\ry\r", {}});
  }
  // The run holds its lock once its work file is there (it is made with the lock).
  EXPECT_TRUE(WaitFor([&] { return fs::exists(dir / "NEW.$$$"); }));
  return run;
}

void Feed(const PausedRun& run, const std::string& words) {
  const int fd = ::open(run.fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, words.data(), words.size()), static_cast<ssize_t>(words.size()));
  ::close(fd);
}

// A run that finds another holding the name is refused at once, before it reads a change word,
// whichever front end holds it and whichever asks; the one that held it completes.
TEST(OneRunTest, ACreatorPausedOnItsChangeFileRefusesTheOthers) {
  for (const Front holder : {Front::Command, Front::Form}) {
    for (const Front second : {Front::Command, Front::Form}) {
      SCOPED_TRACE(std::string(holder == Front::Command ? "add" : "form") + " holds, " +
                   (second == Front::Command ? "add" : "form") + " asks");
      Scratch s;
      s.Write("a.txt", "apple\n");
      const PausedRun first = StartPaused(s.path(), holder, "fifo");
      if (second == Front::Command) {
        const Result refused =
            RunKvmaint(s.path(), {"add", "--create", "--dict", "NEW.DIC", "a.txt"});
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(Contains(refused.err, "Another run is updating")) << refused.err;
      } else {
        const Result refused = RunKvmaint(s.path(), {}, "NEW.DIC\rNEW.DIC\r\rA.TXT\ry\r\r");
        EXPECT_EQ(refused.code, 0);
        EXPECT_TRUE(Contains(refused.out, "Another run is updating")) << refused.out;
      }
      Feed(first, "banana\n");
      const Result done = Finish(first.started);
      EXPECT_EQ(done.code, 0) << done.err << done.out;
      const std::string dict = "NEW.DIC";
      EXPECT_EQ(Listed(s.path(), dict), (std::vector<std::string>{"banana"}));
      // The refused run left nothing behind, and a run after both finds the dictionary.
      const Result after = RunKvmaint(s.path(), {"add", "--dict", dict, "a.txt"});
      EXPECT_EQ(after.code, 0) << after.err;
      EXPECT_EQ(Listed(s.path(), dict), (std::vector<std::string>{"apple", "banana"}));
    }
  }
}

// Many creators started at once on a new name (upper-case, as the form writes names): the
// dictionary holds exactly the words of the runs that reported success, and every other run was
// refused with the message.
TEST(OneRunTest, ConcurrentCreatorsLoseNoWordOfARunThatSucceeded) {
  constexpr int kRounds = 8;
  constexpr int kRuns = 12;
  for (int round = 0; round < kRounds; ++round) {
    Scratch s;
    std::vector<Started> started;
    for (int i = 0; i < kRuns; ++i) {
      const std::string name = "w" + std::to_string(i) + ".txt";
      s.Write(name, "word" + std::to_string(i) + "a\nword" + std::to_string(i) + "b\n");
      if (i % 4 == 3) {
        // The form, with the same dictionary and new name.
        started.push_back(StartKvmaint(
            s.path(),
            Invocation{{}, "NEW.DIC\rNEW.DIC\r\rW" + std::to_string(i) + ".TXT\ry\r\r", {}}));
      } else {
        started.push_back(StartKvmaint(
            s.path(), Invocation{{"add", "--create", "--dict", "NEW.DIC", name}, "", {}}));
      }
    }
    std::set<std::string> expected;
    for (int i = 0; i < kRuns; ++i) {
      const Result r = Finish(started[i]);
      const bool form = i % 4 == 3;
      const bool refused = form ? Contains(r.out, "Another run is updating")
                                : r.code == 1 && Contains(r.err, "Another run is updating");
      const bool done = form ? Contains(r.out, " words added") : (r.code == 0 || r.code == 3);
      EXPECT_TRUE(refused != done) << "run " << i << ": " << r.code << r.err << r.out;
      if (done) {
        expected.insert("word" + std::to_string(i) + "a");
        expected.insert("word" + std::to_string(i) + "b");
      }
    }
    const std::vector<std::string> listed = Listed(s.path(), "NEW.DIC");
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected) << "round " << round;
    EXPECT_FALSE(s.Has("NEW.$$$"));
  }
}

// ---- One meaning of every count -------------------------------------------------------------

// The summary lines of a run: the form's rows below its fields (a line the window wrapped put
// together again), or the command's output.
std::vector<std::string> Summary(const std::string& text, bool form) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (form) {
      // The window's interior, trimmed.
      const std::string side = "\u2551";
      if (line.rfind(side, 0) != 0) continue;
      line = line.substr(side.size(), line.size() - 2 * side.size());
      line.erase(line.find_last_not_of(' ') + 1);
    }
    line.erase(0, line.find_first_not_of(' '));
    if (!line.empty()) rows.push_back(line);
  }
  const auto starts_a_line = [](const std::string& row) {
    return row.rfind("Dictionary ", 0) == 0 || row.rfind("Old dictionary", 0) == 0 ||
           row.rfind("Input file", 0) == 0 || row.rfind("Previous ", 0) == 0 ||
           (std::isdigit(static_cast<unsigned char>(row[0])) &&
            (row.find(" words added") != std::string::npos ||
             row.find(" words deleted") != std::string::npos ||
             row.find(" words skipped") != std::string::npos ||
             row.find(" not in the dictionary") != std::string::npos));
  };
  std::vector<std::string> lines;
  for (const std::string& row : rows) {
    if (row.rfind("Dictionary :", 0) == 0 || row.rfind("New Dictry", 0) == 0 ||
        row.rfind("Add or Delete", 0) == 0 || row.rfind("Change File", 0) == 0) {
      continue;
    }
    if (starts_a_line(row) || lines.empty()) {
      lines.push_back(row);
    } else {
      lines.back() += (lines.back().back() == '/' ? "" : " ") + row;
    }
  }
  return lines;
}

// The summary lines without their names, which differ between the runs' directories: only the
// counts and the wording are compared.
std::vector<std::string> Counted(const std::vector<std::string>& summary) {
  std::vector<std::string> lines;
  for (std::string line : summary) {
    if (const std::size_t at = line.find("(standard input)"); at != std::string::npos) {
      line.erase(at, 16);
    }
    std::string kept;
    bool in_name = false;
    for (const char c : line) {
      if (c == '/') in_name = true;
      if (in_name && c == ' ') in_name = false;
      if (!in_name) kept += c;
    }
    lines.push_back(kept);
  }
  return lines;
}

// The reported change words of a command's standard error, without their lines: "WORD: reason",
// sorted; cut lines and an early "~" are the change file's own and left out.
std::multiset<std::string> Reported(const std::string& err) {
  std::multiset<std::string> reported;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    at = end + 1;
    if (line.rfind("kvmaint:", 0) == 0) continue;
    const std::size_t first = line.find(": ");
    const std::size_t second = first == std::string::npos ? first : line.find(": ", first + 2);
    if (second == std::string::npos) continue;
    const std::string rest = line.substr(second + 2);
    if (rest.find("longer than 50 characters") == 0 || rest.find("ends the change words") == 0) {
      continue;
    }
    reported.insert(rest);
  }
  return reported;
}

struct Outcome {
  std::string dictionary;
  std::vector<std::string> summary;
  std::multiset<std::string> reported;
  int code = 0;
};

// One run on a fresh copy of `old` with the change file `change` (as ch.txt): the form when
// `form`, else add or delete; sorted or not.
Outcome RunOnce(const std::string& old, const std::string& change, bool adding, bool form,
                bool sort) {
  Scratch s;
  s.Write("KV_MAIN.DIC", old);
  s.Write("ch.txt", change);
  Outcome o;
  Result r;
  if (form) {
    std::vector<std::string> args;
    if (sort) args.push_back("/S");
    r = RunKvmaint(s.path(), args, std::string(adding ? "\r\r\r" : "\r\rD") + "CH.TXT\r");
    // The form shows upper-cased names: compare with the command's by their file names.
  } else {
    std::vector<std::string> args = {adding ? "add" : "delete"};
    if (sort) args.push_back("--sort");
    args.push_back("ch.txt");
    r = RunKvmaint(s.path(), args);
    o.reported = Reported(r.err);
  }
  o.code = r.code;
  o.dictionary = s.Read("KV_MAIN.DIC");
  o.summary = Counted(Summary(r.out, form));
  return o;
}

TEST(OneRunTest, SortingGivesWhatTheSortedFileGivesInEveryFrontEnd) {
  const std::string fifty = std::string(49, 'q') + "z";
  const std::string fifty_one = std::string(50, 'r') + "s";
  const struct {
    const char* name;
    std::string change;
  } cases[] = {
      {"repeats near and far", "mango\nmango\nkiwi\nmango\nMANGO\nzebra\nkiwi\n"},
      {"upper case and CR LF", "Banana\r\nAPPLE\r\n  cherry \r\ndate\r\nbanana\r\n"},
      {"a line ~ first", "~\nbanana\ncherry\n"},
      {"a line ~ in the middle", "cherry\nbanana\n~\ndate\napple\n"},
      {"a line ~ last", "fig\nbanana\n~\n"},
      {"words from ~ on", "banana\n~tilde\n~~\napple\n"},
      {"50 and 51 characters", fifty + "\n" + fifty_one + "\nbanana\n"},
      {"bytes above 127", "caf\xe9\nbanana\nd\xfcrer\napple\n"},
      {"out of order", "zebra\nyak\nxenon\nwolf\napple\nbanana\n"},
  };
  const std::string old = FormDictionary(Scratch().path(), Lines({"apple", "kiwi", "mango"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sorted = PreSorted(c.change);
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(adding ? "add" : "delete");
      // The reference: the command without sorting over the sorted file.
      const Outcome reference = RunOnce(old, sorted, adding, false, false);
      ASSERT_GE(reference.summary.size(), 3u);
      const Outcome runs[] = {
          RunOnce(old, c.change, adding, false, true), RunOnce(old, c.change, adding, false, false),
          RunOnce(old, c.change, adding, true, true), RunOnce(old, sorted, adding, true, false)};
      const char* names[] = {"--sort", "in any order (no option)", "the form with /S",
                             "the form over the sorted file"};
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(runs[i].dictionary == reference.dictionary);
        std::vector<std::string> expected = reference.summary;
        if (i > 1) {
          // The form has no line of the words not in the dictionary.
          std::erase_if(expected, [](const std::string& l) {
            return l.find("not in the dictionary") != std::string::npos;
          });
        }
        EXPECT_EQ(runs[i].summary, expected);
        if (i <= 1) {
          EXPECT_EQ(runs[i].reported, reference.reported);
        }
      }
    }
  }
}

// "Not in the dictionary" counts only the change words taken and not found; a repeat is no
// reason for exit code 3.
TEST(OneRunTest, DeleteCountsOnlyWordsTakenAndNotFound) {
  Scratch s;
  const std::string old = FormDictionary(s.path(), Lines({"apple"}));
  s.Write("KV_MAIN.DIC", old);
  s.Write("ch.txt", "b\n~a\n~a\n");
  for (const bool sort : {false, true}) {
    s.Write("KV_MAIN.DIC", old);
    std::vector<std::string> args = {"delete"};
    if (sort) args.push_back("--sort");
    args.push_back("ch.txt");
    const Result r = RunKvmaint(s.path(), args);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Contains(r.out, "contained 2 words")) << r.out;
    EXPECT_TRUE(Contains(r.out, "1 words skipped")) << r.out;
    EXPECT_TRUE(Contains(r.out, "1 words not in the dictionary")) << r.out;
  }
  s.Write("KV_MAIN.DIC", old);
  s.Write("ch.txt", "b\nb\nB\n~\nzz\n");
  const Result r = RunKvmaint(s.path(), {"delete", "-q", "ch.txt"});
  EXPECT_EQ(r.code, 3) << r.err;  // the "~" that ends the words early is reported
  EXPECT_TRUE(Contains(r.err, "ch.txt:4: ~: ends the change words")) << r.err;
  s.Write("ch.txt", "b\nb\nB\n~\n");
  const Result quiet = RunKvmaint(s.path(), {"delete", "ch.txt"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(Contains(quiet.out, "contained 2 words")) << quiet.out;
  EXPECT_TRUE(Contains(quiet.out, "1 words not in the dictionary")) << quiet.out;
}

// An old dictionary without words is not kept as a backup, by the command line as by the form.
TEST(OneRunTest, AnEmptyOldDictionaryIsNotKeptByEitherFrontEnd) {
  for (const bool form : {false, true}) {
    SCOPED_TRACE(form ? "form" : "add");
    Scratch s;
    s.Write("KV_MAIN.DIC", "");
    s.Write("KV_AUX.DIC", "apple\n");
    const Result r =
        form ? RunKvmaint(s.path(), {}, "\r\r\r\r") : RunKvmaint(s.path(), {"add", "KV_AUX.DIC"});
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_FALSE(s.Has("KV_MAIN.BAK"));
    EXPECT_EQ(Listed(s.path(), "KV_MAIN.DIC"), (std::vector<std::string>{"apple"}));
  }
}

}  // namespace
}  // namespace kv::cli::testing

namespace kv::cli::testing {
namespace {

// Standard descriptors closed by the shell: no file of the run takes their place, so no message
// goes into the dictionary, and the run's change words are its own.
TEST(OneRunTest, ClosedStandardDescriptorsPutNothingIntoTheDictionary) {
  const std::string old = FormDictionary(Scratch().path(), Lines({"kiwi", "mango"}));
  const struct { const char* closing; } closings[] = {{"<&-"}, {">&-"}, {"2>&-"}, {"<&- >&- 2>&-"}};
  const struct {
    const char* name;
    std::string command;  // run in the scratch folder, with the closings after it
    bool reads_stdin;
  } runs[] = {{"add FILE", "add ch.txt", false},
              {"add -", "add - < ch.txt", true},
              {"delete", "delete ch.txt", false},
              {"the form, piped", "/I < keys.txt", true}};
  for (const auto& [closing] : closings) {
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(run.name) + " " + closing);
      if (run.reads_stdin && std::string_view(closing).find('<') != std::string_view::npos) {
        continue;  // its input is what the shell closed
      }
      Scratch s;
      s.Write("KV_MAIN.DIC", old);
      // Out of order words: each one reported on standard error.
      s.Write("ch.txt", "zebra\nbanana\napple\nkiwi\n");
      s.Write("keys.txt", "\r\r\rCH.TXT\r");
      const std::string shell =
          "cd '" + s.path().string() + "' && '" + KV_PROGRAM + "' " + run.command + " " + closing;
      ASSERT_GE(std::system(("bash -c \"" + shell + "\" 2>/dev/null >/dev/null").c_str()), 0);
      const Result checked = RunKvmaint(s.path(), {"check", "KV_MAIN.DIC"});
      EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
      // The command line takes its words in any order; the form skips those out of order.
      const std::string name = run.name;
      const std::vector<std::string> expected =
          name == "delete" ? std::vector<std::string>{"mango"}
          : name.find("form") != std::string::npos
              ? std::vector<std::string>{"kiwi", "mango", "zebra"}
              : std::vector<std::string>{"apple", "banana", "kiwi", "mango", "zebra"};
      EXPECT_EQ(Listed(s.path(), "KV_MAIN.DIC"), expected);
      EXPECT_FALSE(s.Has("KV_MAIN.$$$"));
    }
  }
}

}  // namespace
}  // namespace kv::cli::testing

namespace kv::cli::testing {
namespace {

struct FileStamp {
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

FileStamp Stamp(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// A run that would write the same dictionary changes no file: the dictionary and its backup
// keep their bytes, inodes and times; an unsealed file is still rewritten, to get its seal.
TEST(OneRunTest, ARunThatChangesNothingLeavesDictionaryAndBackup) {
  const std::string sealed = FormDictionary(Scratch().path(), Lines({"apple", "kiwi"}));
  const struct {
    const char* name;
    std::vector<std::string> args;  // empty: the form
    std::string keys;
    std::string change;
    int code;
  } runs[] = {{"add of words it holds", {"add", "ch.txt"}, "", "kiwi\napple\n~x\n", 3},
              {"add of nothing", {"add", "ch.txt"}, "", "", 0},
              {"delete of words it lacks", {"delete", "ch.txt"}, "", "zebra\n", 0},
              {"the form", {}, "\r\r\rCH.TXT\r", "apple\nkiwi\n", 0}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    Scratch s;
    s.Write("KV_MAIN.DIC", sealed);
    s.Write("KV_MAIN.BAK", "the only backup");
    s.Write("ch.txt", run.change);
    const FileStamp dict = Stamp(s / "KV_MAIN.DIC");
    const FileStamp backup = Stamp(s / "KV_MAIN.BAK");
    std::this_thread::sleep_for(
        std::chrono::milliseconds(20));  // a rewrite would show in the times
    const Result r = RunKvmaint(s.path(), run.args, run.keys);
    EXPECT_EQ(r.code, run.code) << r.err << r.out;
    EXPECT_TRUE(Stamp(s / "KV_MAIN.DIC") == dict);
    EXPECT_TRUE(Stamp(s / "KV_MAIN.BAK") == backup);
    EXPECT_TRUE(s.Read("KV_MAIN.DIC") == sealed);
    EXPECT_EQ(s.Read("KV_MAIN.BAK"), "the only backup");
    EXPECT_FALSE(s.Has("KV_MAIN.$$$"));
    EXPECT_TRUE(Contains(r.out, "unchanged - it already holds these")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Old dictionary saved as")) << r.out;
  }
  // The same words unsealed (the banner of another writer): rewritten, sealed, backed up.
  std::string unsealed = sealed;
  unsealed.replace(0, 127, "\x0aOther tool" + std::string(116, ' '));
  Scratch s;
  s.Write("KV_MAIN.DIC", unsealed);
  s.Write("ch.txt", "");
  const Result r = RunKvmaint(s.path(), {"add", "ch.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(s.Read("KV_MAIN.BAK") == unsealed);
  EXPECT_TRUE(Contains(RunKvmaint(s.path(), {"check", "KV_MAIN.DIC"}).out, "sealed (crc32c="));
}

}  // namespace
}  // namespace kv::cli::testing

namespace kv::cli::testing {
namespace {

std::vector<std::string> Names(const Scratch& s) { return s.Names(); }

// --backup as GNU cp and mv take it: numbered backups that last, VERSION_CONTROL for --backup
// without a value, none; every kind through the same safe replacement.
TEST(OneRunTest, BackupsThatLast) {
  Scratch s;
  const std::string first = FormDictionary(s.path(), Lines({"apple"}));
  fs::remove(s / "KV_AUX.DIC");
  std::vector<std::string> dictionaries = {first};
  for (const char* word : {"banana", "cherry", "date"}) {
    s.Write("w.txt", std::string(word) + "\n");
    const Result r = RunKvmaint(s.path(), {"add", "--backup=numbered", "w.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    dictionaries.push_back(s.Read("KV_MAIN.DIC"));
  }
  EXPECT_EQ(Names(s), (std::vector<std::string>{"KV_MAIN.DIC", "KV_MAIN.DIC.~1~", "KV_MAIN.DIC.~2~",
                                                "KV_MAIN.DIC.~3~", "w.txt"}));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(s.Read("KV_MAIN.DIC.~" + std::to_string(i) + "~") == dictionaries[i - 1]) << i;
  }
  // --backup alone: VERSION_CONTROL ("t" is numbered; unset it is "existing", numbered here).
  s.Write("w.txt", "elder\n");
  EXPECT_EQ(
      RunKvmaint(s.path(), Invocation{{"add", "--backup", "w.txt"}, "", {{"VERSION_CONTROL", "t"}}})
          .code,
      0);
  EXPECT_TRUE(s.Has("KV_MAIN.DIC.~4~"));
  s.Write("w.txt", "fig\n");
  EXPECT_EQ(RunKvmaint(s.path(), {"add", "--backup=off", "w.txt"}).code, 0);
  EXPECT_FALSE(s.Has("KV_MAIN.DIC.~5~"));
  EXPECT_FALSE(s.Has("KV_MAIN.BAK"));
  s.Write("w.txt", "grape\n");
  EXPECT_EQ(RunKvmaint(s.path(), {"add", "w.txt"}).code, 0);  // without --backup: NAME.BAK
  EXPECT_TRUE(s.Has("KV_MAIN.BAK"));
  const Result bad = RunKvmaint(s.path(), {"add", "--backup=sometimes", "w.txt"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(Contains(bad.err, "invalid backup type 'sometimes'")) << bad.err;
  EXPECT_EQ(
      Listed(s.path(), "KV_MAIN.DIC"),
      (std::vector<std::string>{"apple", "banana", "cherry", "date", "elder", "fig", "grape"}));
}

// A dry run says what the run would do and changes nothing: the words on standard output, the
// reports and the summary in "would" wording on standard error, the real run's exit code, and
// no lock that would refuse a real run meanwhile.
TEST(OneRunTest, ADryRunChangesNothingAndLocksNothing) {
  Scratch s;
  const std::string old = FormDictionary(s.path(), Lines({"apple", "kiwi"}));
  fs::remove(s / "KV_AUX.DIC");
  s.Write("ch.txt", "banana\ncherry\nkiwi\n~x\n");
  const FileStamp before = Stamp(s / "KV_MAIN.DIC");
  const Result add = RunKvmaint(s.path(), {"add", "-n", "ch.txt"});
  EXPECT_EQ(add.code, 3) << add.err;
  EXPECT_EQ(add.out, "+banana\n+cherry\n");
  EXPECT_TRUE(Contains(add.err, "ch.txt:4: ~x: sorts after")) << add.err;
  EXPECT_TRUE(Contains(add.err, "would be written with 4 words")) << add.err;
  EXPECT_TRUE(Contains(add.err, "2 words would be added")) << add.err;
  const Result del = RunKvmaint(s.path(), {"delete", "--dry-run", "ch.txt"});
  EXPECT_EQ(del.out, "-kiwi\n");
  EXPECT_TRUE(Stamp(s / "KV_MAIN.DIC") == before);
  EXPECT_TRUE(s.Read("KV_MAIN.DIC") == old);
  EXPECT_EQ(Names(s), (std::vector<std::string>{"KV_MAIN.DIC", "ch.txt"}));
  EXPECT_EQ(RunKvmaint(s.path(), {"add", "-n", "--rejects", "r.txt", "ch.txt"}).code, 2);

  // A dry run waiting on its change file holds no lock: a real run goes ahead meanwhile.
  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
  const Started dry = StartKvmaint(s.path(), Invocation{{"add", "-n", "fifo"}, "", {}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  s.Write("w.txt", "mango\n");
  const Result real = RunKvmaint(s.path(), {"add", "w.txt"});
  EXPECT_EQ(real.code, 0) << real.err;
  const int fd = ::open((s / "fifo").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "zebra\n", 6), 6);
  ::close(fd);
  const Result waited = Finish(dry);
  EXPECT_EQ(waited.code, 0) << waited.err;
  EXPECT_EQ(waited.out, "+zebra\n");
  EXPECT_EQ(Listed(s.path(), "KV_MAIN.DIC"), (std::vector<std::string>{"apple", "kiwi", "mango"}));
}

}  // namespace
}  // namespace kv::cli::testing

namespace kv::cli::testing {
namespace {

// add and delete take the change words in any order by default: the README's pipeline with mixed
// case, an unsorted list into a new dictionary, through a pipe and from a file, give every word;
// the counts are those of the sorted run.
TEST(OneRunTest, ChangeWordsInAnyOrderGiveEveryWord) {
  const std::string program = KV_PROGRAM;
  Scratch s;
  // Through a pipe (read twice through the copy the run keeps), into a new dictionary.
  ASSERT_EQ(std::system(("cd '" + s.path().string() +
                         "' && printf 'Zebra\\napple\\nmango\\n' | LC_ALL=C sort -u | '" + program +
                         "' add --create --dict m.dic - > out.txt 2> err.txt")
                            .c_str()),
            0);
  EXPECT_EQ(Listed(s.path(), "m.dic"), (std::vector<std::string>{"apple", "mango", "zebra"}));
  EXPECT_EQ(s.Read("err.txt"), "");
  EXPECT_TRUE(Contains(s.Read("out.txt"), "contained 3 words")) << s.Read("out.txt");
  // From a file, repeats far apart and a word already in the dictionary, in both modes.
  s.Write("w.txt", "pear\nfig\nPEAR\napple\nkiwi\nfig\n");
  const Result add = RunKvmaint(s.path(), {"add", "--dict", "m.dic", "w.txt"});
  EXPECT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(add.err, "");
  EXPECT_TRUE(Contains(add.out, "contained 4 words")) << add.out;  // apple fig kiwi pear
  EXPECT_TRUE(Contains(add.out, "3 words added")) << add.out;
  EXPECT_EQ(Listed(s.path(), "m.dic"),
            (std::vector<std::string>{"apple", "fig", "kiwi", "mango", "pear", "zebra"}));
  // Standard input a file read from the middle: the second reading starts where it began.
  s.Write("d.txt", "skip this line\nzebra\napple\nplum\n");
  ASSERT_EQ(std::system(("cd '" + s.path().string() + "' && (read -r first; '" + program +
                         "' delete --dict m.dic - > out.txt 2> err.txt) < d.txt")
                            .c_str()),
            0);
  EXPECT_EQ(Listed(s.path(), "m.dic"), (std::vector<std::string>{"fig", "kiwi", "mango", "pear"}));
  EXPECT_TRUE(Contains(s.Read("out.txt"), "2 words deleted")) << s.Read("out.txt");
  EXPECT_TRUE(Contains(s.Read("out.txt"), "1 words not in the dictionary")) << s.Read("out.txt");
  EXPECT_FALSE(s.Has("m.$$$"));
}

}  // namespace
}  // namespace kv::cli::testing

namespace kv::cli::testing {
namespace {

// Every open failure gives the system's reason, also for a directory given as the change file.
TEST(OneRunTest, AChangeFileThatIsADirectoryIsRefusedWithTheReason) {
  Scratch s;
  FormDictionary(s.path(), Lines({"apple"}));
  fs::create_directory(s / "words");
  const Result form = RunKvmaint(s.path(), {}, "\r\r\rWORDS\r");
  EXPECT_TRUE(Contains(form.out, "IO error 5 on file ")) << form.out;
  EXPECT_TRUE(Contains(form.out, " - is a directory")) << form.out;
  const Result add = RunKvmaint(s.path(), {"add", "words"});
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(add.err, "kvmaint: add: words: cannot open: Is a directory (IO error 5)\n");
}

}  // namespace
}  // namespace kv::cli::testing

namespace kv::cli::testing {
namespace {

// A dry run reads the dictionary as the real run would: a sealed dictionary changed after it was
// written is refused with the message, and with the real run's exit code.
TEST(OneRunTest, ADryRunRefusesADictionaryChangedAfterItWasWritten) {
  Scratch s;
  std::string changed = FormDictionary(s.path(), Lines({"apple", "kiwi", "mango"}));
  changed[changed.size() - 3] ^= 0x01;  // a bit of the last word's suffix
  s.Write("KV_MAIN.DIC", changed);
  s.Write("ch.txt", "zebra\n");
  for (const char* command : {"add", "delete"}) {
    const Result r = RunKvmaint(s.path(), {command, "--dry-run", "ch.txt"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "changed after it was written")) << r.err;
  }
  EXPECT_TRUE(s.Read("KV_MAIN.DIC") == changed);
}

}  // namespace
}  // namespace kv::cli::testing

namespace kv::cli::testing {
namespace {

// Change files in any order, drawn at random (seeded): the default run (two passes where a word
// comes out of order), from a file and through a pipe, gives the dictionary, the summary and the
// reported words of --sort, in both modes.
TEST(OneRunTest, AnyOrderAgreesWithSortingOnRandomChangeFiles) {
  std::mt19937 random(2027);
  const std::vector<std::string> pool = {"apple", "Apple", "kiwi", "mango", "zebra", "~x", "~",
                                         "caf\xe9", "b", "banana", "  cherry ", "date",
                                         std::string(55, 'q'), "fig", "kiwi", "aaa",
                                         "zyxwvutsrqabcdefghijklmnopqrstuvwxyzabcdefghijklmn",
                                         "zz", "KIWI", "~~", "mangoes"};
  const std::string old = FormDictionary(Scratch().path(), Lines({"apple", "fig", "kiwi"}));
  for (int round = 0; round < 40; ++round) {
    std::string change;
    const int lines = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < lines; ++i) change += pool[random() % pool.size()] + "\n";
    SCOPED_TRACE(change);
    for (const bool adding : {true, false}) {
      const char* command = adding ? "add" : "delete";
      Scratch sorted_dir;
      sorted_dir.Write("KV_MAIN.DIC", old);
      sorted_dir.Write("ch.txt", change);
      const Result sorted = RunKvmaint(sorted_dir.path(), {command, "--sort", "ch.txt"});
      Scratch file_dir;
      file_dir.Write("KV_MAIN.DIC", old);
      file_dir.Write("ch.txt", change);
      const Result from_file = RunKvmaint(file_dir.path(), {command, "ch.txt"});
      Scratch pipe_dir;
      pipe_dir.Write("KV_MAIN.DIC", old);
      pipe_dir.Write("ch.txt", change);
      ASSERT_GE(std::system(("cd '" + pipe_dir.path().string() + "' && cat ch.txt | '" +
                             KV_PROGRAM + "' " + command + " - > out.txt 2> err.txt")
                                .c_str()),
                0);
      for (const auto& [dir, result] :
           {std::pair{&file_dir, from_file},
            std::pair{&pipe_dir, Result{0, 0, pipe_dir.Read("out.txt"), pipe_dir.Read("err.txt")}}}) {
        EXPECT_TRUE(dir->Read("KV_MAIN.DIC") == sorted_dir.Read("KV_MAIN.DIC")) << command;
        EXPECT_EQ(Counted(Summary(result.out, false)), Counted(Summary(sorted.out, false)))
            << command;
        EXPECT_EQ(Reported(result.err), Reported(sorted.err)) << command;
        EXPECT_FALSE(dir->Has("KV_MAIN.$$$"));
      }
      EXPECT_EQ(from_file.code, sorted.code) << command << from_file.err << sorted.err;
    }
  }
}

}  // namespace
}  // namespace kv::cli::testing
