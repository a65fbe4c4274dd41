// A small program for process_test: each mode does one thing that the process layer answers
// for (closed standard descriptors, a signal during a replacement, memory running out, output
// that cannot be written), and says what it saw in the files of its directory.
//
//   process_probe fds FILE        opens FILE after OpenClosedStandardDescriptors, and writes
//                                 into it its number and what 0, 1 and 2 are
//   process_probe signal N DIR    a replacement under way in DIR and a clean-up that removes
//                                 DIR/TEMP; then signal N (SIGSEGV, SIGABRT
//                                 and SIGPIPE for real)
//   process_probe held N DIR      the same, with N raised while interrupts are held across
//                                 the commit
//   process_probe oom N DIR       a replacement under way; allocation N fails (-1: a huge one)
//   process_probe out             writes "hello" and "world" to standard output, and ends
//                                 with exit code 1 when CloseStandardOutput reports a failure
//   process_probe xfsz DIR        a 64 KiB write to DIR/BIG under a 1000-byte file size limit;
//                                 exit code: the error number of the write
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/file.h"
#include "files/replace.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace {

namespace files = kv::files;
namespace platform = kv::platform;

char temp_path[4096];

void RemoveTemp() { ::unlink(temp_path); }

std::string Describe(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "closed";
  struct stat null {};
  ::stat("/dev/null", &null);
  if (S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev) {
    const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    return mode == O_RDONLY ? "null-read" : "null-write";
  }
  return "other";
}

int Fds(const char* file) {
  if (!platform::OpenClosedStandardDescriptors()) return 3;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 4;
  std::string text = std::to_string(fd);
  for (int i = 0; i <= 2; ++i) text += " " + Describe(i);
  text += "\n";
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5;
}

// A replacement of DIR/D.DIC under way (its work file D.$$$ exists), and DIR/TEMP registered
// as a temporary file.
int BeginReplacement(const std::string& dir, files::File& work) {
  std::snprintf(temp_path, sizeof temp_path, "%s/TEMP", dir.c_str());
  const int temp = ::open(temp_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (temp < 0) return 10;
  ::close(temp);
  platform::AddSignalCleanup(RemoveTemp);
  files::ReplacePlan plan;
  plan.target = dir + "/D.DIC";
  files::ReplaceNames names;
  if (!files::BeginReplacement(plan, names).ok()) return 11;
  if (!files::CreateWorkFile(work).ok()) return 12;
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  work.Write(bytes);
  return work.Sync() == 0 && work.Close() == 0 ? 0 : 13;
}

void Raise(int signal_number) {
  if (signal_number == SIGSEGV) {
    // A real fault, on a page that may not be touched (a null store a sanitizer would catch
    // before it faults).
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
  }
  if (signal_number == SIGABRT) std::abort();
  if (signal_number == SIGPIPE) {
    int ends[2];
    if (::pipe(ends) == 0) {
      ::close(ends[0]);
      (void)!::write(ends[1], "x", 1);
    }
  }
  ::kill(::getpid(), signal_number);
}

int Signal(int signal_number, const std::string& dir, bool held) {
  platform::InstallSignalHandlers();
  files::File work;
  if (int error = BeginReplacement(dir, work); error != 0) return error;
  if (held) {
    platform::HoldInterrupts();
    Raise(signal_number);
    files::CommitReplacement(true);
    files::EndReplacement();
    platform::ReleaseInterrupts();
    return 20;  // not reached: the held signal ends the program
  }
  Raise(signal_number);
  return 21;
}

void Report() {
  const char text[] = "probe: not enough memory\n";
  (void)!::write(STDERR_FILENO, text, sizeof text - 1);
  ::_exit(1);
}

int Oom(long n, const std::string& dir) {
  platform::SetOutOfMemoryReport(std::getenv("PROBE_NO_REPORT") ? nullptr : Report);
  files::File work;
  if (int error = BeginReplacement(dir, work); error != 0) return error;
  if (n < 0) {
    std::vector<char> huge(static_cast<std::size_t>(1) << 60);
    return huge[0];
  }
  platform::FailHeapAllocation(n);
  std::vector<std::string> strings;
  for (int i = 0; i < 200; ++i) strings.push_back(std::string(100, 'x') + std::to_string(i));
  return 30;  // the allocation did not fail
}

int Out() {
  platform::WriteStandardOutput("hello\n");
  std::fputs("world\n", stdout);
  return platform::CloseStandardOutput() == 0 ? 0 : 1;
}

int Xfsz(const std::string& dir) {
  platform::InstallSignalHandlers();
  const rlimit limit{1000, 1000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  files::File big;
  if (big.Create(dir + "/BIG") != 0) return 100;
  std::vector<std::uint8_t> bytes(64 * 1024, 'x');
  const files::FileResult put = big.Write(bytes);
  const int close_error = big.Close();
  return put.error != 0 ? put.error : close_error;
}

}  // namespace

int main(int argc, char** argv) {
  // No core files from the crash signals.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fds" && argc == 3) return Fds(argv[2]);
  if (mode == "signal" && argc == 4) return Signal(std::atoi(argv[2]), argv[3], false);
  if (mode == "held" && argc == 4) return Signal(std::atoi(argv[2]), argv[3], true);
  if (mode == "oom" && argc == 4) return Oom(std::atol(argv[2]), argv[3]);
  if (mode == "out") return Out();
  if (mode == "xfsz" && argc == 3) return Xfsz(argv[2]);
  return 2;
}
