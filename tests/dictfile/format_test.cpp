/*
 * Checks the dictionary file format down to the byte: which block a word belongs to, how words are
 * packed into records, how the header is laid out, and how these combine in a whole file.
 * WriteDictionary and ReadDictionary are plain models of a writer and a reader built on the
 * functions under test, so a word list can go out to an image and back. A record spells only the
 * letters not shared with the word before it and ends in the shared count, so words must be
 * encoded and decoded in the same order, starting afresh at each block.
 */
#include "dictfile/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "strutil/short_string.h"

namespace kv::dictfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives each byte as two hex digits and a blank, so a failed comparison prints readable bytes. The
// expected strings therefore need a trailing blank too.
std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits, the blank and the terminating zero fill the four characters exactly.
  char buf[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  return out;
}

// Copies the bytes out because the record is a local that ends with the call.
Bytes RecordOf(std::string_view word, std::string_view previous) {
  const WordRecord r = EncodeRecord(word, previous);
  return Bytes(r.view().begin(), r.view().end());
}

// A whole dictionary image built the way the writer builds one: a running block index that only
// moves forward, a 0 byte before every block but block 0, a final 0 byte, then the offsets.
Bytes WriteDictionary(const std::vector<std::string>& words) {
  DictionaryHeader header = BuildNewHeader();
  Bytes body;
  const BlockKeyTable& keys = BuiltInBlockKeyTable();
  // Never set back between words, so the list must be ascending: a word that belongs to an earlier
  // block would be filed in the current one.
  int search = 0;
  int block = -1;
  std::string previous;
  for (const std::string& word : words) {
    const BlockKeyBytes key = BlockKey(word);
    while (search < kBlockCount - 1 && CompareKeys(keys[search], key) < 0) ++search;
    // True for the first word as well, since block starts at -1. Blocks without words are skipped
    // and keep offset 0.
    if (search != block) {
      block = search;
      // The 0 goes in before the offset is taken, so the offset points at the first record and not
      // at the separator. With "zebra" alone, the body starts with this 0 and block 476 begins at
      // 3976 + 1 = 3977.
      if (block != 0) body.push_back(0);
      header.SetBlockOffset(block, static_cast<std::int32_t>(kHeaderSize + body.size()));
      // The first record of a block must share nothing, because a reader enters the block by its
      // offset without knowing the word before it.
      previous.clear();
    }
    const WordRecord r = EncodeRecord(word, previous);
    // Fifty characters with nothing shared or paired take 51 bytes, so lists given to this helper
    // must not hold such a word.
    EXPECT_LE(r.size, kMaxRecordBytes) << word;
    body.insert(body.end(), r.view().begin(), r.view().end());
    previous = word;
  }
  // Ends the last block. With no words at all it is the whole body.
  body.push_back(0);
  Bytes file(kHeaderSize + body.size());
  std::copy(header.bytes.begin(), header.bytes.end(), file.begin());
  std::copy(body.begin(), body.end(), file.begin() + kHeaderSize);
  return file;
}

// Reads every block in index order: records end at their first byte below 16, a 0 byte after a
// record ends the block. Fails the test on anything malformed.
std::vector<std::string> ReadDictionary(const Bytes& file) {
  std::vector<std::string> words;
  DictionaryHeader header;
  std::copy_n(file.begin(), kHeaderSize, header.bytes.begin());
  for (int block = 0; block < kBlockCount; ++block) {
    const std::int32_t at = header.BlockOffset(block);
    // An offset counts from the start of the file, so no real block can have 0, and 0 can mean an
    // empty block.
    if (at == 0) continue;
    // Starts empty for each block and then carries the previous word from one DecodeRecord call to
    // the next, which replaces it in place.
    strutil::ShortString word(kMaxWordLength);
    auto pos = static_cast<std::size_t>(at);
    // The first record is read without testing for the end, as a block with an offset holds at
    // least one word. A 0 that closes a record is its shared count and is consumed with it; only a
    // 0 where the next record would start ends the block. In "79 00 6F" the block goes on, in "74
    // 00 00" it ends.
    do {
      std::size_t end = pos;
      while (end < file.size() && file[end] >= 16) ++end;
      // Without this check, a record lacking its count would make the span below reach past the
      // file.
      if (end >= file.size()) {
        ADD_FAILURE() << "block " << block << " runs off the end";
        return words;
      }
      // The count byte belongs to the record, hence the + 1.
      const auto record = std::span<const std::uint8_t>(file).subspan(pos, end + 1 - pos);
      EXPECT_EQ(DecodeRecord(record, word), DecodeStatus::Ok) << "block " << block;
      words.push_back(word.str());
      pos = end + 1;
    } while (pos < file.size() && file[pos] != 0);
  }
  return words;
}

