// The merge (MergeWords): against a plain model of what it must give, written here without the
// product's coder; copying records and blocks through against coding every word; foreign
// dictionaries (records coded otherwise, counts of 15, words in the wrong block or out of
// order), damage, and old words from "~" on.
#include "dictfile/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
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
    const std::size_t common = CommonPrefixLength(word, previous);
    std::size_t shared = std::min<std::size_t>(kMaxSharedCount, common);
    if (shared > 0 && random() % 8 == 0) shared = random() % shared;
    // A count of 15, which the reader takes and the writer never writes.
    if (common >= 15 && word.size() > 15 && random() % 2 == 0) shared = 15;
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

// The file a writer gives for ascending words, by the plain model below.
Bytes PlainImageOf(const Words& words);

// The merge of the dictionary `image` with `change`, with the merge steps or without.
test_support::MergeResult Merge(const fixtures::TempDir& dir, const Bytes& image,
                                const Words& change, bool adding, bool fast) {
  fixtures::PutFileBytes(dir.Path("old.dic"), image);
  return test_support::RunMerge(dir.Path("old.dic"), dir.Path("new.dic"), change, adding, fast);
}

// ---- A plain model of the merge, written from the format's description ------------------------

// The record of `word` after `previous` (the word before it in its block, or empty).
Bytes PlainRecord(const std::string& word, const std::string& previous) {
  std::size_t k = 0;
  while (k < 14 && k < word.size() && k < previous.size() && word[k] == previous[k]) ++k;
  Bytes record;
  for (std::size_t i = k; i < word.size();) {
    if (i + 1 < word.size() && word[i + 1] == word[i]) {
      record.push_back(static_cast<std::uint8_t>(word[i] + 0x80));
      i += 2;
    } else {
      record.push_back(static_cast<std::uint8_t>(word[i]));
      ++i;
    }
  }
  record.push_back(static_cast<std::uint8_t>(k));
  return record;
}

// The first block whose key is not below the word's first four characters, blank-padded.
int PlainBlock(const std::string& word) {
  std::string key = word.substr(0, 4);
  key.resize(4, ' ');
  const BlockKeyTable& keys = BuiltInBlockKeyTable();
  for (int i = 0; i < kBlockCount; ++i) {
    if (std::string(keys[i].data(), 4) >= key) return i;
  }
  return kBlockCount - 1;
}

// Writes words one after another as the format places and codes them.
struct PlainWriter {
  DictionaryHeader header = BuildNewHeader();
  Bytes body;
  int block = -1;
  std::string last;
  std::int64_t written = 0;
  // False, with nothing written, for a word whose record would pass 50 bytes.
  bool Emit(const std::string& w) {
    const int b = std::max(PlainBlock(w), std::max(block, 0));
    const Bytes record = PlainRecord(w, b == block ? last : "");
    if (record.size() > 50) return false;
    if (b != block) {
      if (b != 0) body.push_back(0);
      header.SetBlockOffset(b, static_cast<std::int32_t>(kHeaderSize + body.size()));
      block = b;
    }
    body.insert(body.end(), record.begin(), record.end());
    last = w;
    ++written;
    return true;
  }
  Bytes File() const {
    Bytes file(header.bytes.begin(), header.bytes.end());
    file.insert(file.end(), body.begin(), body.end());
    file.push_back(0);
    return fixtures::SealedImage(file);
  }
};

Bytes PlainImageOf(const Words& words) {
  PlainWriter writer;
  for (const std::string& w : words) writer.Emit(w);
  return writer.File();
}

struct PlainMerge {
  bool stopped = false;
  Bytes file;
  std::int64_t written = 0, changed = 0, skipped = 0;
  std::vector<test_support::MergeProgress> progress;
};

