// File names as the command line takes them: exactly as the shell gives them; where no file of
// that name exists, the form's case-insensitive lookup, so that scripts written with DOS names
// keep working. Answers absolute paths, for the summary and the replacement.
#pragma once

#include <string>
#include <string_view>

namespace kv::update {

struct GivenName {
  std::string path;   // absolute; the name as given when nothing matches (a file to create)
  std::string error;  // not empty: the name matches several files ignoring case, and none exactly
  bool exists = false;
  bool regular = false;  // exists, and is a regular file (through symbolic links)
};

GivenName ResolveGivenName(std::string_view given);

}  // namespace kv::update
