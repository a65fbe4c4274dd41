// Replacing a file so that no word is ever lost, one run per name at a time.
//
// The new file is written under a work name beside the name it will take (its base and
// ".$$$"), and renamed into place only when it is complete and flushed. Whatever file had that
// name before is kept as its backup (base and ".BAK"): a second name by hard link first, then
// the rename, so that the name never goes missing. Where the system refuses the link (EPERM
// under protected hard links, EMLINK, a file system without links), the backup is a copy made
// under a temporary name beside it (BASE.BAK~XXXXXX) with the old file's permission bits, owner
// and group where allowed, and times, flushed and renamed to the backup name; only then does
// the work file take the name. The new file takes the replaced file's permission bits (but the
// sticky bit, see below), and its owner and group where the system allows it (as root).
//
// The work, backup and lock names are spelled from the real name of the file replaced and taken
// exactly (DerivedName), never matched ignoring case.
//
// A finish that cannot give the new file its name keeps it: while the lock is still held it is
// renamed to NAME.KEPT beside the target (NAME.KEPT.2, .3, ... when that is taken), a name that
// no run takes as its work file, and CommitResult::kept says where it is. When that rename fails
// too, the new file stays under the work name, marked with the sticky bit (which Linux ignores
// on a regular file, and which a work file never has otherwise: it is created without it and
// takes no sticky bit from the file it replaces). A later BeginReplacement that finds a work
// file nobody holds looks at that bit: a killed run's leftover has it clear and is replaced; a
// kept new dictionary has it set and is refused (ReplaceError::kept), never erased.
//
// One run per name: a replacement holds a lock on the work name of the file it replaces and,
// when the file it reads has another base, on that file's work name too, from BeginReplacement
// until the process ends or the replacement is abandoned. A second replacement of either is
// refused at once (ReplaceProblem::Busy); it waits for nothing. A work file that no live run
// holds was left by a run that was killed: it is stale, and replaced.
//
// Only regular files are replaced, kept as backups or used as work files: a directory, device,
// FIFO, socket, or a link that leads to none of these under one of those names is refused
// before anything is opened for writing, erased or renamed, and nothing is opened that could
// block.
//
// All paths here are real paths (as ResolveTypedName gives them). Nothing here draws on the
// screen: every failure is answered as a value, for the caller to report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/file.h"

namespace kv::files {

enum class ReplaceProblem {
  None,
  Busy,        // another run holds the lock on `path`
  NotRegular,  // `path` is a directory, device, FIFO, socket, or a link that leads nowhere
  Overwrites,  // `path` is the same file as `other`, which the caller reads
  Ambiguous,   // two or more entries match `path` ignoring case (`other`: the second), none exactly
  Io,          // a call on `path` (and `other`, for a rename or link) failed with `error`;
               // with `kept`: `path` is a kept new dictionary under the work name (see above)
};

struct ReplaceError {
  ReplaceProblem problem = ReplaceProblem::None;
  int error = 0;      // the DOS error number, for Io
  int sys_error = 0;  // the errno behind it (0 when not known)
  std::string path;   // the file concerned
  std::string other;  // Overwrites: the input it would overwrite; Io: a rename's or link's target
  FileOp op = FileOp::OpenRead;  // Io: the kind of call that failed
  // Io from BeginReplacement: the work file `path` is a new dictionary that a finish kept and
  // could not move away; it is not erased (error 5, sys_error EEXIST). The user moves it.
  bool kept = false;
  bool ok() const { return problem == ReplaceProblem::None; }
};

// Whether `path` names a regular file (through symbolic links), or nothing when `may_be_missing`.
// Looks without opening: a FIFO is never opened here.
ReplaceError CheckRegularFile(std::string_view path, bool may_be_missing);

// What is kept of the file that had the target's name, as GNU cp and mv name the kinds.
enum class BackupKind : std::uint8_t {
  None,      // nothing: the new file simply takes the name
  Simple,    // BASE.BAK (the base and ".BAK"), replacing an older one
  Numbered,  // NAME.~N~, NAME the whole file name and N one more than the highest there
  Existing,  // numbered where numbered backups of the file exist, else simple
};

struct ReplacePlan {
  std::string target;               // the name the new file takes
  std::string source;               // the file the new one is made from (locked too); may be empty
  std::vector<std::string> inputs;  // files the caller reads: none may be overwritten
  BackupKind backup = BackupKind::Simple;
};

// The names a replacement uses, as real paths. When `target` was a symbolic link, the link
// stays and the file it leads to is replaced: `target` is then that file, and the work file and
// the backup lie beside it.
struct ReplaceNames {
  std::string target;
  std::string work;
  std::string backup;  // empty for BackupKind::None
  bool target_is_link_target = false;  // `target` is the file a link of the plan led to
  bool target_exists = false;          // a file had the target name at the start
};

// Checks the plan's names, takes the locks, and creates the work file empty (replacing a stale
// one). On success `names` holds the names used. On failure nothing was created, erased or
// renamed, and no lock is held.
ReplaceError BeginReplacement(const ReplacePlan& plan, ReplaceNames& names);

// Opens the work file of the replacement under way for writing, as `file`.
ReplaceError CreateWorkFile(File& file);

struct CommitResult {
  bool backed_up = false;              // the file that had the target name is now (also) the backup
  bool backup_copied = false;          // the backup is a copy (the link was refused)
  bool renamed = false;                // the new file has the target name
  std::string kept;                    // not renamed: where the new file is (NAME.KEPT, or the
                                       // work name when even that rename failed)
  std::vector<ReplaceError> problems;  // each step that failed, in order
};

// Puts the work file in place. The caller has flushed (Sync) and closed it. The new file gets
// the owner, group and permission bits of the file it replaces; that file is kept as the
// backup unless `keep_replaced` is false (an empty dictionary, say); then the work file takes
// the target name, and the directory is flushed. When no backup could be made, or the rename
// fails, the target is left as it was and the new file is kept (see the top of this file).
// The locks are held until EndReplacement.
CommitResult CommitReplacement(bool keep_replaced);

// Releases the locks of a committed replacement (removing a lock file made for the source).
void EndReplacement();

// Gives up the replacement under way: its work file (and lock file) removed, the locks
// released. Does nothing when none is under way or it was committed.
void AbandonReplacement();

// Async-signal-safe: removes the work file and lock file of the replacement under way, unless
// its commit has begun, and a backup copy being made. For a handler that ends the program.
void RemoveWorkFilesNow();

}  // namespace kv::files
