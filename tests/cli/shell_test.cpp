// The command line in whatever shell it is started from, through the real binary: standard
// input's file as an output, a standard output that cannot be written, the signals that end the
// program (a closed pipe, SIGUSR1 and SIGALRM while the change words are sorted, a file size
// limit), and names and words with control bytes, raw to a pipe and written out on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "e2e/pty_harness.h"

namespace kv::cli::testing {
namespace {

// Runs `script` with /bin/sh in `dir`, with the program as $K; `out` is where its standard
// output goes (empty: caught, as Result::out).
Result RunShell(const fs::path& dir, const std::string& script, const std::string& out = {},
                std::vector<std::pair<std::string, std::string>> env = {}) {
  Scratch capture;
  test_support::ChildSetup child;
  child.argv = {"/bin/sh", "-c", script};
  child.dir = dir;
  child.stdout_path = out.empty() ? (capture / "out").string() : out;
  child.stderr_path = capture / "err";
  child.env = std::move(env);
  child.env.emplace_back("K", KV_PROGRAM);
  child.timeout_seconds = 60;
  const test_support::ChildEnd end = test_support::WaitChild(test_support::StartChild(child));
  Result r;
  r.code = end.code;
  r.signal = end.signal;
  if (out.empty()) r.out = capture.Read("out");
  r.err = capture.Read("err");
  return r;
}

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Scratch s;
    old_ = new std::string(FormDictionary(s.path(), Lines({"apple", "cherry", "mango"})));
  }
  static void TearDownTestSuite() { delete old_; }

  // The dictionary, an older backup, a change file and list.txt (a line longer than a word,
  // reported as cut).
  void Prepare() {
    for (const std::string& name : s_.Names()) fs::remove_all(s_ / name);
    s_.Write("KV_MAIN.DIC", *old_);
    s_.Write("KV_MAIN.BAK", "an older backup\n");
    s_.Write("KV_AUX.DIC", "banana\nkiwi\n");
    s_.Write("list.txt", "banana\n" + std::string(60, 'q') + "\n");
  }
  void ExpectNothingChanged(const std::string& what) {
    EXPECT_TRUE(s_.Read("KV_MAIN.DIC") == *old_) << what;
    EXPECT_TRUE(s_.Read("KV_MAIN.BAK") == "an older backup\n") << what;
    EXPECT_EQ(s_.Read("list.txt"), "banana\n" + std::string(60, 'q') + "\n") << what;
    EXPECT_EQ(s_.Names(),
              (std::vector<std::string>{"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC", "list.txt"}))
        << what;
  }
  void ExpectReplaced(const std::string& what) {
    EXPECT_FALSE(s_.Read("KV_MAIN.DIC") == *old_) << what;
    EXPECT_TRUE(s_.Read("KV_MAIN.BAK") == *old_) << what;
    EXPECT_FALSE(s_.Has("KV_MAIN.$$$")) << what;
  }

  static std::string* old_;
  Scratch s_;
};

std::string* ShellTest::old_ = nullptr;

// No file the run writes or replaces may be standard input's file, by any name, whether the
// run reads it or not; a pipe on standard input takes no skipped words either.
TEST_F(ShellTest, StandardInputsFileIsNoOutputOfTheRun) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"\"$K\" add --rejects list.txt - < list.txt", "list.txt: is standard input"},
      {"\"$K\" add --rejects /dev/stdin - < list.txt", "/dev/stdin: is standard input"},
      {"\"$K\" add --rejects ./sub/../list.txt KV_AUX.DIC < list.txt", "is standard input"},
      {"ln -s list.txt link.txt; \"$K\" add --rejects link.txt - < list.txt; e=$?; rm link.txt; "
       "exit $e",
       "link.txt: is standard input"},
      {"cat list.txt | \"$K\" add --rejects /dev/stdin -", "/dev/stdin: is standard input"},
      {"\"$K\" add --new list.txt - < list.txt", "would overwrite standard input"},
      {"\"$K\" add --new list.txt KV_AUX.DIC < list.txt", "would overwrite standard input"},
      {"\"$K\" add KV_AUX.DIC < KV_MAIN.DIC", "would overwrite standard input"},
      {"\"$K\" add KV_AUX.DIC < KV_MAIN.BAK", "would overwrite standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Prepare();
    fs::create_directory(s_ / "sub");
    const Result r = RunShell(s_.path(), c.script);
    fs::remove(s_ / "sub");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    ExpectNothingChanged(c.script);
  }
}

