// Byte files over POSIX descriptors, answering with DOS error numbers.
//
// Every transfer loops over EINTR (unless the user asked to stop) and partial transfers, so
// that a caller's request is either done whole, stopped by an error, or (for a write) cut short
// by a disk that takes no more.
//
// Regular files go through a 64 KiB window: the dictionary's 512-byte pieces would otherwise
// cost a system call each, several times the work of coding their words. Reads fill the window
// with pread; writes collect in it and go out with write when it is full, when a write does not
// continue it, and at Sync and Close, whose results report what that write met. Every half
// MiB written out is handed to the kernel's write-back at once, so that the fsync at the end
// finds most of the file on disk already. Injected faults still act on each call as the
// caller made it.

#include "files/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kv::files {
namespace {

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kDiskWriteError = 101;

// The errno behind the last error number handed out (LastSystemError).
// Per thread: a part of a run on another thread has errors of its own.
thread_local int last_system_error = 0;

// What an armed fault does to one operation.
struct FaultHit {
  bool fired = false;
  int error = 0;
  std::int64_t short_count = 0;
};

struct FaultState {
  std::vector<FileFault> armed;
};

FaultState& Faults() {
  static FaultState state;
  return state;
}

const volatile std::sig_atomic_t* interrupt_flag = nullptr;

// A call cut short by a signal is tried again, unless the user asked the run to stop.
bool RetryAfterSignal() { return errno == EINTR && !InterruptRequested(); }

// The first armed fault for this operation whose skip count has run out fires and is disarmed;
// when none fires, every matching fault counts this operation as one that succeeded.
FaultHit TakeFault(FileOp op, std::string_view path) {
  auto& armed = Faults().armed;
  if (armed.empty()) return {};
  auto matches = [&](const FileFault& f) {
    return f.op == op &&
           (f.path_contains.empty() || path.find(f.path_contains) != std::string_view::npos);
  };
  for (auto it = armed.begin(); it != armed.end(); ++it) {
    if (matches(*it) && it->skip <= 0) {
      FaultHit hit{true, it->error, it->short_count};
      if (it->sys_error != 0 && hit.error == 0) hit.error = DosErrorFromErrno(it->sys_error);
      last_system_error = it->sys_error;  // 0: an injected error with no errno behind it
      armed.erase(it);
      return hit;
    }
  }
  for (auto& f : armed) {
    if (matches(f)) --f.skip;
  }
  return {};
}


bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int LastError(std::string_view path = {}) { return DosErrorFromErrno(errno, path); }

// The transfers on the descriptor itself, at its own offset: what unbuffered files use, and what
// the window is written with.
FileResult ReadDirect(int fd, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    if (InterruptRequested()) return {static_cast<std::int64_t>(done), DosErrorFromErrno(EINTR)};
    ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (RetryAfterSignal()) continue;
      return {static_cast<std::int64_t>(done), LastError()};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {static_cast<std::int64_t>(done), 0};
}

FileResult WriteDirect(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (RetryAfterSignal()) continue;
      // A disk that filled up after taking part of the request: the short count tells the
      // caller, with error 0, as DOS told it.
      if (done > 0 && (errno == ENOSPC || errno == EDQUOT)) break;
      return {static_cast<std::int64_t>(done), LastError()};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {static_cast<std::int64_t>(done), 0};
}

}  // namespace

SignalsWait::SignalsWait() {
  sigset_t wait;
  sigfillset(&wait);
  for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    sigdelset(&wait, crash);
  }
  pthread_sigmask(SIG_BLOCK, &wait, &before_);
}

SignalsWait::~SignalsWait() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

