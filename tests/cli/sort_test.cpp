// kvmaint add --sort and delete --sort: a change file in any order gives the dictionary that the
// same words, normalised as the change reader normalises them and sorted with repeats dropped,
// give without the option; beyond the memory budget through temporary files, of which none is
// left after the end, a stop, an interrupt, or a temporary directory that fills up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "cli/cli_run.h"

namespace kv::cli::testing {
namespace {


// A shuffled change file with repeats, upper case, CR LF and LF line ends, blanks, empty lines,
// words that cannot be stored, words from "~" on and a line longer than 50 bytes; and the same
// words normalised, sorted and unique, as LC_ALL=C sort -u gives them, one a line.
struct Shuffled {
  std::string text;
  std::string sorted;
};

Shuffled MakeShuffled(std::size_t count) {
  std::mt19937 random(7);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string w;
    for (std::size_t n = 2 + random() % 9; n > 0; --n) w += static_cast<char>('a' + random() % 26);
    lines.push_back(w);
    if (i % 7 == 0) lines.push_back(w);  // a repeat
    if (i % 11 == 0) {
      std::string upper = w;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      lines.push_back(" " + upper + "\t");
    }
  }
  lines.insert(lines.end(), {"", "caf\xe9", "~tilde", std::string(70, 'k'), "zz top", "zztop"});
  std::shuffle(lines.begin(), lines.end(), random);
  Shuffled s;
  std::set<std::string> words;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    s.text += lines[i] + (i % 2 == 0 ? "\r\n" : "\n");
    if (const std::string w = Normalised(lines[i]); !w.empty()) words.insert(w);
  }
  for (const std::string& w : words) s.sorted += w + "\n";
  return s;
}

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_);
    base_ = FormDictionary(s_.path(), Lines({"apple", "kkkkk", "mango", "zebra"}));
    for (const std::string& name : s_.Names()) fs::remove(s_ / name);
    fs::create_directory(tmp_);
  }
  // The dictionary that `command` (with `extra` options) makes of the base one and `change`.
  std::string Dictionary(const std::string& command, const std::string& change,
                         std::vector<std::string> extra, Result* result,
                         std::vector<std::pair<std::string, std::string>> env = {}) {
    s_.Write("KV_MAIN.DIC", base_);
    s_.Write("change.txt", change);
    std::vector<std::string> args = {command};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("change.txt");
    env.emplace_back("TMPDIR", tmp_.string());
    *result = RunKvmaint(s_.path(), Invocation{args, "", env});
    return s_.Read("KV_MAIN.DIC");
  }
  bool TemporaryDirectoryEmpty() const { return fs::is_empty(tmp_); }

  Scratch s_;
  fs::path tmp_ = s_ / "tmp";
  std::string base_;
};

TEST_F(SortTest, GivesWhatTheSortedListGivesWithoutIt) {
  const Shuffled change = MakeShuffled(3000);
  for (const char* command : {"add", "delete"}) {
    SCOPED_TRACE(command);
    for (const char* budget : {"", "8192"}) {  // in memory; through temporary files
      SCOPED_TRACE(budget);
      Result plain;
      const std::string expected = Dictionary(command, change.sorted, {}, &plain);
      Result sorted;
      const std::string got =
          Dictionary(command, change.text, {"--sort"}, &sorted, {{"KVMAINT_SORT_BUDGET", budget}});
      EXPECT_TRUE(got == expected);
      EXPECT_EQ(sorted.code, 3) << sorted.err;  // the unstorable words and the long line
      EXPECT_TRUE(TemporaryDirectoryEmpty());
      // Repeats are dropped without a word: only the words that cannot go in are reported.
      const std::vector<std::string> reported = {
          "caf\xe9: ", "~tilde: ", std::string(50, 'k') + ": "};
      std::size_t lines = 0;
      for (char c : sorted.err) lines += c == '\n';
      EXPECT_EQ(lines, reported.size()) << sorted.err;
      for (const std::string& r : reported) EXPECT_TRUE(Contains(sorted.err, r)) << sorted.err;
      EXPECT_FALSE(Contains(sorted.err, "repeat")) << sorted.err;
      EXPECT_FALSE(Contains(sorted.err, "out of order")) << sorted.err;
    }
  }
}

TEST_F(SortTest, TheFormsSwitchSSortsToo) {
  const Shuffled change = MakeShuffled(3000);
  for (const char* budget : {"", "8192"}) {
    SCOPED_TRACE(budget);
    for (const auto& [keys, command] : {std::pair{"\r\r\r\r", "add"}, {"\r\rD\r", "delete"}}) {
      SCOPED_TRACE(command);
      Result plain;
      const std::string expected = Dictionary(command, change.sorted, {}, &plain);
      s_.Write("KV_MAIN.DIC", base_);
      s_.Write("KV_AUX.DIC", change.text);
      const Result form = RunKvmaint(
          s_.path(),
          Invocation{{"/S"}, keys, {{"TMPDIR", tmp_.string()}, {"KVMAINT_SORT_BUDGET", budget}}});
      EXPECT_EQ(form.code, 0) << form.out;
      EXPECT_TRUE(Contains(form.out, "written with") || Contains(form.out, "unchanged"))
          << form.out;
      EXPECT_TRUE(s_.Read("KV_MAIN.DIC") == expected);
      EXPECT_TRUE(TemporaryDirectoryEmpty());
      fs::remove(s_ / "KV_AUX.DIC");
      fs::remove(s_ / "KV_MAIN.BAK");
    }
  }
  // A lower-case /s is no switch but wrong usage: nothing runs.
  s_.Write("KV_MAIN.DIC", base_);
  s_.Write("KV_AUX.DIC", "pear\nfig\n");
  EXPECT_EQ(RunKvmaint(s_.path(), {"/s"}, "\r\r\r\r").code, 2);
  EXPECT_TRUE(s_.Read("KV_MAIN.DIC") == base_);
}

