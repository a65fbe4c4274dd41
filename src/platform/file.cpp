// Byte files over POSIX descriptors, answering with DOS error numbers.
//
// Every transfer loops over EINTR and partial transfers, so that a caller's request is either
// done whole, stopped by an error, or (for a write) cut short by a disk that takes no more.

#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kv::platform {
namespace {

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kDiskWriteError = 101;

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
      armed.erase(it);
      return hit;
    }
  }
  for (auto& f : armed) {
    if (matches(f)) --f.skip;
  }
  return {};
}

// The folder part of a path ("." when it names none).
std::string ParentOf(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int LastError(std::string_view path = {}) { return DosErrorFromErrno(errno, path); }

}  // namespace

int DosErrorFromErrno(int err, std::string_view path) {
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
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      open_error_(std::exchange(other.open_error_, kInvalidHandle)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    open_error_ = std::exchange(other.open_error_, kInvalidHandle);
  }
  return *this;
}

int File::OpenRead(std::string_view path) {
  Close();
  path_ = std::string(path);
  if (FaultHit hit = TakeFault(FileOp::OpenRead, path); hit.fired && hit.error != 0) {
    return open_error_ = hit.error;
  }
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return open_error_ = LastError(path_);
  // A directory opens for reading on Linux; under DOS it never opened as a file.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return open_error_ = kAccessDenied;
  }
  fd_ = fd;
  return open_error_ = 0;
}

int File::Create(std::string_view path) {
  Close();
  path_ = std::string(path);
  if (FaultHit hit = TakeFault(FileOp::Create, path); hit.fired && hit.error != 0) {
    return open_error_ = hit.error;
  }
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return open_error_ = LastError(path_);
  fd_ = fd;
  return open_error_ = 0;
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
  std::size_t done = 0;
  while (done < wanted) {
    ssize_t n = ::read(fd_, buffer.data() + done, wanted - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {static_cast<std::int64_t>(done), LastError()};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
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
  std::size_t done = 0;
  while (done < wanted) {
    ssize_t n = ::write(fd_, bytes.data() + done, wanted - done);
    if (n < 0) {
      if (errno == EINTR) continue;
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

FileResult File::Size() {
  if (fd_ < 0) return {0, open_error_};
  if (FaultHit hit = TakeFault(FileOp::Size, path_); hit.fired && hit.error != 0) {
    return {0, hit.error};
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return {0, LastError()};
  return {static_cast<std::int64_t>(st.st_size), 0};
}

FileResult File::Position() {
  if (fd_ < 0) return {0, open_error_};
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return {0, LastError()};
  return {static_cast<std::int64_t>(at), 0};
}

int File::Seek(std::int64_t position) {
  if (fd_ < 0) return open_error_;
  if (FaultHit hit = TakeFault(FileOp::Seek, path_); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return LastError();
  return 0;
}

int File::Sync() {
  if (fd_ < 0) return open_error_;
  if (FaultHit hit = TakeFault(FileOp::Sync, path_); hit.fired && hit.error != 0) {
    return hit.error;
  }
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return LastError();
  }
  return 0;
}

int File::Close() {
  if (fd_ < 0) return 0;
  int fd = std::exchange(fd_, -1);
  open_error_ = kInvalidHandle;
  FaultHit hit = TakeFault(FileOp::Close, path_);
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  int error = ::close(fd) == 0 || errno == EINTR ? 0 : LastError();
  if (hit.fired && hit.error != 0) return hit.error;
  return error;
}

int EraseFile(std::string_view path) {
  std::string name(path);
  if (FaultHit hit = TakeFault(FileOp::Erase, path); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (::unlink(name.c_str()) != 0) return LastError(name);
  return 0;
}

int RenameFile(std::string_view from, std::string_view to) {
  std::string source(from);
  std::string target(to);
  if (FaultHit hit = TakeFault(FileOp::Rename, from); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (::rename(source.c_str(), target.c_str()) != 0) {
    int err = errno;
    // ENOENT may be about either name; a missing source is the likelier story.
    return DosErrorFromErrno(err, IsDirectory(ParentOf(target)) ? source : target);
  }
  return 0;
}

int LinkFile(std::string_view existing, std::string_view new_name) {
  std::string source(existing);
  std::string target(new_name);
  if (FaultHit hit = TakeFault(FileOp::Link, existing); hit.fired && hit.error != 0) {
    return hit.error;
  }
  if (::link(source.c_str(), target.c_str()) != 0) {
    int err = errno;
    return DosErrorFromErrno(err, IsDirectory(ParentOf(target)) ? source : target);
  }
  return 0;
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

void ClearFileFaults() { Faults().armed.clear(); }

}  // namespace kv::platform