std::string ParentOf(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

int LastSystemError() { return last_system_error; }

void SetInterruptFlag(const volatile std::sig_atomic_t* flag) { interrupt_flag = flag; }

bool InterruptRequested() { return interrupt_flag != nullptr && *interrupt_flag != 0; }

std::string ErrorReason(int err) {
  if (err <= 0) return "";
  std::string text = ::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return " - " + text;
}

int DosErrorFromErrno(int err, std::string_view path) {
  if (err != 0) last_system_error = err;
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      if (!path.empty() && !IsDirectory(ParentOf(path))) return kPathNotFound;
      return kFileNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTDIR:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EIO:
      return kDiskWriteError;
    default:
      return err;
  }
}

File::~File() {
  if (fd_ >= 0) {
    FlushWindow();
    ::close(fd_);
  }
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      open_error_(std::exchange(other.open_error_, kInvalidHandle)),
      buffered_(other.buffered_),
      writable_(other.writable_),
      position_(other.position_),
      fd_position_(other.fd_position_),
      window_(std::move(other.window_)),
      window_size_(other.window_size_),
      write_back_(other.write_back_),
      win_(std::exchange(other.win_, Window{})),
      written_(other.written_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      FlushWindow();
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    open_error_ = std::exchange(other.open_error_, kInvalidHandle);
    buffered_ = other.buffered_;
    writable_ = other.writable_;
    position_ = other.position_;
    fd_position_ = other.fd_position_;
    window_ = std::move(other.window_);
    window_size_ = other.window_size_;
    write_back_ = other.write_back_;
    win_ = std::exchange(other.win_, Window{});
    written_ = other.written_;
  }
  return *this;
}

// Devices, pipes and terminals are used as they are: their transfers happen when asked for.
void File::StartUsing(int fd, bool writable) {
  fd_ = fd;
  writable_ = writable;
  struct stat st {};
  buffered_ = window_size_ > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  position_ = 0;
  fd_position_ = 0;
  win_ = Window{};
  written_ = Stretch{};
  if (buffered_ && !window_) window_ = std::make_unique_for_overwrite<std::uint8_t[]>(window_size_);
}

