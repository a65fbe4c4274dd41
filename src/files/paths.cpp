// File names: full-path expansion, the case-insensitive way from an upper-cased name to a real
// file, and the base/extension split on the file's own name.
#include "files/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "files/file.h"

namespace kv::files {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Appends the components of `path` to `parts`, each made by `make`, resolving "." and ".." as
// it goes (".." of the root is the root).
template <typename Part, typename Make>
void AppendComponents(std::string_view path, std::vector<Part>& parts, Make make) {
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(make(part));
  }
}

void AddComponents(std::string_view path, std::vector<std::string>& parts) {
  AppendComponents(path, parts, [](std::string_view part) { return std::string(part); });
}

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

// The entries of directory `dir` that equal `component` ignoring case, in byte order.
std::vector<std::string> MatchesIgnoringCase(const std::string& dir, std::string_view component) {
  std::vector<std::string> matches;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return matches;
  alignas(dirent64) char buffer[32768];
  for (;;) {
    ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (EqualIgnoringCase(name, component)) matches.emplace_back(name);
    }
  }
  close(fd);
  std::sort(matches.begin(), matches.end());
  return matches;
}

// The entry of directory `dir` that `component` names: the exact spelling when it exists, else
// the one entry equal ignoring case; empty when there is none. Two or more equal ignoring case
// (and none exact) are ambiguous: their paths go to `ambiguous`.
//
// Directories are read anew at every lookup: the few that a run's names pass through cost
// microseconds, and a listing kept from an earlier lookup could miss an entry made since.
std::string FindEntry(const std::string& dir, std::string_view component,
                      std::vector<std::string>& ambiguous, bool take_first) {
  struct stat st {};
  if (lstat(JoinPath(dir, component).c_str(), &st) == 0) return std::string(component);
  std::vector<std::string> matches = MatchesIgnoringCase(dir, component);
  if (matches.size() == 1 || (take_first && !matches.empty())) return matches.front();
  if (matches.size() > 1) {
    for (const std::string& m : matches) ambiguous.push_back(JoinPath(dir, m));
  }
  return {};
}

// A component of a path, and whether it came from the real current directory.
struct Part {
  std::string name;
  bool real = false;  // as the system names it: taken as it is
};

void AddParts(std::string_view path, bool real, std::vector<Part>& parts) {
  AppendComponents(path, parts, [real](std::string_view part) {
    return Part{std::string(part), real};
  });
}

std::string UpperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

// "NAME." is DOS's way of writing NAME without an extension.
void DropExtensionDot(std::string& last) {
  if (last.size() > 1 && last.back() == '.' && last.find('.') == last.size() - 1) last.pop_back();
}

// Walks `parts` from the root: real parts as they are, typed ones matched (see FindEntry; with
// `take_first`, the first in byte order of ambiguous matches); typed ones that match nothing
// upper-cased when `upper_missing`, else as given.
RealPath Walk(std::vector<Part>& parts, bool take_first, bool upper_missing) {
  RealPath result;
  if (!parts.empty() && !parts.back().real) DropExtensionDot(parts.back().name);
  std::string real = "/";
  bool reachable = true;  // once a component is missing, the rest cannot exist either
  for (const Part& part : parts) {
    std::string entry = part.real ? part.name : std::string();
    if (!part.real && reachable) {
      entry = FindEntry(real, part.name, result.ambiguous, take_first);
      if (!result.ambiguous.empty()) return result;
      if (entry.empty()) reachable = false;
    }
    // A name that is not there yet is created as the user sees it: upper-cased.
    if (entry.empty()) entry = upper_missing ? UpperCased(part.name) : part.name;
    real = JoinPath(real, entry);
  }
  result.path = real;
  return result;
}

std::string_view TrimBlanks(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

}  // namespace

std::string FullPathName(std::string_view name) {
  name = TrimBlanks(name);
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
  if (full.empty()) full += '/';
  return full;
}

std::string WithExtensionDot(std::string_view full) {
  std::string out(full);
  if (LastComponent(full).find('.') == std::string_view::npos) out += '.';
  return out;
}

std::string_view PathBase(std::string_view full) {
  std::size_t name_at = full.size() - LastComponent(full).size();
  std::size_t dot = full.find('.', name_at);
  return dot == std::string_view::npos ? full : full.substr(0, dot);
}

std::string_view PathExtension(std::string_view full) {
  std::size_t name_at = full.size() - LastComponent(full).size();
  std::size_t dot = full.find('.', name_at);
  return dot == std::string_view::npos ? full : full.substr(dot + 1);
}

std::string ResolvePath(std::string_view full) {
  std::vector<Part> parts;
  AddParts(full, false, parts);
  return Walk(parts, true, false).path;
}

RealPath ResolveTypedName(std::string_view typed) {
  typed = TrimBlanks(typed);
  std::vector<Part> parts;
  if (typed.empty() || !IsSeparator(typed.front())) {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    AddParts(buffer.data(), true, parts);
  }
  AddParts(typed, false, parts);
  return Walk(parts, false, true);
}

std::string DerivedName(std::string_view real_file, std::string_view extension) {
  const std::size_t name_at = real_file.size() - LastComponent(real_file).size();
  const std::size_t dot = real_file.find('.', name_at);
  std::string out(real_file.substr(0, dot));
  out += '.';
  out += extension;
  return out;
}

std::string LinkTarget(std::string_view path) {
  std::string name(path);
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  std::unique_ptr<char, decltype(&free)> real(realpath(name.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : name;
}

bool SameFile(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(std::string(a).c_str(), &sa) != 0 || stat(std::string(b).c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsFileOf(int fd, std::string_view path) {
  struct stat sf {};
  struct stat sp {};
  if (fd < 0 || fstat(fd, &sf) != 0 || stat(std::string(path).c_str(), &sp) != 0) return false;
  return sf.st_dev == sp.st_dev && sf.st_ino == sp.st_ino;
}

int CopyPermissions(int from_fd, int to_fd) {
  struct stat st {};
  if (fstat(from_fd, &st) != 0) return DosErrorFromErrno(errno);
  if (fchmod(to_fd, st.st_mode & 07777) != 0) return DosErrorFromErrno(errno);
  return 0;
}

}  // namespace kv::files
