// The never-destructive replacement: locks, the work file, the backup and the final rename.
//
// Locks. A run locks the work name of the file it replaces (BASE.$$$ beside it) with flock(),
// and, when the file it reads has another base, that file's work name as well (an empty lock
// file then). The work name is the lock because it is what two runs on one name would fight
// over: whoever holds its lock owns the work file, so a run never erases or writes another
// live run's work file, and a work file whose lock nobody holds belongs to a run that is gone
// (the system drops a lock with its process, also after SIGKILL). The file locked is the one
// that stays under the work name while the run writes; its last step renames it into place,
// after which the name is free again and the lock, which travels with the file, protects
// nothing any more: by then the run changes no name but that one.
//
// Taking a lock: create the name exclusively, or open what is there (as a regular file, never
// through a link, without blocking), flock() it without waiting, and then check that the name
// still leads to the file locked. A run that locked a file just as its owner renamed it into
// place, or just as another run erased it as stale, holds the lock of a file that no longer
// has the name: it lets go and tries again. A stale file is erased while its lock is held and
// a fresh one made, so that no other user's file is ever written. A lock file is removed the
// same way: by its holder, before it lets go.
#include "files/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/paths.h"

namespace kv::files {
namespace {

constexpr int kAccessDenied = 5;
// A name's lock is tried again this often when its file keeps changing under it.
constexpr int kLockAttempts = 16;
// NAME.KEPT, NAME.KEPT.2, ... up to this many are tried for a kept new file.
constexpr int kKeptNames = 100;

struct LockedName {
  std::string path;
  int fd = -1;
};

struct ReplaceState {
  bool active = false;
  bool committed = false;
  ReplaceNames names;
  LockedName work;         // the work file, locked
  LockedName source_lock;  // the lock file of a source with another base
  // For RemoveWorkFilesNow, which may only read plain memory.
  char work_path[PATH_MAX] = {};
  char lock_path[PATH_MAX] = {};
  char copy_path[PATH_MAX] = {};  // a backup copy being made
  volatile std::sig_atomic_t remove_armed = 0;
  volatile std::sig_atomic_t copy_armed = 0;
};

// At namespace scope: a signal handler may be the first to look at it.
ReplaceState replace_state;
ReplaceState& State() { return replace_state; }

ReplaceError Problem(ReplaceProblem problem, std::string path, std::string other = {},
                     int error = 0) {
  ReplaceError e;
  e.problem = problem;
  e.error = error;
  e.path = std::move(path);
  e.other = std::move(other);
  return e;
}

ReplaceError IoProblem(int err, const std::string& path, std::string other = {}) {
  ReplaceError e =
      Problem(ReplaceProblem::Io, path, std::move(other), DosErrorFromErrno(err, path));
  e.sys_error = err;
  return e;
}

// An error number that a file call has just handed out, with the errno behind it.
ReplaceError FileProblem(int error, const std::string& path, std::string other = {}) {
  ReplaceError e = Problem(ReplaceProblem::Io, path, std::move(other), error);
  e.sys_error = LastSystemError();
  return e;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A work or backup name: a regular file, never a link, or nothing.
ReplaceError CheckPlainFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return IoProblem(errno, path);
  }
  if (!S_ISREG(st.st_mode)) return Problem(ReplaceProblem::NotRegular, path);
  return {};
}

// Takes the lock of `path` (see the top of this file). On success `fd` holds it, on a file
// that is new and empty.
ReplaceError LockName(const std::string& path, int& fd) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool fresh = fd >= 0;
    if (!fresh) {
      if (errno != EEXIST) return IoProblem(errno, path);
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) continue;  // gone since: try again
        if (errno == ELOOP) return Problem(ReplaceProblem::NotRegular, path);
        return IoProblem(errno, path);
      }
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      fd = -1;
      return Problem(ReplaceProblem::NotRegular, path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      fd = -1;
      if (err == EWOULDBLOCK) return Problem(ReplaceProblem::Busy, path);
      return IoProblem(err, path);
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !SameInode(named, held)) {
      ::close(fd);  // the file locked has lost the name: try again
      fd = -1;
      continue;
    }
    if (fresh) return {};
    if ((held.st_mode & S_ISVTX) != 0) {
      // A new dictionary that a finish kept (see replace.h): never erased.
      ::close(fd);
      fd = -1;
      ReplaceError e = IoProblem(EEXIST, path);
      e.error = kAccessDenied;
      e.kept = true;
      return e;
    }
    // Nobody holds it: a killed run's. Erased while locked, then made anew.
    const int erased = ::unlink(path.c_str()) == 0 ? 0 : errno;
    ::close(fd);
    fd = -1;
    if (erased != 0 && erased != ENOENT) return IoProblem(erased, path);
  }
  return Problem(ReplaceProblem::Busy, path);
}

