// Standard descriptors, the out-of-memory path and the check of standard output.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/interrupt.h"

namespace kv::platform {
namespace {

// Room that is given back when memory runs out, so that the report can be shown.
constexpr std::size_t kReserveBytes = 256 * 1024;

struct ProcessState {
  void (*report)() = nullptr;
  void* reserve = nullptr;
  bool reporting = false;
  int output_error = 0;  // the first failed write to standard output
};

ProcessState process_state;

void OnRefusedAllocation() { OutOfMemory(); }

void WriteError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void EndWithShortMessage() {
  WriteError("kvmaint: ");
  WriteError(kOutOfMemoryText);
  WriteError("\n");
  ::_exit(1);
}

}  // namespace

bool OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: this one, since those below it are open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

void SetOutOfMemoryReport(void (*report)()) {
  ProcessState& p = process_state;
  p.report = report;
  if (p.reserve == nullptr) p.reserve = std::malloc(kReserveBytes);
  std::set_new_handler(OnRefusedAllocation);
}

void OutOfMemory() {
  ProcessState& p = process_state;
  if (p.reporting) EndWithShortMessage();
  p.reporting = true;
  std::free(p.reserve);
  p.reserve = nullptr;
  RunSignalCleanups();
  if (p.report != nullptr) p.report();
  EndWithShortMessage();
}

int WriteStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      if (process_state.output_error == 0) process_state.output_error = err;
      return err;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int CloseStandardOutput() {
  int error = process_state.output_error;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  // The file is let go through a second descriptor, so that number 1 stays in use (on
  // /dev/null) and the last close, which reports a delayed write error, is seen.
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (out >= 0 && null >= 0 && ::dup2(null, STDOUT_FILENO) == STDOUT_FILENO) {
    if (::close(out) != 0 && errno != EINTR && error == 0) error = errno;
  } else if (out >= 0) {
    ::close(out);
  }
  if (null >= 0) ::close(null);
  return error;
}

}  // namespace kv::platform
