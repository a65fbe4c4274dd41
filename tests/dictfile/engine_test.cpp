// The record cursor and the record sink on their own, with the file layer and nothing of the
// screen: a table of records and of damage for the cursor, the sink's answers and errors, and a
// small listing program as any tool would write it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "dictfile/crc32c.h"
#include "dictfile/engine_error.h"
#include "dictfile/file_verdict.h"
#include "dictfile/format.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "files/file.h"
#include "support/scratch.h"
#include "support/word_lists.h"

namespace kv::dictfile {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::string>;

using test_support::Scratch;

void PutBytes(const std::string& path, const Bytes& bytes) {
  test_support::WriteFile(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

Bytes GetBytes(const std::string& path) {
  const std::string bytes = test_support::ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

// A header whose offsets point at the given blocks, laid out one after another from 3976, each
// followed by its 0 byte (or not, for the last one, with `last_end` false).
Bytes Image(const std::vector<std::pair<int, Bytes>>& blocks, bool last_end = true) {
  DictionaryHeader header = BuildNewHeader();
  Bytes body;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    header.SetBlockOffset(blocks[i].first, static_cast<std::int32_t>(kHeaderSize + body.size()));
    body.insert(body.end(), blocks[i].second.begin(), blocks[i].second.end());
    if (i + 1 < blocks.size() || last_end) body.push_back(0);
  }
  Bytes file(kHeaderSize + body.size());
  std::memcpy(file.data(), header.bytes.data(), kHeaderSize);
  if (!body.empty()) std::memcpy(file.data() + kHeaderSize, body.data(), body.size());
  return file;
}

// What a listing tool needs: the words of a dictionary, or the error that stopped it.
struct Listing {
  Words words;
  std::vector<bool> canonical;
  std::vector<std::int64_t> offsets;
  EngineError error;
};

Listing List(const std::string& path) {
  Listing listing;
  files::File file;
  if (const int error = file.OpenRead(path); error != 0) {
    listing.error.kind = ErrorKind::ReadError;
    listing.error.dos_error = error;
    return listing;
  }
  RecordCursor cursor;
  listing.error = cursor.Open(file, path);
  while (listing.error.ok() && cursor.Next()) {
    listing.words.emplace_back(cursor.Word());
    listing.canonical.push_back(cursor.Movable());
    listing.offsets.push_back(cursor.Offset());
  }
  if (cursor.Failed()) listing.error = cursor.Error();
  return listing;
}

Bytes Chars(std::string_view text) { return {text.begin(), text.end()}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RecordCursor, RecordsOfEveryKind) {
  const std::string fifty = "ab" + std::string("cdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw");
  struct Case {
    const char* name;
    Bytes file;
    Words words;
    std::vector<bool> canonical;  // movable as it lies
  };
  std::vector<Case> cases = {
      {"plain records",
       Image({{0, Chars("abc") + Bytes{0} + Chars("d") + Bytes{2}}}),
       {"abc", "abd"},
       {true, true}},
      {"pairs",
       Image({{0, Bytes{0x61, 0xE2, 0x65, 0x79, 0x00, 0x6F, 0x74, 0x03}}}),
       {"abbey", "abbot"},
       {true, true}},
      {"a pair left unpaired", Image({{0, Bytes{0x61, 0x62, 0x62, 0x00}}}), {"abb"}, {false}},
      {"suffixes of 8 and 15 bytes",
       Image({{0, Chars("abc") + Bytes{0} + Chars("defghijk") + Bytes{2} +
                      Chars("lmnopqrstuvwxyz") + Bytes{2}}}),
       {"abc", "abdefghijk", "ablmnopqrstuvwxyz"},
       {true, true, true}},
      {"long suffixes left unpaired, across their eighth byte and after it",
       Image({{0, Chars("abc") + Bytes{0} + Chars("defghijkkl") + Bytes{2} + Chars("mnopqrstuvv") +
                      Bytes{2}}}),
       {"abc", "abdefghijkkl", "abmnopqrstuvv"},
       {true, false, false}},
      {"a pair paired late", Image({{0, Bytes{0x61, 0x61, 0xE1, 0x00}}}), {"aaaa"}, {false}},
      {"a count below the common prefix",
       Image({{0, Chars("abc") + Bytes{0} + Chars("bd") + Bytes{1}}}),
       {"abc", "abd"},
       {true, false}},
      {"count 14",
       Image({{199, Chars("internationalisation") + Bytes{0} + Chars("se") + Bytes{14}}}),
       {"internationalisation", "internationalise"},
       {true, true}},
      {"count 15, which the writer never writes",
       Image({{199, Chars("internationalisation") + Bytes{0} + Chars("e") + Bytes{15}}}),
       {"internationalisation", "internationalise"},
       {true, false}},
      {"a 50-byte record",
       Image({{BlockFor("b" + fifty.substr(1, 48)), Chars("b" + fifty.substr(1, 48)) + Bytes{0}}}),
       {"b" + fifty.substr(1, 48)},
       {false}},
      {"sharing fewer than it could, the first own character the one before's",
       Image({{0, Chars("abc") + Bytes{0} + Chars("bd") + Bytes{1} + Chars("e") + Bytes{3}}}),
       {"abc", "abd", "abde"},
       {true, false, true}},
      {"the same, past eight suffix bytes",
       Image({{0, Chars("abc") + Bytes{0} + Chars("bdefghijkl") + Bytes{1}}}),
       {"abc", "abdefghijkl"},
       {true, false}},
      {"the first word of a block above the key of the block before",
       Image({{0, Chars("abou") + Bytes{0}}, {1, Chars("abov") + Bytes{0}}}),
       {"abou", "abov"},
       {true, true}},
      {"the last block without its 0 byte",
       Image({{0, Chars("a") + Bytes{0}}}, false),
       {"a"},
       {true}},
      {"words from ~ on",
       Image({{477, Chars("~") + Bytes{0} + Chars("a") + Bytes{1}}, {480, Bytes{0x7F, 0}}}),
       {"~", "~a", "\x7f"},
       {true, true, true}},
  };
  for (const bool block_goes_on : {true, false}) {
    // Records of block 0 whose last count is the last byte of the cursor's first piece: the
    // next piece is read at once to see whether the block ends there.
    constexpr std::size_t kPiece = RecordCursor::kPiece;
    Bytes block;
    Words words;
    std::string previous;
    for (int i = 0; kPiece - block.size() >= 20; ++i) {
      const std::string w = std::string("ab") + static_cast<char>('c' + i / 400) +
                            static_cast<char>('a' + i / 20 % 20) + static_cast<char>('a' + i % 20) +
                            "xyzxyz";
      const WordRecord r = EncodeRecord(w, previous);
      block.insert(block.end(), r.view().begin(), r.view().end());
      words.push_back(w);
      previous = w;
    }
    std::string last = "abn";  // shares "ab": a record of its length minus one
    while (last.size() + 1 - 2 < kPiece - block.size()) last += last.size() % 2 ? 'r' : 's';
    const WordRecord r = EncodeRecord(last, previous);
    block.insert(block.end(), r.view().begin(), r.view().end());
    words.push_back(last);
    if (block_goes_on) {
      block.push_back(0x6F);  // "abo"
      block.push_back(0x02);
      words.push_back("abo");
    }
    Case c{block_goes_on ? "a count at a piece's end, the block going on"
                         : "a count at a piece's end, the block ending there",
           Image({{0, block}, {476, Chars("zebra") + Bytes{0}}}),
           words,
           {}};
    c.words.push_back("zebra");
    c.canonical.assign(c.words.size(), true);
    EXPECT_EQ(c.file[kHeaderSize + kPiece - 1], 0x02);
    cases.push_back(c);
  }
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutBytes((scratch / "d.dic").string(), c.file);
    const Listing listing = List((scratch / "d.dic").string());
    EXPECT_TRUE(listing.error.ok())
        << DamageText(listing.error.damage) << " at " << listing.error.offset;
    EXPECT_EQ(listing.words, c.words);
    EXPECT_EQ(listing.canonical, c.canonical);
    for (std::size_t k = 0; k < listing.canonical.size() && k < c.canonical.size(); ++k) {
      if (listing.canonical[k] != c.canonical[k])
        ADD_FAILURE() << "record " << k << " " << listing.words[k];
    }
  }
}

TEST(RecordCursor, DamageOfEveryKind) {
  struct Case {
    const char* name;
    Bytes file;
    Damage damage;
    std::int64_t offset;
    std::size_t words_before;
  };
  Bytes cut = Image({{0, Chars("abc") + Bytes{0} + Chars("de")}}, false);
  Bytes zero_offsets = Image({});
  zero_offsets.push_back(0x61);
  zero_offsets.push_back(0x00);
  Bytes shrunk = Image({{0, Chars("a") + Bytes{0}}});
  const std::vector<Case> cases = {
      {"shorter than the header", Bytes(100, 0), Damage::ShortHeader, 100, 0},
      {"an offset past the end",
       [] {
         Bytes f = Image({{0, Chars("a") + Bytes{0}}});
         f[kOffsetTableAt + 4 * 7] = 0xFF;
         return f;
       }(),
       Damage::OffsetOutsideFile, kOffsetTableAt + 4 * 7, 0},
      {"offsets all 0 with words behind them", zero_offsets, Damage::OffsetsWithoutWords,
       kOffsetTableAt, 0},
      {"a record of 51 bytes", Image({{0, Bytes(51, 0x61) + Bytes{0}}}), Damage::RecordTooLong,
       kHeaderSize, 0},
      {"a record cut off by the end", cut, Damage::RecordCut, kHeaderSize + 4, 1},
      {"a count past the word before", Image({{0, Chars("ab") + Bytes{0} + Chars("c") + Bytes{3}}}),
       Damage::SharedTooLong, kHeaderSize + 3, 1},
      {"a first record that shares", Image({{0, Chars("a") + Bytes{1}}}), Damage::SharedTooLong,
       kHeaderSize, 0},
      {"a word of 52 characters", Image({{0, Bytes(26, 0xE1) + Bytes{0}}}), Damage::WordTooLong,
       kHeaderSize, 0},
      {"an offset at a block end", Image({{0, Chars("a") + Bytes{0}}, {5, Bytes{}}}),
       Damage::EmptyWord, kHeaderSize + 3, 1},
      {"a pair of a character below 10h", Image({{0, Bytes{0x61, 0x81, 0x00}}}),
       Damage::BadCharacter, kHeaderSize, 0},
      {"a word in another block's range", Image({{0, Chars("b") + Bytes{0}}}), Damage::Misplaced,
       kHeaderSize, 0},
      {"the first word of a block with the key of the block before",
       Image({{0, Chars("abo") + Bytes{0}}, {1, Chars("abou") + Bytes{0}}}), Damage::Misplaced,
       kHeaderSize + 5, 1},
      // The order, in every way the cursor decodes a record: the usual record, the count of 14,
      // eight suffix bytes or more, a pair, and the first character equal to the one before's.
      {"out of order", Image({{0, Chars("ab") + Bytes{0} + Chars("a") + Bytes{1}}}),
       Damage::NotAscending, kHeaderSize + 3, 1},
      {"a word twice", Image({{0, Chars("ab") + Bytes{0} + Bytes{2}}}), Damage::NotAscending,
       kHeaderSize + 3, 1},
      {"a word twice, its last character again", Image({{0, Chars("ab") + Bytes{0} + Chars("b") + Bytes{1}}}),
       Damage::NotAscending, kHeaderSize + 3, 1},
      {"out of order past 14 shared",
       Image({{199, Chars("internationalisation") + Bytes{0} + Chars("a") + Bytes{14}}}),
       Damage::NotAscending, kHeaderSize + 21, 1},
      {"out of order, eight suffix bytes",
       Image({{0, Chars("abo") + Bytes{0} + Chars("bcdefghij") + Bytes{1}}}),
       Damage::NotAscending, kHeaderSize + 4, 1},
      {"out of order, a pair", Image({{0, Chars("abo") + Bytes{0} + Bytes{0xE2, 0x01}}}),
       Damage::NotAscending, kHeaderSize + 4, 1},
      {"out of order, sharing fewer than it could",
       Image({{0, Chars("abd") + Bytes{0} + Chars("bc") + Bytes{1}}}), Damage::NotAscending,
       kHeaderSize + 4, 1},
      {"a zeroed offset: the block's bytes belong to none",
       [] {
         Bytes f = Image({{0, Chars("a") + Bytes{0}}, {1, Chars("acab") + Bytes{0}},
                          {2, Chars("acc") + Bytes{0}}});
         f[kOffsetTableAt + 4 * 1] = f[kOffsetTableAt + 4 * 1 + 1] = 0;
         return f;
       }(),
       Damage::Unreached, kHeaderSize + 3, 1},
      {"the last block's offset zeroed",
       [] {
         Bytes f = Image({{0, Chars("a") + Bytes{0}}, {1, Chars("acab") + Bytes{0}}});
         f[kOffsetTableAt + 4 * 1] = f[kOffsetTableAt + 4 * 1 + 1] = 0;
         return f;
       }(),
       Damage::Unreached, kHeaderSize + 3, 1},
      {"the first block's offset zeroed",
       [] {
         Bytes f = Image({{0, Chars("a") + Bytes{0}}, {1, Chars("acab") + Bytes{0}}});
         f[kOffsetTableAt] = f[kOffsetTableAt + 1] = 0;
         return f;
       }(),
       Damage::Unreached, kHeaderSize + 1, 0},
      {"overlapping blocks",
       [] {
         Bytes f = Image({{0, Chars("a") + Bytes{0}}, {1, Chars("acab") + Bytes{0}}});
         f[kOffsetTableAt + 4] = static_cast<std::uint8_t>(kHeaderSize & 0xFF);
         f[kOffsetTableAt + 5] = static_cast<std::uint8_t>(kHeaderSize >> 8);
         return f;
       }(),
       Damage::BlockOverlap, kHeaderSize, 1},
      {"blocks out of their order in the file",
       Image({{1, Chars("acab") + Bytes{0}}, {0, Chars("a") + Bytes{0}}}), Damage::Unreached,
       kHeaderSize, 0},
      {"bytes after the last block", Image({{0, Chars("a") + Bytes{0}}}) + Bytes{0x61, 0},
       Damage::Unreached, kHeaderSize + 3, 1},
      {"the lone byte not 0",
       [] {
         Bytes f = Image({{476, Bytes{0} + Chars("zebra") + Bytes{0}}});
         f[kOffsetTableAt + 4 * 476] += 1;
         f[kHeaderSize] = 0x61;
         return f;
       }(),
       Damage::LoneByte, kHeaderSize, 0},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutBytes((scratch / "d.dic").string(), c.file);
    const Listing listing = List((scratch / "d.dic").string());
    EXPECT_EQ(listing.error.kind,
              c.damage == Damage::NotAscending ? ErrorKind::OutOfOrder : ErrorKind::Damaged);
    EXPECT_EQ(listing.error.damage, c.damage) << DamageText(listing.error.damage);
    EXPECT_EQ(listing.error.offset, c.offset);
    EXPECT_EQ(listing.error.file, (scratch / "d.dic").string());
    EXPECT_EQ(listing.words.size(), c.words_before);
    EXPECT_EQ(GetBytes((scratch / "d.dic").string()), c.file);
  }
}

TEST(RecordCursor, OnlyAHeaderAloneHoldsNoWords) {
  const Bytes header = Image({});
  Bytes with_zero = header;
  with_zero.push_back(0);
  Bytes banner = with_zero;
  banner[127] = 0x00;  // byte 127 is not looked at
  Scratch scratch;
  for (const Bytes& file : {Bytes{}, header, with_zero, banner}) {
    SCOPED_TRACE(file.size());
    PutBytes((scratch / "d.dic").string(), file);
    files::File f;
    ASSERT_EQ(f.OpenRead((scratch / "d.dic").string()), 0);
    RecordCursor cursor;
    ASSERT_TRUE(cursor.Open(f, "D").ok());
    EXPECT_TRUE(cursor.Empty());
    EXPECT_FALSE(cursor.Next());
    EXPECT_TRUE(cursor.AtEnd());
    EXPECT_FALSE(cursor.Failed());
  }
  // A dictionary with words is not empty, whatever byte 127 holds.
  for (const std::uint8_t mark : {0x00, 0x1B, 0x20, 0xFF}) {
    Bytes file = Image({{0, Chars("a") + Bytes{0}}});
    file[127] = mark;
    PutBytes((scratch / "d.dic").string(), file);
    const Listing listing = List((scratch / "d.dic").string());
    EXPECT_TRUE(listing.error.ok());
    EXPECT_EQ(listing.words, Words{"a"});
  }
}

TEST(RecordCursor, ReadErrorsCarryBothNumbers) {
  Scratch scratch;
  PutBytes((scratch / "d.dic").string(), Image({{0, Chars("a") + Bytes{0}}}));
  files::File f;
  ASSERT_EQ(f.OpenRead((scratch / "d.dic").string()), 0);
  files::FileFault fault;
  fault.op = files::FileOp::Read;
  fault.skip = 1;
  fault.error = 5;
  files::InjectFileFault(fault);
  RecordCursor cursor;
  ASSERT_TRUE(cursor.Open(f, "D.DIC").ok());
  EXPECT_FALSE(cursor.Next());
  EXPECT_EQ(cursor.Error().kind, ErrorKind::ReadError);
  EXPECT_EQ(cursor.Error().dos_error, 5);
  EXPECT_EQ(cursor.Error().sys_error, 0);  // injected: no errno behind it
  EXPECT_EQ(cursor.Error().file, "D.DIC");
  files::ClearFileFaults();
  // A real failure: a descriptor the system refuses to read (a directory).
  files::File dir;
  EXPECT_NE(dir.OpenRead((scratch / "").string()), 0);
}

TEST(Crc32c, TheInstructionAndTheTableAgree) {
  const std::string check = "123456789";
  const std::span<const std::uint8_t> digits{reinterpret_cast<const std::uint8_t*>(check.data()),
                                             check.size()};
  EXPECT_EQ(Crc32cPortable(0, digits), 0xE3069283u);  // the polynomial's check value
  EXPECT_EQ(Crc32c(0, digits), 0xE3069283u);
  // Long enough for two rounds of the instruction's three interleaved streams (4032 bytes each),
  // cut on either side of a round's end.
  Bytes data(9000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  std::uint32_t hardware = 0;
  const bool have = Crc32cHardware(0, data, hardware);
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{1924},
        std::size_t{4031}, std::size_t{4032}, std::size_t{4033}, std::size_t{4999},
        std::size_t{8064}, std::size_t{8071}, std::size_t{9000}}) {
    SCOPED_TRACE(cut);
    const std::span<const std::uint8_t> all{data};
    const std::uint32_t a = Crc32cPortable(0, all.first(cut));
    const std::uint32_t b = Crc32cPortable(0, all.subspan(cut));
    EXPECT_EQ(Crc32cPortable(a, all.subspan(cut)), Crc32cPortable(0, all));
    EXPECT_EQ(Crc32cCombine(a, b, all.size() - cut), Crc32cPortable(0, all));
    std::uint32_t part = 0;
    if (have && Crc32cHardware(0, all.first(cut), part)) {
      EXPECT_EQ(part, a);
      ASSERT_TRUE(Crc32cHardware(a, all.subspan(cut), part));
      EXPECT_EQ(part, Crc32cPortable(0, all));
    }
  }
  if (have) {
    EXPECT_EQ(hardware, Crc32cPortable(0, data));
  }
}

TEST(RecordCursor, CountsRecordEndsAsTheByteLoopDoes) {
  Bytes data(300);
  std::uint32_t x = 7;
  for (std::uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    // Bytes on both sides of 10h and of 80h, the high nibble 0 among them.
    const std::uint8_t picks[] = {0x00, 0x0E, 0x0F, 0x10, 0x11, 0x7F, 0x80, 0x8F, 0x90, 0xFF,
                                  static_cast<std::uint8_t>(x >> 24)};
    b = picks[(x >> 16) % 11];
  }
  const std::span<const std::uint8_t> all{data};
  for (std::size_t from = 0; from < 9; ++from) {
    for (std::size_t n = 0; from + n <= data.size(); n += 1 + n / 8) {
      ASSERT_EQ(cursor_detail::CountEnds(all.subspan(from, n)),
                cursor_detail::CountEndsPlain(all.subspan(from, n)))
          << from << " " << n;
    }
  }
}

TEST(Seal, AnyChangedByteOfASealedFileIsDamage) {
  Scratch scratch;
  const std::string path = (scratch / "d.dic").string();
  files::File out;
  ASSERT_EQ(out.Create(path), 0);
  RecordSink sink;
  ASSERT_TRUE(sink.Start(out, path).ok());
  for (const char* w : {"abbey", "abbot", "about", "absent", "balloon", "bookkeeper", "zebra"}) {
    ASSERT_EQ(sink.PutWord(w), PutResult::Written);
  }
  ASSERT_TRUE(sink.Finish().ok());
  ASSERT_EQ(out.Close(), 0);
  const Bytes sealed = GetBytes(path);
  const auto judge = [&](const Bytes& bytes) {
    PutBytes(path, bytes);
    files::File f;
    EXPECT_EQ(f.OpenRead(path), 0);
    RecordCursor cursor;
    cursor.Open(f, path);
    return JudgeFile(cursor);
  };
  const FileVerdict good = judge(sealed);
  EXPECT_TRUE(good.error.ok());
  EXPECT_TRUE(good.sealed);
  EXPECT_EQ(good.words, 7);
  // One bit off anywhere from 128 on that still reads as words (here: inside a suffix, in the
  // offset table's unused entries, the key table) is caught by the seal alone.
  for (const std::size_t at : {std::size_t{kOffsetTableAt + 4 * 300}, std::size_t{kKeyTableAt + 9},
                               std::size_t{kHeaderSize + 2}, sealed.size() - 3}) {
    SCOPED_TRACE(at);
    Bytes changed = sealed;
    changed[at] ^= 0x01;
    const FileVerdict v = judge(changed);
    EXPECT_TRUE(v.damaged());
    if (at == kHeaderSize + 2 || at == kKeyTableAt + 9) {
      EXPECT_EQ(v.error.damage, Damage::SealBroken);
    }
  }
  // Without its seal, the same changed suffix reads as another word.
  Bytes unsealed = sealed;
  const DictionaryHeader plain = BuildNewHeader();
  std::copy(plain.bytes.begin(), plain.bytes.begin() + kBannerSize, unsealed.begin());
  unsealed[kHeaderSize + 2] ^= 0x01;
  const FileVerdict v = judge(unsealed);
  EXPECT_FALSE(v.sealed);
  EXPECT_TRUE(v.error.ok());
  // The seal off by one bit.
  Bytes off = sealed;
  const char digits[] = "0123456789ABCDEF";
  const auto digit = static_cast<std::size_t>(std::strchr(digits, off[sealed[0]]) - digits);
  off[sealed[0]] = static_cast<std::uint8_t>(digits[digit ^ 1]);
  EXPECT_EQ(judge(off).error.damage, Damage::SealBroken);
}

// The verdict of a large file judged in ranges on threads is the one loop's: the same damage at
// the same place, the same counts and notes, for damage at and between the ranges' ends.
TEST(Seal, RangesOnThreadsGiveTheOneVerdict) {
  Scratch scratch;
  const std::string path = (scratch / "big.dic").string();
  std::mt19937 random(5);
  const Words words = test_support::RandomWords(random, 200000);
  {
    files::File out;
    ASSERT_EQ(out.Create(path), 0);
    RecordSink sink;
    ASSERT_TRUE(sink.Start(out, path).ok());
    for (const std::string& w : words) ASSERT_EQ(sink.PutWord(w), PutResult::Written) << w;
    ASSERT_TRUE(sink.Finish().ok());
    ASSERT_EQ(out.Close(), 0);
  }
  const Bytes sealed = GetBytes(path);
  Bytes unsealed = sealed;
  const DictionaryHeader plain = BuildNewHeader();
  std::copy(plain.bytes.begin(), plain.bytes.begin() + kBannerSize, unsealed.begin());
  const auto offset_of = [&](int block) {
    std::int32_t v;
    std::memcpy(&v, sealed.data() + kOffsetTableAt + 4 * block, 4);
    return v;
  };
  const auto set_offset = [](Bytes& b, int block, std::int32_t v) {
    std::memcpy(b.data() + kOffsetTableAt + 4 * block, &v, 4);
  };
  std::vector<std::pair<std::string, Bytes>> cases = {{"sealed", sealed}, {"unsealed", unsealed}};
  Bytes trailing = unsealed;
  trailing.push_back(0);
  cases.emplace_back("a byte after the last block", trailing);
  Bytes key = sealed;
  key[kKeyTableAt + 9] ^= 0x01;  // only the seal tells
  cases.emplace_back("a key table byte of a sealed file", key);
  for (int block = 1; block < kBlockCount; block += 23) {
    if (offset_of(block) == 0) continue;
    const std::string at = " of block " + std::to_string(block);
    Bytes zeroed = unsealed;
    set_offset(zeroed, block, 0);
    cases.emplace_back("a zeroed offset" + at, zeroed);
    Bytes early = unsealed;
    set_offset(early, block, offset_of(block) - 1);
    cases.emplace_back("an offset one early" + at, early);
    Bytes late = unsealed;
    set_offset(late, block, offset_of(block) + 1);
    cases.emplace_back("an offset one late" + at, late);
    Bytes flipped = sealed;
    flipped[static_cast<std::size_t>(offset_of(block)) + 1] ^= 0x01;
    cases.emplace_back("a bit off" + at, flipped);
    Bytes swapped = unsealed;
    swapped[static_cast<std::size_t>(offset_of(block))] = 0x7D;
    cases.emplace_back("a first word out of its block" + at, swapped);
  }
  const auto judge = [&](const Bytes& bytes, unsigned threads) {
    PutBytes(path, bytes);
    files::File f;
    EXPECT_EQ(f.OpenRead(path), 0);
    RecordCursor cursor;
    cursor.Open(f, path);
    return JudgeFile(cursor, &f, threads);
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const FileVerdict one = judge(bytes, 1);
    const FileVerdict many = judge(bytes, 4);
    EXPECT_EQ(one.error.kind, many.error.kind);
    EXPECT_EQ(one.error.damage, many.error.damage);
    EXPECT_EQ(one.error.offset, many.error.offset);
    EXPECT_EQ(one.error.end, many.error.end);
    EXPECT_EQ(one.error.block, many.error.block);
    EXPECT_EQ(one.error.word, many.error.word);
    EXPECT_EQ(one.error.other, many.error.other);
    if (!one.error.ok()) continue;
    EXPECT_EQ(one.words, many.words);
    EXPECT_EQ(one.blocks, many.blocks);
    EXPECT_EQ(one.first_block, many.first_block);
    EXPECT_EQ(one.foreign_records, many.foreign_records);
    EXPECT_EQ(one.first_foreign, many.first_foreign);
    EXPECT_EQ(one.no_final_zero, many.no_final_zero);
  }
}

TEST(RecordSink, AnswersForEveryWord) {
  Scratch scratch;
  files::File f;
  ASSERT_EQ(f.Create((scratch / "n.dic").string()), 0);
  RecordSink sink;
  ASSERT_TRUE(sink.Start(f, "N").ok());
  const std::string fifty = "zyxwvutsrqponmlkjihgfedcbazyxwvutsrqponmlkjihgfedc";
  struct Step {
    std::string word;
    PutResult result;
  };
  const Step steps[] = {
      {"cat", PutResult::Written},
      {"cat", PutResult::Repeat},
      {"bat", PutResult::OutOfOrder},
      {"dog", PutResult::Written},
      {"d\x01g", PutResult::OutOfOrder},
      {"dogs\x01", PutResult::NotStorable},
      {"dogs\xc3", PutResult::NotStorable},
      {std::string(51, 'e'), PutResult::NotStorable},
      {"e" + fifty.substr(1), PutResult::NotStorable},  // 50 characters, nothing shared
      {"ea" + fifty.substr(2), PutResult::Written},     // shares one with "e..."? no: see below
  };
  // "ea..." after "dog" starts block 116 ("effe"): 50 characters, no pair, nothing shared.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.word);
    const PutResult expected = s.word.rfind("ea", 0) == 0 ? PutResult::NotStorable : s.result;
    EXPECT_EQ(sink.PutWord(s.word), expected);
  }
  EXPECT_EQ(sink.PutWord("eat"), PutResult::Written);
  EXPECT_EQ(sink.PutWord("eat" + fifty.substr(3)), PutResult::Written);  // shares "eat"
  EXPECT_EQ(sink.Written(), 4);
  ASSERT_TRUE(sink.Finish().ok());
  ASSERT_EQ(f.Close(), 0);
}

