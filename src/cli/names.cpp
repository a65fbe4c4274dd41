#include "cli/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files/paths.h"

namespace kv::cli {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool Regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `given` against the current directory; "." components dropped, ".." kept (a link on the way
// may lead elsewhere).
std::string Absolute(std::string_view given) {
  std::filesystem::path path(given);
  std::error_code ignored;
  path = std::filesystem::absolute(path, ignored);
  std::filesystem::path clean;
  for (const auto& part : path) {
    if (part != ".") clean /= part;
  }
  std::string text = clean.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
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

}  // namespace kv::cli
