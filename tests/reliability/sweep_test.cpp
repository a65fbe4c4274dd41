// Kills and I/O errors at every operation on the dictionary's files, injected with strace into
// a real update that replaces the dictionary (same name for old and new, so that the work file
// KV_MAIN.$$$ and the backup KV_MAIN.BAK are used, and an older backup is there to be erased).
//
// Every fault hits a dictionary file: strace's -P filter limits tracing, counting and injecting
// to the calls that name KV_MAIN.DIC, KV_MAIN.$$$ or KV_MAIN.BAK, by path or by a descriptor open
// on one of them; the screen's writes to standard output and the change file's reads are never
// counted. For each call kind the sweep goes N = 1, 2, ... until a run passes its Nth call and
// completes.
//
// After every kill the dictionary's name holds the old dictionary or the complete new one, byte
// for byte, and when it is the new one the backup holds the old; and a normal run after it is
// not kept from its work by what the killed run left (its work file is stale) and completes. After
// every error the run ends with exit code 0, the dictionary is the old or the complete new one, and
// a run that did not complete says "IO error" on the screen.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
const std::vector<std::string> kCalls = {"openat", "write",  "fsync",    "fdatasync",
                                         "fchmod", "unlink", "unlinkat", "link",
                                         "linkat", "rename", "renameat", "renameat2"};
const std::vector<std::string> kChangeWords = {"aardvark", "scebily", "sdazely", "zebra"};
constexpr const char* kOlderBackup = "an older backup, to be erased";

std::string CallList() {
  std::string list;
  for (const std::string& c : kCalls) list += (list.empty() ? "" : ",") + c;
  return list;
}

// The three files that the fault hits, as the strace arguments that select them.
std::vector<std::string> StraceArgs(const Scratch& s, const std::string& trace_out,
                                    const std::string& inject, bool command = false) {
  std::vector<std::string> argv = {
      kStrace, "-f", "-qq", "-o", trace_out, "-e", "trace=" + CallList()};
  for (const char* name : {"KV_MAIN.DIC", "KV_MAIN.$$$", "KV_MAIN.BAK"}) {
    argv.push_back("-P");
    argv.push_back((s / name).string());
  }
  if (!inject.empty()) {
    argv.push_back("-e");
    argv.push_back("inject=" + inject);
  }
  argv.push_back(Program());
  if (command) {
    argv.push_back("add");
    argv.push_back("KV_AUX.DIC");
  }
  return argv;
}

class FaultSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The leak checker of a sanitizer build cannot run under a tracer; the program's runs here
    // are all traced.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "detect_leaks=0").c_str(), 1);
    old_dictionary_ = new std::string(BuildDictionary(SampleWords()));
    Scratch s;
    Prepare(s);
    Outcome clean = RunProgram(s.path());
    new_dictionary_ = new std::string(s.Read("KV_MAIN.DIC"));
  }
  static void TearDownTestSuite() {
    delete old_dictionary_;
    delete new_dictionary_;
  }

  void SetUp() override {
    if (!ToolAvailable(kStrace)) GTEST_SKIP() << "no " << kStrace;
    ASSERT_NE(*old_dictionary_, *new_dictionary_);
  }

  static void Prepare(const Scratch& s) {
    s.Write("KV_MAIN.DIC", *old_dictionary_);
    s.Write("KV_MAIN.BAK", kOlderBackup);
    s.Write("KV_AUX.DIC", Lines(kChangeWords));
  }

  // How often a clean run (the form's, or `kvmaint add`) makes each call on the dictionary's
  // files.
  static std::map<std::string, int> CountCalls(bool command = false) {
    Scratch s;
    Prepare(s);
    const std::string trace = (s / "trace.txt").string();
    Outcome out = RunCommand(StraceArgs(s, trace, "", command), s.path());
    EXPECT_TRUE(out.Exited(0)) << out.screen;
    std::map<std::string, int> counts;
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string pid, call;
      fields >> pid >> call;
      std::size_t paren = call.find('(');
      if (paren != std::string::npos) ++counts[call.substr(0, paren)];
    }
    EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *new_dictionary_);
    return counts;
  }

  static std::string Describe(const Scratch& s) {
    std::string d;
    for (const char* name : {"KV_MAIN.DIC", "KV_MAIN.$$$", "KV_MAIN.BAK"}) {
      std::string bytes = s.Read(name);
      d += std::string(" ") + name + "=";
      if (!s.Has(name)) {
        d += "missing";
      } else if (bytes == *old_dictionary_) {
        d += "old";
      } else if (bytes == *new_dictionary_) {
        d += "new";
      } else {
        d += std::to_string(bytes.size()) + " other bytes";
      }
    }
    return d;
  }

  // Nothing lost: the dictionary's name holds the old or the complete new dictionary, and the
  // old one survives as the backup once the new one has taken its name.
  static void ExpectNothingLost(const Scratch& s, const std::string& what) {
    ASSERT_TRUE(s.Has("KV_MAIN.DIC")) << what << Describe(s);
    const std::string now = s.Read("KV_MAIN.DIC");
    EXPECT_TRUE(now == *old_dictionary_ || now == *new_dictionary_) << what << Describe(s);
    if (now == *new_dictionary_) {
      EXPECT_TRUE(s.Read("KV_MAIN.BAK") == *old_dictionary_) << what;
    }
  }

  static std::string* old_dictionary_;
  static std::string* new_dictionary_;
};

