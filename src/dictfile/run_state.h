// The run state: the one record of the update run that the change-file reader, the parameter
// form, and the dictionary reader and writer read and update directly.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/file.h"
#include "strutil/short_string.h"

namespace kv::dictfile {

using strutil::ShortString;

// Where printer listing lines go; the update run opens the printer channel and sets it.
using PrinterSink = void (*)(std::string_view line_with_crlf);

struct RunState {
  bool EchoInput = false;
  bool EchoOutput = false;
  // The form edits names of up to 60 characters; their full paths may take up to 255.
  ShortString DictName{255};
  ShortString NewName{255};
  ShortString ChangeName{255};
  ShortString BackupName{255};
  ShortString FinalName{255};
  ShortString Mode{1};
  ShortString ChangeWord{50};
  ShortString DictWord{50};
  ShortString LastWritten{50};
  std::int32_t WrittenCount = 0;
  std::int32_t OldCount = 0;
  std::int32_t InputCount = 0;
  std::int32_t ChangedCount = 0;
  std::uint8_t StepCount = 0;
  bool OldExhausted = false;
  files::File ChangeFile;
  files::File DictFile;
  files::File NewFile;
  PrinterSink Printer = nullptr;
  int MainWindow = 0;
  // Words that could not go into the new dictionary (unstorable, out of order); the summary
  // reports them.
  std::int32_t RefusedCount = 0;
};

RunState& Run();
// A fresh run state (every test starts from one).
void ResetRunState();

// One printer listing line: the word in a 51-column field, then `tag` (" - input" or
// " - Output"), then CR LF. Nothing is printed when no Printer is set.
void PrintListingLine(std::string_view word, std::string_view tag);

// Ends the run after a failure: `message` at the console cursor (no line end), a wait for Enter,
// the cursor shown again in the insert state's shape, exit code 0. Nothing is closed, erased or
// renamed, so the old dictionary stays as it was.
[[noreturn]] void StopRun(std::string_view message);

}  // namespace kv::dictfile
