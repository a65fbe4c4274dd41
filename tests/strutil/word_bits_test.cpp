// The eight-bytes-at-a-time operations against byte loops: a table of edge cases (bytes at 0,
// at the limits, with high bits, borrows that would run into the next byte) and random chunks.
#include "strutil/word_bits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kv::strutil {
namespace {

using Bytes = std::array<std::uint8_t, 8>;

// The first byte ends up lowest in the word, so byte i occupies bits 8 * i and up. The masks
// expected below are built on that.
std::uint64_t Chunk(const Bytes& b) { return LoadChunk(b.data()); }

// A result of 8 means that no byte is below the limit.
std::size_t SlowFirstBelow(const Bytes& b, std::uint8_t limit) {
  for (std::size_t i = 0; i < 8; ++i) {
    if (b[i] < limit) return i;
  }
  return 8;
}

std::vector<Bytes> Cases() {
  std::vector<Bytes> cases = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x61, 0x62, 0x63, 0x0E, 0x00, 0x61, 0x61, 0x61},
      {0x10, 0x0F, 0x10, 0x0F, 0x80, 0x8F, 0x90, 0x7F},
      {0x80, 0x00, 0x01, 0x80, 0x81, 0x10, 0x10, 0x11},  // a borrow out of a 0 byte
      {0x41, 0x5A, 0x40, 0x5B, 0x61, 0x7A, 0xC1, 0xDA},  // letters and their neighbours
      {0x20, 0x21, 0x1F, 0x7E, 0x7F, 0x01, 0x02, 0x03},
      {0x61, 0x61, 0x62, 0x62, 0x63, 0xE3, 0x63, 0x00},
  };
  // The fixed seed gives the same chunks on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    Bytes b;
    for (auto& x : b) {
      const unsigned r = random();
      // A quarter of the bytes fall below 0x20 and many are 0x61, so hits for the low limits and
      // equal neighbours turn up often, which evenly spread bytes would seldom give.
      x = static_cast<std::uint8_t>(r % 4 == 0 ? r % 0x20 : r % 3 == 0 ? 0x61 + r % 3 : r >> 8);
    }
    cases.push_back(b);
  }
  return cases;
}

TEST(WordBits, ChunkOperationsAgreeWithByteLoops) {
  for (const Bytes& b : Cases()) {
    const std::uint64_t v = Chunk(b);
    for (const std::uint8_t limit : {1, 0x10, 0x20, 0x21, 0x41, 0x80}) {
      EXPECT_EQ(FirstByteBelow(v, limit), SlowFirstBelow(b, limit));
    }
    std::uint64_t zero = 0;
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      // Each zero byte is marked by its top bit and nothing else: a zero in byte 2 alone gives
      // 0x800000. The whole mask is compared, so a false mark from a borrow fails.
      if (b[i] == 0) zero |= std::uint64_t{0x80} << (8 * i);
      if (b[i] >= 0x80) high = 1;
    }
    EXPECT_EQ(ZeroByteMarks(v), zero);
    EXPECT_EQ(AnyHighBit(v), high != 0);
    // Here n counts pairs of neighbours, and pair i needs byte i + 1, so 7 is the most a chunk
    // has. For 61 61 62 62 and n = 3, pairs 0 and 2 match, giving 0x800080.
    for (std::size_t n = 0; n <= 7; ++n) {
      std::uint64_t repeats = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (b[i] == b[i + 1]) repeats |= std::uint64_t{0x80} << (8 * i);
      }
      EXPECT_EQ(RepeatMarks(v, n), repeats);
      EXPECT_EQ(AnyByteRepeated(v, n), repeats != 0);
      // The bytes from n on must come back as zero; n = 0 gives an empty chunk.
      Bytes first{};
      for (std::size_t i = 0; i < n; ++i) first[i] = b[i];
      EXPECT_EQ(FirstBytes(v, n), Chunk(first));
    }
    Bytes lowered = b;
    for (auto& x : lowered) {
      // Bytes such as 0xC1, an "A" with its high bit set, must not be lowered.
      if (x >= 'A' && x <= 'Z') x = static_cast<std::uint8_t>(x + 32);
    }
    EXPECT_EQ(LowerLetters(v), Chunk(lowered));
    Bytes other = b;
    // One bit is flipped in a byte picked by the data. The expected index is taken from b, which
    // stays unchanged even when byte 0 is the one flipped.
    other[b[0] % 8] ^= 0x01;
    EXPECT_EQ(FirstDifference(v, Chunk(other)), b[0] % 8u);
    EXPECT_EQ(FirstDifference(v, v), 8u);
    Bytes stored{};
    StoreChunk(stored.data(), v);
    EXPECT_EQ(stored, b);
  }
}

TEST(WordBits, WordsAgreeWithStringOrder) {
  std::mt19937 random(11);
  // Several words differ right before or after a multiple of eight bytes, where a comparison
  // passes from one chunk to the next or to the remainder.
  std::vector<std::string> words = {"",
                                    "a",
                                    "ab",
                                    "abc",
                                    "abcdefgh",
                                    "abcdefghi",
                                    "abcdefgi",
                                    "abcdefghijklmnop",
                                    "abcdefghijklmnoq",
                                    "\x7f",
                                    "\x80",
                                    "abcd",
                                    "abce",
                                    "abcdefg",
                                    "abcdefh"};
  for (int i = 0; i < 400; ++i) {
    std::string w;
    // Lengths run from 0 to 23. With just three different bytes the words often share a prefix,
    // and 0xE1 checks that the order is unsigned.
    const int n = static_cast<int>(random() % 24);
    for (int k = 0; k < n; ++k)
      w += static_cast<char>(random() % 3 == 0 ? 0xE1 : 'a' + random() % 2);
    words.push_back(w);
  }
  for (const std::string& a : words) {
    // Every seventh word is enough as a partner: 60 for each of the 415 words.
    for (std::size_t j = 0; j < words.size(); j += 7) {
      const std::string& b = words[j];
      std::size_t common = 0;
      while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
      EXPECT_EQ(CommonPrefixLength(a, b), common) << a << " / " << b;
      // With other bytes after each word in its storage.
      char pa[64];
      char pb[64];
      // The same filler follows both words, so their storage goes on matching past the ends. For
      // "" and "a" the first bytes agree, yet the answer must be 0, so the lengths have to bound
      // it.
      std::memset(pa, 'a', sizeof pa);
      std::memset(pb, 'a', sizeof pb);
      std::memcpy(pa, a.data(), a.size());
      std::memcpy(pb, b.data(), b.size());
      EXPECT_EQ(CommonPrefixOfPadded({pa, a.size()}, {pb, b.size()}), common) << a << " / " << b;
      // Just the sign of the result counts. The reference, string_view, compares bytes as
      // unsigned, which puts 0x7F before 0x80.
      const int order = CompareWords(a, b);
      EXPECT_EQ(order < 0, std::string_view(a) < std::string_view(b));
      EXPECT_EQ(order == 0, a == b);
    }
    // The target has exactly the word's length, from empty up to 23 bytes.
    std::string copy(a.size(), '\0');
    CopyShort(copy.data(), a.data(), a.size());
    EXPECT_EQ(copy, a);
  }
}

}  // namespace
}  // namespace kv::strutil
