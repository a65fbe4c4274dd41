// The dictionary writer: places words in blocks, codes them and writes the new dictionary in the
// layout described at the top of format.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "dictfile/format.h"

namespace kv::dictfile {

inline constexpr int kWritePiece = 512;

struct WriterState {
  DictionaryHeader NewHeader;
  std::array<std::uint8_t, kWritePiece> WriteBuffer{};
  std::int16_t WriteCount = 0;
  std::int16_t WriteBlock = -1;
  std::int16_t SearchIndex = 0;
  // The key of block SearchIndex (BlockKeyRank): a word whose key is not above it stays there.
  std::uint32_t SearchRank = 0;
  // Run().OldCount of the dictionary word that follows LastWritten directly in its old block,
  // when LastWritten is the dictionary word read before it; else 0. Such a word's record may be
  // copied through (see EmitWord).
  std::int32_t ChainedOldCount = 0;
};
WriterState& Writer();

// Reader and writer set-up: LoadOldHeader, then the placeholder header (all offsets 0) written
// at the start of Run().NewFile; empties Run().LastWritten. A failed write goes to
// WriteErrorStop.
void SetUpHeaders();
// Lists the word ("/O"), then writes it into its block and counts Run().WrittenCount. A direct
// repeat of Run().LastWritten is skipped silently. A word the format cannot hold (a character
// below 16 or above 127, a record of more than 50 bytes) or one that does not sort after the word
// written before it is not written but counted in Run().RefusedCount. Run().DictWord, passed as
// itself, must be as NextDictionaryWord left it: its old record may be copied unchanged.
void EmitWord(std::string_view word);
// Appends record bytes to the write buffer one at a time, writing it out each time it is full
// (512 bytes), as the writer does with every record it codes.
void PutBytes(std::span<const std::uint8_t> bytes);
// Ends the last block, writes what is buffered and rewrites the header with the offsets.
void EndWriting();
// "IO error " N " writing file " NewName, waits for Enter, shows the cursor, exit code 0.
[[noreturn]] void WriteErrorStop(int error_number);

}  // namespace kv::dictfile
