// Eight bytes at a time: the few operations on 64-bit loads that the dictionary code, the change
// reader and the merge use to look at words and records without a loop over every byte.
//
// A chunk is the eight bytes at an address loaded so that the first byte is the lowest one
// (byte i of a chunk is bits 8i to 8i+7, on any machine). Every operation is exact for every
// input; tests hold each one against a byte loop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kv::strutil {

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = kOnes * 0x80;

// The eight bytes at `p`, the first one lowest.
inline std::uint64_t LoadChunk(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Four bytes at `p` as the low half of a chunk (the others 0).
inline std::uint64_t LoadChunk4(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Copies `n` bytes, from `from` to `to`, in a few loads and stores that may overlap within the
// `n` bytes (no library call for the few characters of a word). The ranges must not overlap.
inline void CopyShort(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

inline void StoreChunk(void* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The chunk's first `n` bytes (0 to 8), the others 0. (A table: no branch, no shift by 64.)
inline constexpr std::uint64_t kFirstBytesMasks[9] = {0,
                                                      0xFF,
                                                      0xFFFF,
                                                      0xFFFFFF,
                                                      0xFFFFFFFF,
                                                      0xFFFFFFFFFF,
                                                      0xFFFFFFFFFFFF,
                                                      0xFFFFFFFFFFFFFF,
                                                      ~std::uint64_t{0}};
inline constexpr std::uint64_t FirstBytes(std::uint64_t v, std::size_t n) {
  return v & kFirstBytesMasks[n < 8 ? n : 8];
}

// The index (0 to 7) of the first byte below `limit` (1 to 128), or 8 when there is none. The
// borrow of subtracting `limit` from each byte reaches the high bit of a byte below 80h only when
// it is below `limit`; a borrow passed on to the bytes above comes after the first such byte, so
// the lowest mark is exact.
inline constexpr std::size_t FirstByteBelow(std::uint64_t v, std::uint8_t limit) {
  const std::uint64_t marks = (v - kOnes * limit) & ~v & kHighBits;
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;  // 64 / 8 for none
}

// Whether any byte has its high bit set (a value of 80h or more).
inline constexpr bool AnyHighBit(std::uint64_t v) { return (v & kHighBits) != 0; }

// The index (0 to 7) of the first byte in which the chunks differ, or 8 when they are equal.
inline constexpr std::size_t FirstDifference(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;  // 64 / 8 when equal
}

// The high bit of every byte that is 0, and of no other (exact for every byte: without their
// high bits the bytes cannot carry into each other).
inline constexpr std::uint64_t ZeroByteMarks(std::uint64_t v) {
  constexpr std::uint64_t kLow7 = ~kHighBits;
  return ~(((v & kLow7) + kLow7) | v) & kHighBits;
}

// The high bit of byte i (0 to 6) where byte i equals byte i + 1, among the first `n` (0 to 7).
inline constexpr std::uint64_t RepeatMarks(std::uint64_t v, std::size_t n) {
  return ZeroByteMarks(v ^ (v >> 8)) & FirstBytes(~std::uint64_t{0}, n);
}

// Whether any of the first `n` bytes (0 to 7) equals the byte after it.
inline constexpr bool AnyByteRepeated(std::uint64_t v, std::size_t n) {
  return RepeatMarks(v, n) != 0;
}

// Letters A to Z made lower case, every other byte kept. Without their high bits the bytes
// cannot carry into each other: adding 80h - 'A' sets the high bit of those from 'A' up, adding
// 80h - 'Z' - 1 that of those past 'Z'.
inline constexpr std::uint64_t LowerLetters(std::uint64_t v) {
  const std::uint64_t low = v & ~kHighBits;
  const std::uint64_t from_a = low + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = low + kOnes * (0x80 - 'Z' - 1);
  return v | ((from_a & ~past_z & ~v & kHighBits) >> 2);
}

// The number of leading characters `a` and `b` share. Nothing is read outside the two words:
// the part shorter than eight is looked at as eight (or four) characters that overlap those
// already found equal, never a byte at a time.
inline std::size_t CommonPrefixLength(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    const std::size_t d = FirstDifference(LoadChunk(a.data() + i), LoadChunk(b.data() + i));
    if (d != 8) return i + d;
  }
  if (i == common) return common;
  if (common >= 8) {
    const std::size_t d =
        FirstDifference(LoadChunk(a.data() + common - 8), LoadChunk(b.data() + common - 8));
    return d == 8 ? common : common - 8 + d;
  }
  if (common >= 4) {
    std::uint32_t u;
    std::uint32_t v;
    std::memcpy(&u, a.data(), 4);
    std::memcpy(&v, b.data(), 4);
    if (u != v) return FirstDifference(LoadChunk4(a.data()), LoadChunk4(b.data()));
    const std::size_t d =
        FirstDifference(LoadChunk4(a.data() + common - 4), LoadChunk4(b.data() + common - 4));
    return d >= 4 ? common : common - 4 + d;
  }
  while (i < common && a[i] == b[i]) ++i;
  return i;
}

// CommonPrefixLength for words whose storage goes on at least eight bytes past each (what lies
// there does not matter): whole chunks, no tail.
inline std::size_t CommonPrefixOfPadded(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0;; i += 8) {
    const std::size_t d = FirstDifference(LoadChunk(a.data() + i), LoadChunk(b.data() + i));
    if (d != 8 || i + 8 >= common) return i + d < common ? i + d : common;
  }
}

// Word order (<0, 0, >0): bytes compared as unsigned values, a proper prefix first.
inline int CompareWords(std::string_view a, std::string_view b) {
  const std::size_t common = CommonPrefixLength(a, b);
  if (common < a.size() && common < b.size()) {
    return static_cast<std::uint8_t>(a[common]) < static_cast<std::uint8_t>(b[common]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace kv::strutil
