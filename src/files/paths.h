// File names as the program sees them: DOS-style full paths, upper-cased, that reach the real
// files of a case-sensitive Linux file system.
//
// The program holds every name as its upper-cased full path ("/HOME/ANN/KV_MAIN.DIC"): both "/"
// and "\" separate directories, there are no drive letters, "." and ".." are resolved, a to z
// are upper-cased. Such a name reaches a real file one component at a time: an entry of exactly
// that spelling first, else the one entry that matches ignoring case, else the component as
// given (so a file that is created gets the upper-cased name). Where two or more entries match
// ignoring case and none exactly, the name is ambiguous (ResolveTypedName says so). Only what
// the user typed is matched so: a relative name starts from the real current directory. As on DOS,
// a file name that ends in its only "." names the file without the dot ("MYDICT." is "MYDICT").
//
// Base and extension split at the first "." of the file's own name, the last component; a
// directory with a "." in its name never splits a name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::files {

inline constexpr std::size_t kMaxPathLength = 255;

// The upper-cased full path of `name` (blanks before and after dropped), expanded against the
// current directory, with "/" as the
// only separator and no trailing one (except for the root itself). Empty when the current
// directory cannot be found. The result may be longer than kMaxPathLength: callers refuse it.
std::string FullPathName(std::string_view name);

// `full` with "." appended when its file name holds none (a name without an extension).
std::string WithExtensionDot(std::string_view full);

// Everything before the first "." of the last component (the directory included), and
// everything after it. Without a "." in the last component both are `full` itself, as
// TextBefore and TextAfter answer.
std::string_view PathBase(std::string_view full);
std::string_view PathExtension(std::string_view full);

// A real path, or why there is none: two or more entries of one directory match a typed
// component ignoring case and none matches it exactly (`ambiguous` then holds their paths).
struct RealPath {
  std::string path;
  std::vector<std::string> ambiguous;
  bool ok() const { return ambiguous.empty(); }
};

// The real path of a name as the user typed it (blanks before and after dropped). A relative
// name starts from the real current directory, as the system names it; only the typed
// components are matched ignoring case: an entry of exactly the typed spelling first, else the
// one entry equal ignoring case. Components that match nothing are kept upper-cased (the name
// a created file gets, as the user sees it). "NAME." names NAME, as ResolvePath says.
RealPath ResolveTypedName(std::string_view typed);

// The name BASE.`extension` beside the real file `real_file`: BASE is its own file name up to
// the first ".", as the system spells it. Such a derived name (a work file, a backup, a lock)
// is taken exactly as spelled, never matched ignoring case, so that it can never land on the
// files of a case twin (DICT.DIC and dict.dic side by side keep DICT.BAK and dict.BAK apart).
std::string DerivedName(std::string_view real_file, std::string_view extension);

// The real path that the upper-cased full name `full` reaches on disk, every component matched
// as a typed one (where a component is ambiguous, the first match in byte order). Components
// that match no entry are kept as given, so the result is also the name to create a file under.
// Every call sees the directories as they are then.
std::string ResolvePath(std::string_view full);

// The real path of the file that `path` reaches when its last component is a symbolic link (all
// links on the way resolved); `path` itself when it is no link or the link leads nowhere.
std::string LinkTarget(std::string_view path);

// True when both paths name one existing file (hard links, symbolic links, other spellings).
bool SameFile(std::string_view a, std::string_view b);
// True when the open descriptor `fd` is the existing file at `path`.
bool IsFileOf(int fd, std::string_view path);

// Gives the file open on `to_fd` the permission bits of the file open on `from_fd`. Returns the
// DOS error number (0 for success).
int CopyPermissions(int from_fd, int to_fd);

}  // namespace kv::files