// Erases the file of a held lock, then lets go (in that order: see the top of this file).
void Release(LockedName& lock, bool erase) {
  if (lock.fd < 0) return;
  if (erase) ::unlink(lock.path.c_str());
  ::close(lock.fd);
  lock = LockedName{};
}

void CopyPath(char (&to)[PATH_MAX], const std::string& from) {
  std::size_t n = std::min(from.size(), sizeof to - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

void Forget() {
  ReplaceState& s = State();
  s.remove_armed = 0;
  s.work_path[0] = '\0';
  s.lock_path[0] = '\0';
  s.active = false;
  s.committed = false;
  s.names = ReplaceNames{};
}

// The backup name of `target` for `kind`: spelled from its real name and matched exactly.
std::string BackupName(const std::string& target, BackupKind kind) {
  if (kind == BackupKind::None) return {};
  if (kind == BackupKind::Simple) return DerivedName(target, "BAK");
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string file = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string prefix = file + ".~";
  unsigned long highest = 0;
  bool any = false;
  if (DIR* d = ::opendir(dir.c_str()); d != nullptr) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name.size() < prefix.size() + 2 || name.substr(0, prefix.size()) != prefix ||
          name.back() != '~') {
        continue;
      }
      const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
      if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
          digits.find_first_not_of("0123456789") != std::string_view::npos) {
        continue;
      }
      any = true;
      highest = std::max(highest, std::stoul(std::string(digits)));
    }
    ::closedir(d);
  }
  if (kind == BackupKind::Existing && !any) return DerivedName(target, "BAK");
  return target + ".~" + std::to_string(highest + 1) + "~";
}

