// Plain text named on the command line: a file (the name resolved as every command resolves
// names) or, for "-", standard input, read in pieces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/file.h"

namespace kv::cli {

class TextInput {
 public:
  // Opens `given` ("-": standard input). Returns an empty text, or the message of what failed.
  std::string Open(std::string_view given);
  // Reads up to piece.size() bytes: count 0 at the end, or an error number (files/file.h).
  files::FileResult Read(std::span<std::uint8_t> piece);
  // The message for a failed Read.
  std::string ReadError(int error) const;
  // "(standard input)" or the name as given.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool standard_input_ = false;
  int sys_error_ = 0;
  files::File file_;
};

}  // namespace kv::cli
