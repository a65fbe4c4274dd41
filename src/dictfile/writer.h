// The dictionary writer: places words in blocks, codes them and writes the new dictionary.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dictfile/format.h"

namespace kv::dictfile {

struct WriterState {
  DictionaryHeader NewHeader;
  std::array<std::uint8_t, 512> WriteBuffer{};
  std::int16_t WriteCount = 0;
  std::int16_t WriteBlock = -1;
  std::int16_t SearchIndex = 0;
};
WriterState& Writer();

// Reader and writer set-up: LoadOldHeader, the placeholder header written to Run().NewFile.
void SetUpHeaders();
// Writes one word (ascending order); a direct repeat of LastWritten is skipped.
void EmitWord(std::string_view word);
// Ends the last block, writes what is buffered and rewrites the header with the offsets.
void EndWriting();
// "IO error " N " writing file " NewName, waits for Enter, shows the cursor, exit code 0.
[[noreturn]] void WriteErrorStop(int error_number);

}  // namespace kv::dictfile
