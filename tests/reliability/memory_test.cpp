// Running out of memory at every allocation of a small run, in both front ends: the program's
// whole entry (app/program.h) runs in a child of this test, whose allocation number N fails
// (platform::FailHeapAllocation), for N = 0, 1, 2, ... until a run makes fewer allocations and
// completes. Every such run says "not enough memory" (the command line on standard error with
// exit code 1, the form on its screen with the wait for Enter and exit code 0), leaves no work
// file and no temporary file, and leaves the dictionary as it was, or replaced whole with the
// old one as its backup, and then says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/program.h"
#include "platform/process.h"
#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

// Each sweep stops here at the latest; a small run makes far fewer allocations.
constexpr long kMostAllocations = 20000;

struct ChildRun {
  std::vector<std::string> args;  // after the program's name
  std::string keys;               // standard input (the form's keys)
};

// Runs the program's entry in a child in `dir`, with allocation number `fail_at` refused.
Outcome RunFailing(const Scratch& s, const ChildRun& run, long fail_at) {
  const fs::path out = s / ".out";
  const fs::path err = s / ".err";
  const fs::path keys = s / ".keys";
  WriteFile(keys, run.keys);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(keys.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
        ::chdir(s.path().c_str()) != 0) {
      ::_exit(126);
    }
    std::vector<std::string> args = {Program()};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("TMPDIR", "tmp", 1);  // the sorter's runs, in the scratch directory
#if defined(__SANITIZE_ADDRESS__)
    // The program ends from inside the refused allocation, with what it was building unfreed.
    __lsan_disable();
#endif
    platform::FailHeapAllocation(fail_at);
    ::_exit(app::RunProgram(static_cast<int>(args.size()), argv.data()));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.screen = ReadFile(out) + ReadFile(err);
  for (const fs::path& p : {out, err, keys}) fs::remove(p);
  return outcome;
}

class OutOfMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    old_ = new std::string(BuildDictionary(SampleWords()));
    Scratch s;
    Prepare(s);
    Outcome clean = RunProgram(s.path());
    new_ = new std::string(s.Read("KV_MAIN.DIC"));
  }
  static void TearDownTestSuite() {
    delete old_;
    delete new_;
  }

  // The old dictionary, an older backup, a change file with a repeat and a word out of order
  // (reported by the command line), and an empty directory for the sorter's runs.
  static void Prepare(const Scratch& s) {
    for (const std::string& name : s.Names()) fs::remove_all(s / name);
    s.Write("KV_MAIN.DIC", *old_);
    s.Write("KV_MAIN.BAK", "an older backup");
    s.Write("KV_AUX.DIC", Lines({"aardvark", "scebily", "sdazely", "sdazely", "zebra"}));
    fs::create_directory(s / "tmp");
  }

  // The files of the run's directory, each as "old", "new" or its size.
  static std::string Describe(const Scratch& s) {
    std::string d;
    for (const std::string& name : s.Names()) {
      const std::string bytes = fs::is_regular_file(s / name) ? s.Read(name) : "";
      d += " " + name + "=" +
           (bytes == *old_   ? "old"
            : bytes == *new_ ? "new"
                             : std::to_string(bytes.size()) + " bytes");
    }
    return d;
  }

  // What a run that ran out of memory left. Returns whether the dictionary was replaced.
  bool ExpectCleanEnd(const Scratch& s, const std::string& what) {
    EXPECT_FALSE(s.Has("KV_MAIN.$$$")) << what << Describe(s);
    EXPECT_TRUE(fs::is_empty(s / "tmp")) << what;
    const std::string now = s.Read("KV_MAIN.DIC");
    const bool replaced = now == *new_;
    EXPECT_TRUE(replaced || now == *old_) << what << Describe(s);
    // Out of memory inside the finish, before the rename, may have erased the older backup (or
    // already linked the dictionary as its backup): the dictionary itself is as it was.
    const std::string backup = s.Read("KV_MAIN.BAK");
    EXPECT_TRUE(replaced ? backup == *old_
                         : backup == "an older backup" || backup == *old_ || !s.Has("KV_MAIN.BAK"))
        << what << Describe(s);
    return replaced;
  }

  // Fails allocation 0, 1, 2, ... of `run` in turn until it makes fewer and `completed` says
  // the run went through; every other end is checked by ExpectCleanEnd, and by `says`, which
  // is told whether the dictionary was replaced.
  template <typename Completed, typename Says>
  void Sweep(const char* front_end, const ChildRun& run, Completed completed, Says says) {
    Scratch s;
    long n = 0;
    int replaced = 0;
    for (;; ++n) {
      ASSERT_LT(n, kMostAllocations);
      Prepare(s);
      const Outcome out = RunFailing(s, run, n);
      const std::string what = "allocation " + std::to_string(n) + ":\n" + out.screen;
      if (completed(out)) {
        EXPECT_TRUE(s.Read("KV_MAIN.DIC") == *new_) << what;
        break;
      }
      const bool now_replaced = ExpectCleanEnd(s, what);
      replaced += now_replaced ? 1 : 0;
      says(out, what, now_replaced);
    }
    EXPECT_GT(replaced, 0);
    std::printf("%s: %ld allocations failed in turn, %d after the replacement\n", front_end, n,
                replaced);
  }

  static std::string* old_;
  static std::string* new_;
};

std::string* OutOfMemory::old_ = nullptr;
std::string* OutOfMemory::new_ = nullptr;

TEST_F(OutOfMemory, AtEveryAllocationOfTheCommandLine) {
  Sweep(
      "command line", {{"add", "--sort", "KV_AUX.DIC"}, ""},
      [](const Outcome& out) { return out.Exited(0); },
      [](const Outcome& out, const std::string& what, bool replaced) {
        EXPECT_TRUE(out.Exited(1)) << what << " signal " << out.signal;
        if (replaced) {
          EXPECT_TRUE(
              out.screen.ends_with("kvmaint: the dictionary was replaced; the summary "
                                   "could not be written: not enough memory\n"))
              << what;
        } else {
          EXPECT_TRUE(
              out.screen.ends_with("kvmaint: add: not enough memory; nothing was replaced\n") ||
              out.screen == "kvmaint: add: not enough memory\n" ||  // before the run
              out.screen == "kvmaint: not enough memory\n")         // while the arguments are read
              << what;
        }
      });
}

// Shown in the main window, or before it is open, anywhere on the screen.
bool FormShows(const Outcome& out, std::string_view text) {
  return Shows(out, text) || out.screen.find(text) != std::string::npos;
}

TEST_F(OutOfMemory, AtEveryAllocationOfTheForm) {
  Sweep(
      "form", {{"/S"}, "\r\r\r\r"},
      [](const Outcome& out) {
        return out.Exited(0) && !FormShows(out, "Not enough memory - ") &&
               Shows(out, "words added");
      },
      [](const Outcome& out, const std::string& what, bool replaced) {
        // While the arguments are read, before any screen: the command line's message.
        if (out.Exited(1) && out.screen == "kvmaint: not enough memory\n" && !replaced) return;
        EXPECT_TRUE(out.Exited(0)) << what << " signal " << out.signal;
        EXPECT_TRUE(FormShows(out, "Press Enter")) << what;
        if (replaced) {
          EXPECT_TRUE(FormShows(out, "was written in full")) << what;
        } else {
          EXPECT_TRUE(FormShows(out, "left unchanged") || FormShows(out, "no file was changed"))
              << what;
        }
      });
}

}  // namespace
}  // namespace kv::reliability
