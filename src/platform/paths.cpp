// File names: full-path expansion, the case-insensitive way from an upper-cased name to a real
// file, and the base/extension split on the file's own name.
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/file.h"

namespace kv::platform {
namespace {

// Both separators are accepted on input, but the paths built here use '/' alone. A backslash
// therefore always splits a name.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// ASCII letters only, whatever the locale; bytes from 128 up pass unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Appends the components of `path` to `parts`, resolving "." and ".." as it goes.
void AddComponents(std::string_view path, std::vector<std::string>& parts) {
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    // An empty part is what a trailing separator leaves; the test below drops it.
    std::size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
      continue;
    }
    parts.emplace_back(part);
  }
}

// Looks for '/' alone, so `full` must already be in the form FullPathName gives. The root "/"
// yields an empty name.
std::string_view LastComponent(std::string_view full) {
  std::size_t slash = full.find_last_of('/');
  return slash == std::string_view::npos ? full : full.substr(slash + 1);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The entry of directory `dir` that `component` names: the exact spelling when it exists, else
// the first in byte order of those equal ignoring case; empty when there is none.
std::string FindEntry(const std::string& dir, std::string_view component) {
  struct stat st {};
  // lstat rather than stat, so a symbolic link whose target is missing still counts as an entry.
  if (lstat(JoinPath(dir, component).c_str(), &st) == 0) return std::string(component);
  std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
  if (!handle) return {};
  std::string best;
  while (dirent* entry = readdir(handle.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // readdir returns entries in no set order; keeping the smallest makes the choice repeatable.
    // For "readme", "README" wins over "Readme" because 'E' sorts before 'e'.
    if (EqualIgnoringCase(name, component) && (best.empty() || name < best)) best = name;
  }
  return best;
}

}  // namespace

// Works on the text alone, without asking whether the file exists. In /home/u, "..\x.txt" becomes
// "/HOME/X.TXT", and an empty name gives the current directory. The result is empty only when
// getcwd fails.
std::string FullPathName(std::string_view name) {
  std::vector<std::string> parts;
  if (name.empty() || !IsSeparator(name.front())) {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    AddComponents(buffer.data(), parts);
  }
  AddComponents(name, parts);
  std::string full;
  for (const std::string& part : parts) {
    full += '/';
    for (char c : part) full += Upper(c);
  }
  if (full.empty()) full = "/";
  return full;
}

// A dot in a directory name does not count: "/A.B/C" becomes "/A.B/C.".
std::string WithExtensionDot(std::string_view full) {
  std::string out(full);
  if (LastComponent(full).find('.') == std::string_view::npos) out += '.';
  return out;
}

// Cuts at the first dot of the file's own name: "/A/B.C.D" gives "/A/B". The result is a view into
// the caller's characters and must not outlive them.
std::string_view PathBase(std::string_view full) {
  std::size_t name_at = full.size() - LastComponent(full).size();
  std::size_t dot = full.find('.', name_at);
  return dot == std::string_view::npos ? full : full.substr(0, dot);
}

// Counterpart of PathBase: "/A/B.C.D" gives "C.D", and a name ending in its only dot gives an
// empty view. Without a dot the whole of `full` comes back.
std::string_view PathExtension(std::string_view full) {
  std::size_t name_at = full.size() - LastComponent(full).size();
  std::size_t dot = full.find('.', name_at);
  return dot == std::string_view::npos ? full : full.substr(dot + 1);
}

// Walks down from the root, looking up each component in the real directory found so far.
std::string ResolvePath(std::string_view full) {
  std::vector<std::string> parts;
  AddComponents(full, parts);
  if (!parts.empty()) {
    std::string& last = parts.back();
    // "NAME." is DOS's way of writing NAME without an extension.
    if (last.size() > 1 && last.back() == '.' && last.find('.') == last.size() - 1) last.pop_back();
  }
  std::string real = "/";
  bool reachable = true;  // once a component is missing, the rest cannot exist either
  for (const std::string& part : parts) {
    std::string entry = reachable ? FindEntry(real, part) : std::string();
    if (entry.empty()) {
      // Missing components keep the spelling they came with, so "/HOME/U/NEW.TXT" can become
      // "/home/u/NEW.TXT", a usable path for a file yet to be created.
      reachable = false;
      entry = part;
    }
    real = JoinPath(real, entry);
  }
  return real;
}

std::string LinkTarget(std::string_view path) {
  std::string name(path);
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  // realpath allocates with malloc, hence free as the deleter. It fails on a dangling link, and
  // then the link's own name is returned.
  std::unique_ptr<char, decltype(&free)> real(realpath(name.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : name;
}

// Device and inode together identify a file, so hard links and symbolic links to it compare equal.
// If either path cannot be examined, the answer is false.
bool SameFile(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(std::string(a).c_str(), &sa) != 0 || stat(std::string(b).c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Tells whether the path still leads to the open file; after another file is renamed over it, the
// inodes differ.
bool IsFileOf(int fd, std::string_view path) {
  struct stat sf {};
  struct stat sp {};
  if (fd < 0 || fstat(fd, &sf) != 0 || stat(std::string(path).c_str(), &sp) != 0) return false;
  return sf.st_dev == sp.st_dev && sf.st_ino == sp.st_ino;
}

int CopyPermissions(int from_fd, int to_fd) {
  struct stat st {};
  if (fstat(from_fd, &st) != 0) return DosErrorFromErrno(errno);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  if (fchmod(to_fd, st.st_mode & 07777) != 0) return DosErrorFromErrno(errno);
  return 0;
}

}  // namespace kv::platform
