// Files as strings and scratch directories, for tests that work on real files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kv::test_support {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory `base`/kv_NAME_XXXXXX; empty when it could not be made (the test fails).
inline fs::path MakeTempDirectory(const fs::path& base = fs::temp_directory_path(),
                                  std::string_view name = "test") {
  std::string pattern = (base / ("kv_" + std::string(name) + "_XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed in " << base;
    return {};
  }
  return pattern;
}

// A fresh directory, removed with everything in it when the object goes (a directory whose
// permissions a test took away included).
class Scratch {
 public:
  explicit Scratch(const fs::path& base = fs::temp_directory_path(), std::string_view name = "test")
      : path_(MakeTempDirectory(base, name)) {}
  ~Scratch() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }
  std::string Read(std::string_view name) const { return ReadFile(path_ / name); }
  void Write(std::string_view name, std::string_view bytes) const {
    WriteFile(path_ / name, bytes);
  }
  bool Has(std::string_view name) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path_ / name, ignored));
  }
  // The names in the directory, sorted (dot files too).
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// A Scratch that is the current directory while it lives; the one before comes back after.
class ScratchHere : public Scratch {
 public:
  explicit ScratchHere(std::string_view name = "test")
      : Scratch(fs::temp_directory_path(), name), previous_(fs::current_path()) {
    fs::current_path(path());
  }
  ~ScratchHere() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

// A change file's text for these words, one a line, LF line ends.
inline std::string Lines(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  return text;
}

}  // namespace kv::test_support