// Words of one block whose suffixes take every way of the sink's coding (up to eight plain
// characters in one chunk, longer ones, pairs, the lowest and highest storable characters, and
// characters it must refuse), written from plain strings and from storage that goes on past each
// word with other bytes: both files hold exactly the records the encoder gives.
TEST(RecordSink, CodesEverySuffixAsTheEncoderDoes) {
  std::vector<std::string> words;
  const std::string long_head = "mattabcdefghijklm";  // sharing 14 and more
  for (const std::string& head : {std::string("matt"), long_head}) {
    for (std::size_t n = 1; n <= 10; ++n) {
      const std::string plain = std::string("bcdefghijkl").substr(0, n);
      words.push_back(head + plain);
      for (std::size_t at = 0; at < n; ++at) {
        for (const char c : {'\x10', '\x7F', '\x0F', '\x80'}) {
          std::string w = head + plain;
          w[head.size() + at] = c;
          words.push_back(w);
        }
        std::string paired = head + plain;
        paired[head.size() + at] = at + 1 < n ? paired[head.size() + at + 1] : 'b';
        words.push_back(paired);
      }
    }
  }
  const auto below = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<std::uint8_t>(x) < static_cast<std::uint8_t>(y);
    });
  };
  std::sort(words.begin(), words.end(), below);
  words.erase(std::unique(words.begin(), words.end()), words.end());
  // The records the encoder gives the storable words, each after the one written before it.
  Bytes expected;
  std::string previous;
  for (const std::string& w : words) {
    if (!StorableWord(w)) continue;
    const WordRecord r = EncodeRecord(w, previous);
    expected.insert(expected.end(), r.view().begin(), r.view().end());
    previous = w;
  }
  Scratch scratch;
  for (const bool padded : {false, true}) {
    SCOPED_TRACE(padded ? "padded" : "plain");
    const std::string path = (scratch / (padded ? "p.dic" : "s.dic")).string();
    files::File f;
    ASSERT_EQ(f.Create(path), 0);
    RecordSink sink;
    ASSERT_TRUE(sink.Start(f, "N").ok());
    for (const std::string& w : words) {
      char storage[kMaxWordLength + 16];
      std::memset(storage, '\xAA', sizeof storage);
      std::memcpy(storage, w.data(), w.size());
      const PutResult got = padded ? sink.PutWord<true>({storage, w.size()}) : sink.PutWord(w);
      EXPECT_EQ(got, StorableWord(w) ? PutResult::Written : PutResult::NotStorable) << w;
    }
    const int block = sink.Block();
    ASSERT_TRUE(sink.Finish().ok());
    ASSERT_EQ(f.Close(), 0);
    const Bytes file = GetBytes(path);
    const std::int32_t at = sink.Header().BlockOffset(block);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(at) + expected.size() + 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + at));
  }
}

