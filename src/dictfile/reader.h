// The dictionary reader: the old dictionary's words, one per call, in stored order.
//
// It walks the blocks in index order by their offsets (the layout is described at the top of
// format.cpp), reads each through a 512-byte buffer and looks one byte past every record to tell
// a block end from the next record. What it reads is checked: a damaged or foreign file, or a
// read that fails, stops the run (StopRun) before anything has been erased or renamed.
#pragma once

#include <array>
#include <cstdint>

#include "dictfile/format.h"

namespace kv::dictfile {

inline constexpr int kReadPiece = 512;

struct ReaderState {
  DictionaryHeader OldHeader;
  std::array<std::uint8_t, kReadPiece> ReadBuffer{};
  std::int16_t ReadCount = 0;
  std::int16_t ReadPos = 0;
  std::int16_t ReadBlock = -1;
  bool NeedBlock = true;
  bool RecordDone = true;
  std::array<std::uint8_t, kMaxRecordBytes> RecordBytes{};
  std::uint8_t RecordLength = 0;
  // DictWord's record in ReadBuffer, for the writer to copy through when it is coded as the
  // writer would code it: set for a record of up to seven suffix bytes without a pair, not the
  // first of its block, whose eight bytes from CopyAt on lie in ReadBuffer; else CopyLength 0.
  std::int16_t CopyAt = 0;
  std::uint8_t CopyLength = 0;
  // The length of DictWord's record when it lies whole in ReadBuffer at CopyAt, with the byte
  // after it (whatever its coding); 0 for a record collected across pieces.
  std::uint8_t BufferedLength = 0;
  // How many of DictWord's first characters are those of the dictionary word before it: its
  // record's count. Not set for the end marker.
  std::uint8_t SharedCount = 0;
  // File offsets, for the messages about a damaged file.
  std::int64_t PieceAt = 0;   // of ReadBuffer[0]
  std::int64_t RecordAt = 0;  // of the record being collected
};
ReaderState& Reader();

// Loads the old header from Run().DictFile (offsets 0 for an empty file) and checks it; a
// damaged file stops the run with a message naming it. Starts the reader before the first block.
void LoadOldHeader();
// Sets Run().DictWord to the next word, or to the end marker "~" once the words are used up (at
// once when Run().OldExhausted), counts Run().OldCount and prints the input listing line.
void NextDictionaryWord();

}  // namespace kv::dictfile
