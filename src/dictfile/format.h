// The dictionary file format: header, built-in block keys, placement rule and record coding.
// The byte layout is described once, at the top of format.cpp (and for users in docs/format.md).
// Pure operations: no state, no input or output.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "strutil/short_string.h"
#include "strutil/word_bits.h"

namespace kv::dictfile {

inline constexpr int kBlockCount = 481;
inline constexpr int kHeaderSize = 3976;
inline constexpr int kBannerSize = 128;
inline constexpr int kOffsetTableAt = 128;
inline constexpr int kKeyTableAt = 2052;
inline constexpr int kMaxWordLength = 50;
inline constexpr int kMaxRecordBytes = 50;
inline constexpr int kMaxSharedCount = 14;
// Record bytes: every byte below kFirstCharCode is a SharedCount (a 0 after one ends the
// block); a suffix byte of kPairBit or more stands for its character twice.
inline constexpr std::uint8_t kFirstCharCode = 0x10;
inline constexpr std::uint8_t kPairBit = 0x80;
// The change reader's end of its words, and the lowest word the merge refuses from a change
// file (every word from "~" on sorts after the end marker the streams once signalled). In a
// dictionary, words from "~" on are ordinary words.
inline constexpr std::string_view kEndMarker = "~";

using BlockKeyBytes = std::array<char, 4>;
using BlockKeyTable = std::array<BlockKeyBytes, kBlockCount>;
// The built-in table of the 481 block keys.
const BlockKeyTable& BuiltInBlockKeyTable();

// The 3976-byte header as it lies in the file.
struct DictionaryHeader {
  std::array<std::uint8_t, kHeaderSize> bytes{};
  // Entry i (0 to 480) of the BlockOffsetTable, little-endian signed 32-bit.
  std::int32_t BlockOffset(int i) const;
  void SetBlockOffset(int i, std::int32_t offset);
};

// Word order and common prefixes, eight characters at a time (strutil/word_bits.h).
using strutil::CommonPrefixLength;
using strutil::CompareWords;

// The word's first four characters, padded with blanks.
BlockKeyBytes BlockKey(std::string_view word);
// Compares two keys as 4-byte unsigned strings (<0, 0, >0).
int CompareKeys(const BlockKeyBytes& a, const BlockKeyBytes& b);
// The block (0 to 480) the placement rule gives the word.
int BlockFor(std::string_view word);
// The first block from `from` (0 to 480) whose key is not below the word's key, else 480: the
// placement rule for a search that only moves forward.
int BlockFrom(std::string_view word, int from);
// The key as a number, so that keys compare with one `<`: the first four characters,
// blank-padded, the first the most significant. `head` holds the word's first characters in its
// low bytes, the first lowest (what a little-endian load of them gives); only the first
// min(size, 4) are used. The one definition of the rank: every other way to it goes through here.
constexpr std::uint32_t KeyRankOfHead(std::uint32_t head, std::size_t size) {
  if (size < 4) {
    const std::uint32_t kept = (std::uint32_t{1} << (8 * size)) - 1;
    head = (head & kept) | (0x20202020u & ~kept);
  }
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(head);
  return head;
}
inline std::uint32_t WordKeyRank(std::string_view word) {
  std::uint32_t head = 0;
  if (word.size() >= 4) {
    std::memcpy(&head, word.data(), 4);
  } else {
    for (std::size_t i = 0; i < word.size(); ++i) {
      head |= std::uint32_t{static_cast<std::uint8_t>(word[i])} << (8 * i);
    }
  }
  return KeyRankOfHead(head, word.size());
}
// The highest key block `block` (0 to 480) holds, as WordKeyRank gives keys: its key, except
// that block 480 holds every key above "~~~~". A word belongs in a block when its rank is above
// the rank of the block before (none for block 0) and not above this.
std::uint32_t BlockKeyRank(int block);

// A coded word. A record that needs more than kMaxRecordBytes (a 50-character word sharing and
// pairing nothing) is built all the same, one byte longer, so that callers can recognise it.
struct WordRecord {
  std::array<std::uint8_t, kMaxWordLength + 1> bytes{};
  std::uint8_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// True when every character of `word` can be stored (16 to 127) and it has 1 to 50 of them.
// Eight characters at a time, the last chunk overlapping the one before: nothing outside the word
// is read. Inline: the merge asks it of every change word.
inline bool StorableWord(std::string_view word) {
  using strutil::LoadChunk;
  const std::size_t n = word.size();
  if (n == 0 || n > static_cast<std::size_t>(kMaxWordLength)) return false;
  const auto storable = [](std::uint64_t chars) {
    return !strutil::AnyHighBit(chars) && strutil::FirstByteBelow(chars, kFirstCharCode) == 8;
  };
  const char* const p = word.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (!storable(LoadChunk(p + i))) return false;
    }
    return storable(LoadChunk(p + n - 8));
  }
  if (n >= 4) return storable(strutil::LoadChunk4(p) | strutil::LoadChunk4(p + n - 4) << 32);
  // One to three characters: the first, the middle and the last, and blanks.
  const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<std::uint8_t>(p[i])}; };
  return storable(byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16 | 0x2020202020ull << 24);
}
// The record of `word` coded against `previous`, the word before it in its block (empty for the
// first word of a block). REQUIRES: word.size() <= 50. Only a StorableWord decodes back to itself:
// a character below 16 or above 127 gives bytes that read back as something else.
WordRecord EncodeRecord(std::string_view word, std::string_view previous);
// EncodeRecord and StorableWord in one pass: codes `word` against `previous` into `record` and
// answers StorableWord(word). A word of more than 50 characters is coded cut to 50 (and is not
// storable).
bool EncodeStorableRecord(std::string_view word, std::string_view previous, WordRecord& record);

