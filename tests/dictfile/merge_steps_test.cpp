// MergeSteps against the reader and writer taking the same merge one word at a time: the
// same file bytes, counts and progress lines, on dictionaries written by the writer and on
// foreign ones (records coded otherwise, words out of order or in the wrong block).
#include "dictfile/merge_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dictionary_files.h"
#include "support/merge_driver.h"
#include "support/word_lists.h"

namespace kv::dictfile {
namespace {

using fixtures::Bytes;
using test_support::RandomWords;
using Words = std::vector<std::string>;

// A dictionary of `words` as another program might have coded it: counts below the shared
// characters, letters left unpaired or paired late ("aaa" as a, aa), all words in block 0 when
// `one_block` (where their keys say otherwise) — each now and then, every record still reading
// back as its word. With `unstorable`, a word now and then gets two characters 01h after it.
Bytes ForeignImage(const Words& words, std::mt19937& random, bool one_block,
                   bool unstorable = false) {
  DictionaryHeader header = BuildNewHeader();
  Bytes body;
  int block = -1;
  std::string previous;
  for (const std::string& word : words) {
    const int b = one_block ? 0 : BlockFor(word);
    if (b != block) {
      if (b != 0) body.push_back(0);
      header.SetBlockOffset(b, static_cast<std::int32_t>(kHeaderSize + body.size()));
      previous.clear();
      block = b;
    }
    std::size_t shared = std::min<std::size_t>(kMaxSharedCount, CommonPrefixLength(word, previous));
    if (shared > 0 && random() % 8 == 0) shared = random() % shared;
    Bytes record;
    for (std::size_t i = shared; i < word.size();) {
      const bool pair = i + 1 < word.size() && word[i + 1] == word[i];
      const bool late = pair && i + 2 < word.size() && word[i + 2] == word[i] && random() % 3 == 0;
      if (late) {
        record.push_back(static_cast<std::uint8_t>(word[i]));
        record.push_back(static_cast<std::uint8_t>(word[i] + kPairBit));
        i += 3;
      } else if (pair && random() % 6 != 0) {
        record.push_back(static_cast<std::uint8_t>(word[i] + kPairBit));
        i += 2;
      } else {
        record.push_back(static_cast<std::uint8_t>(word[i]));
        ++i;
      }
    }
    record.push_back(static_cast<std::uint8_t>(shared));
    if (record.size() > static_cast<std::size_t>(kMaxRecordBytes)) {
      const WordRecord coded = EncodeRecord(word, previous);
      record.assign(coded.view().begin(), coded.view().end());
    }
    body.insert(body.end(), record.begin(), record.end());
    previous = word;
    if (unstorable && random() % 40 == 0 && word.size() <= 14) {
      body.push_back(kPairBit + 1);
      body.push_back(static_cast<std::uint8_t>(word.size()));
      previous += "\x01\x01";
    }
  }
  body.push_back(0);
  Bytes image(header.bytes.begin(), header.bytes.end());
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

// The merge of the dictionary `image` with `change`, with the merge steps or without.
test_support::MergeResult Merge(const fixtures::TempDir& dir, const Bytes& image, const Words& change,
                                bool adding, bool fast) {
  fixtures::PutFileBytes(dir.Path("old.dic"), image);
  return test_support::RunMerge(dir.Path("old.dic"), dir.Path("new.dic"), change, adding, fast);
}

TEST(MergeStepsTest, TakesTheStepsAsTheReaderAndWriterTakeThem) {
  struct Case {
    const char* name;
    unsigned seed;
    bool foreign;
    bool one_block;
    bool out_of_order;
    int change_one_in;  // 0: no change words
  };
  const std::vector<Case> cases = {
      {"written by the writer, sparse changes", 11, false, false, false, 10},
      {"written by the writer, dense changes", 12, false, false, false, 2},
      {"written by the writer, rare changes", 13, false, false, false, 300},
      {"coded otherwise", 14, true, false, false, 10},
      {"all in block 0", 15, true, true, false, 10},
      {"out of order", 16, true, true, true, 10},
      {"no change words", 17, false, false, false, 0},
      {"no change words, coded otherwise", 18, true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    Words dict = RandomWords(random, 5000);
    Words change;
    for (const std::string& w : RandomWords(random, 5000)) {
      if (w < "~" && c.change_one_in != 0 && random() % c.change_one_in == 0) {
        change.push_back(w);
      }
    }
    if (c.out_of_order) {
      // Now and then a word moved back among the ones below it, or a word twice.
      for (std::size_t i = 5; i < dict.size(); i += 37) std::swap(dict[i - 3], dict[i]);
      for (std::size_t i = 7; i < dict.size(); i += 23) dict.insert(dict.begin() + i, dict[i]);
    }
    Bytes image;
    if (c.foreign) {
      image = ForeignImage(dict, random, c.one_block, c.out_of_order);
    } else {
      fixtures::StartFreshRun();
      fixtures::TempDir make;
      fixtures::WriteDictionary(make.Path("d.dic"), dict);
      image = fixtures::FileBytes(make.Path("d.dic"));
    }
    fixtures::TempDir dir;
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(adding ? "mode A" : "mode D");
      const test_support::MergeResult fast = Merge(dir, image, change, adding, true);
      const test_support::MergeResult one_by_one = Merge(dir, image, change, adding, false);
      EXPECT_FALSE(fast.stopped) << fast.screen;
      EXPECT_EQ(test_support::MergeDifference(fast, one_by_one), "");
      EXPECT_GT(fast.progress.size(), 100u);
    }
  }
}

TEST(MergeStepsTest, DamagedRecordsStopBothWaysAlike) {
  std::mt19937 random(21);
  const Words words = RandomWords(random, 1500);
  Words dict;
  Words change;
  for (const std::string& w : words) {
    if (w < "~" && random() % 8 == 0) {
      change.push_back(w);
      if (random() % 2 == 0) dict.push_back(w);
    } else {
      dict.push_back(w);
    }
  }
  const Bytes image = ForeignImage(dict, random, false);
  fixtures::TempDir dir;
  int stopped = 0;
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    Bytes damaged = image;
    // A byte of the records changed to a count, a pair, a 0 or anything at all.
    const std::size_t at = kHeaderSize + random() % (damaged.size() - kHeaderSize);
    const std::uint8_t values[] = {static_cast<std::uint8_t>(random() % 16), 0,
                                   static_cast<std::uint8_t>(0x80 + random() % 128),
                                   static_cast<std::uint8_t>(random())};
    damaged[at] = values[random() % 4];
    const bool adding = trial % 2 == 0;
    const test_support::MergeResult fast = Merge(dir, damaged, change, adding, true);
    const test_support::MergeResult one_by_one = Merge(dir, damaged, change, adding, false);
    EXPECT_EQ(test_support::MergeDifference(fast, one_by_one), "");
    if (fast.stopped) ++stopped;
  }
  // Both kinds of outcome were met.
  EXPECT_GT(stopped, 20);
  EXPECT_LT(stopped, 380);
}

}  // namespace
}  // namespace kv::dictfile