// True when `name` is a name of the existing file `input`. The input is held open while the name
// is looked at: another run's work file can take the input's name meanwhile, and the number of
// the file it replaces can go to no new file while that file is held.
bool NamesInput(const std::string& input, const std::string& name) {
  const int fd = ::open(input.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  const bool same = IsFileOf(fd, name);
  ::close(fd);
  return same;
}

// Checks the names of the plan; fills `names` (the locks are not taken yet).
ReplaceError CheckNames(const ReplacePlan& plan, ReplaceNames& names) {
  if (ReplaceError e = CheckRegularFile(plan.target, true); !e.ok()) return e;
  names = ReplaceNames{};
  names.target = plan.target;
  struct stat st {};
  if (::lstat(plan.target.c_str(), &st) == 0) {
    names.target_exists = true;
    if (S_ISLNK(st.st_mode)) {
      names.target = LinkTarget(plan.target);
      names.target_is_link_target = true;
    }
  }
  names.work = DerivedName(names.target, "$$$");
  names.backup = BackupName(names.target, plan.backup);
  for (const std::string* name : {&names.work, &names.backup}) {
    if (name->empty()) continue;
    if (*name == names.target) {
      return Problem(ReplaceProblem::Overwrites, *name, names.target);
    }
    if (ReplaceError e = CheckPlainFile(*name); !e.ok()) return e;
  }
  // Nothing the caller reads may be written over or erased.
  for (const std::string& input : plan.inputs) {
    if (NamesInput(input, names.target)) {
      return Problem(ReplaceProblem::Overwrites, names.target, input);
    }
  }
  // The work file is written: it may be no name of the source either. The backup name is only
  // erased and linked anew: when it is another name of the source (a run killed between the
  // two steps of its backup leaves that), the source keeps its own.
  std::vector<std::string> read = plan.inputs;
  if (!plan.source.empty()) read.push_back(plan.source);
  for (const std::string& input : read) {
    if (NamesInput(input, names.work)) return Problem(ReplaceProblem::Overwrites, names.work, input);
  }
  for (const std::string& input : plan.inputs) {
    if (!names.backup.empty() && NamesInput(input, names.backup)) {
      return Problem(ReplaceProblem::Overwrites, names.backup, input);
    }
  }
  return {};
}

// Records a failed step (error number `error`, 0 for success) in `result`; true on success.
bool Note(CommitResult& result, int error, FileOp op, const std::string& path,
          const std::string& other = {}) {
  if (error != 0) {
    result.problems.push_back(FileProblem(error, path, other));
    result.problems.back().op = op;
  }
  return error == 0;
}

// The owner and group of `like` for the file open on `fd`, or only the group, where allowed.
void GiveOwner(int fd, const struct stat& like) {
  if (::fchown(fd, like.st_uid, like.st_gid) != 0 && errno == EPERM) {
    ::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
  }
}

// A link refused in a way that a copy can stand in for: EPERM (protected hard links, a file
// system without links), EMLINK, ENOTSUP. An EACCES, which error 5 also stands for, costs only
// a copy that fails the same way when it creates its file.
bool LinkRefused(int error, int err) {
  return error == kAccessDenied || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP ||
         err == EXDEV;
}

// Fills the new file `to_fd` with the bytes of `from_fd`, and gives it the attributes of `old`
// (their file) and flushes it. Returns the error number.
int FillCopy(int from_fd, int to_fd, const std::string& to_path, const struct stat& old) {
  if (int error = CopyFileContents(from_fd, to_fd, to_path); error != 0) return error;
  GiveOwner(to_fd, old);
  const struct timespec times[2] = {old.st_atim, old.st_mtim};
  if (::fchmod(to_fd, old.st_mode & 07777) != 0 || ::futimens(to_fd, times) != 0 ||
      ::fsync(to_fd) != 0) {
    return DosErrorFromErrno(errno, to_path);
  }
  return 0;
}

// The backup as a copy of the target `old` (the link was refused), made under a temporary name
// beside the backup and renamed to it: the target keeps its name all the while.
bool CopyBackup(const ReplaceNames& n, const struct stat& old, CommitResult& result) {
  ReplaceState& s = State();
  std::string temp = n.backup + "~XXXXXX";
  const int to_fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (to_fd < 0) return Note(result, DosErrorFromErrno(errno, temp), FileOp::Create, temp);
  CopyPath(s.copy_path, temp);
  s.copy_armed = 1;
  int error = 0;
  FileOp op = FileOp::OpenRead;
  std::string failed = n.target;
  const int from_fd = ::open(n.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat from {};
  if (from_fd < 0) {
    error = DosErrorFromErrno(errno, n.target);
  } else if (::fstat(from_fd, &from) != 0 || !SameInode(from, old)) {
    error = kAccessDenied;  // the target changed under the run
  } else {
    op = FileOp::Write;
    failed = temp;
    error = FillCopy(from_fd, to_fd, temp, old);
  }
  if (from_fd >= 0) ::close(from_fd);
  if (::close(to_fd) != 0 && error == 0) error = DosErrorFromErrno(errno, temp);
  if (error == 0) {
    op = FileOp::Rename;
    error = RenameFile(temp, n.backup);
  }
  if (error != 0) {
    result.problems.push_back(FileProblem(error, failed, op == FileOp::Rename ? n.backup : ""));
    result.problems.back().op = op;
    ::unlink(temp.c_str());
  }
  s.copy_armed = 0;
  s.copy_path[0] = '\0';
  result.backup_copied = error == 0;
  return error == 0;
}

// Keeps the target `old` as the backup: a second name by hard link, or a copy where the link is
// refused. False when there is no backup (the target is then as it was).
bool MakeBackup(const ReplaceNames& n, const struct stat& old, CommitResult& result) {
  struct stat st {};
  if (::lstat(n.backup.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      result.problems.push_back(Problem(ReplaceProblem::NotRegular, n.backup));
      return false;
    }
    if (!Note(result, EraseFile(n.backup), FileOp::Erase, n.backup)) return false;
  }
  if (const int error = LinkFile(n.target, n.backup); error == 0) {
    result.backed_up = true;
  } else if (LinkRefused(error, LastSystemError())) {
    result.backed_up = CopyBackup(n, old, result);
  } else {
    Note(result, error, FileOp::Link, n.target, n.backup);
  }
  return result.backed_up;
}

// The new file could not take the target name: moved, while the lock is held, to NAME.KEPT (or
// NAME.KEPT.2, ...), or else marked where it is (see replace.h).
void KeepNewFile(CommitResult& result) {
  ReplaceState& s = State();
  const ReplaceNames& n = s.names;
  for (int i = 1; i <= kKeptNames; ++i) {
    std::string kept = n.target + ".KEPT";
    if (i > 1) kept += "." + std::to_string(i);
    const int error = RenameNoReplace(n.work, kept);
    if (error == 0) {
      result.kept = kept;
      s.work.path = kept;
      return;
    }
    if (LastSystemError() != EEXIST) {
      Note(result, error, FileOp::Rename, n.work, kept);
      break;
    }
  }
  result.kept = n.work;
  struct stat st {};
  if (::fstat(s.work.fd, &st) != 0 || ::fchmod(s.work.fd, (st.st_mode & 07777) | S_ISVTX) != 0) {
    Note(result, DosErrorFromErrno(errno, n.work), FileOp::Write, n.work);
  }
}

}  // namespace

ReplaceError CheckRegularFile(std::string_view path, bool may_be_missing) {
  const std::string name(path);
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if ((errno == ENOENT || errno == ENOTDIR) && may_be_missing) return {};
    return IoProblem(errno, name);
  }
  // A link counts as what it leads to; one that leads nowhere (or in a loop) is no file.
  if (S_ISLNK(st.st_mode) && ::stat(name.c_str(), &st) != 0) {
    return Problem(ReplaceProblem::NotRegular, name);
  }
  if (!S_ISREG(st.st_mode)) return Problem(ReplaceProblem::NotRegular, name);
  return {};
}

