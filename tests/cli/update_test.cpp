// kvmaint add and kvmaint delete through the real binary: the same files and counts as the
// form's piped run on the same input, every skipped change word reported with its line, and
// each exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <thread>

#include "cli/cli_run.h"

namespace kv::cli::testing {
namespace {

// The number that stands right after `before`, or right before `after` (-1 when there is none).
long NumberAfter(const std::string& text, std::string_view before) {
  // The search takes the first occurrence, so `before` has to be text that the summary does not
  // use earlier. From "written with 3 words", `from` lands on the 3, `end` stops at the space, and
  // the result is 3.
  const std::size_t at = text.find(before);
  if (at == std::string::npos) return -1;
  const std::size_t from = at + before.size();
  std::size_t end = from;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // Without the `end > from` test an empty substring would reach std::stol, which throws
  // std::invalid_argument.
  return end > from ? std::stol(text.substr(from, end - from)) : -1;
}

// Works backwards from the phrase, which suits right-aligned counts: the padding to the left of
// the digits stops the walk. The phrase has to begin with its space, so that the character just
// before it is the last digit.
long NumberBefore(const std::string& text, std::string_view after) {
  const std::size_t at = text.find(after);
  if (at == std::string::npos) return -1;
  std::size_t from = at;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
  return from < at ? std::stol(text.substr(from, at - from)) : -1;
}

// The numbers of the summary lines, in the form's screen or the command's standard output:
// written, old, input, changed, skipped (-1 for a line that is not there). (No std::regex:
// g++ 12 warns falsely inside it at -O1.)
std::vector<long> SummaryCounts(const std::string& text) {
  // A run prints one of the two change lines, so a -1 from the first search means that the
  // deletion line should be tried.
  const long changed = NumberBefore(text, " words added");
  // The trailing spaces are part of the match: "contains " finds the old dictionary's count and
  // "contained " the input's, and neither phrase can match the other's line.
  return {NumberAfter(text, "written with "), NumberAfter(text, "contains "),
          NumberAfter(text, "contained "),
          changed >= 0 ? changed : NumberBefore(text, " words deleted"),
          NumberBefore(text, " words skipped")};
}

// Gives 3 * 5 * 9 = 135 words. The letters of each loop ascend, so the list comes out sorted, from
// "sbably" to "sdutly", and can serve both as a dictionary and as an ordered change file. The
// loops run over string_view because a plain literal would also yield its closing NUL.
std::vector<std::string> SampleWords() {
  std::vector<std::string> words;
  for (char a : std::string_view("bcd")) {
    for (char b : std::string_view("aeiou")) {
      for (char c : std::string_view("bdglmnrst"))
        words.push_back(std::string("s") + a + b + c + "ly");
    }
  }
  return words;
}

// One update, run once through the form and twice through the command. `change` holds the exact
// bytes of the change file, line ends included, and `adding` picks both the subcommand and the
// keys typed into the form.
struct UpdateCase {
  const char* name;
  std::vector<std::string> old;  // empty: no dictionary (created)
  std::string change;
  bool adding;
};

std::vector<UpdateCase> UpdateCases() {
  // Mixes capitals, an empty line, a repeat that differs only in case, blanks around and inside a
  // word, 60 letters in a row, a byte above 7Fh, words out of order and a control character 1Ah
  // inside a line. "sbally" is one of the sample words, so the add meets a word already there and
  // the delete has something to remove.
  const std::string messy = "Zebra\r\n\r\nsbally\r\nSBALLY\r\n  sc ely \r\n" +
                            std::string(60, 'q') +
                            "\r\nd\xfcrer\r\naardvark\r\nsuper\r\n~x\r\nzoo\x1a" + "more\r\n";
  return {
      {"add between and at the ends", {"apple", "cherry"}, "aaa\nbanana\ncherry\nzebra\n", true},
      {"delete, one word not there", {"apple", "cherry"}, "banana\r\ncherry\r\n", false},
      {"add a messy change file", SampleWords(), messy, true},
      {"delete with a messy change file", SampleWords(), messy, false},
      {"add into a new dictionary", {}, Lines(SampleWords()), true},
      {"delete every word", SampleWords(), Lines(SampleWords()), false},
      {"add nothing", SampleWords(), "", true},
      {"a line ~ ends the change words", {"apple"}, "banana\n~\ncherry\n", true},
  };
}

// The fixture holds no state of its own; the tests create their own Scratch directories, so
// nothing carries over from one test to the next.
class UpdateTest : public ::testing::Test {
 protected:
  // The directory set up for one run: the old dictionary (built by the form) and the change file.
  void Prepare(const Scratch& s, const UpdateCase& c, const std::string& old_file) {
    // Empties the directory first: building the old dictionary with the form leaves files there,
    // and a leftover would blur which files the run under test made.
    for (const std::string& name : s.Names()) fs::remove_all(s / name);
    // An empty `old` leaves the dictionary out altogether, which is what makes the run create one.
    // The change file is written even when it has no bytes, as for "add nothing".
    if (!c.old.empty()) s.Write("KV_MAIN.DIC", old_file);
    s.Write("KV_AUX.DIC", c.change);
  }
};

TEST_F(UpdateTest, GivesTheFormsFilesAndCounts) {
  for (const UpdateCase& c : UpdateCases()) {
    SCOPED_TRACE(c.name);
    Scratch form;
    Scratch from_file;
    Scratch from_stdin;
    const std::string old =
        c.old.empty() ? std::string() : FormDictionary(form.path(), Lines(c.old));

    // The command line takes the change words in any order: it gives what the form gives for
    // them sorted (normalised, in byte order, each once).
    Prepare(form, UpdateCase{c.name, c.old, PreSorted(c.change), c.adding}, old);
    const std::string keys = c.adding ? (c.old.empty() ? "\r\r\r\ry\r" : "\r\r\r\r") : "\r\rD\r";
    const Result by_form = RunKvmaint(form.path(), {}, keys);
    ASSERT_EQ(by_form.code, 0) << by_form.out;

    std::vector<std::string> args = {c.adding ? "add" : "delete"};
    if (c.old.empty()) args.push_back("--create");
    Prepare(from_file, c, old);
    std::vector<std::string> file_args = args;
    file_args.push_back("KV_AUX.DIC");
    const Result by_file = RunKvmaint(from_file.path(), file_args);
    Prepare(from_stdin, c, old);
    fs::remove(from_stdin / "KV_AUX.DIC");
    args.push_back("-");
    const Result by_stdin = RunKvmaint(from_stdin.path(), args, c.change);

    for (const auto* run : {&by_file, &by_stdin}) {
      const Scratch& dir = run == &by_file ? from_file : from_stdin;
      EXPECT_EQ(run->code, run->err.empty() ? 0 : 3) << run->err;
      EXPECT_TRUE(dir.Read("KV_MAIN.DIC") == form.Read("KV_MAIN.DIC"));
      EXPECT_EQ(dir.Has("KV_MAIN.BAK"), form.Has("KV_MAIN.BAK"));
      EXPECT_TRUE(dir.Read("KV_MAIN.BAK") == form.Read("KV_MAIN.BAK"));
      EXPECT_FALSE(dir.Has("KV_MAIN.$$$"));
      const Result checked = RunKvmaint(dir.path(), {"check", "-q", "KV_MAIN.DIC"});
      EXPECT_EQ(checked.code, 0) << checked.out;
      EXPECT_EQ(SummaryCounts(run->out), SummaryCounts(by_form.out)) << run->out << by_form.out;
      // Written, or left as it was where the run would write the same bytes.
      EXPECT_TRUE(Contains(run->out, "Dictionary " + (dir / "KV_MAIN.DIC").string() + " written") ||
                  Contains(run->out, "Dictionary " + (dir / "KV_MAIN.DIC").string() + " unchanged"))
          << run->out;
    }
    EXPECT_TRUE(Contains(by_file.out, "Input file " + (from_file / "KV_AUX.DIC").string()));
    EXPECT_TRUE(Contains(by_stdin.out, "Input file (standard input)"));
    EXPECT_EQ(by_file.err, by_stdin.err.empty() ? "" : by_file.err);
  }
}

TEST_F(UpdateTest, ReportsEverySkippedWordWithItsLine) {
  Scratch s;
  FormDictionary(s.path(), Lines({"apple", "cherry"}));
  const std::string change = "apple\r\ncherry\r\nbanana\r\n\r\ncherry\r\nCHERRY\r\n" +
                             std::string(60, 'a') + "\r\nd\xfcrer\r\n~tilde\r\n" +
                             std::string(56, ' ') + "lost\r\nzebra\r\n" +
                             // 50 characters that share and pair nothing: a record of 51 bytes
                             "zyxwvutsrqabcdefghijklmnopqrstuvwxyzabcdefghijklmn\r\n";
  s.Write("c.txt", change);
  // The words come in any order: banana (line 3) is the first out of order, so the run takes
  // them all sorted. The lines cut at 50 bytes are reported as they are read, then the words
  // the dictionary cannot take, as the sorted merge meets them.
  const std::string skipped =
      "c.txt:7: " +
      std::string(50, 'a') +
      ": longer than 50 characters, cut to its first 50\n"
      "c.txt:10: : longer than 50 characters; nothing is left of it in the first 50\n"
      "c.txt:8: d\xfcrer: not storable: the byte FCh is above 7Fh\n"
      "c.txt:12: zyxwvutsrqabcdefghijklmnopqrstuvwxyzabcdefghijklmn: not storable: its record "
      "after the word before it would pass 50 bytes\n"
      "c.txt:9: ~tilde: sorts after \"~\"\n";
  const std::string words =
      std::string(50, 'a') + "\napple\nbanana\ncherry\nzebra\n";
  const Result r = RunKvmaint(s.path(), {"add", "c.txt"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, skipped);
  EXPECT_EQ(RunKvmaint(s.path(), {"list"}).out, words);

  FormDictionary(s.path(), Lines({"apple", "cherry"}));
  const Result to_file = RunKvmaint(s.path(), {"add", "-q", "--rejects", "rejects.txt", "c.txt"});
  EXPECT_EQ(to_file.code, 3);
  EXPECT_EQ(to_file.out, "");  // -q: no summary
  EXPECT_EQ(to_file.err, "");
  EXPECT_EQ(s.Read("rejects.txt"), skipped);
  // The rejects file is never one the run reads or writes.
  const Result clash = RunKvmaint(s.path(), {"add", "--rejects", "KV_MAIN.DIC", "c.txt"});
  EXPECT_EQ(clash.code, 1);
  EXPECT_TRUE(Contains(clash.err, "which this run reads or writes")) << clash.err;
  EXPECT_EQ(RunKvmaint(s.path(), {"list"}).out, words);
}

// With --new the source dictionary stays untouched under its own name, and the file that stood at
// the target is the one kept as a .BAK.
TEST_F(UpdateTest, ANewFileKeepsTheFileItReplaces) {
  Scratch s;
  const std::string old = FormDictionary(s.path(), Lines({"apple", "cherry"}));
  s.Write("other.dic", "an older file\n");
  const Result r = RunKvmaint(s.path(), {"add", "--new", "other.dic", "-"}, "banana\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(s.Read("KV_MAIN.DIC") == old);
  EXPECT_EQ(s.Read("other.BAK"), "an older file\n");
  EXPECT_EQ(RunKvmaint(s.path(), {"list", "other.dic"}).out, "apple\nbanana\ncherry\n");
  // The whole summary is compared, padding included. The "saved as" line names KV_MAIN.DIC itself,
  // since that file was not renamed, and the extra "Previous" line tells where the replaced target
  // went. The counts add up as 2 old words plus 1 added, giving 3.
  EXPECT_EQ(r.out, "Dictionary " + (s / "other.dic").string() + " written with 3 words\n" +
                       "Old dictionary saved as " + (s / "KV_MAIN.DIC").string() +
                       " contains 2 words\n" + "Input file (standard input) contained 1 words\n" +
                       "                        1 words added\n" + "Previous " +
                       (s / "other.dic").string() + " saved as " + (s / "other.BAK").string() +
                       "\n");
}

TEST_F(UpdateTest, FailsWithoutReplacingAnything) {
  Scratch s;
  const std::string old = FormDictionary(s.path(), Lines({"apple", "cherry"}));
  std::string damaged = old;
  damaged[damaged.size() - 2] = '\x0f';  // the last record's count: more than the word before
  // "banana" and a 50-letter word after it that only fits in 50 bytes while it shares its
  // first letters with "banana"; and "abbey", "abbot" in block 0 with the "o" (after the
  // 3976-byte header and the five bytes of "abbey") made an "e": "abbet", out of order.
  std::string long_word = "banan";
  while (long_word.size() < 50) long_word += static_cast<char>('b' + long_word.size() % 24);
  const std::string neighbour = FormDictionary(s.path(), Lines({"banana", long_word}));
  std::string out_of_order = FormDictionary(s.path(), Lines({"abbey", "abbot"}));
  out_of_order[3976 + 5] = 'e';
  // Without its seal (the banner's text cut before " crc32c=XXXXXXXX"), so that the words are
  // decided one by one: a sealed file is moved as it lies and stops on its seal.
  out_of_order[0] = static_cast<char>(out_of_order[0] - 17);
  struct Case {
    const char* name;
    std::string dictionary;  // empty: none
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no dictionary",
       "",
       {"add", "KV_AUX.DIC"},
       "kvmaint: add: KV_MAIN.DIC: no such dictionary (--create starts a new one)\n"},
      {"no dictionary to delete from",
       "",
       {"delete", "KV_AUX.DIC"},
       "kvmaint: delete: KV_MAIN.DIC: no such dictionary\n"},
      {"a damaged dictionary", damaged, {"add", "KV_AUX.DIC"}, "damaged at offset"},
      {"no change file", old, {"add", "nothing.txt"}, "kvmaint: add: nothing.txt: no such file\n"},
      {"the change file is the new dictionary",
       old,
       {"add", "--new", "KV_AUX.DIC", "KV_AUX.DIC"},
       "which this run reads"},
      {"a deletion that would leave an old word unstorable",
       neighbour,
       {"delete", "KV_AUX.DIC"},
       "kvmaint: delete: KV_MAIN.DIC: the word \"" + long_word +
           "\" at offset 3984 (block 23) cannot be written once \"banana\" before it is deleted; "
           "nothing was replaced\n"},
      {"old words out of order",
       out_of_order,
       {"add", "KV_AUX.DIC"},
       "kvmaint: add: KV_MAIN.DIC: damaged at offset 3981 (block 0): \"abbet\" does not sort after "
       "the word before it; nothing was replaced\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : s.Names()) fs::remove(s / name);
    if (!c.dictionary.empty()) s.Write("KV_MAIN.DIC", c.dictionary);
    s.Write("KV_AUX.DIC", "banana\n");
    const Result r = RunKvmaint(s.path(), c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> expected = {"KV_AUX.DIC"};
    if (!c.dictionary.empty()) expected.push_back("KV_MAIN.DIC");
    EXPECT_EQ(s.Names(), expected);
    if (!c.dictionary.empty()) {
      EXPECT_TRUE(s.Read("KV_MAIN.DIC") == c.dictionary);
    }
    EXPECT_EQ(s.Read("KV_AUX.DIC"), "banana\n");
  }
}

TEST_F(UpdateTest, ARefusedRunLeavesTheRejectsFileAsItWas) {
  Scratch s;
  const std::string old = FormDictionary(s.path(), Lines({"apple", "cherry"}));
  struct Case {
    const char* what;
    std::string rejects;  // --rejects
    bool held;            // another run holds the dictionary's lock
    bool backup_there;    // an older KV_MAIN.BAK
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another run holds the lock", "rejects.txt", true, false, "Another run is updating"},
      {"the backup's name", "KV_MAIN.BAK", false, true, "KV_MAIN.BAK, which this run writes"},
      {"the backup's name, not there yet", "KV_MAIN.BAK", false, false, "which this run writes"},
      {"the backup's name spelled another way", "./sub/../KV_MAIN.BAK", false, true,
       "which this run writes"},
      {"the work file's name", "KV_MAIN.$$$", false, false, "which this run writes"},
  };
  fs::create_directory(s / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.Write("c.txt", "banana\nbanana\n");  // a repeat: a line for the rejects file
    s.Write("rejects.txt", "an earlier run's rejects\n");
    fs::remove(s / "KV_MAIN.BAK");
    if (c.backup_there) s.Write("KV_MAIN.BAK", "an older backup\n");
    int lock = -1;
    if (c.held) {
      s.Write("KV_MAIN.$$$", "");
      lock = ::open((s / "KV_MAIN.$$$").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    const Result r = RunKvmaint(s.path(), {"add", "--rejects", c.rejects, "c.txt"});
    if (lock >= 0) {
      ::close(lock);
      fs::remove(s / "KV_MAIN.$$$");
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(s.Read("rejects.txt"), "an earlier run's rejects\n");
    EXPECT_EQ(s.Has("KV_MAIN.BAK"), c.backup_there);
    if (c.backup_there) {
      EXPECT_EQ(s.Read("KV_MAIN.BAK"), "an older backup\n");
    }
    EXPECT_FALSE(s.Has("KV_MAIN.$$$"));
    EXPECT_TRUE(s.Read("KV_MAIN.DIC") == old);
  }
}

TEST_F(UpdateTest, ASecondRunIsRefusedAndCtrlCLeavesEverythingAsItWas) {
  Scratch s;
  const std::string old = FormDictionary(s.path(), Lines(SampleWords()));
  fs::remove(s / "KV_AUX.DIC");
  ASSERT_EQ(::mkfifo((s / "words").c_str(), 0600), 0);
  // The first run merges from a FIFO that the test holds open after some words: it waits in
  // the middle of the merge, holding the dictionary's lock.
  const Started first = StartKvmaint(s.path(), Invocation{{"add", "words"}, "", {}});
  int fifo = -1;
  ASSERT_TRUE(WaitFor([&] {
    fifo = ::open((s / "words").c_str(), O_WRONLY | O_NONBLOCK);
    return fifo >= 0;
  }));
  const std::string some = "aardvark\nsbally\n";
  ASSERT_EQ(::write(fifo, some.data(), some.size()), static_cast<ssize_t>(some.size()));
  ASSERT_TRUE(WaitFor([&] { return s.Has("KV_MAIN.$$$"); }));

  const Result second = RunKvmaint(s.path(), {"delete", "--new", "other.dic", "-"}, "sbally\n");
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(Contains(second.err, "Another run is updating")) << second.err;

  ::kill(first.pid, SIGINT);
  const Result interrupted = Finish(first);
  ::close(fifo);
  EXPECT_EQ(interrupted.code, 130) << interrupted.err;
  EXPECT_EQ(interrupted.err, "kvmaint: interrupted; nothing was changed\n");
  EXPECT_EQ(interrupted.out, "");
  EXPECT_TRUE(s.Read("KV_MAIN.DIC") == old);
  EXPECT_EQ(s.Names(), (std::vector<std::string>{"KV_MAIN.DIC", "words"}));
}

// A finish whose rename fails (made to fail by strace): exit 1, the dictionary as it was, and the
// message says where the new one was left.
TEST_F(UpdateTest, AFinishThatCannotRenameSaysWhereTheNewDictionaryIs) {
  constexpr const char* kStrace = "/usr/bin/strace";
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace;
  Scratch s;
  const std::string old = FormDictionary(s.path(), Lines({"apple", "cherry"}));
  s.Write("KV_MAIN.DIC", old);
  s.Write("b.txt", "banana\n");
  Scratch capture;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(s.path().c_str()) != 0) ::_exit(126);
    if (!::freopen("/dev/null", "rb", stdin) ||
        !::freopen((capture / "out").c_str(), "wb", stdout) ||
        !::freopen((capture / "err").c_str(), "wb", stderr)) {
      ::_exit(126);
    }
    // A sanitizer's leak checker cannot run under a tracer.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const char* calls = "rename,renameat,renameat2";
    const std::string trace = std::string("trace=") + calls;
    const std::string inject = std::string("inject=") + calls + ":error=EACCES";
    ::execl(kStrace, kStrace, "-f", "-qq", "-o", "/dev/null", "-e", trace.c_str(), "-e",
            inject.c_str(), KV_PROGRAM, "add", "b.txt", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string work = (s / "KV_MAIN.$$$").string();
  const std::string dict = (s / "KV_MAIN.DIC").string();
  // Every rename fails here, also the one to the name no later run erases (KV_MAIN.DIC.KEPT):
  // the new dictionary stays under the work name, marked so that no later run erases it.
  EXPECT_EQ(capture.Read("err"), "kvmaint: add: " + work + " -> " + dict +
                                     ": access denied (IO error 5)\n"
                                     "kvmaint: add: " + work + " -> " + dict + ".KEPT" +
                                     ": access denied (IO error 5)\n"
                                     "kvmaint: add: the new dictionary was left as " +
                                     work + "; " + dict + " is as it was\n");
  EXPECT_EQ(capture.Read("out"), "");
  EXPECT_TRUE(s.Read("KV_MAIN.DIC") == old);
  EXPECT_TRUE(s.Has("KV_MAIN.$$$"));
}

TEST(UsageTest, WrongUsageIsOneLineAndExitCodeTwo) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_starts;  // standard output
    std::string err;         // standard error, exactly
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: kvmaint [/I]", ""},
      {{"-h"}, 0, "Usage: kvmaint [/I]", ""},
      {{"help"}, 0, "Usage: kvmaint [/I]", ""},
      {{"help", "add"}, 0, "Usage: kvmaint add [OPTIONS] CHANGE", ""},
      {{"add", "--help"}, 0, "Usage: kvmaint add [OPTIONS] CHANGE", ""},
      {{"help", "check"}, 0, "Usage: kvmaint check", ""},
      {{"lookup", "--help"}, 0, "Usage: kvmaint lookup [--dict FILE] [-q] WORD...", ""},
      {{"help", "diff"}, 0, "Usage: kvmaint diff [-q] OLD NEW", ""},
      {{"unknown", "-h"}, 0, "Usage: kvmaint unknown [--dict FILE] [-c] [FILE...]", ""},
      {{"--version"}, 0, "kvmaint 1.6C\n", ""},
      {{"--frobnicate"}, 2, "", "kvmaint: unknown option '--frobnicate' (try 'kvmaint --help')\n"},
      {{"/I", "-x"}, 2, "", "kvmaint: unknown option '-x' (try 'kvmaint --help')\n"},
      {{"-"}, 2, "", "kvmaint: unknown option '-' (try 'kvmaint --help')\n"},
      {{"add"}, 2, "", "kvmaint: add: no change file given (try 'kvmaint add --help')\n"},
      {{"add", "a", "b"},
       2,
       "",
       "kvmaint: add: too many arguments ('b') (try 'kvmaint add --help')\n"},
      {{"add", "--dict"},
       2,
       "",
       "kvmaint: add: option '--dict' needs an argument (try 'kvmaint add --help')\n"},
      {{"delete", "--create", "x"},
       2,
       "",
       "kvmaint: delete: unknown option '--create' (try 'kvmaint delete --help')\n"},
      {{"list", "-x"}, 2, "", "kvmaint: list: unknown option '-x' (try 'kvmaint list --help')\n"},
      {{"list", "a", "b"},
       2,
       "",
       "kvmaint: list: too many arguments ('b') (try 'kvmaint list --help')\n"},
      {{"help", "frob"}, 2, "", "kvmaint: help: no command 'frob' (try 'kvmaint help --help')\n"},
      {{"list", "--dict", "a", "b"},
       2,
       "",
       "kvmaint: list: the dictionary is given twice (try 'kvmaint list --help')\n"},
  };
  Scratch s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Result r = RunKvmaint(s.path(), c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts);
    if (c.out_starts.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(Contains(r.out, "SPELL KORVO"));  // no screen
    EXPECT_EQ(s.Names(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kv::cli::testing