PlainMerge ModelMerge(const Words& old, const Words& change, bool adding) {
  PlainMerge m;
  Words accepted;
  bool last_taken = false;  // the change word right before was taken: an equal one is a repeat
  for (const std::string& w : change) {
    bool storable = !w.empty() && w.size() <= 50;
    for (const char c : w) storable = storable && c >= 0x10 && static_cast<unsigned char>(c) < 0x80;
    if (last_taken && w == accepted.back()) continue;  // dropped silently
    if ((!accepted.empty() && w <= accepted.back()) || (!w.empty() && w[0] >= '~') || !storable) {
      ++m.skipped;
      last_taken = false;
    } else {
      accepted.push_back(w);
      last_taken = true;
    }
  }
  PlainWriter writer;
  const auto emit = [&](const std::string& w) { return writer.Emit(w); };
  std::size_t i = 0;
  std::size_t j = 0;
  std::int64_t steps = 0;
  while (i < old.size() || j < accepted.size()) {
    ++steps;
    if (j == accepted.size() || (i < old.size() && old[i] < accepted[j])) {
      if (!emit(old[i++])) m.stopped = true;
    } else if (i < old.size() && old[i] == accepted[j]) {
      if (adding) {
        if (!emit(old[i])) m.stopped = true;
      } else {
        ++m.changed;
      }
      ++i;
      ++j;
    } else {
      if (adding) {
        if (emit(accepted[j])) {
          ++m.changed;
        } else {
          ++m.skipped;
        }
      }
      ++j;
    }
    if (m.stopped) return m;
    if (steps % 32 == 0) {
      m.progress.push_back({static_cast<int>(steps % 256), writer.written, writer.last});
    }
  }
  m.written = writer.written;
  m.file = writer.File();
  return m;
}

TEST(MergeTest, AgreesWithAPlainModel) {
  struct Case {
    const char* name;
    unsigned seed;
    int count;
    bool foreign;
    bool one_block;
    int change_one_in;  // 0: no change words
    bool junk;          // change words out of order, repeated, from "~" on, unstorable
  };
  const Case cases[] = {
      {"sparse changes", 31, 3000, false, false, 10, false},
      {"dense changes with junk", 32, 2000, false, false, 2, true},
      {"rare changes", 33, 4000, false, false, 400, false},
      {"no change words", 34, 3000, false, false, 0, false},
      {"foreign coding", 35, 3000, true, false, 8, true},
      {"foreign, all in block 0", 36, 2000, true, true, 8, false},
      {"every word a change word", 37, 1500, false, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    Words dict;
    Words change;
    for (const std::string& w : RandomWords(random, c.count)) {
      const bool changed = c.change_one_in != 0 && random() % c.change_one_in == 0;
      if (changed) change.push_back(w);
      if (!changed || random() % 3 == 0) dict.push_back(w);
    }
    if (c.junk) {
      for (std::size_t k = 3; k < change.size(); k += 17)
        change.insert(change.begin() + k, change[k - 2]);
      for (std::size_t k = 5; k < change.size(); k += 29)
        change.insert(change.begin() + k, change[k]);
      change.insert(change.begin() + change.size() / 2, "~tilde");
      change.insert(change.begin() + change.size() / 3, std::string("caf\xe9"));
      change.push_back(std::string(51, 'q'));
    }
    Bytes image;
    if (c.foreign) {
      image = ForeignImage(dict, random, c.one_block);
    } else {
      image = PlainImageOf(dict);
    }
    fixtures::TempDir dir;
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(adding ? "mode A" : "mode D");
      PlainMerge expected = ModelMerge(dict, change, adding);
      // Words all in block 0 lie outside its keys: damage, on which every merge stops.
      if (c.one_block) expected.stopped = true;
      const test_support::MergeResult got = Merge(dir, image, change, adding, true);
      ASSERT_EQ(got.stopped, expected.stopped);
      if (expected.stopped) continue;
      EXPECT_TRUE(got.file == expected.file) << "the files differ";
      EXPECT_EQ(got.written, expected.written);
      EXPECT_EQ(got.old_count, static_cast<std::int64_t>(dict.size()));
      EXPECT_EQ(got.changed, expected.changed);
      EXPECT_EQ(got.refused, expected.skipped);
      // The writer's files are sealed: blocks no change word falls into are moved as they lie,
      // and the reports due inside them held back.
      if (got.sealed) {
        EXPECT_TRUE(test_support::ReportsHeldBack(got.progress, expected.progress));
        if (c.change_one_in == 0 || c.change_one_in > 2) {
          EXPECT_LT(got.progress.size(), expected.progress.size());
        }
        continue;
      }
      EXPECT_EQ(got.progress.size(), expected.progress.size());
      for (std::size_t k = 0; k < got.progress.size() && k < expected.progress.size(); ++k) {
        if (got.progress[k] == expected.progress[k]) continue;
        ADD_FAILURE() << "progress report " << k << ": " << got.progress[k].step << " "
                      << got.progress[k].written << " " << got.progress[k].last << " / "
                      << expected.progress[k].step << " " << expected.progress[k].written << " "
                      << expected.progress[k].last;
        break;
      }
    }
  }
}