// Every command checks that its standard output was written: to /dev/full each fails, and an
// update that replaced the dictionary says so. The skipped words and a dry run's words are out
// before the finish: where they cannot be written, nothing is replaced.
TEST_F(ShellTest, AStandardOutputThatCannotBeWrittenFailsTheCommand) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string full = ": No space left on device\n";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;  // standard error, whole
    bool replaced;
  } cases[] = {
      {{"check", "KV_MAIN.DIC"}, 1, "kvmaint: check: cannot write standard output" + full},
      {{"list"}, 1, "kvmaint: list: cannot write the words" + full},
      {{"lookup", "banana"}, 2, "kvmaint: lookup: cannot write the answers" + full},
      {{"diff", "KV_MAIN.DIC", "KV_MAIN.DIC"}, 0, ""},  // nothing to write
      {{"unknown", "list.txt"}, 2, "kvmaint: unknown: cannot write the words" + full},
      {{"--help"}, 1, "kvmaint: cannot write standard output" + full},
      {{"--version"}, 1, "kvmaint: cannot write standard output" + full},
      {{"help", "add"}, 1, "kvmaint: help: cannot write standard output" + full},
      {{"add", "KV_AUX.DIC"},
       1,
       "kvmaint: the dictionary was replaced; the summary could not be written" + full,
       true},
      {{"add", "-q", "KV_AUX.DIC"}, 0, "", true},  // nothing to write
      {{"add", "--rejects", "-", "list.txt"},
       1,
       "kvmaint: add: cannot write the skipped words to standard output" +
           full.substr(0, full.size() - 1) + "; nothing was replaced\n"},
      {{"add", "--rejects", "/dev/full", "list.txt"},
       1,
       "kvmaint: add: cannot write the skipped words to /dev/full" +
           full.substr(0, full.size() - 1) + "; nothing was replaced\n"},
      {{"add", "--dry-run", "KV_AUX.DIC"}, 1, "kvmaint: add: cannot write the words" + full},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    Prepare();
    std::string script = "exec \"$K\"";
    for (const std::string& a : c.args) script += " '" + a + "'";
    const Result r = RunShell(s_.path(), script, "/dev/full");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    if (c.replaced) {
      ExpectReplaced(what);
    } else {
      ExpectNothingChanged(what);
    }
  }
}

// A reader that goes away ends the program by SIGPIPE, as other tools end, with the work file
// removed first.
TEST_F(ShellTest, AClosedPipeLeavesNoWorkFile) {
  Prepare();
  // Each line cut at 50 bytes, each reported: far more than a pipe holds.
  std::string long_lines;
  for (int i = 0; i < 20000; ++i)
    long_lines += "w" + std::to_string(100000 + i) + std::string(60, 'x') + "\n";
  s_.Write("rev2.txt", long_lines);
  const Result r =
      RunShell(s_.path(),
               "{ \"$K\" add rev2.txt 2>&1; echo $? > status; } | head -1; cat status; rm status");
  EXPECT_EQ(r.out, "rev2.txt:1: w100000" + std::string(43, 'x') +
                       ": longer than 50 characters, cut to its first 50\n" +
                       std::to_string(128 + SIGPIPE) + "\n");
  fs::remove(s_ / "rev2.txt");
  ExpectNothingChanged("add rev2.txt | head -1");
}

