// The run state: the one record of the update run that the change-file reader, the parameter
// form and the merge read and update directly, and the run's ways out after a failure.
//
// The dictionary engine (dictfile) knows nothing of it: it reads and writes through the cursor
// and the sink held here and answers with error values, which StopOnError turns into the run's
// stop messages. The old names of the reader and writer (NextDictionaryWord, EmitWord, ...) are
// kept below as thin steps over the cursor and the sink on this state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dictfile/engine_error.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "files/file.h"
#include "strutil/short_string.h"
#include "update/messages.h"

namespace kv::run {

using strutil::ShortString;

// Where printer listing lines go; the update run opens the printer channel and sets it.
using PrinterSink = void (*)(std::string_view line_with_crlf);

struct RunState {
  bool EchoInput = false;
  bool EchoOutput = false;
  // Set by the switch "/S": the change file's words are sorted before the merge.
  bool SortChanges = false;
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
  std::int64_t WrittenCount = 0;
  std::int64_t OldCount = 0;
  std::int64_t InputCount = 0;
  std::int64_t ChangedCount = 0;
  std::uint8_t StepCount = 0;
  bool OldExhausted = false;
  files::File ChangeFile;
  files::File DictFile;
  files::File NewFile;
  PrinterSink Printer = nullptr;
  int MainWindow = 0;
  // Change words that could not go into the new dictionary (unstorable, out of order); the
  // summary reports them.
  std::int64_t RefusedCount = 0;
  // The old dictionary's records and the new dictionary's writer.
  dictfile::RecordCursor OldWords;
  dictfile::RecordSink NewWords;
};

RunState& Run();
// A fresh run state (every test starts from one).
void ResetRunState();

// One printer listing line: the word in a 51-column field, then `tag` (" - input" or
// " - Output"), then CR LF. Nothing is printed when no Printer is set.
void PrintListingLine(std::string_view word, std::string_view tag);

// Ends the run after a failure: `message` on a fresh row below the form and "Press Enter", the
// cursor shown in the insert state's shape, a wait for Enter, exit code 0. Nothing is closed,
// erased or renamed, so the old dictionary stays as it was.
[[noreturn]] void StopRun(std::string_view message);
using update::IoErrorText;
// The stop message for an error of the dictionary engine: "IO error N on file NAME" (reading),
// "IO error N writing file NAME", "Damaged dictionary NAME at offset N - left unchanged", and
// the refusals of an old word the run would have to drop.
std::string StopText(const dictfile::EngineError& error);
[[noreturn]] void StopOnError(const dictfile::EngineError& error);
// "IO error " N " writing file " NewName and the errno's reason, as StopRun.
[[noreturn]] void WriteErrorStop(int error_number, int sys_error);

// Hooks before the screen is written by the run's own messages: the merge leaves its progress
// line to be put together only when it is needed (see update_run.cpp).
void ShowPendingProgress();
void SetPendingProgressHook(void (*hook)());

// The reader and writer steps on Run(), each stopping the run on an error.
// Opens Run().OldWords on Run().DictFile (no words when Run().OldExhausted).
void LoadOldHeader();
// LoadOldHeader, then starts Run().NewWords on Run().NewFile; empties Run().LastWritten.
void SetUpHeaders();
// Run().DictWord := the next old word, or "~" once they are used up (Run().OldExhausted);
// counts Run().OldCount and prints the input listing line.
void NextDictionaryWord();
// Lists the word ("/O"), writes it and counts Run().WrittenCount; a direct repeat is skipped,
// a word the format cannot hold or that does not sort after the last is counted in
// Run().RefusedCount.
void EmitWord(std::string_view word);
// Ends the last block and rewrites the header.
void EndWriting();

}  // namespace kv::run