// Old words from "~" on are words like any other; change words from "~" on are refused.
TEST(MergeTest, WordsFromTheTildeOnSurvive) {
  struct Case {
    const char* name;
    Words old;
    Words change;
    bool adding;
    Words expected;
    std::int64_t changed;
    std::int64_t skipped;
  };
  const std::string del = "\x7f";
  const Case cases[] = {
      {"beside ordinary words, mode A",
       {"apple", "zebra", "~", "~a", "~~x"},
       {"banana", "~b"},
       true,
       {"apple", "banana", "zebra", "~", "~a", "~~x"},
       1,
       1},
      {"beside ordinary words, mode D",
       {"apple", "zebra", "~", "~a", "~~x"},
       {"zebra", "~a"},
       false,
       {"apple", "~", "~a", "~~x"},
       1,
       1},
      {"~ alone", {"~"}, {}, true, {"~"}, 0, 0},
      {"~ first", {"~", "~a", del}, {"a"}, true, {"a", "~", "~a", del}, 1, 0},
      {"~ in the middle", {"a", "~", "~b"}, {"b"}, false, {"a", "~", "~b"}, 0, 0},
      {"~ last", {"a", "b", "~"}, {"b"}, false, {"a", "~"}, 1, 0},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::MergeResult got = Merge(dir, PlainImageOf(c.old), c.change, c.adding, true);
    ASSERT_FALSE(got.stopped);
    EXPECT_TRUE(got.file == PlainImageOf(c.expected));
    EXPECT_EQ(got.written, static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(got.old_count, static_cast<std::int64_t>(c.old.size()));
    EXPECT_EQ(got.changed, c.changed);
    EXPECT_EQ(got.refused, c.skipped);
  }
}

TEST(MergeTest, CopyingGivesWhatCodingGives) {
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
      EXPECT_TRUE(image == PlainImageOf(dict));
    }
    fixtures::TempDir dir;
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(adding ? "mode A" : "mode D");
      const test_support::MergeResult fast = Merge(dir, image, change, adding, true);
      const test_support::MergeResult one_by_one = Merge(dir, image, change, adding, false);
      // Words out of order in the old file, or outside their block, are never dropped: the
      // merge stops on them.
      EXPECT_EQ(fast.stopped, c.out_of_order || c.one_block);
      EXPECT_EQ(test_support::MergeDifference(fast, one_by_one), "");
      if (!fast.stopped) {
        EXPECT_GT(one_by_one.progress.size(), 100u);
      }
    }
  }
}

