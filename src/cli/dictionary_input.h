// Opening a dictionary named on the command line for reading through the record cursor.
#pragma once

#include <string>
#include <string_view>

#include "dictfile/record_cursor.h"
#include "files/file.h"

namespace kv::cli {

struct DictionaryInput {
  std::string given;  // the name as given, which messages and reports carry
  std::string path;   // the file it reaches
  files::File file;
  dictfile::RecordCursor cursor;
};

// Resolves the name, refuses anything but a regular file (never opening what could block),
// opens it and reads its header. Returns an empty text, or the message of what failed (for
// damage: the cursor's error, which is in in.cursor.Error() too).
std::string OpenDictionaryInput(std::string_view given, DictionaryInput& in);

}  // namespace kv::cli
