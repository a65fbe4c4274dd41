// The sorter against a std::map model: words in, each once and in order out, with the first line
// it stood on, for budgets that keep everything in memory, spill runs, and merge runs in rounds.
#include "update/word_sorter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace kv::update {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::size_t budget;
  std::size_t words;
  bool spills;
  std::string start = {};  // every word begins with it (long words that differ only late)
};

using Handed = std::vector<std::pair<std::string, std::uint64_t>>;

// Everything the sorter hands on after Finish, in order, and no error on the way.
Handed HandedOn(WordSorter& sorter) {
  Handed got;
  std::string_view word;
  std::uint64_t number = 0;
  while (sorter.Next(word, number)) got.emplace_back(word, number);
  EXPECT_EQ(sorter.error(), "");
  return got;
}

TEST(WordSorterTest, GivesEachWordOnceInOrderWithItsFirstLine) {
  const std::vector<Case> cases = {
      {1 << 20, 0, false},     // nothing at all
      {1 << 20, 5000, false},  // in memory
      {8192, 5000, true},      // a few runs
      {4096, 60000, true},     // more runs than are merged at once: merged in rounds
      {1 << 20, 5000, false, "abcdefghijklmnop"},   // 16 characters alike, in memory
      {8192, 5000, true, "abcdefghijklmnopqrstu"},  // more than 16 alike, through runs
  };
  const test_support::Scratch scratch(fs::temp_directory_path(), "sorter");
  const std::string dir = scratch.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.budget << " " << c.words);
    std::mt19937 random(static_cast<unsigned>(c.words));
    std::map<std::string, std::uint64_t> model;
    WordSorter sorter(c.budget, dir);
    for (std::size_t line = 1; line <= c.words; ++line) {
      // Short words repeat often; up to 50 bytes, with every byte from '!' to 0xFF.
      std::string word(1 + random() % (random() % 4 == 0 ? 50 : 3), ' ');
      for (char& ch : word) ch = static_cast<char>('!' + random() % (c.words > 10000 ? 223 : 4));
      word = (c.start + word).substr(0, 50);
      model.emplace(word, line);
      ASSERT_TRUE(sorter.Add(word, line)) << sorter.error();
    }
    ASSERT_TRUE(sorter.Finish()) << sorter.error();
    EXPECT_EQ(sorter.spilled_runs() > 0, c.spills);
    EXPECT_TRUE(fs::is_empty(dir));  // the runs are unlinked from the start
    EXPECT_TRUE(HandedOn(sorter) == Handed(model.begin(), model.end()));
  }
}

// Counting: each word once in byte order with the sum of its numbers; then those sums ordered
// highest first, equal ones in byte order (what `kvmaint unknown -c` prints).
TEST(WordSorterTest, CountsRepeatsAndOrdersByCount) {
  const std::vector<Case> cases = {
      {1 << 20, 20000, false},  // in memory
      {8192, 20000, true},      // a few runs
      {4096, 200000, true},     // merged in rounds
      {8192, 20000, true, "abcdefghijklmnopqrstu"},
  };
  const test_support::Scratch scratch(fs::temp_directory_path(), "sorter");
  const std::string dir = scratch.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.budget << " " << c.words);
    std::mt19937 random(static_cast<unsigned>(c.words));
    std::map<std::string, std::uint64_t> model;
    WordSorter counted(c.budget, dir, SortKind::Counted);
    for (std::size_t i = 0; i < c.words; ++i) {
      // Few distinct short words, repeated often, and some long ones; now and then a number
      // other than 1.
      std::string word(1 + random() % (random() % 8 == 0 ? 50 : 3), ' ');
      for (char& ch : word) ch = static_cast<char>('a' + random() % 6);
      word = (c.start + word).substr(0, 50);
      const std::uint64_t n = random() % 16 == 0 ? 1 + random() % 1000 : 1;
      model[word] += n;
      ASSERT_TRUE(counted.Add(word, n)) << counted.error();
    }
    ASSERT_TRUE(counted.Finish()) << counted.error();
    EXPECT_EQ(counted.spilled_runs() > 0, c.spills);
    const Handed sums = HandedOn(counted);
    EXPECT_TRUE(sums == Handed(model.begin(), model.end()));

    WordSorter by_count(c.budget, dir, SortKind::HighestFirst);
    for (const auto& [word, n] : sums) ASSERT_TRUE(by_count.Add(word, n)) << by_count.error();
    ASSERT_TRUE(by_count.Finish()) << by_count.error();
    Handed ranked = sums;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    EXPECT_TRUE(HandedOn(by_count) == ranked);
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

TEST(WordSorterTest, ADirectoryItCannotWriteIsAnError) {
  WordSorter sorter(4096, "/nonexistent/kvmaint");
  bool added = true;
  for (int i = 0; i < 1000 && added; ++i) added = sorter.Add("word" + std::to_string(i), i + 1);
  EXPECT_FALSE(added && sorter.Finish());
  EXPECT_NE(sorter.error().find("/nonexistent/kvmaint"), std::string::npos) << sorter.error();
}

// The words of a list, as a change source.
class ListSource : public dictfile::ChangeSource {
 public:
  explicit ListSource(std::vector<std::string> words) : words_(std::move(words)) {}
  bool Next(dictfile::ChangeItem& item) override {
    if (next_ == words_.size()) return false;
    item.word = words_[next_];
    item.line = static_cast<std::int64_t>(++next_);
    return true;
  }

 private:
  std::vector<std::string> words_;
  std::size_t next_ = 0;
};

TEST(SortedChangeSourceTest, SortsAnySourceAndPassesOverWhatCannotBeAWord) {
  ListSource words({"pear", "fig", "", std::string(51, 'x'), "apple", "fig", "~", "banana"});
  SortedChangeSource sorted(words, 4096, fs::temp_directory_path().string());
  ASSERT_EQ(sorted.Prepare(), "");
  std::vector<std::string> got;
  dictfile::ChangeItem item;
  while (sorted.Next(item)) got.push_back(std::string(item.word) + "@" + std::to_string(item.line));
  EXPECT_EQ(got, (std::vector<std::string>{"apple@5", "banana@8", "fig@2", "pear@1", "~@7"}));
  EXPECT_EQ(sorted.error(), "");
}

}  // namespace
}  // namespace kv::update
