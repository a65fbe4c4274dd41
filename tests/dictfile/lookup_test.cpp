// Lookups against a std::set model: every word of a dictionary written by the sink is found and
// every near miss is not, asked in order, at random and again; the cursor started at a block
// reads on from there as a full walk does; a lookup judges the header and the blocks it reads
// (damage elsewhere in an unsealed file is not its to see), and a sealed file is verified whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dictfile/format.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "dictfile/word_lookup.h"
#include "files/file.h"
#include "support/scratch.h"
#include "support/word_lists.h"

namespace kv::dictfile {
namespace {

using test_support::ReadFile;
using test_support::Scratch;
using test_support::WriteFile;

// Writes `words` (ascending) through the sink: a sealed dictionary.
std::string Written(const Scratch& scratch, const std::vector<std::string>& words) {
  const std::string path = (scratch / "written.dic").string();
  files::File out;
  EXPECT_EQ(out.Create(path), 0);
  RecordSink sink;
  EXPECT_TRUE(sink.Start(out, path).ok());
  for (const std::string& w : words) EXPECT_EQ(sink.PutWord(w), PutResult::Written) << w;
  EXPECT_TRUE(sink.Finish().ok());
  EXPECT_EQ(out.Close(), 0);
  return ReadFile(path);
}

// The same file with the banner of a new header: no seal.
std::string Unsealed(std::string file) {
  const DictionaryHeader fresh = BuildNewHeader();
  std::memcpy(file.data(), fresh.bytes.data(), kBannerSize);
  return file;
}

// A dictionary file opened for a lookup, its seal verified.
struct Opened {
  files::File file;
  RecordCursor cursor;
  bool verified = false;
  Opened(const Scratch& scratch, const std::string& bytes) {
    const std::string path = (scratch / "d.dic").string();
    WriteFile(path, bytes);
    EXPECT_EQ(file.OpenRead(path), 0);
    EXPECT_TRUE(cursor.Open(file, "d.dic").ok());
    verified = cursor.VerifySeal();
  }
};

std::vector<std::string> NearMisses(const std::vector<std::string>& words) {
  std::vector<std::string> misses = {"", std::string(51, 'a'), "caf\xC3\xA9", "\x0F"};
  for (const std::string& w : words) {
    misses.push_back(w + "a");
    misses.push_back(w.substr(0, w.size() - 1));
    misses.push_back(w.substr(0, w.size() - 1) + static_cast<char>(w.back() + 1));
  }
  return misses;
}

TEST(WordLookup, FindsEveryWordAndNoOtherInAnyOrder) {
  std::mt19937 random(27);
  const std::vector<std::string> words = test_support::RandomWords(random, 3000);
  const std::set<std::string> model(words.begin(), words.end());
  std::vector<std::string> asked = words;
  for (const std::string& m : NearMisses(words)) asked.push_back(m);
  Scratch scratch;
  const std::string sealed = Written(scratch, words);
  for (const std::string& file : {sealed, Unsealed(sealed)}) {
    // Ascending (one pass), shuffled (jumps back and forth), and ascending with repeats.
    std::vector<std::string> ascending = asked;
    std::sort(ascending.begin(), ascending.end());
    std::vector<std::string> shuffled = asked;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<std::string> repeated;
    for (const std::string& w : ascending) repeated.insert(repeated.end(), {w, w});
    for (const auto* order : {&ascending, &shuffled, &repeated}) {
      Opened d(scratch, file);
      ASSERT_TRUE(d.verified);
      WordLookup lookup(d.cursor);
      for (const std::string& w : *order) {
        ASSERT_EQ(lookup.Find(w), model.count(w) == 1) << "\"" << w << "\"";
        ASSERT_FALSE(lookup.Failed()) << DamageText(lookup.Error().damage);
      }
    }
  }
}

TEST(WordLookup, ADictionaryWithoutWordsHoldsNone) {
  Scratch scratch;
  for (const std::string& file : {std::string(), Written(scratch, {})}) {
    Opened d(scratch, file);
    WordLookup lookup(d.cursor);
    EXPECT_FALSE(lookup.Find("abbey"));
    EXPECT_FALSE(lookup.Failed());
  }
}

TEST(RecordCursor, StartedAtABlockReadsOnAsAWalkDoes) {
  std::mt19937 random(7);
  const std::vector<std::string> words = test_support::RandomWords(random, 2000);
  Scratch scratch;
  const std::string sealed = Written(scratch, words);
  std::vector<int> blocks;
  for (const std::string& w : words) {
    if (blocks.empty() || blocks.back() != BlockFor(w)) blocks.push_back(BlockFor(w));
  }
  ASSERT_GT(blocks.size(), 5u);
  for (const int block : {blocks.front(), blocks[blocks.size() / 2], blocks.back()}) {
    SCOPED_TRACE(block);
    Opened d(scratch, sealed);
    // Read a little elsewhere first: the start is made from anywhere.
    ASSERT_TRUE(d.cursor.Next());
    ASSERT_TRUE(d.cursor.StartAtBlock(block));
    std::vector<std::string> read;
    while (d.cursor.Next()) read.emplace_back(d.cursor.Word());
    EXPECT_TRUE(d.cursor.AtEnd());
    EXPECT_FALSE(d.cursor.Failed()) << DamageText(d.cursor.Error().damage);
    const auto from = std::find_if(words.begin(), words.end(),
                                   [&](const std::string& w) { return BlockFor(w) == block; });
    EXPECT_EQ(read, std::vector<std::string>(from, words.end()));
  }
}

TEST(WordLookup, JudgesTheBlocksItReadsAndASealOverTheWholeFile) {
  // Three blocks of three words each, far apart.
  const std::vector<std::string> words = {"abbey", "abbot", "about",  "bend", "bent",
                                          "berth", "zebra", "zenith", "zoo"};
  Scratch scratch;
  const std::string sealed = Written(scratch, words);
  const std::string unsealed = Unsealed(sealed);
  const DictionaryHeader* header = reinterpret_cast<const DictionaryHeader*>(sealed.data());
  const std::int32_t bend_at = header->BlockOffset(BlockFor("bend"));
  const std::int32_t zebra_at = header->BlockOffset(BlockFor("zebra"));
  ASSERT_EQ(sealed.substr(static_cast<std::size_t>(bend_at), 5), std::string("bend\0", 5));

  // The records after "bend" become one of another block's key: damage in the middle block only.
  std::string damaged = unsealed;
  std::fill(damaged.begin() + bend_at + 5, damaged.begin() + zebra_at - 1, 'x');
  {
    Opened d(scratch, damaged);
    ASSERT_TRUE(d.verified);  // no seal to verify
    WordLookup lookup(d.cursor);
    EXPECT_TRUE(lookup.Find("about"));
    EXPECT_TRUE(lookup.Find("zoo"));
    EXPECT_FALSE(lookup.Find("zebras"));
    EXPECT_FALSE(lookup.Failed());
    // The first word of the damaged block still reads; the one after it is damage.
    EXPECT_TRUE(lookup.Find("bend"));
    EXPECT_FALSE(lookup.Find("berth"));
    ASSERT_TRUE(lookup.Failed());
    EXPECT_EQ(lookup.Error().damage, Damage::Misplaced);
    EXPECT_EQ(lookup.Error().offset, bend_at + 5);
    EXPECT_FALSE(lookup.Find("about"));  // and stays failed
  }
  // Sealed, the same change anywhere is refused before any word is looked up.
  for (const std::size_t at :
       {std::size_t{3000}, static_cast<std::size_t>(bend_at + 6), sealed.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = sealed;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    Opened d(scratch, changed);
    EXPECT_FALSE(d.verified);
    EXPECT_EQ(d.cursor.Error().damage, Damage::SealBroken);
    EXPECT_FALSE(WordLookup(d.cursor).Find("about"));
  }
  Opened cut(scratch, sealed.substr(0, sealed.size() - 1));
  EXPECT_FALSE(cut.verified);
}

}  // namespace
}  // namespace kv::dictfile
