// Files as the program's code sees them: byte files opened by full path, every operation
// answering with the DOS error number of what went wrong (0 for success).
//
// Error numbers are mapped from errno: ENOENT 2 (3 when a directory on the path is missing),
// EMFILE/ENFILE 4, EACCES/EPERM/EROFS/EISDIR/ENOTDIR 5, ENOSPC/EDQUOT/EIO 101, others the errno
// value. A write that reports no error but transfers fewer bytes answers with error 0 and the
// shorter count, as a full disk did under DOS.
//
// An operation on a File that is not open answers with the error of the open or create that
// failed on it, or 6 (invalid handle) when none was tried or it was closed, and moves nothing.
//
// A chosen operation can be made to fail or stop short (InjectFileFault): the fault seam through
// which tests, in every build, make a link or rename be refused as a file system would.
//
// Interrupts: the program's signal handling may hand over a flag (SetInterruptFlag) that a
// handler sets when the user asks the run to stop. Once it is set, an open or transfer that a
// signal cuts short ends with an error instead of being tried again, and so does a read that
// would fetch more of a file: a run waiting on a FIFO, a pipe or a device, or reading on
// through a long file, comes back to its caller, which stops.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kv::files {

enum class FileOp { OpenRead, Create, Read, Write, Seek, Size, Sync, Close, Erase, Rename, Link };

// The outcome of a transfer: bytes moved and the error number (0 for success).
struct FileResult {
  std::int64_t count = 0;
  int error = 0;
};

class File {
 public:
  File() = default;
  ~File();  // writes what waits in memory and closes the file if open (without syncing)
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading (a directory is refused with 5). A FIFO waits here for
  // its writer. Returns the error number.
  int OpenRead(std::string_view path);
  // Opens an existing regular file for reading, through links; anything else is refused with 5,
  // and a FIFO is refused without waiting for a writer. Returns the error number.
  int OpenReadRegular(std::string_view path);
  // Creates the file, or truncates an existing one, for reading and writing. New files get mode
  // 0666 less the umask. Never through a symbolic link (refused with 5); a device or FIFO is
  // opened without waiting and written as it is. Returns the error number.
  int Create(std::string_view path);
  // Creates a file that does not exist yet (an existing name, also a link, is refused with 5).
  int CreateNew(std::string_view path);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Reads up to buffer.size() bytes at the current position; count 0 at the end of the file.
  FileResult Read(std::span<std::uint8_t> buffer);
  // Writes the bytes at the current position. When the disk fills up after part of them, the
  // count is short and the error 0; when it takes none of them, the error is 101. On a regular
  // file the bytes may wait in memory: a failure to write them is answered by a later Write that
  // needs the room, or by Sync or Close (a window written only in part counts as error 101 there).
  FileResult Write(std::span<const std::uint8_t> bytes);
  // Writes what waits in memory now. Returns the error number (101 when the disk took only part).
  int Flush();
  // Size of the file in bytes (in count).
  FileResult Size();
  // Current position (in count).
  FileResult Position();
  // Sets the position. Returns the error number.
  int Seek(std::int64_t position);
  // Writes what waits in memory and flushes the file's data to disk (fsync). Returns the error
  // number.
  int Sync();
  // Writes what waits in memory and closes the file. Returns the error number; closing a closed
  // file is 0.
  int Close();

  int descriptor() const { return fd_; }

  // For a part of a run done on another thread. Opens a second descriptor of the regular file
  // `other` is open on, for reading only, through a window of `window` bytes (at most
  // kWindowSize; 0: none). Returns the error number.
  int OpenDuplicate(const File& other, std::size_t window);
  // Creates a file without a name in the folder `dir` (O_TMPFILE), for reading and writing
  // through a window of `window` bytes (0: none, every Write goes to the file at once), with no
  // write-back started: it is read back and dropped, never kept. Returns the error number (where the file system cannot make one, the
  // system's).
  int OpenTemporaryIn(std::string_view dir, std::size_t window);
  // Appends `count` bytes of the regular file open on `from_fd`, from its offset `at`, at the
  // current position (a copy in the kernel where the system can make one, else reads and
  // writes). Returns the error number; a disk that took only part is error 101. Without
  // `write_back`, no write-back is started for them (the caller does it, StartWriteBack).
  int AppendFrom(int from_fd, std::int64_t at, std::int64_t count, bool write_back = true);
  // Hands the whole pages of bytes `from` to `to` of the file to the kernel's write-back (a
  // hint, as for the bytes Write puts out; safe beside another thread's writes).
  void StartWriteBack(std::int64_t from, std::int64_t to) const;

