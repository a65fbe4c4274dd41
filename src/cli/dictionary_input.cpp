#include "cli/dictionary_input.h"

#include "update/names.h"
#include "update/messages.h"

namespace kv::cli {

using update::DescribeEngineError;
using update::DescribeFileError;
using update::GivenName;
using update::ResolveGivenName;

std::string OpenDictionaryInput(std::string_view given, DictionaryInput& in) {
  in.given = given;
  const GivenName name = ResolveGivenName(given);
  if (!name.error.empty()) return name.error;
  if (!name.exists) return in.given + ": no such file";
  in.path = name.path;
  if (!name.regular) return in.given + ": not a regular file";
  if (const int error = in.file.OpenRead(in.path); error != 0) {
    return in.given + ": cannot open: " + DescribeFileError(error, files::LastSystemError());
  }
  // The cursor gets the name as typed, not the resolved path, for its error messages.
  if (const dictfile::EngineError error = in.cursor.Open(in.file, in.given); !error.ok()) {
    return DescribeEngineError(error);
  }
  return {};
}

}  // namespace kv::cli
