#include "cli/messages.h"

#include <unistd.h>

#include <cerrno>

#include "cli/process.h"
#include "strutil/terminal_text.h"

namespace kv::cli {

void Complain(std::string_view text) {
  std::string line = "kvmaint: ";
  line += ForDescriptor(STDERR_FILENO, text);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::string ForDescriptor(int fd, std::string_view text) {
  if (!IsTerminal(fd)) return std::string(text);
  std::string shown;
  for (;;) {
    const std::size_t end = text.find('\n');
    shown += strutil::EscapeForTerminal(text.substr(0, end));
    if (end == std::string_view::npos) return shown;
    shown += '\n';
    text.remove_prefix(end + 1);
  }
}

int WriteAll(int fd, std::string_view bytes) {
  return fd == STDOUT_FILENO ? CurrentProcess().WriteOutput(bytes) : WriteDescriptor(fd, bytes);
}

int WriteDescriptor(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

OutputBuffer::OutputBuffer(int fd)
    : fd_(fd), data_(std::make_unique_for_overwrite<char[]>(kSize)) {}

OutputBuffer::~OutputBuffer() { Flush(); }

int OutputBuffer::Flush() {
  if (used_ != 0) {
    Remember(WriteAll(fd_, {data_.get(), used_}));
    // Emptied after a failed write too, so Append has room again and the destructor does not
    // repeat the bytes.
    used_ = 0;
  }
  return error_;
}

WordOutput::WordOutput() : out_(STDOUT_FILENO), terminal_(IsTerminal(STDOUT_FILENO)) {}

std::string WordOutput::EscapedWord(std::string_view word) {
  return strutil::EscapeForTerminal(word);
}

}  // namespace kv::cli
