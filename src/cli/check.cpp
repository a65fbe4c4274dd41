// kvmaint check: the dictionary engine's verdict on a file (dictfile/file_verdict.h), the one
// that stops a merge, with its damage spelled out, whether the file is sealed, and notes on what
// is sound but not as this program writes it (records another tool may code differently, a
// foreign key table under which every word still lies where the built-in one puts it, a banner
// that does not end in 1Ah, no 0 byte after the last block).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/dictionary_input.h"
#include "cli/messages.h"
#include "update/merge_in_parts.h"
#include "update/messages.h"
#include "cli/subcommands.h"
#include "dictfile/file_verdict.h"
#include "dictfile/format.h"

namespace kv::cli {

using update::Hex;
using update::DescribeEngineError;
namespace {

struct Verdict {
  bool sound = true;
  std::string error;    // the file could not be read to the end: a message, not a report
  std::string problem;  // as "damaged at offset X (block B): what"
  std::vector<std::string> notes;
  dictfile::FileVerdict file;
};

std::string Quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// The damage in words, with what the cursor found (the words, the range of bytes).
std::string DamageLine(const dictfile::EngineError& e) {
  using dictfile::Damage;
  const std::string place = e.block >= 0 ? "block " + std::to_string(e.block)
                            : e.offset >= dictfile::kHeaderSize ? "after the last block"
                                                                : "the header";
  std::string what;
  switch (e.damage) {
    case Damage::NotAscending:
      what = Quoted(e.word) + " does not sort after " + Quoted(e.other) +
             ", the word before it in the block";
      break;
    case Damage::Misplaced:
      what = Quoted(e.word) + " is in block " + std::to_string(e.block) +
             ", but its key puts it in block " + std::to_string(dictfile::BlockFor(e.word));
      break;
    case Damage::BlockOverlap:
      what = "block " + std::to_string(e.block) + " starts inside the block before it, which ends at offset " +
             std::to_string(e.end);
      break;
    case Damage::Unreached:
      what = "bytes " + std::to_string(e.offset) + " to " + std::to_string(e.end) +
             " belong to no block";
      break;
    default:
      what = std::string(dictfile::DamageText(e.damage));
      break;
  }
  return "damaged at offset " + std::to_string(e.offset) + " (" + place + "): " + what;
}

Verdict CheckDictionary(DictionaryInput& in) {
  Verdict v;
  v.file = dictfile::JudgeFile(in.cursor, &in.file, update::PartsThreads());
  const dictfile::FileVerdict& f = v.file;
  if (!f.error.ok()) {
    v.sound = false;
    if (f.damaged()) {
      v.problem = DamageLine(f.error);
    } else {
      v.error = DescribeEngineError(f.error);
    }
    return v;
  }
  if (f.foreign_key >= 0) {
    const std::uint8_t* key = in.cursor.Header().bytes.data() + dictfile::kKeyTableAt + 4 * f.foreign_key;
    v.notes.push_back("block key " + std::to_string(f.foreign_key) + " is " +
                      Quoted({reinterpret_cast<const char*>(key), 4}) + ", not the built-in " +
                      Quoted({dictfile::BuiltInBlockKeyTable()[f.foreign_key].data(), 4}) +
                      "; every word lies where the built-in keys put it");
  }
  const auto& banner = in.cursor.Header().bytes;
  if (f.banner_too_long) {
    v.notes.push_back("the banner's length byte is " + std::to_string(banner[0]) +
                      ", more than its 126 characters");
  }
  if (f.banner_end_odd) {
    v.notes.push_back("byte 127 of the banner is " + Hex(banner[dictfile::kBannerSize - 1]) +
                      ", not 1Ah");
  }
  if (f.first_at_header) {
    v.notes.push_back("block " + std::to_string(f.first_block) +
                      " starts at 3976, without the 0 byte there that no block owns");
  }
  if (f.no_final_zero) v.notes.push_back("the last block has no 0 byte after it");
  if (f.foreign_records != 0) {
    v.notes.push_back(std::to_string(f.foreign_records) + " of the " + std::to_string(f.words) +
                      " records are not coded as kvmaint codes them (the first at offset " +
                      std::to_string(f.first_foreign) + ", block " +
                      std::to_string(f.first_foreign_block) + "); the words read the same");
  }
  return v;
}

std::string SoundLine(const std::string& name, const dictfile::FileVerdict& v) {
  std::string line = name + ": " + std::to_string(v.words) + " words in " +
                     std::to_string(v.blocks) + " blocks, " + std::to_string(v.bytes) + " bytes";
  if (v.words != 0) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, " (%.1f bytes a word)",
                  static_cast<double>(v.bytes) / static_cast<double>(v.words));
    line += ratio;
  }
  // Whether the file carries a seal, which held (a broken one is damage).
  if (v.sealed) {
    char value[32];
    std::snprintf(value, sizeof value, ", sealed (crc32c=%08X)", static_cast<unsigned>(v.seal));
    line += value;
  } else {
    line += ", not sealed";
  }
  return line + " - sound\n";
}

}  // namespace

int RunCheck(const Options& options) {
  std::vector<std::string> names = options.operands;
  if (names.empty()) names.push_back(options.dict);
  int exit_code = kExitDone;
  for (const std::string& name : names) {
    DictionaryInput in;
    const std::string error = OpenDictionaryInput(name, in);
    Verdict v;
    if (!error.empty() && (!in.cursor.Failed() || in.cursor.Error().kind != dictfile::ErrorKind::Damaged)) {
      Complain("check: " + error);
      exit_code = kExitFailed;
      continue;
    }
    v = CheckDictionary(in);
    if (!v.error.empty()) {
      Complain("check: " + v.error);
      exit_code = kExitFailed;
      continue;
    }
    std::string report;
    if (v.sound) {
      if (options.quiet) continue;
      report = SoundLine(name, v.file);
      for (const std::string& note : v.notes) report += name + ": note: " + note + "\n";
    } else {
      report = name + ": " + v.problem + "\n";
      exit_code = kExitFailed;
    }
    WriteAll(STDOUT_FILENO, ForDescriptor(STDOUT_FILENO, report));
  }
  return exit_code;
}

}  // namespace kv::cli
