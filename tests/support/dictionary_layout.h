// Dictionary files made by hand for tests that run the real binary: canonical records, blocks
// laid out as the writer lays them out, offsets set to anything, and the file the writer must
// produce for a word list (bytes 127 on; the banner's text is the program's own). Link kv_dictfile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dictfile/crc32c.h"
#include "dictfile/format.h"

namespace kv::test_support {

// Canonical records of ascending words in one block, as the writer codes them.
inline std::string Records(const std::vector<std::string>& words) {
  std::string bytes;
  std::string previous;
  for (const std::string& w : words) {
    const dictfile::WordRecord r = dictfile::EncodeRecord(w, previous);
    bytes.append(reinterpret_cast<const char*>(r.bytes.data()), r.size);
    previous = w;
  }
  return bytes;
}

struct BlockBytes {
  int block;
  std::string records;  // without the block's end
};

// A dictionary laid out as the writer lays one out: the lone 0 byte when the first block is not
// block 0, each block's records and its 0 byte, the offsets in the header. Not sealed.
inline std::string Layout(const std::vector<BlockBytes>& blocks) {
  dictfile::DictionaryHeader header = dictfile::BuildNewHeader();
  std::string body;
  for (const BlockBytes& b : blocks) {
    if (!body.empty() || b.block != 0) body += '\0';
    header.SetBlockOffset(b.block, static_cast<std::int32_t>(dictfile::kHeaderSize + body.size()));
    body += b.records;
  }
  body += '\0';
  return std::string(reinterpret_cast<const char*>(header.bytes.data()), dictfile::kHeaderSize) +
         body;
}

inline void SetOffset(std::string& file, int block, std::int32_t offset) {
  std::memcpy(file.data() + dictfile::kOffsetTableAt + 4 * block, &offset, 4);
}

inline std::int32_t Offset(const std::string& file, int block) {
  std::int32_t offset = 0;
  std::memcpy(&offset, file.data() + dictfile::kOffsetTableAt + 4 * block, 4);
  return offset;
}

// The file the writer must produce for ascending, storable `words`, unsealed: every word in the
// block the built-in keys give it, canonical records.
inline std::string ModelFile(const std::vector<std::string>& words) {
  std::vector<BlockBytes> blocks;
  std::vector<std::string> in_block;
  const auto close = [&] {
    if (!in_block.empty()) blocks.push_back({dictfile::BlockFor(in_block[0]), Records(in_block)});
    in_block.clear();
  };
  for (const std::string& w : words) {
    if (!in_block.empty() && dictfile::BlockFor(w) != dictfile::BlockFor(in_block[0])) close();
    in_block.push_back(w);
  }
  close();
  return Layout(blocks);
}

// `file` sealed as the writer seals it: the banner ends in the CRC-32C of bytes 128 on.
inline std::string Sealed(std::string file) {
  dictfile::DictionaryHeader header;
  std::memcpy(header.bytes.data(), file.data(), dictfile::kHeaderSize);
  const auto* body = reinterpret_cast<const std::uint8_t*>(file.data()) + dictfile::kSealFrom;
  dictfile::SealHeader(header,
                       dictfile::Crc32cPortable(0, {body, file.size() - dictfile::kSealFrom}));
  std::memcpy(file.data(), header.bytes.data(), dictfile::kBannerSize);
  return file;
}

// Whether `file`'s banner ends in " crc32c=XXXXXXXX" and that is the CRC-32C of bytes 128 on,
// read here from the banner's text and reckoned in one piece by the table.
inline bool SealHolds(const std::string& file) {
  if (file.size() < static_cast<std::size_t>(dictfile::kHeaderSize)) return false;
  const std::size_t length = static_cast<unsigned char>(file[0]);
  if (length > 126) return false;
  const std::string_view text(file.data() + 1, length);
  constexpr std::string_view kTag = " crc32c=";
  if (text.size() < kTag.size() + 8 ||
      text.substr(text.size() - 8 - kTag.size(), kTag.size()) != kTag)
    return false;
  const auto* body = reinterpret_cast<const std::uint8_t*>(file.data()) + dictfile::kSealFrom;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X",
                dictfile::Crc32cPortable(0, {body, file.size() - dictfile::kSealFrom}));
  return text.substr(text.size() - 8) == hex;
}

}  // namespace kv::test_support
