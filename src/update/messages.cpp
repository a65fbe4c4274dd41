#include "update/messages.h"

#include <cstdio>
#include <cstring>

#include "dictfile/format.h"
#include "dictfile/record_sink.h"
#include "files/file.h"

namespace kv::update {
namespace {

std::string Where(const dictfile::EngineError& e) {
  std::string text;
  if (e.offset >= 0) text = " at offset " + std::to_string(e.offset);
  text += e.block >= 0 ? " (block " + std::to_string(e.block) + ")" : " (the header)";
  return text;
}

}  // namespace

std::string DescribeFileError(int dos_error, int sys_error) {
  std::string text;
  if (sys_error != 0) {
    text = std::strerror(sys_error);
  } else {
    switch (dos_error) {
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
      return e.file + ": damaged" + (e.offset >= 0 ? Where(e) : std::string()) + ": \"" + e.word +
             "\" does not sort after the word before it";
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
      return "Another run is updating " + e.path + "; try again when it has ended";
    case ReplaceProblem::NotRegular:
      return e.path + ": not a regular file";
    case ReplaceProblem::Overwrites:
      return e.path + ": would overwrite " +
             (e.other == "/dev/stdin" ? std::string("standard input") : e.other) +
             ", which this run reads";
    case ReplaceProblem::Ambiguous:
      return e.path + ": more than one file has this name ignoring case (" + e.other +
             ", ...) and none has it exactly";
    case ReplaceProblem::Io:
      if (e.kept) {
        return e.path + ": holds a new dictionary that an earlier run kept; rename or remove it";
      }
      return e.path + (e.other.empty() ? std::string() : " -> " + e.other) + ": " +
             DescribeFileError(e.error, 0);
  }
  return e.path + ": error";
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string IoErrorText(int dos_error, int sys_error, std::string_view how, std::string_view name) {
  return "IO error " + std::to_string(dos_error) + " " + std::string(how) + " file " +
         std::string(name) + files::ErrorReason(sys_error);
}

std::string FormEngineText(const dictfile::EngineError& error) {
  using dictfile::ErrorKind;
  switch (error.kind) {
    case ErrorKind::None:
      break;
    case ErrorKind::ReadError:
      return IoErrorText(error.dos_error, error.sys_error, "on", error.file);
    case ErrorKind::WriteError:
      return IoErrorText(error.dos_error, error.sys_error, "writing", error.file);
    case ErrorKind::Damaged:
      if (error.damage == dictfile::Damage::SealBroken) {
        return "Damaged dictionary " + error.file +
               " - changed after it was written - left unchanged";
      }
      return "Damaged dictionary " + error.file + " at offset " + std::to_string(error.offset) +
             " - left unchanged";
    case ErrorKind::TooLarge:
      return "New dictionary " + error.file + " would pass " +
             std::to_string(dictfile::RecordSink::kOffsetLimit) +
             " bytes - old dictionary left unchanged";
    case ErrorKind::OutOfOrder:
      return "Word " + error.word +
             " is out of order in the dictionary - rebuild it from its word list";
    case ErrorKind::Unstorable:
      if (!error.other.empty()) {
        return "Word " + error.word + " cannot be stored once " + error.other +
               " is deleted - delete both, or neither";
      }
      return "Word " + error.word +
             " cannot be stored in the dictionary - rebuild it from its word list";
  }
  return "";
}

std::string UnstorableText(dictfile::SkipReason reason, std::string_view word) {
  using dictfile::SkipReason;
  switch (reason) {
    case SkipReason::AfterEndMarker:
      return "sorts after \"~\"";
    case SkipReason::TooLong:
      return "longer than 50 characters";
    default:
      break;
  }
  for (const char ch : word) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b > 0x7F) return "the byte " + Hex(b) + " is above 7Fh";
    if (b < dictfile::kFirstCharCode) return "the byte " + Hex(b) + " is below 10h";
  }
  return word.empty() ? "no characters" : "its record after the word before it would pass 50 bytes";
}

std::string SkipText(dictfile::SkipReason reason, std::string_view word, std::string_view before) {
  using dictfile::SkipReason;
  switch (reason) {
    case SkipReason::Repeat:
      return "a repeat of the word before it";
    case SkipReason::OutOfOrder:
      return "out of order: not after \"" + std::string(before) + "\", the word taken before it";
    case SkipReason::NotStorable:
      return "not storable: " + UnstorableText(reason, word);
    case SkipReason::AfterEndMarker:
    case SkipReason::TooLong:
      return UnstorableText(reason, word);
  }
  return "skipped";
}

}  // namespace kv::update