// Signals from outside while the change words are sorted (the change file a FIFO that the test
// holds open, so the sort waits for more): each removes the work file and ends the program by
// that signal (SIGINT with exit code 130); the sorter's temporary directory stays empty.
TEST_F(ShellTest, SignalsWhileTheChangeWordsAreSorted) {
  for (int signal_number : {SIGUSR1, SIGALRM, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    Prepare();
    fs::create_directory(s_ / "tmp");
    ASSERT_EQ(::mkfifo((s_ / "words").c_str(), 0600), 0);
    const Started run = StartKvmaint(
        s_.path(), Invocation{{"add", "--sort", "words"}, "", {{"TMPDIR", (s_ / "tmp").string()}}});
    int fifo = -1;
    ASSERT_TRUE(WaitFor([&] {
      fifo = ::open((s_ / "words").c_str(), O_WRONLY | O_NONBLOCK);
      return fifo >= 0;
    }));
    std::string words;
    for (int i = 5000; i > 0; --i) words += "q" + std::to_string(i) + "\n";
    ASSERT_EQ(::write(fifo, words.data(), words.size()), static_cast<ssize_t>(words.size()));
    // The words are read: the sort takes them and waits for more.
    const fs::path io = "/proc/" + std::to_string(run.pid) + "/io";
    EXPECT_TRUE(WaitFor([&] {
      std::ifstream in(io);
      for (std::string key; in >> key;) {
        long long value = 0;
        in >> value;
        if (key == "rchar:") return value >= static_cast<long long>(words.size());
      }
      return false;
    }));
    ASSERT_TRUE(s_.Has("KV_MAIN.$$$"));
    ::kill(run.pid, signal_number);
    const Result r = Finish(run);
    ::close(fifo);
    if (signal_number == SIGINT) {
      EXPECT_EQ(r.code, 130);
    } else {
      EXPECT_EQ(r.signal, signal_number) << r.code << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(s_ / "tmp"));
    fs::remove(s_ / "tmp");
    fs::remove(s_ / "words");
    ExpectNothingChanged(strsignal(signal_number));
  }
}

// A file size limit makes a write past it a write error, reported, with nothing replaced, in
// both front ends. (Not under the sanitizers, whose own files the limit would cut.)
TEST_F(ShellTest, AFileSizeLimitIsAWriteError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a file size limit is not set under the sanitizers";
#else
  const struct {
    const char* script;
    int code;
    const char* shown;  // on standard error (the command), or the screen (the form)
  } cases[] = {
      {"ulimit -f 2; exec \"$K\" add KV_AUX.DIC", 1, "cannot write: File too large (IO error 27)"},
      {"ulimit -f 2; printf '\\r\\r\\r\\r' | \"$K\"", 0, "IO error 27 writing file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Prepare();
    const Result r = RunShell(s_.path(), c.script);
    EXPECT_EQ(r.code, c.code) << r.err << r.out;
    EXPECT_TRUE(Contains(r.err + r.out, c.shown)) << r.err << r.out;
    ExpectNothingChanged(c.script);
  }
#endif
}

// A directory whose name retitles the window and clears the screen, and a rejected word with
// C1 control bytes: raw to files and pipes, written out on a terminal.
class ControlBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = s_ / "e\x1b]2;OWNED\a\x1b[2Jd";
    fs::create_directory(dir_);
    WriteFile(dir_ / "KV_AUX.DIC",
              "zebra\nab\x85\x9b"
              "c\n");
  }
  static constexpr std::string_view kRawName = "e\x1b]2;OWNED\a\x1b[2Jd";
  static constexpr std::string_view kShownName = "e\\e]2;OWNED\\a\\e[2Jd";
  static constexpr std::string_view kRawWord =
      "ab\x85\x9b"
      "c";
  static constexpr std::string_view kShownWord = "ab\\x85\\x9Bc";
  Scratch s_;
  fs::path dir_;
};

TEST_F(ControlBytesTest, GoRawToFilesAndPipes) {
  const Result r = RunKvmaint(dir_, {"add", "--create", "KV_AUX.DIC"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(Contains(r.out, (dir_ / "KV_MAIN.DIC").string())) << r.out;
  EXPECT_TRUE(Contains(r.err, "KV_AUX.DIC:2: " + std::string(kRawWord) + ": ")) << r.err;
  const Result missing = RunKvmaint(dir_, {"add", std::string(kRawName) + ".txt"});
  EXPECT_EQ(missing.err, "kvmaint: add: " + std::string(kRawName) + ".txt: no such file\n");
}

TEST_F(ControlBytesTest, AreWrittenOutOnATerminal) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{"add", "--create", "KV_AUX.DIC"},
       {std::string(kShownName) + "/KV_MAIN.DIC written with",
        "KV_AUX.DIC:2: " + std::string(kShownWord) + ": "}},
      {{"add", std::string(kRawName) + ".txt"},
       {"kvmaint: add: " + std::string(kShownName) + ".txt: no such file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    fs::remove(dir_ / "KV_MAIN.DIC");
    std::vector<std::string> argv = {KV_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e2e::PtySession pty(argv, e2e::PtyOptions{.cwd = dir_.string()});
    ASSERT_TRUE(pty.Started());
    ASSERT_TRUE(pty.WaitForExit().has_value());
    const std::string output = pty.Output();
    for (const std::string& text : c.shown) EXPECT_TRUE(Contains(output, text)) << output;
    EXPECT_FALSE(Contains(output, "\x1b]2;")) << output;
    EXPECT_FALSE(Contains(output, "\x85")) << output;
  }
}

}  // namespace
}  // namespace kv::cli::testing