TEST(BlockKeys, BuiltInTable) {
  const BlockKeyTable& keys = BuiltInBlockKeyTable();
  // Strict order is asked for only up to 476, since entries 477 and 480 hold the same "~~~~".
  for (int i = 1; i <= 476; ++i) {
    EXPECT_LT(CompareKeys(keys[i - 1], keys[i]), 0) << "entry " << i;
  }
  const struct {
    int index;
    std::string_view key;
  } spots[] = {{0, "abou"},   {1, "acad"},   {22, "ball"},  {36, "bord"},  {77, "cow "},
               {134, "far-"}, {143, "fly "}, {199, "inte"}, {254, "new "}, {321, "re-e"},
               {474, "x-ra"}, {476, "zeds"}, {477, "~~~~"}, {480, "~~~~"}};
  for (const auto& s : spots) {
    // A key is four characters with no terminating zero, so the length has to be given.
    EXPECT_EQ(std::string_view(keys[s.index].data(), 4), s.key) << "entry " << s.index;
  }
}

TEST(BlockKeys, KeyPaddingAndUnsignedCompare) {
  EXPECT_EQ(BlockKey(""), (BlockKeyBytes{' ', ' ', ' ', ' '}));
  EXPECT_EQ(BlockKey("a"), (BlockKeyBytes{'a', ' ', ' ', ' '}));
  EXPECT_EQ(BlockKey("cowboy"), (BlockKeyBytes{'c', 'o', 'w', 'b'}));
  EXPECT_LT(CompareKeys(BlockKey("far"), BlockKey("far-")), 0);  // the blank sorts before "-"
  EXPECT_GT(CompareKeys(BlockKey("\x7F"), BlockKey("~~~~")), 0);
  EXPECT_GT(CompareKeys(BlockKey("\xE9"), BlockKey("z")), 0);  // bytes compare unsigned
  // Only four characters count: "abound" is cut to "abou" and equals that key.
  EXPECT_EQ(CompareKeys(BlockKey("abound"), BlockKey("abou")), 0);
}