TEST(RecordSink, OffsetsPastTheLimitAreAnError) {
  Scratch scratch;
  files::File f;
  ASSERT_EQ(f.Create((scratch / "n.dic").string()), 0);
  RecordSink sink;
  sink.SetOffsetLimit(kHeaderSize + 20);
  ASSERT_TRUE(sink.Start(f, "N").ok());
  EXPECT_EQ(sink.PutWord("abbey"), PutResult::Written);
  EXPECT_EQ(sink.PutWord("absent"), PutResult::Written);                     // block 1 at 3981
  EXPECT_EQ(sink.PutWord("balloonist-and-more-words"), PutResult::Written);  // block 22
  EXPECT_EQ(sink.PutWord("bookkeeper"), PutResult::Failed);  // block 36 past the limit
  EXPECT_EQ(sink.Error().kind, ErrorKind::TooLarge);
  EXPECT_EQ(sink.Error().file, "N");
  EXPECT_FALSE(sink.Finish().ok());
}

TEST(RecordSink, WriteErrorsCarryTheirNumbers) {
  Scratch scratch;
  for (const auto& [error, short_count] : {std::pair{101, 0}, std::pair{0, 100}}) {
    files::File f;
    ASSERT_EQ(f.Create((scratch / "n.dic").string()), 0);
    files::FileFault fault;
    fault.op = files::FileOp::Write;
    fault.error = error;
    fault.short_count = short_count;
    files::InjectFileFault(fault);
    RecordSink sink;
    const EngineError got = sink.Start(f, "N.DIC");
    EXPECT_EQ(got.kind, ErrorKind::WriteError);
    EXPECT_EQ(got.dos_error, error);
    EXPECT_EQ(got.file, "N.DIC");
    EXPECT_EQ(sink.PutWord("a"), PutResult::Failed);
    files::ClearFileFaults();
  }
}

