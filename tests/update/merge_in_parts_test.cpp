// The merge in parts against the one merge: for every old dictionary and change file the parts
// either give the one merge's file byte for byte and its counts, or give up before the new
// dictionary is theirs (and then the one merge runs). Parts are made small here, so that a few
// thousand words are cut into many.
#include "update/merge_in_parts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dictfile/format.h"
#include "dictfile/merge.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "files/file.h"
#include "support/parts_driver.h"
#include "support/word_lists.h"
#include "update/change_reader.h"

namespace kv::update {
namespace {

using test_support::parts::BothWays;
using test_support::parts::Bytes;
using test_support::parts::Folder;
using test_support::parts::Outcome;
using test_support::parts::Read;
using test_support::parts::Write;
using Words = std::vector<std::string>;

// A sealed dictionary of `words` (ascending, storable), as the program writes it.
Bytes Dictionary(const Folder& folder, const Words& words) {
  const std::string path = folder.Path("made.dic");
  files::File file;
  EXPECT_EQ(file.Create(path), 0);
  dictfile::RecordSink sink;
  EXPECT_TRUE(sink.Start(file, path).ok());
  for (const std::string& w : words) EXPECT_EQ(sink.PutWord(w), dictfile::PutResult::Written) << w;
  EXPECT_TRUE(sink.Finish().ok());
  EXPECT_EQ(file.Close(), 0);
  return Read(path);
}

// The same file without its seal (a banner of another maker).
Bytes Unsealed(Bytes bytes) {
  const std::string banner = "another maker's dictionary";
  bytes[0] = static_cast<std::uint8_t>(banner.size());
  std::fill(bytes.begin() + 1, bytes.begin() + 127, ' ');
  std::copy(banner.begin(), banner.end(), bytes.begin() + 1);
  return bytes;
}

void ExpectSame(const Outcome& o) {
  ASSERT_EQ(o.parts, PartsResult::Outcome::Done);
  EXPECT_GE(o.part_count, 2);
  EXPECT_EQ(test_support::parts::PartsDifference(o), "");
  EXPECT_EQ(o.parts_counts.skipped, 0);
}

void ExpectGivenUp(const Outcome& o) {
  EXPECT_NE(o.parts, PartsResult::Outcome::Done);
}

// Words a change file can bring (below "~"), every kind of record among them.
Words PlainWords(int count, unsigned seed) {
  std::mt19937 random(seed);
  Words all = test_support::RandomWords(random, count);
  std::erase_if(all, [](const std::string& w) { return static_cast<std::uint8_t>(w[0]) >= '~'; });
  return all;
}

std::string Lines(const Words& words, const std::string& end = "\n") {
  std::string text;
  for (const std::string& w : words) text += w + end;
  return text;
}

struct Split {
  Words kept;
  Words every_nth;
};
Split EveryNth(const Words& words, int n) {
  Split s;
  for (std::size_t i = 0; i < words.size(); ++i) (i % n == 3 ? s.every_nth : s.kept).push_back(words[i]);
  return s;
}

TEST(MergeInPartsTest, GivesTheOneMergesFileAndCounts) {
  Folder folder;
  const Words all = PlainWords(6000, 11);
  const Split split = EveryNth(all, 10);
  const Bytes full = Dictionary(folder, all);
  const Bytes base = Dictionary(folder, split.kept);
  struct Case {
    const char* what;
    Bytes old;
    std::string change;
    dictfile::MergeMode mode;
  };
  const Case cases[] = {
      {"added, sealed", base, Lines(split.every_nth), dictfile::MergeMode::Add},
      {"added, unsealed", Unsealed(base), Lines(split.every_nth), dictfile::MergeMode::Add},
      {"deleted, sealed", full, Lines(split.every_nth), dictfile::MergeMode::Delete},
      {"deleted, unsealed", Unsealed(full), Lines(split.every_nth), dictfile::MergeMode::Delete},
      {"into no dictionary", {}, Lines(all), dictfile::MergeMode::Add},
      {"words there already, and absent ones", full, Lines(EveryNth(all, 3).every_nth),
       dictfile::MergeMode::Add},
      {"deleting words not there", base, Lines(split.every_nth), dictfile::MergeMode::Delete},
      {"every word deleted", full, Lines(all), dictfile::MergeMode::Delete},
      {"CR LF, CR, blanks, capitals, empty lines", base,
       [&] {
         std::string t;
         for (std::size_t i = 0; i < split.every_nth.size(); ++i) {
           std::string w = split.every_nth[i];
           if (i % 3 == 0) std::transform(w.begin(), w.end(), w.begin(), ::toupper);
           t += (i % 5 == 0 ? "  " : "") + w + (i % 2 == 0 ? "\r\n" : "\r") +
                (i % 7 == 0 ? "\n\n" : "");
         }
         return t;
       }(),
       dictfile::MergeMode::Add},
      {"repeats right after a word", base,
       [&] {
         std::string t;
         for (const std::string& w : split.every_nth) t += w + "\n" + w + "\n";
         return t;
       }(),
       dictfile::MergeMode::Add},
      {"no change words", base, "", dictfile::MergeMode::Add},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSame(BothWays(c.old, c.change, c.mode));
  }
}

TEST(MergeInPartsTest, FirstBlockNotBlockZeroAndTheLastBlocks) {
  Folder folder;
  // No word in block 0: the lone 0 byte at 3976 starts the file's words.
  Words words;
  for (char a = 'b'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      for (char c = 'a'; c <= 'z'; c += 3) words.push_back(std::string{a, b, c, 'x'});
    }
  }
  const Split split = EveryNth(words, 4);
  ExpectSame(BothWays(Dictionary(folder, split.kept), Lines(split.every_nth),
                      dictfile::MergeMode::Add));
  ExpectSame(BothWays(Dictionary(folder, words), Lines(split.every_nth),
                      dictfile::MergeMode::Delete));
  // Every word of the first parts deleted: the new file starts later.
  Words first(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2));
  ExpectSame(BothWays(Dictionary(folder, words), Lines(first), dictfile::MergeMode::Delete));
}