// A sealed file's blocks that no change word falls into are moved as they lie, after the seal
// alone: the same file and counts as coding every word, the reports due inside them held back;
// and any bit changed in them stops the merge on the seal, with nothing written.
TEST(MergeTest, SealedBlocksMoveAsTheyLieAndStopOnTheSeal) {
  std::mt19937 random(41);
  const Words dict = RandomWords(random, 6000);
  Words change;
  for (const std::string& w : RandomWords(random, 6000)) {
    if (w < "~" && random() % 500 == 0) change.push_back(w);
  }
  const Bytes image = PlainImageOf(dict);
  fixtures::TempDir dir;
  for (const Words& words : {change, Words{}}) {
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(std::to_string(words.size()) + (adding ? " words, mode A" : " words, mode D"));
      const test_support::MergeResult fast = Merge(dir, image, words, adding, true);
      const test_support::MergeResult one_by_one = Merge(dir, image, words, adding, false);
      ASSERT_TRUE(fast.sealed);
      ASSERT_FALSE(fast.stopped);
      EXPECT_EQ(test_support::MergeDifference(fast, one_by_one), "");
      EXPECT_LT(fast.progress.size(), one_by_one.progress.size());
      EXPECT_TRUE(fast.file == ModelMerge(dict, words, adding).file);
    }
  }
  // Change words in most blocks too: the records below each are moved as they lie.
  Words dense;
  for (std::size_t i = 0; i < dict.size(); i += 1 + random() % 20) dense.push_back(dict[i] + "b");
  dense.erase(std::unique(dense.begin(), dense.end()), dense.end());
  int on_the_seal = 0;
  for (int trial = 0; trial < 80; ++trial) {
    Bytes changed = image;
    const std::size_t at = kHeaderSize + random() % (changed.size() - kHeaderSize);
    changed[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    SCOPED_TRACE("bit changed at " + std::to_string(at));
    const Words& words = trial % 4 < 2 ? change : dense;
    const test_support::MergeResult fast = Merge(dir, changed, words, trial % 2 == 0, true);
    EXPECT_EQ(test_support::MergeDifference(
                  fast, Merge(dir, changed, words, trial % 2 == 0, false)),
              "");
    ASSERT_TRUE(fast.stopped);
    EXPECT_TRUE(fast.file.empty());
    EXPECT_TRUE(fast.error.kind == ErrorKind::Damaged || fast.error.kind == ErrorKind::OutOfOrder);
    if (fast.error.damage == Damage::SealBroken) ++on_the_seal;
  }
  // Most bytes lie inside moved blocks or runs, where only the seal can tell.
  EXPECT_GT(on_the_seal, 55);
}