// A listing program with the engine and the file layer alone: the words of a dictionary the
// sink wrote, and for a damaged file an error value (the program goes on).
// What the cursor tells of the record at hand, to hold a run's end against a walk by Next().
struct AtHand {
  std::string word;
  Bytes record;
  std::size_t shared;
  std::int64_t offset;
  std::int64_t count;
  bool last_in_block;
  bool movable;
  bool operator==(const AtHand&) const = default;
};

void PrintTo(const AtHand& a, std::ostream* os) {
  *os << a.word << " (" << a.record.size() << " bytes, shared " << a.shared << ", at " << a.offset
      << ", record " << a.count << (a.last_in_block ? ", last" : "")
      << (a.movable ? ", movable" : "") << ")";
}

AtHand Snapshot(const RecordCursor& c) {
  return {std::string(c.Word()),
          Bytes(c.Record().begin(), c.Record().end()),
          c.Shared(),
          c.Offset(),
          c.Count(),
          c.LastInBlock(),
          c.Movable()};
}

TEST(RecordCursor, RunsLeaveTheCursorAsNextWould) {
  // One block: plain records, a pair, a long suffix, counts of 14, a record coded with too
  // short a count (not movable), then plain ones (runs stop short of a piece's last 8 bytes).
  const Words words = {"aaa",
                       "aab",
                       "aabboot",
                       "aac",
                       "aacd",
                       "aacdefghijklmnop",
                       "aacdefghijklmnoq",
                       "aacdefghijklmnr",
                       "aad",
                       "aae",
                       "aaf",
                       "aag",
                       "aah",
                       "aai"};
  Bytes image_block;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const WordRecord r = EncodeRecord(words[i], i == 0 ? "" : words[i - 1]);
    if (words[i] == "aae") {
      // Coded sharing 1 character instead of 2: read as the same word, but not movable.
      image_block.insert(image_block.end(), {'a', 'e', 1});
    } else {
      image_block.insert(image_block.end(), r.view().begin(), r.view().end());
    }
  }
  Scratch scratch;
  PutBytes((scratch / "d.dic").string(), Image({{0, image_block}}));
  std::vector<AtHand> walk;
  {
    files::File f;
    ASSERT_EQ(f.OpenRead((scratch / "d.dic").string()), 0);
    RecordCursor c;
    ASSERT_TRUE(c.Open(f, "D").ok());
    while (c.Next()) walk.push_back(Snapshot(c));
    ASSERT_EQ(walk.size(), words.size());
    EXPECT_FALSE(walk[9].movable);  // "aae"
  }
  struct Case {
    const char* bound;
    std::size_t most;
    std::size_t taken;  // after the first record
    bool stopped;       // at a movable record at or above the bound
    bool bounded = true;
  };
  const Case cases[] = {
      {"aaa0", 32, 0, true},               // the very next record is above the bound
      {"aab", 32, 0, true},                // ... and equal to it
      {"aac", 32, 2, true},                // equal to a word further on
      {"aabc", 32, 2, true},               // between two words
      {"aacdefghijklmnoq", 32, 5, true},   // equal to a word sharing 14
      {"aacdefghijklmnoz", 32, 6, true},   // above a word sharing 14
      {"aacdefghijklmnopa", 32, 5, true},  // between two words sharing 14
      {"aad", 32, 7, true},
      {"zzz", 32, 8, false},  // stops at the record that is not movable
      {"aac", 2, 2, false},   // stops at `most`, just before the bound
      {"aac", 1, 1, false},
      {"", 32, 8, false, false},  // no bound: to the record that is not movable
      {"", 6, 6, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.bounded ? k.bound : "no bound") + " most " + std::to_string(k.most));
    files::File f;
    ASSERT_EQ(f.OpenRead((scratch / "d.dic").string()), 0);
    RecordCursor c;
    ASSERT_TRUE(c.Open(f, "D").ok());
    ASSERT_TRUE(c.Next());
    char bound[kMaxWordLength + 16] = {};
    std::memcpy(bound, k.bound, std::strlen(k.bound));
    const std::string_view b(bound, std::strlen(k.bound));
    std::size_t common = CommonPrefixLength(c.Word(), b);
    std::span<const std::uint8_t> bytes;
    const std::size_t n = c.TakeMovable(k.most, k.bounded, b, common, bytes);
    EXPECT_EQ(n, k.taken);
    EXPECT_EQ(Snapshot(c), walk[n]);
    if (k.bounded) {
      EXPECT_EQ(common, CommonPrefixLength(walk[n].word, b));
    }
    std::size_t run_bytes = 0;
    for (std::size_t i = 1; i <= n; ++i) run_bytes += walk[i].record.size();
    EXPECT_EQ(bytes.size(), run_bytes);
    EXPECT_EQ(c.TakeStopped(), k.stopped);
    std::size_t at = k.stopped ? n + 1 : n;
    if (k.stopped) {
      EXPECT_EQ(Snapshot(c), walk[at]);
    }
    EXPECT_FALSE(c.TakeStopped());  // once
    while (c.Next()) {
      ASSERT_LT(++at, walk.size());
      EXPECT_EQ(Snapshot(c), walk[at]);
    }
    EXPECT_EQ(at + 1, walk.size());
  }
}

