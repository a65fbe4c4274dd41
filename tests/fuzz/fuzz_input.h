// The fuzz input as a file: the readers under test read real files through the file layer.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "files/file.h"

namespace kv::fuzz {

// One temporary file, rewritten for every input and removed at exit.
inline const std::string& InputPath() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_fuzz_XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { std::remove(InputPath().c_str()); });
    return pattern;
  }();
  return path;
}

inline void PutInput(const std::uint8_t* data, std::size_t size) {
  files::File file;
  if (file.Create(InputPath()) != 0) std::abort();
  if (file.Write({data, size}).count != static_cast<std::int64_t>(size)) std::abort();
}

}  // namespace kv::fuzz