// In a block of a sealed file that a change word falls into, the records below it are moved as
// they lie, each decided by its count byte: the same file and counts as the same file without
// its seal (which decides every record), and as coding every word. Words sharing every count up
// to 14 and more, pairs where the change word cuts in, suffixes of 8 to 20 bytes, a block of more
// than one piece; change words before a block's first word, equal to a word, between two, after
// a block's last, one character short or over, and each alone.
TEST(MergeTest, SealedRunsBelowAChangeWordMoveAsTheyLie) {
  std::mt19937 random(43);
  // Words of a few letters: long shared prefixes, pairs, most of them in block 0.
  const auto letters_words = [&](const std::string& letters, std::size_t longest, int count) {
    std::set<std::string> words;
    while (static_cast<int>(words.size()) < count) {
      std::string w = "a";
      const std::size_t n = 1 + random() % longest;
      while (w.size() < n) w += letters[random() % letters.size()];
      words.insert(w);
    }
    return Words(words.begin(), words.end());
  };
  // A word near `w`: itself, one character short, one over, its last character lower or higher.
  const auto near = [&](std::string w) {
    switch (random() % 6) {
      case 0:
        return w;
      case 1:
        return w.size() > 1 ? w.substr(0, w.size() - 1) : w;
      case 2:
        return w + "a";
      case 3:
        w.back() = static_cast<char>(w.back() - 1);
        return w.back() < 'a' ? w + "b" : w;
      case 4:
        w.back() = static_cast<char>(w.back() + 1);
        return w;
      default:
        return w.substr(0, random() % w.size()) + "zz";
    }
  };
  struct Family {
    const char* name;
    Words dict;
  };
  std::vector<Family> families = {
      {"pairs and every count", letters_words("ab", 22, 2500)},
      {"long suffixes", letters_words("abcdefghij", 30, 1500)},
      {"a mix of blocks", RandomWords(random, 4000)},
  };
  fixtures::TempDir dir;
  const auto check = [&](const Bytes& image, const Words& change) {
    const Bytes unsealed = fixtures::UnsealedImage(image);
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(adding ? "mode A" : "mode D");
      const test_support::MergeResult fast = Merge(dir, image, change, adding, true);
      const test_support::MergeResult plain = Merge(dir, unsealed, change, adding, true);
      const test_support::MergeResult one_by_one = Merge(dir, image, change, adding, false);
      ASSERT_TRUE(fast.sealed);
      ASSERT_FALSE(fast.stopped);
      ASSERT_FALSE(plain.sealed);
      EXPECT_EQ(test_support::MergeDifference(fast, one_by_one), "");
      // Bytes from 128 on: the banner of the file without a seal is not the writer's.
      EXPECT_TRUE(std::equal(fast.file.begin() + kSealFrom, fast.file.end(),
                             plain.file.begin() + kSealFrom, plain.file.end()));
      EXPECT_EQ(fast.skipped, plain.skipped);
      EXPECT_EQ(fast.written, plain.written);
      EXPECT_EQ(fast.old_count, plain.old_count);
      EXPECT_EQ(fast.changed, plain.changed);
      EXPECT_EQ(fast.refused, plain.refused);
    }
  };
  {
    // Words in every block, a different number in each; the first word of every other block
    // deleted: right after the block before was moved as it lay, so that a report due there
    // shows that block's last word (read back at the end).
    Words dict;
    Words firsts;
    const BlockKeyTable& keys = BuiltInBlockKeyTable();
    for (int b = 0; b < 477; ++b) {
      const std::string key(keys[b].data(), 4);
      const std::string stem = key.substr(0, key.find(' '));
      const int n = stem.size() < 4 ? 1 : 1 + (b * 7) % 37;
      for (int i = 0; i < n; ++i) {
        dict.push_back(stem + (i == 0 ? "" : std::string(1, static_cast<char>('a' + i % 26)) +
                                                 std::string(static_cast<std::size_t>(i / 26), 'z')));
      }
      if (b % 2 == 1) firsts.push_back(stem);
    }
    std::sort(dict.begin(), dict.end());
    dict.erase(std::unique(dict.begin(), dict.end()), dict.end());
    SCOPED_TRACE("the first word of every other block");
    check(PlainImageOf(dict), firsts);
  }
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    const Bytes image = PlainImageOf(f.dict);
    for (const int one_in : {2, 5, 40, 400}) {
      SCOPED_TRACE("a change word near one word in " + std::to_string(one_in));
      std::set<std::string> change;
      for (const std::string& w : f.dict) {
        if (random() % one_in == 0) change.insert(near(w));
      }
      // Before the first word of block 0, after the last of its words, and one of 50
      // characters (which takes the plain way).
      change.insert({"a", "abouz", std::string(50, 'a') + "", "about" + std::string(45, 'b')});
      check(image, Words(change.begin(), change.end()));
    }

    // A bit changed in every byte of a small file's blocks: both ways stop, the fast one on the
    // seal where it moved the changed byte (even when a word made of it stops the merge first).
    if (&f == &families.front()) {
      const Words few(f.dict.begin(), f.dict.begin() + 300);
      const Bytes small = PlainImageOf(few);
      Words change;
      for (std::size_t i = 0; i < few.size(); i += 7) change.push_back(near(few[i]));
      std::sort(change.begin(), change.end());
      for (std::size_t at = kHeaderSize; at < small.size(); ++at) {
        Bytes changed = small;
        changed[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        for (const bool adding : {true, false}) {
          const test_support::MergeResult fast = Merge(dir, changed, change, adding, true);
          EXPECT_TRUE(fast.stopped) << "bit changed at " << at;
          EXPECT_EQ(test_support::MergeDifference(
                        fast, Merge(dir, changed, change, adding, false)),
                    "")
              << "bit changed at " << at;
        }
      }
    }
    // One change word alone, cutting into the words of block 0 at every place of one of them.
    for (int trial = 0; trial < 8; ++trial) {
      const std::string& w = f.dict[random() % f.dict.size()];
      for (std::size_t k = 1; k <= w.size(); ++k) {
        SCOPED_TRACE("alone, " + w.substr(0, k) + " of " + w);
        check(image, {w.substr(0, k)});
        if (k < w.size()) check(image, {w.substr(0, k) + static_cast<char>(w[k] + 1)});
      }
    }
  }
}

