// Every text of an update run and of the tools beside it, in one place: the stop messages in
// the form's words ("IO error 2 on file /HOME/ME/NOPE. - no such file or directory") and in the
// command line's ("NAME: cannot open: No such file or directory (IO error 2)"), the reasons of
// a change word left out, and the summary's lines (over the run's report, update_run.h).
#pragma once

#include <string>
#include <string_view>

#include "dictfile/engine_error.h"
#include "dictfile/merge.h"
#include "files/replace.h"

namespace kv::update {

// ---- The command line's words ---------------------------------------------------------------

// "NAME: damaged at offset 4012 (block 3): a record longer than 50 bytes", and so on; NAME is
// the name the error carries.
std::string DescribeEngineError(const dictfile::EngineError& error);
std::string DescribeReplaceError(const files::ReplaceError& error);
// The system's text for an errno value, with the DOS error number the program reports
// elsewhere: "No space left on device (IO error 101)".
std::string DescribeFileError(int dos_error, int sys_error);
// A byte's value as the messages give it: "7Fh".
std::string Hex(unsigned value);

// Why a word can go into no dictionary (the reasons of dictfile::ChangeWordVerdict): "longer
// than 50 characters", "sorts after \"~\"", "the byte E9h is above 7Fh", "no characters".
std::string UnstorableText(dictfile::SkipReason reason, std::string_view word);
// Why a change word was left out, as the command line reports it (`before`: the change word
// taken before it, which an out-of-order word does not sort after).
std::string SkipText(dictfile::SkipReason reason, std::string_view word, std::string_view before);

// ---- The form's words -----------------------------------------------------------------------

// "IO error " N " " how " file " NAME, then " - " and the system's reason in words when the
// errno is known ("IO error 2 on file /HOME/ME/NOPE. - no such file or directory").
std::string IoErrorText(int dos_error, int sys_error, std::string_view how, std::string_view name);
// An error of the dictionary engine: "IO error N on file NAME" (reading), "IO error N writing
// file NAME", "Damaged dictionary NAME at offset N - left unchanged", and the refusals of an
// old word the run would have to drop.
std::string FormEngineText(const dictfile::EngineError& error);

}  // namespace kv::update
