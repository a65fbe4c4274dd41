// kvmaint check: everything the cursor checks as it reads, and what a reader of one record at a
// time cannot see:
//
// - the header: the built-in block key table (the placement rule every lookup relies on); the
//   banner's last byte, 1Ah, only noted;
// - the layout: each block starts right after the 0 byte that ends the block before it (the
//   first one at 3976 for block 0, else after the lone 0 byte there), so no two blocks overlap
//   and no byte belongs to none; nothing follows the last block's 0 byte;
// - the words: strictly ascending across the whole file, each in the block its key says (a
//   misplaced word is never found by a lookup, which searches only its own block).
//
// Records that are sound but not coded as this program codes them (another tool may share fewer
// characters or pair differently) are counted and noted, not called damage.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/dictionary_input.h"
#include "cli/messages.h"
#include "update/messages.h"
#include "cli/subcommands.h"
#include "dictfile/format.h"

namespace kv::cli {

using update::Hex;
using update::DescribeEngineError;
namespace {

using dictfile::kHeaderSize;

constexpr std::uint8_t kBannerEnd = 0x1A;

// Where a problem lies: a block, or one of these.
constexpr int kInHeader = -1;
constexpr int kAfterLastBlock = -2;

struct Verdict {
  bool sound = true;
  std::string error;    // the file could not be read to the end: a message, not a report
  std::string problem;  // the first one, as "damaged at offset X (block B): what"
  std::vector<std::string> notes;
  std::int64_t words = 0;
  int blocks = 0;
  std::int64_t bytes = 0;
};

std::string Quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

void Damage(Verdict& v, std::int64_t offset, int block, std::string_view what) {
  if (!v.sound) return;
  v.sound = false;
  const std::string place = block >= 0                 ? "block " + std::to_string(block)
                            : block == kAfterLastBlock ? "after the last block"
                                                       : "the header";
  v.problem =
      "damaged at offset " + std::to_string(offset) + " (" + place + "): " + std::string(what);
}

void CheckHeader(const dictfile::DictionaryHeader& header, Verdict& v) {
  const dictfile::BlockKeyTable& keys = dictfile::BuiltInBlockKeyTable();
  for (int i = 0; i < dictfile::kBlockCount; ++i) {
    const std::uint8_t* key = header.bytes.data() + dictfile::kKeyTableAt + 4 * i;
    if (std::memcmp(key, keys[i].data(), 4) != 0) {
      Damage(v, dictfile::kKeyTableAt + 4 * i, kInHeader,
             "block key " + std::to_string(i) + " is " +
                 Quoted({reinterpret_cast<const char*>(key), 4}) + ", not the built-in " +
                 Quoted({keys[i].data(), 4}));
      return;
    }
  }
  if (header.bytes[0] > 126) {
    v.notes.push_back("the banner's length byte is " + std::to_string(header.bytes[0]) +
                      ", more than its 126 characters");
  }
  if (header.bytes[dictfile::kBannerSize - 1] != kBannerEnd) {
    v.notes.push_back("byte 127 of the banner is " + Hex(header.bytes[dictfile::kBannerSize - 1]) +
                      ", not 1Ah");
  }
}

// The word of the record before the one at `offset` in its block, read again from the start: only
// a report needs it, and keeping a copy of every word would cost a quarter of the check.
std::string WordBefore(const DictionaryInput& in, std::int64_t offset) {
  files::File file;
  dictfile::RecordCursor cursor;
  if (file.OpenRead(in.path) != 0 || !cursor.Open(file, in.given).ok()) return "?";
  std::string before = "?";
  while (cursor.Next() && cursor.Offset() != offset) before.assign(cursor.Word());
  return before;
}

Verdict CheckDictionary(DictionaryInput& in) {
  const std::string& name = in.given;
  Verdict v;
  dictfile::RecordCursor& cursor = in.cursor;
  v.bytes = cursor.FileSize();
  if (cursor.FileSize() == 0) return v;  // no header at all: a dictionary without words
  CheckHeader(cursor.Header(), v);
  if (!v.sound || cursor.Empty()) return v;

  // The byte at 3976 when the first block is not block 0: the lone 0 byte.
  int first_block = 0;
  while (cursor.Header().BlockOffset(first_block) == 0) ++first_block;
  std::uint8_t lone = 0;
  if (first_block != 0) {
    files::FileResult got{};
    if (in.file.Seek(kHeaderSize) == 0) got = in.file.Read({&lone, 1});
    if (got.count != 1) {
      v.sound = false;
      v.error = name + ": cannot read the byte after the header";
      return v;
    }
  }

  std::int64_t expected_start = kHeaderSize + (first_block == 0 ? 0 : 1);
  int block_before = -1;
  std::string last_of_block;  // the last word of the block before
  std::int64_t odd_records = 0;
  std::int64_t first_odd = -1;
  int first_odd_block = -1;
  while (v.sound && cursor.Next()) {
    const std::string_view word = cursor.Word();
    const int block = cursor.Block();
    if (cursor.FirstInBlock()) {
      const std::int64_t start = cursor.BlockStart();
      if (block_before < 0 && first_block != 0 && start == kHeaderSize) {
        v.notes.push_back("block " + std::to_string(block) +
                          " starts at 3976, without the 0 byte there that no block owns");
      } else if (block_before < 0 && first_block != 0 && lone != 0 && start > kHeaderSize) {
        Damage(v, kHeaderSize, kInHeader, "the byte after the header is " + Hex(lone) + ", not 0");
        break;
      } else if (start < expected_start) {
        Damage(v, start, block,
               "block " + std::to_string(block) + " starts inside block " +
                   std::to_string(block_before) + ", which ends at offset " +
                   std::to_string(expected_start - 1));
        break;
      } else if (start > expected_start) {
        Damage(v, expected_start, block_before,
               "bytes " + std::to_string(expected_start) + " to " + std::to_string(start - 1) +
                   " belong to no block");
        break;
      }
      ++v.blocks;
      if (block_before >= 0 && dictfile::CompareWords(word, last_of_block) <= 0) {
        Damage(v, cursor.Offset(), block,
               "the first word of the block, " + Quoted(word) +
                   ", does not sort after the last word of block " + std::to_string(block_before) +
                   ", " + Quoted(last_of_block));
        break;
      }
    } else if (!cursor.Ascending()) {
      Damage(v, cursor.Offset(), block,
             Quoted(word) + " does not sort after " + Quoted(WordBefore(in, cursor.Offset())) +
                 ", the word before it in the block");
      break;
    }
    if (!cursor.InItsBlock()) {
      Damage(v, cursor.Offset(), block,
             Quoted(word) + " is in block " + std::to_string(block) + ", but its key puts it in " +
                 "block " + std::to_string(dictfile::BlockFor(word)));
      break;
    }
    if (!cursor.Canonical()) {
      if (odd_records++ == 0) {
        first_odd = cursor.Offset();
        first_odd_block = block;
      }
    }
    if (cursor.LastInBlock()) {
      last_of_block.assign(word);
      block_before = block;
      expected_start = cursor.BlockEnd() + 1;
    }
  }
  if (!v.sound) return v;
  if (cursor.Failed()) {
    const dictfile::EngineError& e = cursor.Error();
    if (e.kind == dictfile::ErrorKind::Damaged) {
      Damage(v, e.offset, e.block, dictfile::DamageText(e.damage));
    } else {
      v.sound = false;
      v.error = DescribeEngineError(e);
    }
    return v;
  }
  v.words = cursor.Count();
  // The last block's 0 byte is the file's last byte.
  if (expected_start - 1 == v.bytes) {
    v.notes.push_back("the last block has no 0 byte after it");
  } else if (expected_start < v.bytes) {
    Damage(v, expected_start, kAfterLastBlock,
           "bytes " + std::to_string(expected_start) + " to " + std::to_string(v.bytes - 1) +
               " belong to no block");
    return v;
  }
  if (odd_records != 0) {
    v.notes.push_back(std::to_string(odd_records) + " of the " + std::to_string(v.words) +
                      " records are not coded as kvmaint codes them (the first at offset " +
                      std::to_string(first_odd) + ", block " + std::to_string(first_odd_block) +
                      "); the words read the same");
  }
  return v;
}

std::string SoundLine(const std::string& name, const Verdict& v) {
  std::string line = name + ": " + std::to_string(v.words) + " words in " +
                     std::to_string(v.blocks) + " blocks, " + std::to_string(v.bytes) + " bytes";
  if (v.words != 0) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, " (%.1f bytes a word)",
                  static_cast<double>(v.bytes) / static_cast<double>(v.words));
    line += ratio;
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
    if (!error.empty()) {
      if (!in.cursor.Failed() || in.cursor.Error().kind != dictfile::ErrorKind::Damaged) {
        Complain("check: " + error);
        exit_code = kExitFailed;
        continue;
      }
      const dictfile::EngineError& e = in.cursor.Error();
      Damage(v, e.offset, e.block, dictfile::DamageText(e.damage));
    } else {
      v = CheckDictionary(in);
    }
    if (!v.error.empty()) {
      Complain("check: " + v.error);
      exit_code = kExitFailed;
      continue;
    }
    std::string report;
    if (v.sound) {
      if (options.quiet) continue;
      report = SoundLine(name, v);
      for (const std::string& note : v.notes) report += name + ": note: " + note + "\n";
    } else {
      report = name + ": " + v.problem + "\n";
      exit_code = kExitFailed;
    }
    WriteAll(STDOUT_FILENO, report);
  }
  return exit_code;
}

}  // namespace kv::cli
