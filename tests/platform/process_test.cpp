// The process layer, through a probe program run as a child: closed standard descriptors,
// every signal that ends the program during a replacement, memory running out at each
// allocation, output that cannot be written, and a write past the file size limit.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "support/scratch.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct End {
  int code = -1;  // -1 when a signal ended it
  int signal = 0;
};

struct Child {
  std::vector<std::string> args;  // after the probe's path
  std::vector<int> closed;        // descriptors closed before the probe starts
  std::string out = "/dev/null";  // its standard output
  std::string err = "/dev/null";  // its standard error
  std::vector<int> ignored;       // signals ignored when it starts
};

Child With(std::vector<std::string> args) {
  Child c;
  c.args = std::move(args);
  return c;
}

End RunProbe(const Child& c) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) != 1 || ::dup2(err, 2) != 2) ::_exit(126);
    ::close(out);
    ::close(err);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    for (int s : c.ignored) ::signal(s, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int fd : c.closed) ::close(fd);
    if (kSanitized) {
      // The sanitizer keeps the crash signals for itself unless told to let the program have
      // them; its own report then follows ours.
      const char* options = std::getenv("ASAN_OPTIONS");
      const std::string more = std::string(options ? options : "") + ":allow_user_segv_handler=1";
      ::setenv("ASAN_OPTIONS", more.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(PROCESS_PROBE)};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  End end;
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

class ProcessTest : public ::testing::Test, protected test_support::Scratch {
 protected:
  ProcessTest() : Scratch(fs::temp_directory_path(), "process") {}
  std::string P(const std::string& name) const { return (path() / name).string(); }
  void Clear() const {
    for (const auto& entry : fs::directory_iterator(path())) fs::remove(entry.path());
  }
};

TEST_F(ProcessTest, ClosedStandardDescriptorsAreOpenedOnDevNullBeforeAnyFile) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string what;
    for (int fd : closed) what += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + what);
    Child c;
    c.args = {"fds", P("seen")};
    c.closed = closed;
    c.out = P("out");
    c.err = P("err");
    const End end = RunProbe(c);
    ASSERT_EQ(end.code, 0);
    // The file takes a number above 2 (not necessarily 3: the test may inherit others).
    const std::string seen = Read("seen");
    EXPECT_GE(std::atoi(seen.c_str()), 3) << seen;
    std::string expected;
    const char* kinds[] = {"null-read", "null-write", "null-write"};
    for (int fd = 0; fd <= 2; ++fd) {
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      expected += std::string(" ") + (was_closed ? kinds[fd] : fd == 0 ? "null-read" : "other");
    }
    EXPECT_EQ(seen.substr(seen.find(' ')), expected + "\n");
  }
}

TEST_F(ProcessTest, EverySignalThatEndsTheProgramRemovesTheWorkAndTemporaryFiles) {
  std::vector<int> signals(EndingSignals().begin(), EndingSignals().end());
  for (int s : CrashSignals()) signals.push_back(s);
  for (int s : signals) {
    SCOPED_TRACE(strsignal(s));
    Clear();
    const End end = RunProbe(With({"signal", std::to_string(s), path().string()}));
    const bool crash =
        std::find(CrashSignals().begin(), CrashSignals().end(), s) != CrashSignals().end();
    if (crash && kSanitized) {
      EXPECT_NE(end.code, 0);  // the sanitizer's own handler reports it
    } else {
      EXPECT_EQ(end.signal, s) << "exit code " << end.code;
    }
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "left behind";
  }
}

TEST_F(ProcessTest, SignalsAreHeldAcrossTheCommitAndThenEndTheProgram) {
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(s));
    Clear();
    const End end = RunProbe(With({"held", std::to_string(s), path().string()}));
    EXPECT_EQ(end.signal, s) << "exit code " << end.code;
    EXPECT_EQ(Read("D.DIC"), "new");  // the commit was completed
    EXPECT_EQ(Names(), std::vector<std::string>{"D.DIC"});
  }
}

TEST_F(ProcessTest, ASignalIgnoredAtTheStartStaysIgnored) {
  Child c;
  c.args = {"signal", std::to_string(SIGUSR1), path().string()};
  c.ignored = {SIGUSR1};
  EXPECT_EQ(RunProbe(c).code, 21);  // the probe ran on past the signal
}

TEST_F(ProcessTest, RunningOutOfMemoryAtAnyAllocationRemovesTheWorkFileAndReports) {
  // Allocation 0 is the first after the seam is armed; the probe makes a few hundred.
  for (long n : {0L, 1L, 7L, 150L, 399L, -1L}) {
    if (n < 0 && kSanitized) continue;  // the sanitizer's allocator refuses a huge size itself
    SCOPED_TRACE(n);
    Clear();
    Child c;
    c.args = {"oom", std::to_string(n), path().string()};
    c.err = P("err");
    const End end = RunProbe(c);
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(Read("err"), "probe: not enough memory\n");
    fs::remove(P("err"));
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "left behind";
  }
  // Without a report of the front end's: the short message.
  Clear();
  ::setenv("PROBE_NO_REPORT", "1", 1);
  Child c;
  c.args = {"oom", "3", path().string()};
  c.err = P("err");
  const End end = RunProbe(c);
  ::unsetenv("PROBE_NO_REPORT");
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(Read("err"), "kvmaint: not enough memory\n");
}

TEST_F(ProcessTest, FailedAllocationIsCountedAndFailsOnce) {
  FailHeapAllocation(2);
  const long before = HeapAllocations();
  std::vector<std::unique_ptr<int>> made;
  int refused = 0;
  for (int i = 0; i < 5; ++i) {
    try {
      made.push_back(std::make_unique<int>(i));
      made.reserve(8);
    } catch (const std::bad_alloc&) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_GE(HeapAllocations() - before, 6);
  FailHeapAllocation(-1);
}

TEST_F(ProcessTest, OutputThatCannotBeWrittenIsReported) {
  struct Case {
    const char* out;
    int code;
  };
  for (const Case& c : {Case{"/dev/full", 1}, Case{"file", 0}}) {
    SCOPED_TRACE(c.out);
    Child child;
    child.args = {"out"};
    child.out = c.out[0] == '/' ? c.out : P(c.out);
    EXPECT_EQ(RunProbe(child).code, c.code);
  }
  EXPECT_EQ(Read("file"), "hello\nworld\n");
}

TEST_F(ProcessTest, AWritePastTheFileSizeLimitIsAWriteError) {
  const End end = RunProbe(With({"xfsz", path().string()}));
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.code, EFBIG);  // "File too large", as a DOS error number
}

}  // namespace
}  // namespace kv::platform
