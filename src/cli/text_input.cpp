#include "cli/text_input.h"

#include <unistd.h>

#include <cerrno>

#include "update/messages.h"
#include "update/names.h"

namespace kv::cli {

std::string TextInput::Open(std::string_view given) {
  if (given == "-") {
    name_ = "(standard input)";
    standard_input_ = true;
    return {};
  }
  name_ = given;
  const update::GivenName name = update::ResolveGivenName(given);
  if (!name.error.empty()) return name.error;
  if (!name.exists) return name_ + ": no such file";
  // A FIFO or a device is text too: it is read as it comes (a directory is refused).
  if (const int error = file_.OpenRead(name.path); error != 0) {
    return name_ + ": cannot open: " + update::DescribeFileError(error, files::LastSystemError());
  }
  return {};
}

files::FileResult TextInput::Read(std::span<std::uint8_t> piece) {
  if (!standard_input_) {
    const files::FileResult got = file_.Read(piece);
    if (got.error != 0) sys_error_ = files::LastSystemError();
    return got;
  }
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, piece.data(), piece.size());
    if (got >= 0) return {got, 0};
    if (errno == EINTR && !files::InterruptRequested()) continue;
    sys_error_ = errno;
    return {0, files::DosErrorFromErrno(errno)};
  }
}

std::string TextInput::ReadError(int error) const {
  return name_ + ": cannot read: " + update::DescribeFileError(error, sys_error_);
}

}  // namespace kv::cli