TEST_F(SortTest, RepeatsAloneAreNoReason) {
  Result r;
  Dictionary("add", "pear\nfig\r\nPEAR\nfig\n\nbanana\n", {"--sort"}, &r);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(RunKvmaint(s_.path(), {"list"}).out, "apple\nbanana\nfig\nkkkkk\nmango\npear\nzebra\n");
  // From standard input too.
  s_.Write("KV_MAIN.DIC", base_);
  const Result piped = RunKvmaint(s_.path(), {"delete", "--sort", "-"}, "zebra\napple\nzebra\n");
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(RunKvmaint(s_.path(), {"list"}).out, "kkkkk\nmango\n");
}

TEST_F(SortTest, LeavesNoTemporaryFileAfterAStop) {
  const Shuffled change = MakeShuffled(3000);
  const std::vector<std::pair<std::string, std::string>> low = {{"KVMAINT_SORT_BUDGET", "8192"}};
  // Over the budget the words go through temporary files: where none can be made, the run stops.
  {
    s_.Write("KV_MAIN.DIC", base_);
    s_.Write("change.txt", change.text);
    const Result r =
        RunKvmaint(s_.path(), Invocation{{"add", "--sort", "change.txt"},
                                         "",
                                         {{"TMPDIR", (s_ / "none").string()}, low[0]}});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "cannot create a temporary file in " + (s_ / "none").string()))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "nothing was replaced")) << r.err;
  }
  // A temporary directory that fills up (here: a limit on the size of any file written).
  {
    s_.Write("KV_MAIN.DIC", base_);
    s_.Write("change.txt", change.text);
    Invocation invocation{{"add", "--sort", "change.txt"}, "", {{"TMPDIR", tmp_.string()}, low[0]}};
    invocation.file_size_limit = 2000;
    const Result r = RunKvmaint(s_.path(), invocation);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "cannot write the sorted change words in " + tmp_.string()))
        << r.err;
    EXPECT_TRUE(s_.Read("KV_MAIN.DIC") == base_);
    EXPECT_TRUE(TemporaryDirectoryEmpty());
  }
  // A damaged dictionary stops the merge after the sort.
  {
    std::string damaged = base_;
    damaged[damaged.size() - 2] = '\x0f';
    s_.Write("KV_MAIN.DIC", damaged);
    s_.Write("change.txt", change.text);
    const Result r = RunKvmaint(
        s_.path(),
        Invocation{{"add", "--sort", "change.txt"}, "", {{"TMPDIR", tmp_.string()}, low[0]}});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "damaged at offset")) << r.err;
    EXPECT_TRUE(s_.Read("KV_MAIN.DIC") == damaged);
    EXPECT_TRUE(TemporaryDirectoryEmpty());
  }
  EXPECT_EQ(s_.Names(), (std::vector<std::string>{"KV_MAIN.DIC", "change.txt", "tmp"}));
}

TEST_F(SortTest, LeavesNoTemporaryFileAfterCtrlC) {
  s_.Write("KV_MAIN.DIC", base_);
  ASSERT_EQ(::mkfifo((s_ / "words").c_str(), 0600), 0);
  const Started run = StartKvmaint(
      s_.path(), Invocation{{"add", "--sort", "words"},
                            "",
                            {{"TMPDIR", tmp_.string()}, {"KVMAINT_SORT_BUDGET", "4096"}}});
  int fifo = -1;
  for (int i = 0; i < 1000 && fifo < 0; ++i) {
    fifo = ::open((s_ / "words").c_str(), O_WRONLY | O_NONBLOCK);
    if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fifo, 0);
  ::fcntl(fifo, F_SETFL, 0);
  // Enough words for several runs in temporary files; the FIFO stays open, so the sort waits.
  const std::string words = MakeShuffled(2000).text;
  ASSERT_EQ(::write(fifo, words.data(), words.size()), static_cast<ssize_t>(words.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(run.pid, SIGINT);
  const Result r = Finish(run);
  ::close(fifo);
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_TRUE(s_.Read("KV_MAIN.DIC") == base_);
  EXPECT_TRUE(TemporaryDirectoryEmpty());
  EXPECT_EQ(s_.Names(), (std::vector<std::string>{"KV_MAIN.DIC", "tmp", "words"}));
}

}  // namespace
}  // namespace kv::cli::testing
