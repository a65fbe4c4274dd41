/*
 * Builds message texts from error records and prints nothing itself. The two larger functions
 * choose a sentence by the kind of error and put the file's name first; for failed input or output
 * they leave the reason to DescribeFileError. Positions inside a dictionary come from Where.
 */
#include "cli/reports.h"

#include <cstdio>
#include <cstring>

namespace kv::cli {
namespace {

std::string Where(const dictfile::EngineError& e) {
  std::string text;
  if (e.offset >= 0) text = " at offset " + std::to_string(e.offset);
  // A negative block means the header, and a negative offset is left out: with both at -1 the text
  // is just " (the header)".
  text += e.block >= 0 ? " (block " + std::to_string(e.block) + ")" : " (the header)";
  return text;
}

}  // namespace

std::string DescribeFileError(int dos_error, int sys_error) {
  std::string text;
  // The system's reason wins when there is one; the DOS number picks the text only without it. So
  // 5 and 0 give "access denied (IO error 5)".
  if (sys_error != 0) {
    text = std::strerror(sys_error);
  } else {
    switch (dos_error) {
      // With both numbers 0 this text stands alone, as the suffix below needs a DOS number other
      // than 0.
      case 0:
        text = "the disk is full";
        break;
      case 2:
        text = "file not found";
        break;
      case 3:
        text = "path not found";
        break;
      case 4:
        text = "too many open files";
        break;
      case 5:
        text = "access denied";
        break;
      case 101:
        text = "disk full or disk error";
        break;
      default:
        text = "failed";
        break;
    }
  }
  if (dos_error != 0) text += " (IO error " + std::to_string(dos_error) + ")";
  return text;
}

std::string DescribeEngineError(const dictfile::EngineError& e) {
  using dictfile::ErrorKind;
  switch (e.kind) {
    case ErrorKind::None:
      return e.file + ": no error";
    case ErrorKind::ReadError:
      return e.file + ": cannot read: " + DescribeFileError(e.dos_error, e.sys_error);
    case ErrorKind::WriteError:
      return e.file + ": cannot write: " + DescribeFileError(e.dos_error, e.sys_error);
    case ErrorKind::Damaged:
      return e.file + ": damaged" + Where(e) + ": " + std::string(dictfile::DamageText(e.damage));
    case ErrorKind::TooLarge:
      return e.file +
             ": the new dictionary would pass 2147483647 bytes, the largest offset the "
             "format can hold";
    case ErrorKind::OutOfOrder:
      // Where would still name a block or the header without an offset, so it is asked only when
      // the offset is known.
      return e.file + ": damaged" + (e.offset >= 0 ? Where(e) : std::string()) + ": \"" + e.word +
             "\" does not sort after the word before it";
    // With other set to "a" and word to "b", the sentence says that "b" cannot be written once "a"
    // before it is deleted.
    case ErrorKind::Unstorable:
      return e.file + ": the word \"" + e.word + "\"" + (e.offset >= 0 ? Where(e) : std::string()) +
             " cannot be written" +
             (e.other.empty() ? std::string() : " once \"" + e.other + "\" before it is deleted");
  }
  return e.file + ": error";
}

std::string DescribeReplaceError(const files::ReplaceError& e) {
  using files::ReplaceProblem;
  switch (e.problem) {
    case ReplaceProblem::None:
      return e.path + ": no error";
    case ReplaceProblem::Busy:
      return e.path + ": another run is replacing it; try again when it has ended";
    case ReplaceProblem::NotRegular:
      return e.path + ": not a regular file";
    case ReplaceProblem::Overwrites:
      return e.path + ": would overwrite " + e.other + ", which this run reads";
    case ReplaceProblem::Ambiguous:
      return e.path + ": more than one file has this name ignoring case (" + e.other +
             ", ...) and none has it exactly";
    // No system error is passed on, so the reason comes from the DOS table. The arrow appears only
    // when a second path is set.
    case ReplaceProblem::Io:
      return e.path + (e.other.empty() ? std::string() : " -> " + e.other) + ": " +
             DescribeFileError(e.error, 0);
  }
  return e.path + ": error";
}

std::string Hex(unsigned value) {
  // Room for six digits, the h and the closing zero. One digit is padded: 7 gives "07h".
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

}  // namespace kv::cli