TEST(MergeInPartsTest, GivesUpWhereTheOneMergeWouldReport) {
  Folder folder;
  const Words all = PlainWords(6000, 12);
  const Split split = EveryNth(all, 10);
  const Bytes base = Dictionary(folder, split.kept);
  const std::string change = Lines(split.every_nth);
  const std::size_t middle = change.find('\n', change.size() / 2) + 1;
  auto inserted = [&](const std::string& line) {
    return change.substr(0, middle) + line + change.substr(middle);
  };
  // The word at the middle, and the one after it: a change in their block.
  const std::size_t second = change.find('\n', middle) + 1;
  const std::string word = change.substr(middle, second - middle - 1);
  const std::string next = change.substr(second, change.find('\n', second) - second);
  std::string swapped = change;
  swapped.replace(middle, next.size() + word.size() + 2, next + "\n" + word + "\n");
  struct Case {
    const char* what;
    std::string change;
  };
  const Case cases[] = {
      {"a word out of order", inserted("a\n")},
      {"two neighbours swapped", swapped},
      {"a word not storable in its block", change.substr(0, second) + word + "\x80\n" +
                                               change.substr(second)},
      {"a word from ~ on", inserted("~x\n")},
      {"the line ~", inserted("~\n")},
      {"a character below 10h", inserted("ab\x01" "c\n")},
      {"a line past 50 bytes", inserted(std::string(60, 'q') + "\n")},
      {"Ctrl-Z", inserted("\x1a")},
      {"descending at the end", change + "a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectGivenUp(BothWays(base, c.change, dictfile::MergeMode::Add));
  }
}

TEST(MergeInPartsTest, GivesUpOnADamagedOldDictionary) {
  Folder folder;
  const Words all = PlainWords(6000, 13);
  const Split split = EveryNth(all, 10);
  const Bytes base = Dictionary(folder, split.kept);
  const std::string change = Lines(split.every_nth);
  // The offset of a block in the middle that holds words.
  int block = dictfile::kBlockCount / 2;
  auto offset_at = [&](const Bytes& b, int i) {
    std::int32_t v;
    std::memcpy(&v, b.data() + dictfile::kOffsetTableAt + 4 * i, 4);
    return v;
  };
  while (offset_at(base, block) == 0) ++block;
  Bytes zeroed = Unsealed(base);
  std::memset(zeroed.data() + dictfile::kOffsetTableAt + 4 * block, 0, 4);
  Bytes flipped = base;
  flipped[static_cast<std::size_t>(offset_at(base, block)) + 2] ^= 0x01;
  Bytes flipped_unsealed = Unsealed(base);
  // A word's character changed so that it sorts before the word ahead of it.
  flipped_unsealed[static_cast<std::size_t>(offset_at(base, block))] = 0x10;
  Bytes trailing = Unsealed(base);
  trailing.push_back('x');
  struct Case {
    const char* what;
    Bytes old;
  };
  const Case cases[] = {
      {"a zeroed offset", zeroed},
      {"a seal off by one bit", flipped},
      {"a word out of its place", flipped_unsealed},
      {"a byte after the last block", trailing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = BothWays(c.old, change, dictfile::MergeMode::Add);
    EXPECT_TRUE(o.one_stopped);
    ExpectGivenUp(o);
  }
}

TEST(MergeInPartsTest, OneThreadOrATinyRunIsNotSplit) {
  Folder folder;
  const Words all = PlainWords(3000, 14);
  const Split split = EveryNth(all, 10);
  const Bytes base = Dictionary(folder, split.kept);
  EXPECT_EQ(BothWays(base, Lines(split.every_nth), dictfile::MergeMode::Add, 1).parts,
            PartsResult::Outcome::NotTaken);
  EXPECT_EQ(BothWays({}, "abc\nabd\n", dictfile::MergeMode::Add).parts,
            PartsResult::Outcome::NotTaken);
}

}  // namespace
}  // namespace kv::update