// A word goes to the first block whose key is not below the word's own key. "cow" is padded to
// "cow ", equals key 77 and stays there, while "cowb" is above it and moves on to 78. "zedz"
// passes "zeds" and lands on the first "~~~~", 477. A word starting with 7F is above every key and
// falls to the last block, 480.
TEST(BlockFor, PlacementRule) {
  const struct {
    std::string_view word;
    int block;
  } cases[] = {
      {"a", 0},        {"about", 0},
      {"abound", 0},   {"above", 1},
      {"abbey", 0},    {"absent", 1},
      {"balloon", 22}, {"bookkeeper", 36},
      {"cow", 77},     {"cowboy", 78},
      {"far", 134},    {"far-off", 134},
      {"farm", 135},   {"internationalise", 199},
      {"zebra", 476},  {"zeds", 476},
      {"zedz", 477},   {"zoo", 477},
      {"~", 477},      {"~~~~~", 477},
      {"\x7F", 480},   {"!", 0},
      {"A", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BlockFor(c.word), c.block) << c.word;
  // Every key is the highest that its own block holds.
  const BlockKeyTable& keys = BuiltInBlockKeyTable();
  // Stops at 477 because the later "~~~~" at 480 is found at 477, the first entry that matches.
  for (int i = 0; i <= 477; ++i) {
    EXPECT_EQ(BlockFor(std::string_view(keys[i].data(), 4)), i) << "key of block " << i;
  }
}

// A character must lie in 10h to 7Fh: lower bytes are read as shared counts, and the top bit marks
// a doubled letter. The length runs from 1 to 50.
TEST(StorableWord, CharactersAndLength) {
  EXPECT_TRUE(StorableWord("a"));
  EXPECT_TRUE(StorableWord(std::string(50, 'x')));
  EXPECT_TRUE(StorableWord("\x10\x7F"));
  EXPECT_FALSE(StorableWord(""));
  EXPECT_FALSE(StorableWord(std::string(51, 'x')));
  EXPECT_FALSE(StorableWord("ab\x0F"));
  EXPECT_FALSE(StorableWord("caf\x82"));
  // Every length, with one character out of range at each place in turn (the word is looked at
  // in overlapping chunks), in storage that ends with the word, as ASan sees it.
  for (std::size_t n = 1; n <= 50; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      // 0F and 80 lie just outside the range on either side; FF and 0 are the extremes, and a 0
      // must not be taken as the end of the word.
      for (const char bad : {'\x0F', '\x80', '\xFF', '\0'}) {
        const auto word = std::make_unique<char[]>(n);
        std::memset(word.get(), 'x', n);
        word[at] = bad;
        EXPECT_FALSE(StorableWord({word.get(), n})) << n << " characters, " << at;
        // The two outermost characters still allowed, put in the same place, show that the refusal
        // came from the character and not from the position.
        word[at] = at % 2 ? '\x10' : '\x7F';
        EXPECT_TRUE(StorableWord({word.get(), n})) << n << " characters, " << at;
      }
    }
  }
}