std::string* FaultSweep::old_dictionary_ = nullptr;
std::string* FaultSweep::new_dictionary_ = nullptr;

// The form's run and `kvmaint add`, each killed at every call.
TEST_F(FaultSweep, KillAtEveryCallLeavesOldOrNewDictionary) {
  int kills = 0;
  for (const bool command : {false, true}) {
    const std::map<std::string, int> counts = CountCalls(command);
    ASSERT_GE(counts.count("write"), 1u);
    for (const auto& [call, count] : counts) {
      for (int n = 1;; ++n) {
        ASSERT_LE(n, count + 1) << call << ": still killed past the clean run's calls";
        Scratch s;
        Prepare(s);
        Outcome out = RunCommand(
            StraceArgs(s, "/dev/null", call + ":signal=SIGKILL:when=" + std::to_string(n), command),
            s.path());
        const std::string what = std::string(command ? "add" : "the form") + " killed at " + call +
                                 " #" + std::to_string(n) + ":";
        if (out.Exited(0)) {
          EXPECT_EQ(n, count + 1) << what << " completed early";
          EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *new_dictionary_) << what << Describe(s);
          break;
        }
        EXPECT_TRUE(out.signal == SIGKILL || out.exit_code == 128 + SIGKILL)
            << what << " exit " << out.exit_code << " signal " << out.signal;
        ExpectNothingLost(s, what);
        // The next run: the killed run's lock went with it.
        const bool had_new = s.Read("KV_MAIN.DIC") == *new_dictionary_;
        Outcome next = RunProgram(s.path());
        EXPECT_TRUE(next.Exited(0)) << what;
        EXPECT_FALSE(Shows(next, "Another run")) << what << next.screen;
        EXPECT_TRUE(Shows(next, "words added")) << what << next.screen;
        // The change words are in the dictionary after it, whichever dictionary it started from.
        EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *new_dictionary_) << what << Describe(s);
        EXPECT_TRUE(s.Read("KV_MAIN.BAK") == (had_new ? *new_dictionary_ : *old_dictionary_))
            << what << Describe(s);
        EXPECT_FALSE(s.Has("KV_MAIN.$$$")) << what;
        ++kills;
      }
    }
  }
  std::printf("kill sweep: %d runs killed, nothing lost\n", kills);
}

TEST_F(FaultSweep, ErrorAtEveryCallIsReportedAndLeavesOldOrNewDictionary) {
  const std::map<std::string, int> counts = CountCalls();
  int errors = 0;
  for (const char* error : {"EIO", "ENOSPC", "EACCES", "EXDEV"}) {
    for (const auto& [call, count] : counts) {
      for (int n = 1; n <= count; ++n) {
        Scratch s;
        Prepare(s);
        Outcome out = RunCommand(
            StraceArgs(s, "/dev/null", call + ":error=" + error + ":when=" + std::to_string(n)),
            s.path());
        const std::string what =
            std::string(error) + " at " + call + " #" + std::to_string(n) + ":";
        ++errors;
        EXPECT_TRUE(out.Exited(0)) << what << " exit " << out.exit_code << " signal " << out.signal;
        ExpectNothingLost(s, what);
        const bool replaced = s.Read("KV_MAIN.DIC") == *new_dictionary_;
        // Some failures have a way round (a failed hard link falls back to renaming the old
        // dictionary to its backup name): a run that still ends whole need not report them.
        const bool whole =
            replaced && s.Read("KV_MAIN.BAK") == *old_dictionary_ && !s.Has("KV_MAIN.$$$");
        if (!whole) {
          EXPECT_TRUE(Shows(out, "IO error")) << what << "\n" << out.screen;
        }
        // Data that did not reach the disk must not replace the old dictionary.
        if (call == "write" || call == "fsync" || call == "fdatasync") {
          EXPECT_FALSE(replaced) << what << Describe(s);
        }
      }
    }
  }
  std::printf("error sweep: %d errors injected, nothing lost\n", errors);
}

