// A round trip at scale: every word of the large benchmark corpus (some six million) added to an
// empty dictionary, all deleted again, and added back. Deleting them all leaves the 3977-byte
// dictionary without words; adding them back gives the same file as the first time.
//
// The corpus is bench/corpus/large/full.txt when the benchmarks have built it; otherwise the
// same list is made here from the system's word list: every word lower-cased (A to Z only),
// those the dictionary can store, each with each of the benchmark's suffixes, at most 50
// letters, sorted and unique.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

constexpr const char* kBuiltCorpus = KV_SOURCE_DIR "/bench/corpus/large/full.txt";
constexpr const char* kWordList = "/usr/share/dict/american-english-insane";
constexpr std::array<std::string_view, 10> kSuffixes = {"",   "s",    "ed",   "ing", "er",
                                                        "ly", "ness", "able", "ful", "ism"};

bool Storable(std::string_view word) {
  if (word.empty() || word.size() > 50) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 16 && b <= 127;
  });
}

std::string MakeCorpus() {
  std::ifstream in(kWordList, std::ios::binary);
  std::set<std::string> small;
  for (std::string line; std::getline(in, line);) {
    for (char& c : line) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (Storable(line)) small.insert(line);
  }
  std::vector<std::string> large;
  large.reserve(small.size() * kSuffixes.size());
  for (const std::string& w : small) {
    for (std::string_view s : kSuffixes) {
      if (w.size() + s.size() <= 50) large.push_back(w + std::string(s));
    }
  }
  std::sort(large.begin(), large.end());
  large.erase(std::unique(large.begin(), large.end()), large.end());
  std::string text;
  for (const std::string& w : large) text += w + "\n";
  return text;
}

TEST(Scale, LargeCorpusRoundTrip) {
  Scratch s;
  if (fs::exists(kBuiltCorpus)) {
    fs::create_symlink(kBuiltCorpus, s / "KV_AUX.DIC");
  } else if (fs::exists(kWordList)) {
    s.Write("KV_AUX.DIC", MakeCorpus());
  } else {
    GTEST_SKIP() << "neither " << kBuiltCorpus << " nor " << kWordList;
  }
  ASSERT_GT(fs::file_size(s / "KV_AUX.DIC"), 50'000'000u);

  RunOptions add_new;
  add_new.keys = "\r\r\r\ry\r";
  ASSERT_TRUE(RunProgram(s.path(), add_new).Exited(0));
  const std::string full = s.Read("KV_MAIN.DIC");
  ASSERT_GT(full.size(), 10'000'000u);

  RunOptions delete_all;
  delete_all.keys = "\r\rD\r";
  Outcome deleted = RunProgram(s.path(), delete_all);
  ASSERT_TRUE(deleted.Exited(0));
  EXPECT_TRUE(Shows(deleted, " written with 0 words")) << deleted.screen;
  const std::string empty = s.Read("KV_MAIN.DIC");
  EXPECT_EQ(empty.size(), 3977u);
  EXPECT_TRUE(empty == BuildDictionary({}));
  EXPECT_TRUE(s.Read("KV_MAIN.BAK") == full);

  ASSERT_TRUE(RunProgram(s.path()).Exited(0));
  EXPECT_TRUE(s.Read("KV_MAIN.DIC") == full);
}

}  // namespace
}  // namespace kv::reliability
