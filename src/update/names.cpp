#include "update/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "files/paths.h"

namespace kv::update {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool Regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `given` against the current directory; "." components and repeated or trailing "/" dropped,
// ".." kept (a link on the way may lead elsewhere). (No std::filesystem: in the static program
// it brings a megabyte of locale code and its start-up with it.)
std::string Absolute(std::string_view given) {
  std::string path;
  if (given.empty() || given.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) path = cwd;
  }
  std::string clean;
  path += '/';
  path += given;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view part = std::string_view(path).substr(start, i - start);
    if (part.empty() || part == ".") continue;
    clean += '/';
    clean += part;
  }
  return clean.empty() ? "/" : clean;
}

}  // namespace

GivenName ResolveGivenName(std::string_view given) {
  GivenName name;
  name.path = Absolute(given);
  if (Exists(name.path)) {
    name.exists = true;
    name.regular = Regular(name.path);
    return name;
  }
  const files::RealPath real = files::ResolveTypedName(given);
  if (!real.ok()) {
    name.error = std::string(given) + ": more than one file has this name ignoring case:";
    for (const std::string& candidate : real.ambiguous) name.error += " " + candidate;
    return name;
  }
  if (!real.path.empty() && Exists(real.path)) {
    name.path = real.path;
    name.exists = true;
    name.regular = Regular(name.path);
  }
  return name;
}

}  // namespace kv::update