// A doubled letter is one byte with 80h added, so "bb" is 62 + 80 = E2. "about" after "abbot"
// shares "ab" and becomes 6F 75 74 and the count 02.
TEST(Records, EncodeAndDecodeTable) {
  const struct {
    std::string word, previous;
    Bytes record;
  } cases[] = {
      // The worked example.
      {"abbey", "", {0x61, 0xE2, 0x65, 0x79, 0x00}},
      {"abbot", "abbey", {0x6F, 0x74, 0x03}},
      {"about", "abbot", {0x6F, 0x75, 0x74, 0x02}},
      {"absent", "", {0x61, 0x62, 0x73, 0x65, 0x6E, 0x74, 0x00}},
      {"balloon", "", {0x62, 0x61, 0xEC, 0xEF, 0x6E, 0x00}},
      {"bookkeeper", "", {0x62, 0xEF, 0xEB, 0xE5, 0x70, 0x65, 0x72, 0x00}},
      // The shared count stops at 14 although 15 characters agree.
      {"internationalise", "internationalisation", {0x73, 0x65, 0x0E}},
      {"abcdefghijklmnopq", "abcdefghijklmnopq", {0x6F, 0x70, 0x71, 0x0E}},
      // The suffix never pairs with a shared character.
      {"abb", "ab", {0x62, 0x02}},
      {"aab", "a", {0x61, 0x62, 0x01}},
      // Left to right, each character in at most one pair.
      {"aaa", "", {0xE1, 0x61, 0x00}},
      {"aaaa", "", {0xE1, 0xE1, 0x00}},
      {"aaab", "", {0xE1, 0x61, 0x62, 0x00}},
      {"abbb", "", {0x61, 0xE2, 0x62, 0x00}},
      {"\x7F\x7F", "", {0xFF, 0x00}},
      {"\x10\x10\x10", "", {0x90, 0x10, 0x00}},
      // Nothing or everything left after the shared part.
      {"abc", "abc", {0x03}},
      {"ab", "abc", {0x02}},
      {"b", "abc", {0x62, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(RecordOf(c.word, c.previous)), Hex(c.record))
        << c.word << " after " << c.previous;
    // Decoding needs the previous word in the target, from which it keeps the shared letters.
    strutil::ShortString word(kMaxWordLength, c.previous);
    ASSERT_EQ(DecodeRecord(c.record, word), DecodeStatus::Ok) << c.word;
    EXPECT_EQ(word, c.word);
  }
}

TEST(Records, FiftyByteLimit) {
  const std::string plain50 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx";
  ASSERT_EQ(plain50.size(), 50u);
  // Nothing shared and nothing paired: one byte too many, and recognisably so.
  const WordRecord too_long = EncodeRecord(plain50, "");
  // The encoder reports the oversize through the size instead of cutting the record, so callers
  // must compare it with the limit before storing.
  EXPECT_EQ(too_long.size, 51);
  strutil::ShortString word(kMaxWordLength, "before");
  EXPECT_EQ(DecodeRecord(too_long.view(), word), DecodeStatus::RecordTooLong);
  EXPECT_EQ(word, "before");

  const struct {
    std::string word, previous;
    int size;
  } fitting[] = {
      {plain50.substr(0, 49), "", 50},
      {plain50, "a", 50},                      // one shared character
      {"aa" + plain50.substr(0, 48), "", 50},  // one pair
      {"a" + std::string(49, 'z'), "a", 26},
  };
  for (const auto& c : fitting) {
    const WordRecord r = EncodeRecord(c.word, c.previous);
    EXPECT_EQ(r.size, c.size) << c.word;
    strutil::ShortString decoded(kMaxWordLength, c.previous);
    ASSERT_EQ(DecodeRecord(r.view(), decoded), DecodeStatus::Ok) << c.word;
    EXPECT_EQ(decoded, c.word);
  }
}

// Each refusal must also leave the target word untouched, so a reader still holds the last good
// word.
TEST(Records, DecodeRefusesMalformedRecords) {
  const std::string fourteen = "abcdefghijklmn";
  Bytes nineteen_pairs(19, 0xE1);
  nineteen_pairs.push_back(14);  // 14 + 38 = 52 characters from 20 bytes
  // Fifty letters and the count: the word would have a legal length, so only the size of the
  // record can cause the refusal.
  Bytes fifty_one(50, 0x61);
  fifty_one.push_back(0);
  const struct {
    const char* name;
    Bytes record;
    std::string previous;
    std::size_t max;
    DecodeStatus status;
  } cases[] = {
      {"empty", {}, "abc", 50, DecodeStatus::Empty},
      {"51 bytes", fifty_one, "abc", 50, DecodeStatus::RecordTooLong},
      {"no count at the end", {0x61, 0x62}, "abc", 50, DecodeStatus::NoSharedCount},
      {"count inside", {0x61, 0x00, 0x62, 0x00}, "abc", 50, DecodeStatus::NoSharedCount},
      {"control byte inside", {0x61, 0x0F, 0x00}, "abc", 50, DecodeStatus::NoSharedCount},
      {"shares more than previous", {0x61, 0x04}, "abc", 50, DecodeStatus::SharedTooLong},
      {"count 15 beyond previous", {0x0F}, fourteen, 50, DecodeStatus::SharedTooLong},
      {"52 characters", nineteen_pairs, fourteen, 50, DecodeStatus::WordTooLong},
      {"beyond the target's maximum",
       {0x61, 0x62, 0x63, 0x03},
       "abc",
       5,
       DecodeStatus::WordTooLong},
  };
  for (const auto& c : cases) {
    strutil::ShortString word(c.max, c.previous);
    EXPECT_EQ(DecodeRecord(c.record, word), c.status) << c.name;
    EXPECT_EQ(word, c.previous) << c.name << ": the word must stay as it was";
  }
  // A reader takes any byte below 16 as the count, 15 included.
  strutil::ShortString word(kMaxWordLength, fourteen + "o");
  // The encoder stops at 14, but files coded elsewhere may use 15. Here 15 shared letters and "p"
  // give a 16-letter word.
  EXPECT_EQ(DecodeRecord(Bytes{0x70, 0x0F}, word), DecodeStatus::Ok);
  EXPECT_EQ(word, fourteen + "op");
}

// The first 128 bytes are a length byte, the banner text padded with blanks up to byte 126, and 1A
// at byte 127. The offsets follow, all 0 in a new header, and then the keys.
TEST(Header, NewHeaderLayout) {
  const DictionaryHeader header = BuildNewHeader();
  const std::uint8_t n = header.bytes[0];
  ASSERT_LE(n, 126);
  const std::string_view text(reinterpret_cast<const char*>(header.bytes.data()) + 1, n);
  EXPECT_TRUE(text.starts_with("Word Korvo main dictionary")) << text;
  EXPECT_GT(text.size(), std::string_view("Word Korvo main dictionary").size());
  for (int i = 1 + n; i < 127; ++i) EXPECT_EQ(header.bytes[i], 0x20) << "banner byte " << i;
  EXPECT_EQ(header.bytes[127], 0x1A);
  for (int i = 0; i < kBlockCount; ++i) EXPECT_EQ(header.BlockOffset(i), 0);
  const BlockKeyTable& keys = BuiltInBlockKeyTable();
  for (int i = 0; i < kBlockCount; ++i) {
    EXPECT_TRUE(
        std::equal(keys[i].begin(), keys[i].end(), header.bytes.begin() + kKeyTableAt + 4 * i))
        << "key " << i;
  }
}

TEST(Header, OffsetsAreLittleEndian) {
  DictionaryHeader header;
  header.SetBlockOffset(0, 3976);
  header.SetBlockOffset(480, 0x12345678);
  // A negative value shows that the four bytes are read back as a signed number.
  header.SetBlockOffset(1, -2);
  EXPECT_EQ(Hex({header.bytes.data() + 128, 4}), "88 0F 00 00 ");
  EXPECT_EQ(Hex({header.bytes.data() + 132, 4}), "FE FF FF FF ");
  // Entry 480 sits at 128 + 4 * 480 = 2048, the last four bytes before the key table.
  EXPECT_EQ(Hex({header.bytes.data() + 2048, 4}), "78 56 34 12 ");
  EXPECT_EQ(header.BlockOffset(0), 3976);
  EXPECT_EQ(header.BlockOffset(1), -2);
  EXPECT_EQ(header.BlockOffset(480), 0x12345678);
  EXPECT_EQ(header.bytes[2052], 0);  // nothing spills into the key table
}

TEST(WholeFile, WorkedExample) {
  const Bytes file =
      WriteDictionary({"abbey", "abbot", "about", "absent", "balloon", "bookkeeper"});
  ASSERT_EQ(file.size(), 4013u);
  // Block 0 takes 5 + 3 + 4 record bytes and a 0, so block 1 starts at 3976 + 13 = 3989, stored as
  // 95 0F. Adding 8 and then 7 gives the starts of blocks 22 and 36.
  EXPECT_EQ(Hex({file.data() + kHeaderSize, file.size() - kHeaderSize}),
            "61 E2 65 79 00 6F 74 03 6F 75 74 02 00 "
            "61 62 73 65 6E 74 00 00 "
            "62 61 EC EF 6E 00 00 "
            "62 EF EB E5 70 65 72 00 00 ");
  const DictionaryHeader fresh = BuildNewHeader();
  for (int i = 0; i < kBlockCount; ++i) {
    const int at = kOffsetTableAt + 4 * i;
    const Bytes got(file.begin() + at, file.begin() + at + 4);
    const Bytes want = i == 0    ? Bytes{0x88, 0x0F, 0, 0}
                       : i == 1  ? Bytes{0x95, 0x0F, 0, 0}
                       : i == 22 ? Bytes{0x9D, 0x0F, 0, 0}
                       : i == 36 ? Bytes{0xA4, 0x0F, 0, 0}
                                 : Bytes{0, 0, 0, 0};
    EXPECT_EQ(Hex(got), Hex(want)) << "offset entry " << i;
  }
  // Writing words may change only the offset table; the banner before it and the keys behind it
  // must stay as in a new header.
  EXPECT_TRUE(std::equal(fresh.bytes.begin(), fresh.bytes.begin() + kOffsetTableAt, file.begin()));
  EXPECT_TRUE(
      std::equal(fresh.bytes.begin() + kKeyTableAt, fresh.bytes.end(), file.begin() + kKeyTableAt));
  EXPECT_EQ(ReadDictionary(file), (std::vector<std::string>{"abbey", "abbot", "about", "absent",
                                                            "balloon", "bookkeeper"}));
}

TEST(WholeFile, SmallestFiles) {
  const Bytes zebra = WriteDictionary({"zebra"});
  ASSERT_EQ(zebra.size(), 3984u);
  EXPECT_EQ(Hex({zebra.data() + kHeaderSize, 8}), "00 7A 65 62 72 61 00 00 ");
  EXPECT_EQ(Hex({zebra.data() + 2032, 4}), "89 0F 00 00 ");  // entry 476: 3977
  EXPECT_EQ(ReadDictionary(zebra), std::vector<std::string>{"zebra"});

  const Bytes empty = WriteDictionary({});
  ASSERT_EQ(empty.size(), 3977u);
  EXPECT_EQ(empty.back(), 0);
  const DictionaryHeader fresh = BuildNewHeader();
  EXPECT_TRUE(std::equal(fresh.bytes.begin(), fresh.bytes.end(), empty.begin()));
}

// Words with long shared prefixes, runs of equal letters and the whole storable range.
std::vector<std::string> ModelWords(std::size_t count) {
  // The fixed seed gives the same words on every run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  const std::string letters = "aabbeelloosst-'z~";
  auto random_char = [&]() -> char {
    // One character in eight comes from the whole range, 16 to 127; the others come from a few
    // letters, which makes long agreements likely.
    if (rng() % 8 == 0) return static_cast<char>(16 + rng() % 112);
    return letters[rng() % letters.size()];
  };
  std::set<std::string> words;
  std::vector<std::string> made;
  while (words.size() < count) {
    std::string w;
    // Two times in three the word starts from a prefix of an earlier one, possibly all of it. If
    // that is already as long as the target, nothing is added and the word may be a duplicate,
    // which the set then turns away.
    if (!made.empty() && rng() % 3 != 0) {
      const std::string& base = made[rng() % made.size()];
      w = base.substr(0, rng() % (base.size() + 1));
    }
    // At most 49 characters, so that even a word with nothing shared or paired fits in 50 bytes
    // with its count.
    const std::size_t target = 1 + rng() % 49;
    while (w.size() < target) {
      const char c = random_char();
      w += c;
      if (rng() % 3 == 0 && w.size() < target) w += c;
    }
    w.resize(std::min<std::size_t>(w.size(), 49));
    if (words.insert(w).second) made.push_back(w);
  }
  // The set hands the words back ascending and without duplicates, as WriteDictionary needs them.
  return {words.begin(), words.end()};
}

TEST(WholeFile, RoundTripOfGeneratedWords) {
  const std::vector<std::string> words = ModelWords(4000);
  std::string previous;
  int previous_block = -1;
  for (const std::string& w : words) {
    ASSERT_TRUE(StorableWord(w)) << w;
    const int block = BlockFor(w);
    ASSERT_GE(block, previous_block) << w;  // ascending words never go back a block
    if (block != previous_block) previous.clear();
    const WordRecord r = EncodeRecord(w, previous);
    ASSERT_LE(r.size, kMaxRecordBytes) << w;
    // The encoder's count is at most 14, although the decoder accepts 15.
    ASSERT_LT(r.bytes[r.size - 1], 15) << w;
    // A byte below 16 before the end would make a reader split the record there.
    for (int i = 0; i + 1 < r.size; ++i) ASSERT_GE(r.bytes[i], 16) << w;
    strutil::ShortString decoded(kMaxWordLength, previous);
    ASSERT_EQ(DecodeRecord(r.view(), decoded), DecodeStatus::Ok) << w;
    ASSERT_EQ(decoded, w) << "after " << previous;
    previous = w;
    previous_block = block;
  }
  const Bytes file = WriteDictionary(words);
  EXPECT_EQ(ReadDictionary(file), words);
  // The running search of the writer and the binary search agree on every block used.
  DictionaryHeader header;
  std::copy_n(file.begin(), kHeaderSize, header.bytes.begin());
  std::set<int> used;
  for (const std::string& w : words) used.insert(BlockFor(w));
  // A block has an offset exactly when BlockFor sends some word to it.
  for (int i = 0; i < kBlockCount; ++i) EXPECT_EQ(header.BlockOffset(i) != 0, used.count(i) == 1);
}

// The one-pass coding and the eight-at-a-time comparisons against the plain definitions, with
// a bad character at every position of words of every length up to 51.
TEST(Records, OnePassCodingAndWordOrderAgreeWithThePlainOnes) {
  std::mt19937 random(7);
  // 7F is storable and the others are not, so both answers of EncodeStorableRecord occur. 80 and
  // FF also show whether words are ordered by unsigned bytes.
  const char bad_characters[] = {'\x00', '\x0F', '\x7F', '\x80', '\xFF'};
  for (std::size_t length = 0; length <= 51; ++length) {
    std::string base;
    // Three letters only, so that doubled letters are frequent.
    for (std::size_t i = 0; i < length; ++i) base += static_cast<char>('a' + random() % 3);
    std::vector<std::string> words = {base};
    for (std::size_t at = 0; at < length; ++at) {
      for (char c : bad_characters) {
        std::string bad = base;
        bad[at] = c;
        words.push_back(bad);
      }
    }
    for (const std::string& word : words) {
      SCOPED_TRACE(testing::PrintToString(word));
      // Shares at least half of the base, and one letter more when the next one happens to be "b",
      // so the end of the shared part falls at varying places.
      const std::string previous = base.substr(0, length / 2) + "b";
      WordRecord record;
      const bool storable = EncodeStorableRecord(word, previous, record);
      EXPECT_EQ(storable, StorableWord(word));
      // The record must match even when the word is not storable, the empty word included. At 51
      // characters only the verdict is compared.
      if (word.size() <= static_cast<std::size_t>(kMaxWordLength)) {
        const WordRecord plain = EncodeRecord(word, previous);
        EXPECT_EQ(Bytes(record.view().begin(), record.view().end()),
                  Bytes(plain.view().begin(), plain.view().end()));
      }
      // Covers an equal word, one that differs partway, one that is longer by a letter and one
      // that is a prefix, so the end of either word can decide the result.
      for (const std::string& other : {base, previous, word + "a", word.substr(0, length / 3)}) {
        const int expected = std::string_view(word).compare(other);
        // The standard compare promises only a sign, while CompareWords must return exactly -1, 0
        // or 1.
        EXPECT_EQ(CompareWords(word, other), (expected > 0) - (expected < 0)) << other;
        // Given both ends, it stops at the shorter word. The prefix length is the full one, not
        // capped at 14 like the count in a record.
        const auto mismatch = std::mismatch(word.begin(), word.end(), other.begin(), other.end());
        EXPECT_EQ(CommonPrefixLength(word, other),
                  static_cast<std::size_t>(mismatch.first - word.begin()))
            << other;
      }
    }
  }
}

}  // namespace
}  // namespace kv::dictfile