// The same errors in `kvmaint add`: exit code 0 only where the dictionary was replaced whole,
// else 1 with the dictionary as it was; data that did not reach the disk never replaces it.
TEST_F(FaultSweep, ErrorAtEveryCallOfTheCommandLineLeavesOldOrNewDictionary) {
  const std::map<std::string, int> counts = CountCalls(true);
  int errors = 0;
  for (const char* error : {"EIO", "ENOSPC"}) {
    for (const auto& [call, count] : counts) {
      for (int n = 1; n <= count; ++n) {
        Scratch s;
        Prepare(s);
        RunOptions options;
        options.stdin_null = true;
        Outcome out =
            RunCommand(StraceArgs(s, "/dev/null",
                                  call + ":error=" + error + ":when=" + std::to_string(n), true),
                       s.path(), options);
        const std::string what =
            std::string(error) + " at " + call + " #" + std::to_string(n) + ":";
        ++errors;
        ExpectNothingLost(s, what);
        const bool replaced = s.Read("KV_MAIN.DIC") == *new_dictionary_;
        EXPECT_TRUE(out.Exited(replaced ? 0 : 1))
            << what << " exit " << out.exit_code << " signal " << out.signal << Describe(s);
        if (call == "write" || call == "fsync" || call == "fdatasync") {
          EXPECT_FALSE(replaced) << what << Describe(s);
        }
      }
    }
  }
  std::printf("command-line error sweep: %d errors injected, nothing lost\n", errors);
}

// A signal from outside that comes once the renames have begun waits until they are complete:
// the dictionary is then the new one, the backup the old, no work file is left, and the program
// ends by the signal. (strace delivers it as the call begins.)
// The same for `kvmaint add`, which prints its summary first; SIGINT ends it with exit code 130.
TEST_F(FaultSweep, SignalDuringTheRenamesWaitsUntilTheyAreComplete) {
  int signalled = 0;
  for (const bool command : {false, true}) {
    const std::map<std::string, int> counts = CountCalls(command);
    for (const auto& [call, count] : counts) {
      if (call.find("rename") == std::string::npos && call.find("link") != 0) continue;
      for (int n = 1; n <= count; ++n) {
        for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
          if (signal_number == SIGINT && !command) continue;  // the form's Ctrl-C is a key
          Scratch s;
          Prepare(s);
          Outcome out = RunCommand(StraceArgs(s, "/dev/null",
                                              call + ":signal=" + std::to_string(signal_number) +
                                                  ":when=" + std::to_string(n),
                                              command),
                                   s.path());
          const std::string what = std::string(command ? "add: " : "the form: ") +
                                   strsignal(signal_number) + " at " + call + " #" +
                                   std::to_string(n) + ":";
          if (signal_number == SIGINT) {
            EXPECT_TRUE(out.Exited(130)) << what << " exit " << out.exit_code;
          } else {
            EXPECT_TRUE(out.signal == signal_number || out.exit_code == 128 + signal_number)
                << what << " exit " << out.exit_code << " signal " << out.signal;
          }
          if (command) {
            EXPECT_TRUE(out.screen.find(" words added") != std::string::npos) << what << out.screen;
          }
          EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *new_dictionary_) << what << Describe(s);
          EXPECT_TRUE(s.Read("KV_MAIN.BAK") == *old_dictionary_) << what << Describe(s);
          EXPECT_FALSE(s.Has("KV_MAIN.$$$")) << what;
          ++signalled;
        }
      }
    }
  }
  EXPECT_GT(signalled, 0);
  std::printf("signal sweep: %d signals during the renames, each after the finish\n", signalled);
}

}  // namespace
}  // namespace kv::reliability
