// Engine and replacement errors as the sentences the command line prints after "kvmaint: ".
#pragma once

#include <string>

#include "dictfile/engine_error.h"
#include "files/replace.h"

namespace kv::cli {

// "NAME: damaged at offset 4012 (block 3): a record longer than 50 bytes", and so on; NAME is
// the name the error carries.
std::string DescribeEngineError(const dictfile::EngineError& error);
std::string DescribeReplaceError(const files::ReplaceError& error);
// The system's text for an errno value, with the DOS error number the program reports
// elsewhere: "No space left on device (IO error 101)".
std::string DescribeFileError(int dos_error, int sys_error);
// A byte's value as the messages give it: "7Fh".
std::string Hex(unsigned value);

}  // namespace kv::cli