TEST(MergeTest, DamagedRecordsStopBothWaysAlike) {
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

// A change file past 2^31 lines: the counts are 64-bit, and the line numbers a source gives reach
// the reports whole (a source here that jumps its line numbers instead of 2^31 lines).
TEST(MergeTest, LineNumbersAndCountsPast32Bits) {
  static_assert(std::is_same_v<decltype(MergeCounts::written), std::int64_t>);
  static_assert(std::is_same_v<decltype(MergeCounts::old), std::int64_t>);
  static_assert(std::is_same_v<decltype(MergeCounts::changed), std::int64_t>);
  static_assert(std::is_same_v<decltype(MergeCounts::skipped), std::int64_t>);
  static_assert(std::is_same_v<decltype(MergeCounts::steps), std::int64_t>);
  static_assert(std::is_same_v<decltype(ChangeItem::line), std::int64_t>);
  constexpr std::int64_t k2to31 = std::int64_t{1} << 31;
  struct Source final : ChangeSource {
    std::vector<ChangeItem> items = {{"apple", k2to31 - 1},
                                     {"apple", k2to31},  // a repeat: dropped silently
                                     {"caf\xe9", k2to31 + 1},
                                     {"aaa", 2 * k2to31 + 7},
                                     {"banana", 3 * k2to31},
                                     {"~x", 4 * k2to31 + 1}};
    std::size_t next = 0;
    bool Next(ChangeItem& item) override {
      if (next == items.size()) return false;
      item = items[next++];
      return true;
    }
  } source;
  struct Listener final : MergeListener {
    std::vector<std::pair<std::int64_t, SkipReason>> skipped;
    void Skipped(const ChangeItem& item, SkipReason reason, std::string_view) override {
      skipped.emplace_back(item.line, reason);
    }
  } listener;
  fixtures::TempDir dir;
  files::File file;
  ASSERT_EQ(file.Create(dir.Path("new.dic")), 0);
  RecordCursor cursor;
  cursor.OpenEmpty();
  RecordSink sink;
  ASSERT_TRUE(sink.Start(file, dir.Path("new.dic")).ok());
  MergeOptions options;
  options.listener = &listener;
  const MergeResult merged = MergeWords(cursor, source, sink, options);
  ASSERT_TRUE(merged.error.ok());
  ASSERT_TRUE(sink.Finish().ok());
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(merged.counts.written, 2);
  EXPECT_EQ(merged.counts.skipped, 3);
  const std::vector<std::pair<std::int64_t, SkipReason>> expected = {
      {k2to31 + 1, SkipReason::NotStorable},
      {2 * k2to31 + 7, SkipReason::OutOfOrder},
      {4 * k2to31 + 1, SkipReason::AfterEndMarker}};
  EXPECT_EQ(listener.skipped, expected);
}

}  // namespace
}  // namespace kv::dictfile