// The record of `word` that shares its first `shared` characters with the word before it: the
// characters from `shared` on, paired, then the count, written to `out`, which has room for
// word.size() - shared + 1 bytes. REQUIRES: shared <= word.size(), shared <= kMaxSharedCount.
// `storable` tells whether every coded character is 16 to 127; the shared ones are not looked at.
struct SuffixCoding {
  std::size_t size = 0;
  bool storable = false;
};
// Inline: the writer codes every word it writes with it.
inline SuffixCoding EncodeSuffix(std::string_view word, std::size_t shared, std::uint8_t* out) {
  const auto* const chars = reinterpret_cast<const std::uint8_t*>(word.data());
  const std::size_t size = word.size();
  std::uint8_t* const start = out;
  // One unsigned comparison per character: below 10h the subtraction wraps to a large value.
  const auto bad = [](std::uint8_t b) {
    return static_cast<std::uint8_t>(b - kFirstCharCode) >= kPairBit - kFirstCharCode;
  };
  bool any_bad = false;
  std::size_t i = shared;
  // Every character but the last has one after it to pair with; no branch on the pairing.
  while (i + 1 < size) {
    const std::uint8_t b = chars[i];
    const bool pair = chars[i + 1] == b;
    any_bad |= bad(b);
    *out++ = static_cast<std::uint8_t>(b + (pair ? kPairBit : 0));
    i += pair ? 2 : 1;
  }
  if (i < size) {
    any_bad |= bad(chars[i]);
    *out++ = chars[i];
  }
  *out++ = static_cast<std::uint8_t>(shared);
  return {static_cast<std::size_t>(out - start), !any_bad};
}

enum class DecodeStatus {
  Ok,
  Empty,          // no bytes: no word
  RecordTooLong,  // more than 50 bytes
  NoSharedCount,  // the last byte is not a count below 16, or a count stands inside the record
  SharedTooLong,  // the count asks for more characters than the previous word has
  WordTooLong,    // the word would have more than 50 characters
};
// Decodes `record` in place: on entry `word` holds the previous word of the block (its first
// SharedCount characters are kept), on return the decoded word. On any status but Ok, `word`
// is left as it was. `word` should have a maximum of at least 50; a word longer than its maximum
// is WordTooLong, never cut. A pair byte of 80h to 8Fh gives characters below 16: such a word is
// not a StorableWord.
DecodeStatus DecodeRecord(std::span<const std::uint8_t> record, strutil::ShortString& word);
// The one decoder of a record's bytes (the cursor's usual record aside, which it decodes from
// eight bytes at once): `record` after `previous`, the word before it in its block, into `out`,
// which has room for kDecodeRoom characters (a suffix is written two characters a byte before
// its length is known to fit), at most `room` (and 50) of them kept. REQUIRES: 16 bytes readable
// at previous.data() (a ShortString's storage, the cursor's word). On any status but Ok, `out`
// and `decoded` are not to be used.
inline constexpr std::size_t kDecodeRoom = 16 + 2 * kMaxRecordBytes;
struct DecodedRecord {
  std::size_t length = 0;
  // No single suffix character followed by the same one: pairs as EncodeSuffix makes them.
  bool paired_as_written = false;
  // A pair byte of 80h to 8Fh: a character below 10h, which no word can hold.
  bool bad_character = false;
};
DecodeStatus DecodeRecordInto(std::span<const std::uint8_t> record, std::string_view previous,
                              char* out, std::size_t room, DecodedRecord& decoded);

// Banner, all offsets 0, the built-in keys.
DictionaryHeader BuildNewHeader();

// The seal: the banner's maker's notice ends in " crc32c=" and eight upper-case hex digits, the
// CRC-32C (crc32c.h) of every byte from kSealFrom to the end of the file. A file whose banner
// does not end so is not sealed and is read without the check.
inline constexpr int kSealFrom = kBannerSize;
// Writes the sealed banner for `crc` into `header` (bytes 0 to 127; nothing else changes).
void SealHeader(DictionaryHeader& header, std::uint32_t crc);
// True when `header`'s banner carries a seal; `crc` is then its value.
bool HeaderSeal(const DictionaryHeader& header, std::uint32_t& crc);

}  // namespace kv::dictfile