ReplaceError BeginReplacement(const ReplacePlan& plan, ReplaceNames& names) {
  AbandonReplacement();
  ReplaceState& s = State();
  if (ReplaceError e = CheckNames(plan, names); !e.ok()) return e;
  std::string source_lock;
  if (!plan.source.empty()) {
    source_lock = DerivedName(LinkTarget(plan.source), "$$$");
    if (source_lock == names.work) source_lock.clear();
  }
  // A lock's name is made and its removal armed in one step as far as a signal can tell: one
  // that came in between would end the run with the name left behind.
  const SignalsWait signals_wait;
  int fd = -1;
  if (ReplaceError e = LockName(names.work, fd); !e.ok()) {
    if (e.problem == ReplaceProblem::Busy) e.path = plan.target;
    return e;
  }
  // Armed at once, before anything more is allocated: a run that runs out of memory (or is
  // ended by a signal) from here on leaves no work file.
  CopyPath(s.work_path, names.work);
  s.lock_path[0] = '\0';
  s.remove_armed = 1;
  s.work = LockedName{names.work, fd};
  if (!source_lock.empty()) {
    if (ReplaceError e = LockName(source_lock, fd); !e.ok()) {
      Release(s.work, true);
      if (e.problem == ReplaceProblem::Busy) e.path = plan.source;
      return e;
    }
    CopyPath(s.lock_path, source_lock);
    s.source_lock = LockedName{source_lock, fd};
  }
  s.names = names;
  s.active = true;
  s.committed = false;
  return {};
}

ReplaceError CreateWorkFile(File& file) {
  ReplaceState& s = State();
  if (!s.active) return Problem(ReplaceProblem::Io, {}, {}, 6);
  if (int error = file.Create(s.work.path); error != 0) return FileProblem(error, s.work.path);
  struct stat locked {};
  struct stat opened {};
  if (::fstat(s.work.fd, &locked) != 0 || ::fstat(file.descriptor(), &opened) != 0 ||
      !SameInode(locked, opened)) {
    file.Close();
    return Problem(ReplaceProblem::Io, s.work.path, {}, kAccessDenied);
  }
  return {};
}

CommitResult CommitReplacement(bool keep_replaced) {
  ReplaceState& s = State();
  CommitResult result;
  if (!s.active || s.committed) return result;
  s.committed = true;
  const ReplaceNames& n = s.names;
  struct stat old {};
  const bool replacing = ::stat(n.target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (replacing) {
    // The owner and group where the system lets us (root; a group of our own otherwise), then
    // the permission bits, which a change of owner may have cut. Never the sticky bit: on a
    // work file it means "kept".
    GiveOwner(s.work.fd, old);
    Note(result, ::fchmod(s.work.fd, old.st_mode & 06777) == 0 ? 0 : DosErrorFromErrno(errno),
         FileOp::Write, n.work);
  }
  if (replacing && keep_replaced && !n.backup.empty() && !MakeBackup(n, old, result)) {
    s.remove_armed = 0;  // the work file is the new dictionary, which is kept
    KeepNewFile(result);
    return result;
  }
  // Up to the rename a run that runs out of memory loses nothing by the work file's going: the
  // target still has its name. After it, the work file is the new dictionary (and its old name
  // is free).
  const int rename_error = RenameFile(n.work, n.target);
  s.remove_armed = 0;
  result.renamed = Note(result, rename_error, FileOp::Rename, n.work, n.target);
  if (!result.renamed) KeepNewFile(result);
  Note(result, SyncDirectoryOf(n.target), FileOp::Sync, n.target);
  return result;
}

void EndReplacement() {
  ReplaceState& s = State();
  s.remove_armed = 0;
  Release(s.source_lock, true);
  Release(s.work, false);
  Forget();
}

void AbandonReplacement() {
  ReplaceState& s = State();
  if (s.active && !s.committed) {
    s.remove_armed = 0;
    Release(s.source_lock, true);
    Release(s.work, true);
  }
  EndReplacement();
}

void RemoveWorkFilesNow() {
  ReplaceState& s = State();
  if (s.copy_armed) {
    s.copy_armed = 0;
    ::unlink(s.copy_path);
  }
  if (!s.remove_armed) return;
  s.remove_armed = 0;
  if (s.work_path[0] != '\0') ::unlink(s.work_path);
  if (s.lock_path[0] != '\0') ::unlink(s.lock_path);
}

}  // namespace kv::files