 private:
  // A regular file is read and written through a window of kWindowSize bytes, so that the
  // callers' small pieces cost no system call each: a read window holds the file's bytes from
  // `start`, a dirty window bytes not yet written there. Seek and Position only move position_.
  static constexpr std::size_t kWindowSize = 64 * 1024;
  struct Window {
    std::int64_t start = 0;
    std::size_t length = 0;
    bool dirty = false;
  };
  // Write-back is started for every kWriteBackStretch bytes of whole pages written out.
  static constexpr std::int64_t kPageSize = 4096;
  static constexpr std::int64_t kWriteBackStretch = 512 * 1024;
  struct Stretch {
    std::int64_t start = 0;  // from here on, no write-back has been started
    std::int64_t end = 0;    // where the last write out of the window ended
  };
  void StartUsing(int fd, bool writable);
  int AppendSpliced(int from_fd, off_t& in, off_t& out, std::int64_t& left);
  int OpenWith(std::string_view path, FileOp op, int flags, bool regular_only);
  void WrittenOut(std::int64_t start, std::int64_t count);
  // Writes a dirty window to the file (the result of the system's writes) and empties it.
  FileResult FlushWindow();
  // FlushWindow as one error number: a window that went out only in part is a disk error.
  int FlushWindowError();

  int fd_ = -1;
  std::string path_;
  int open_error_ = 6;     // what operations answer while the file is not open
  bool buffered_ = false;  // a regular file: served through the window
  bool writable_ = false;
  std::int64_t position_ = 0;     // where the next Read or Write goes (buffered files)
  std::int64_t fd_position_ = 0;  // the descriptor's own offset, which only writes use
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t window_size_ = kWindowSize;
  bool write_back_ = true;  // write-back is started as the bytes go out (WrittenOut)
  Window win_;
  Stretch written_;
};

// Whole-file operations. Each returns the error number.
int EraseFile(std::string_view path);
// Gives the file a new name, replacing a file that already has it (as rename(2) does).
int RenameFile(std::string_view from, std::string_view to);
// A second name for an existing file (hard link).
int LinkFile(std::string_view existing, std::string_view new_name);
// Gives the file a new name that nothing has yet: a name that is taken is refused (5, with
// EEXIST as LastSystemError), never replaced. Where the file system cannot rename so, a hard
// link and the erasing of the old name do it.
int RenameNoReplace(std::string_view from, std::string_view to);
// Copies every byte of the file open on `from_fd` (from its start) to the file open on `to_fd`
// (at its position): a shared copy of the extents where the file system can make one, else a
// copy in the kernel, else reads and writes. `to_path` names the target for the fault hooks
// (FileOp::Write). Returns the error number.
int CopyFileContents(int from_fd, int to_fd, std::string_view to_path);
// The folder part of a path ("." when it names none, "/" for a name right under the root).
std::string ParentOf(std::string_view path);
// Flushes the directory holding `path` (after renames). Returns the error number.
int SyncDirectoryOf(std::string_view path);
// True when `path` names something other than a directory.
bool FileExists(std::string_view path);

// The flag that a signal handler sets when the user asks to stop (see above); nullptr: none.
void SetInterruptFlag(const volatile std::sig_atomic_t* flag);
// True once that flag is set.
bool InterruptRequested();
// While it lives, the signals that end the program wait on this thread (those of a crash never
// do), and threads started meanwhile take none of them: the program's handlers run on the
// thread that made it.
class SignalsWait {
 public:
  SignalsWait();
  ~SignalsWait();
  SignalsWait(const SignalsWait&) = delete;
  SignalsWait& operator=(const SignalsWait&) = delete;

 private:
  sigset_t before_;
};

// The DOS error number for an errno value (see above). `path` helps tell 3 from 2 for ENOENT.
int DosErrorFromErrno(int err, std::string_view path = {});
// " - " and the system's reason for the errno value `err` in words ("no such file or
// directory"), for a message after the DOS number; empty when no errno is known (0).
std::string ErrorReason(int err);
// The errno of the last failure that was turned into a DOS error number (0 before any), for
// callers that report both; 0 after an injected fault.
int LastSystemError();

// ---- Fault injection for tests --------------------------------------------------------------

struct FileFault {
  FileOp op = FileOp::Write;
  int skip = 0;                  // this many matching operations succeed first
  int error = 0;                 // error number to report (the operation transfers nothing)
  int sys_error = 0;             // the errno the call fails with, for LastSystemError (EPERM:
                                 // a refused link); `error` 0 then means its DOS number
  std::int64_t short_count = 0;  // with error 0, for Read/Write: transfer at most this many bytes
  std::string path_contains;     // only operations on paths containing this text (empty: any);
                                 // Rename and Link match the existing file's path
};

// Arms one fault; it fires once. Several may be armed at a time.
// Whether any fault is armed (work that other threads would do is then done on this one).
bool FileFaultsArmed();
void InjectFileFault(const FileFault& fault);
void ClearFileFaults();

}  // namespace kv::files
