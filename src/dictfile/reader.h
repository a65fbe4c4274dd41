// The dictionary reader: the old dictionary's words, one per call, in stored order.
#pragma once

#include <array>
#include <cstdint>

#include "dictfile/format.h"

namespace kv::dictfile {

struct ReaderState {
  DictionaryHeader OldHeader;
  std::array<std::uint8_t, 512> ReadBuffer{};
  std::int16_t ReadCount = 0;
  std::int16_t ReadPos = 0;
  std::int16_t ReadBlock = -1;
  bool NeedBlock = true;
  bool RecordDone = true;
  std::array<std::uint8_t, kMaxRecordBytes> RecordBytes{};
  std::uint8_t RecordLength = 0;
};
ReaderState& Reader();

// Loads the old header from Run().DictFile (offsets 0 for an empty file) and checks it; a
// damaged file stops the run with a message naming it.
void LoadOldHeader();
// Sets Run().DictWord to the next word, or to the end marker "~".
void NextDictionaryWord();

}  // namespace kv::dictfile