TEST(Engine, ListsADictionaryWithTheFileLayerAlone) {
  Scratch scratch;
  const Words words = {"abbey", "abbot", "about", "absent", "balloon", "bookkeeper", "~"};
  {
    files::File f;
    ASSERT_EQ(f.Create((scratch / "n.dic").string()), 0);
    RecordSink sink;
    ASSERT_TRUE(sink.Start(f, "N").ok());
    for (const std::string& w : words) ASSERT_EQ(sink.PutWord(w), PutResult::Written);
    ASSERT_TRUE(sink.Finish().ok());
    ASSERT_EQ(f.Close(), 0);
  }
  const Listing listing = List((scratch / "n.dic").string());
  EXPECT_TRUE(listing.error.ok());
  EXPECT_EQ(listing.words, words);
  EXPECT_EQ(listing.offsets.front(), kHeaderSize);
  Bytes damaged = GetBytes((scratch / "n.dic").string());
  damaged[kHeaderSize + 5] = 0x09;  // abbot's record now asks for 9 characters of abbey's 5
  PutBytes((scratch / "n.dic").string(), damaged);
  const Listing broken = List((scratch / "n.dic").string());
  EXPECT_EQ(broken.error.kind, ErrorKind::Damaged);
  EXPECT_EQ(broken.words, Words{"abbey"});
  EXPECT_EQ(List((scratch / "missing.dic").string()).error.dos_error, 2);
}

}  // namespace
}  // namespace kv::dictfile
