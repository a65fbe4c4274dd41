// The merge's fast path, which copies runs of old records through unchanged, against the writer
// writing the expected word list in one go and against the same merge taking every word one at
// a time (a listing switch turns the fast path off): same file bytes, same screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run/run_fixture.h"
#include "support/word_lists.h"

namespace kv::run {
namespace {

using test_support::RandomWords;
using testing::AllScreenText;
using testing::MakeDictionary;
using testing::ReadFile;
using testing::StartProgram;
using testing::WorkDir;
using testing::WriteFile;
using Words = std::vector<std::string>;

// Where two files or screens part (empty when they are the same), without printing them whole.
std::string Mismatch(const std::string& a, const std::string& b) {
  if (a == b) return "";
  const auto [i, j] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const auto at = static_cast<std::size_t>(i - a.begin());
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at " + std::to_string(at) + ": \"" + a.substr(at, 60) + "\" / \"" +
         b.substr(at, 60) + "\"";
}

struct Outcome {
  std::string dictionary;
  std::string screen;
};

// A whole run in mode A or D on a dictionary of `dict` and a change file of `change`;
// `args` may switch the listing on.
Outcome Merge(WorkDir& dir, const Words& dict, const Words& change, bool adding,
              std::vector<std::string> args) {
  MakeDictionary(dir.Path("KV_MAIN.DIC"), dict);
  std::string text;
  for (const std::string& w : change) text += w + "\n";
  WriteFile(dir.Path("KV_AUX.DIC"), text);
  std::error_code ignored;
  testing::fs::remove(dir.Path("KV_MAIN.BAK"), ignored);
  StartProgram(std::move(args));
  run::Run().Printer = [](std::string_view) {};
  platform::PushText(adding ? "\r\r\r\r" : "\r\rd\r");
  const testing::RunOutcome outcome = testing::RunWithKeys();
  EXPECT_FALSE(outcome.ended);
  return {ReadFile(dir.Path("KV_MAIN.DIC")), AllScreenText()};
}

TEST(MergeCopyTest, RunsOfOldRecordsAreCopiedAsTheWriterWritesThem) {
  struct Case {
    const char* name;
    unsigned seed;
    int count;
    int change_one_in;  // every n-th word on average is a change word
    int shared_one_in;  // of these, every n-th is in the dictionary as well
  };
  const std::vector<Case> cases = {
      {"sparse changes", 1, 6000, 10, 0},
      {"dense changes", 2, 3000, 2, 0},
      {"rare changes", 3, 6000, 200, 0},
      {"changes also in the dictionary", 4, 4000, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    const Words all = RandomWords(random, c.count);
    Words base;
    Words change;
    for (const std::string& w : all) {
      // The change file can only bring words below "~".
      const bool changed = w < "~" && random() % c.change_one_in == 0;
      if (changed) change.push_back(w);
      if (!changed || (c.shared_one_in != 0 && random() % c.shared_one_in == 0)) {
        base.push_back(w);
      }
    }
    Words sum;
    std::set_union(base.begin(), base.end(), change.begin(), change.end(), std::back_inserter(sum));
    Words difference;
    std::set_difference(base.begin(), base.end(), change.begin(), change.end(),
                        std::back_inserter(difference));
    WorkDir dir;
    MakeDictionary(dir.Path("sum.dic"), sum);
    MakeDictionary(dir.Path("difference.dic"), difference);
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(adding ? "mode A" : "mode D");
      const Outcome fast = Merge(dir, base, change, adding, {});
      EXPECT_EQ(
          Mismatch(fast.dictionary, ReadFile(dir.Path(adding ? "sum.dic" : "difference.dic"))), "");
      const Outcome one_by_one = Merge(dir, base, change, adding, {"/I"});
      EXPECT_EQ(Mismatch(fast.dictionary, one_by_one.dictionary), "");
      EXPECT_EQ(Mismatch(fast.screen, one_by_one.screen), "");
    }
  }
}

}  // namespace
}  // namespace kv::run