// Opens `path` with `flags`; a directory is refused, and anything but a regular file when
// `regular_only`. O_NONBLOCK in `flags` keeps a FIFO from waiting for its other end; it is
// taken off again once the file is known to be regular.
int File::OpenWith(std::string_view path, FileOp op, int flags, bool regular_only) {
  window_size_ = kWindowSize;
  Close();
  path_ = std::string(path);
  if (FaultHit hit = TakeFault(op, path); hit.fired && hit.error != 0) {
    return open_error_ = hit.error;
  }
  int fd;
  do {
    fd = ::open(path_.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && RetryAfterSignal());
  if (fd < 0) {
    // A symbolic link where none may be followed is no file to use.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) return open_error_ = kAccessDenied;
    return open_error_ = LastError(path_);
  }
  struct stat st {};
  // A directory opens for reading on Linux; under DOS it never opened as a file.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode))) {
    ::close(fd);
    // Refused with the system's reason, as the messages give it ("... - is a directory").
    return open_error_ = S_ISDIR(st.st_mode) ? DosErrorFromErrno(EISDIR, path_) : kAccessDenied;
  }
  if ((flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  StartUsing(fd, (flags & O_ACCMODE) != O_RDONLY);
  return open_error_ = 0;
}

int File::OpenDuplicate(const File& other, std::size_t window) {
  Close();
  path_ = other.path_;
  if (other.fd_ < 0 || !other.buffered_) return open_error_ = kInvalidHandle;
  const int fd = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return open_error_ = LastError();
  window_.reset();
  window_size_ = std::min(window, kWindowSize);
  StartUsing(fd, false);
  return open_error_ = 0;
}

int File::OpenTemporaryIn(std::string_view dir, std::size_t window) {
  Close();
  path_ = std::string(dir) + "/(temporary)";
  int fd;
  do {
    fd = ::open(std::string(dir).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && RetryAfterSignal());
  if (fd < 0) return open_error_ = LastError();
  window_.reset();
  window_size_ = std::min(window, kWindowSize);
  StartUsing(fd, true);
  write_back_ = false;
  return open_error_ = 0;
}

// AppendFrom's usual way: moves bytes from `in` of `from_fd` to `out` of this file through a
// pipe, `left` of them, advancing all three. Returns an error number; where the system cannot
// splice between these files, 0 with `left` what is still to copy.
int File::AppendSpliced(int from_fd, off_t& in, off_t& out, std::int64_t& left) {
  int pipe_fds[2];
  if (left == 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
  const int size = ::fcntl(pipe_fds[1], F_GETPIPE_SZ);
  const std::int64_t piece = size > 0 ? size : 64 * 1024;
  int error = 0;
  while (left > 0 && error == 0) {
    const ssize_t got = ::splice(from_fd, &in, pipe_fds[1], nullptr,
                                 static_cast<std::size_t>(std::min(left, piece)), SPLICE_F_MOVE);
    if (got < 0 && RetryAfterSignal()) continue;
    if (got < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // left to the other ways
    if (got <= 0) {
      error = got < 0 ? LastError() : kDiskWriteError;  // 0: the source ended early
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::splice(pipe_fds[0], nullptr, fd_, &out,
                                   static_cast<std::size_t>(got - done), SPLICE_F_MOVE);
      if (put < 0 && RetryAfterSignal()) continue;
      if (put <= 0) {
        error = put < 0 ? LastError() : kDiskWriteError;
        break;
      }
      done += put;
    }
    left -= got;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  return error;
}

int File::AppendFrom(int from_fd, std::int64_t at, std::int64_t count, bool write_back) {
  if (fd_ < 0) return open_error_;
  if (!buffered_ || !writable_) return DosErrorFromErrno(EBADF);
  if (FaultHit hit = TakeFault(FileOp::Write, path_); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (const int error = FlushWindowError(); error != 0) return error;
  const std::int64_t start = position_;
  auto in = static_cast<off_t>(at);
  auto out = static_cast<off_t>(position_);
  std::int64_t left = count;
  // Through a pipe of 1 MiB: the kernel moves the pages in by reference and writes them out in
  // pieces that large (copy_file_range's own pipe is 64 KiB: 21 MB take 8.4 ms so, 5.5 ms here).
  if (int error = AppendSpliced(from_fd, in, out, left); error != 0) return error;
  while (left > 0) {
    const ssize_t n =
        ::copy_file_range(from_fd, &in, fd_, &out, static_cast<std::size_t>(left), 0);
    if (n > 0) {
      left -= n;
      continue;
    }
    if (n == 0) return kDiskWriteError;  // the source ended early
    if (RetryAfterSignal()) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return LastError();
  }
  // Not between these files: by reads and writes, from where the kernel stopped.
  std::vector<std::uint8_t> buffer(left > 0 ? 64 * 1024 : 0);
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, 64 * 1024));
    const ssize_t got = ::pread(from_fd, buffer.data(), want, in);
    if (got < 0 && RetryAfterSignal()) continue;
    if (got <= 0) return got < 0 ? LastError() : kDiskWriteError;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = ::pwrite(fd_, buffer.data() + done, static_cast<std::size_t>(got - done),
                                   out + done);
      if (put < 0 && RetryAfterSignal()) continue;
      if (put <= 0) return put < 0 ? LastError() : kDiskWriteError;
      done += put;
    }
    in += got;
    out += got;
    left -= got;
  }
  position_ = start + count;
  if (write_back) WrittenOut(start, count);
  return 0;
}

void File::StartWriteBack(std::int64_t from, std::int64_t to) const {
#if defined(SYNC_FILE_RANGE_WRITE)
  const std::int64_t start = from / kPageSize * kPageSize;
  const std::int64_t end = to / kPageSize * kPageSize;
  if (fd_ >= 0 && end > start) {
    ::sync_file_range(fd_, static_cast<off_t>(start), static_cast<off_t>(end - start),
                      SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)from;
  (void)to;
#endif
}

int File::OpenRead(std::string_view path) {
  return OpenWith(path, FileOp::OpenRead, O_RDONLY, false);
}

int File::OpenReadRegular(std::string_view path) {
  return OpenWith(path, FileOp::OpenRead, O_RDONLY | O_NONBLOCK, true);
}

// The file is opened before it is truncated, so that only a regular file is emptied (a device
// is written as it is).
int File::Create(std::string_view path) {
  int error = OpenWith(path, FileOp::Create, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, false);
  if (error != 0) return error;
  if (buffered_ && ::ftruncate(fd_, 0) != 0) {
    error = LastError(path_);
    Close();
    return open_error_ = error;
  }
  return 0;
}

int File::CreateNew(std::string_view path) {
  int error = OpenWith(path, FileOp::Create, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, true);
  if (error != 0 && errno == EEXIST) return open_error_ = kAccessDenied;
  return error;
}

FileResult File::FlushWindow() {
  if (!win_.dirty) return {0, 0};
  const Window out = std::exchange(win_, Window{});
  if (fd_position_ != out.start) {
    if (::lseek(fd_, static_cast<off_t>(out.start), SEEK_SET) < 0) return {0, LastError()};
    fd_position_ = out.start;
  }
  FileResult put = WriteDirect(fd_, {window_.get(), out.length});
  fd_position_ += put.count;
  if (put.error != 0) {
    // Where the descriptor stopped is not known: the next write places it again.
    fd_position_ = -1;
  }
  WrittenOut(out.start, put.count);
  return put;
}

// The pages that writes out of the window have completed are handed to the kernel's write-back
// a stretch at a time, so that they go to disk while the program works on and the fsync at the
// end has little left to wait for. A page the bytes end in part-way waits for the next write,
// which completes it; a write that does not continue the stretch starts a new one (what the
// old one still holds is left to the fsync). Only a hint: nothing waits for it and its result
// is not looked at (where the system cannot do it nothing is lost, and an error in the
// write-back itself is answered by the fsync, before any rename).
void File::WrittenOut(std::int64_t start, std::int64_t count) {
#if defined(SYNC_FILE_RANGE_WRITE)
  if (count <= 0 || !write_back_) return;
  if (start != written_.end) written_.start = start;
  written_.end = start + count;
  const std::int64_t pages_end = written_.end / kPageSize * kPageSize;
  if (pages_end - written_.start >= kWriteBackStretch) {
    ::sync_file_range(fd_, static_cast<off_t>(written_.start),
                      static_cast<off_t>(pages_end - written_.start), SYNC_FILE_RANGE_WRITE);
    written_.start = pages_end;
  }
#else
  (void)start;
  (void)count;
#endif
}

int File::FlushWindowError() {
  const std::size_t length = win_.dirty ? win_.length : 0;
  FileResult put = FlushWindow();
  if (put.error != 0) return put.error;
  return put.count < static_cast<std::int64_t>(length) ? kDiskWriteError : 0;
}

FileResult File::Read(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return {0, open_error_};
  std::size_t wanted = buffer.size();
  if (FaultHit hit = TakeFault(FileOp::Read, path_); hit.fired) {
    if (hit.error != 0) return {0, hit.error};
    if (hit.short_count >= 0 && static_cast<std::uint64_t>(hit.short_count) < wanted) {
      wanted = static_cast<std::size_t>(hit.short_count);
    }
  }
  if (!buffered_) return ReadDirect(fd_, buffer.first(wanted));
  if (win_.dirty) {
    if (int error = FlushWindowError(); error != 0) return {0, error};
  }
  std::size_t done = 0;
  while (done < wanted) {
    const std::int64_t end = win_.start + static_cast<std::int64_t>(win_.length);
    if (position_ >= win_.start && position_ < end) {
      const auto at = static_cast<std::size_t>(position_ - win_.start);
      const std::size_t n = std::min(wanted - done, win_.length - at);
      std::memcpy(buffer.data() + done, window_.get() + at, n);
      done += n;
      position_ += static_cast<std::int64_t>(n);
      continue;
    }
    if (InterruptRequested()) {
      win_ = Window{};
      return {static_cast<std::int64_t>(done), DosErrorFromErrno(EINTR)};
    }
    ssize_t n = ::pread(fd_, window_.get(), window_size_, static_cast<off_t>(position_));
    if (n < 0) {
      if (RetryAfterSignal()) continue;
      win_ = Window{};
      return {static_cast<std::int64_t>(done), LastError()};
    }
    win_ = Window{position_, static_cast<std::size_t>(n), false};
    if (n == 0) break;
  }
  return {static_cast<std::int64_t>(done), 0};
}

FileResult File::Write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return {0, open_error_};
  std::size_t wanted = bytes.size();
  if (FaultHit hit = TakeFault(FileOp::Write, path_); hit.fired) {
    if (hit.error != 0) return {0, hit.error};
    if (hit.short_count >= 0 && static_cast<std::uint64_t>(hit.short_count) < wanted) {
      wanted = static_cast<std::size_t>(hit.short_count);
    }
  }
  bytes = bytes.first(wanted);
  if (wanted == 0) return {0, 0};
  if (!buffered_) return WriteDirect(fd_, bytes);
  if (!writable_) return {0, DosErrorFromErrno(EBADF)};
  // The bytes join the window when they continue it and fit; otherwise what waits goes first.
  const bool continues =
      win_.dirty && position_ == win_.start + static_cast<std::int64_t>(win_.length);
  if (!continues || win_.length + wanted > window_size_) {
    const std::size_t waiting = win_.dirty ? win_.length : 0;
    FileResult put = FlushWindow();
    // A full disk that took only part of the window has taken none of these bytes.
    if (put.error != 0 || put.count < static_cast<std::int64_t>(waiting)) return {0, put.error};
    win_ = Window{position_, 0, true};
  }
  if (wanted > window_size_) {
    win_ = Window{};
    if (fd_position_ != position_) {
      if (::lseek(fd_, static_cast<off_t>(position_), SEEK_SET) < 0) return {0, LastError()};
    }
    FileResult put = WriteDirect(fd_, bytes);
    WrittenOut(position_, put.count);
    position_ += put.count;
    fd_position_ = put.error != 0 ? -1 : position_;
    return put;
  }
  std::memcpy(window_.get() + win_.length, bytes.data(), wanted);
  win_.length += wanted;
  position_ += static_cast<std::int64_t>(wanted);
  return {static_cast<std::int64_t>(wanted), 0};
}

int File::Flush() {
  if (fd_ < 0) return open_error_;
  return FlushWindowError();
}

FileResult File::Size() {
  if (fd_ < 0) return {0, open_error_};
  if (FaultHit hit = TakeFault(FileOp::Size, path_); hit.fired && hit.error != 0) {
    return {0, hit.error};
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return {0, LastError()};
  std::int64_t size = st.st_size;
  if (win_.dirty) size = std::max(size, win_.start + static_cast<std::int64_t>(win_.length));
  return {size, 0};
}

FileResult File::Position() {
  if (fd_ < 0) return {0, open_error_};
  if (buffered_) return {position_, 0};
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return {0, LastError()};
  return {static_cast<std::int64_t>(at), 0};
}

int File::Seek(std::int64_t position) {
  if (fd_ < 0) return open_error_;
  if (FaultHit hit = TakeFault(FileOp::Seek, path_); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (buffered_) {
    if (position < 0) return DosErrorFromErrno(EINVAL);
    position_ = position;
    return 0;
  }
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return LastError();
  return 0;
}

int File::Sync() {
  if (fd_ < 0) return open_error_;
  if (FaultHit hit = TakeFault(FileOp::Sync, path_); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (int error = FlushWindowError(); error != 0) return error;
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return LastError();
  }
  return 0;
}

int File::Close() {
  if (fd_ < 0) return 0;
  const int flush_error = FlushWindowError();
  int fd = std::exchange(fd_, -1);
  open_error_ = kInvalidHandle;
  FaultHit hit = TakeFault(FileOp::Close, path_);
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  int error = ::close(fd) == 0 || errno == EINTR ? 0 : LastError();
  if (hit.fired && hit.error != 0) return hit.error;
  return flush_error != 0 ? flush_error : error;
}

int EraseFile(std::string_view path) {
  std::string name(path);
  if (FaultHit hit = TakeFault(FileOp::Erase, path); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (::unlink(name.c_str()) != 0) return LastError(name);
  return 0;
}

namespace {

// A call on two names (rename, link) with its fault hook; a failure is told by its error
// number, for the name it is likelier about: ENOENT may be about either, and a missing source
// is the likelier story unless the target's directory is missing.
int TwoNameCall(FileOp op, std::string_view from, std::string_view to,
                int (*call)(const char*, const char*)) {
  std::string source(from);
  std::string target(to);
  if (FaultHit hit = TakeFault(op, from); hit.fired && hit.error != 0) return hit.error;
  if (call(source.c_str(), target.c_str()) != 0) {
    int err = errno;
    return DosErrorFromErrno(err, IsDirectory(ParentOf(target)) ? source : target);
  }
  return 0;
}

}  // namespace

int RenameFile(std::string_view from, std::string_view to) {
  return TwoNameCall(FileOp::Rename, from, to, ::rename);
}

int LinkFile(std::string_view existing, std::string_view new_name) {
  return TwoNameCall(FileOp::Link, existing, new_name, ::link);
}

int RenameNoReplace(std::string_view from, std::string_view to) {
  std::string source(from);
  std::string target(to);
  if (FaultHit hit = TakeFault(FileOp::Rename, from); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return LastError(source);
  if (::link(source.c_str(), target.c_str()) != 0) return LastError(source);
  if (::unlink(source.c_str()) != 0) {
    const int err = errno;
    ::unlink(target.c_str());
    return DosErrorFromErrno(err, source);
  }
  return 0;
}

int CopyFileContents(int from_fd, int to_fd, std::string_view to_path) {
  if (FaultHit hit = TakeFault(FileOp::Write, to_path); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (::lseek(from_fd, 0, SEEK_SET) < 0) return LastError();
#if defined(FICLONE)
  if (::ioctl(to_fd, FICLONE, from_fd) == 0) return 0;
#endif
  for (;;) {
    const ssize_t n = ::copy_file_range(from_fd, nullptr, to_fd, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Not between these files (another file system, an old kernel): by reads and writes, from
    // where the kernel stopped.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return LastError();
  }
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const FileResult got = ReadDirect(from_fd, buffer);
    if (got.error != 0) return got.error;
    if (got.count == 0) return 0;
    const auto length = static_cast<std::size_t>(got.count);
    const FileResult put = WriteDirect(to_fd, {buffer.data(), length});
    if (put.error != 0) return put.error;
    if (put.count < got.count) return kDiskWriteError;
  }
}

int SyncDirectoryOf(std::string_view path) {
  std::string folder = ParentOf(path);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError(folder);
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot flush a directory; that is no failure of ours.
    if (errno != EINVAL && errno != EROFS) error = LastError();
    break;
  }
  ::close(fd);
  return error;
}

bool FileExists(std::string_view path) {
  std::string name(path);
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void InjectFileFault(const FileFault& fault) { Faults().armed.push_back(fault); }

bool FileFaultsArmed() { return !Faults().armed.empty(); }

void ClearFileFaults() { Faults().armed.clear(); }

}  // namespace kv::files
