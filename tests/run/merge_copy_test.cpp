// The merge's fast path, which copies runs of old records through unchanged, against the writer
// writing the expected word list in one go and against the same merge taking every word one at
// a time (a listing switch turns the fast path off): same file bytes, same screen. And whole runs
// never drop an old word they were not asked to change.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dictfile/format.h"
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

// An old dictionary of `words` in the order given, all in block 0 when `one_block`, else each in
// its own block; byte 127 set to `banner_end`.
std::string Dictionary(const Words& words, bool one_block, std::uint8_t banner_end = 0x1A) {
  dictfile::DictionaryHeader header = dictfile::BuildNewHeader();
  header.bytes[127] = banner_end;
  std::string body;
  int block = -1;
  std::string previous;
  for (const std::string& w : words) {
    const int b = one_block ? 0 : dictfile::BlockFor(w);
    if (b != block) {
      if (b != 0) body.push_back('\0');
      header.SetBlockOffset(b, static_cast<std::int32_t>(dictfile::kHeaderSize + body.size()));
      previous.clear();
      block = b;
    }
    const dictfile::WordRecord record = dictfile::EncodeRecord(w, previous);
    body.append(record.bytes.begin(), record.bytes.begin() + record.size);
    previous = w;
  }
  body.push_back('\0');
  return std::string(header.bytes.begin(), header.bytes.end()) + body;
}

TEST(MergeCopyTest, NoRunDropsAnOldWord) {
  // 50 characters without a pair: storable only while it shares a character with the word
  // before it in its block.
  const std::string fifty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx";
  struct Case {
    const char* name;
    Words old;
    bool one_block;
    std::uint8_t banner_end;
    Words change;
    bool adding;
    Words after;       // the words afterwards, or
    std::string stop;  // the stop's message, the dictionary byte for byte unchanged
  };
  const std::vector<Case> cases = {
      {"a deletion that leaves a neighbour unstorable",
       {"a", fifty},
       false,
       0x1A,
       {"a"},
       false,
       {},
       "Word " + fifty + " cannot be stored once a is deleted - delete both, or neither"},
      {"the same after a later word of the block",
       {"a", "abb", fifty},
       true,
       0x1A,
       {"a", "abb"},
       false,
       {},
       "Word " + fifty + " cannot be stored once abb is deleted - delete both, or neither"},
      {"the long word kept when its neighbour stays",
       {"a", fifty},
       false,
       0x1A,
       {"b"},
       true,
       {"a", fifty, "b"},
       ""},
      {"out of order in the old file",
       {"ab", "aa"},
       true,
       0x1A,
       {},
       true,
       {},
       "Word aa is out of order in the dictionary - rebuild it from its word list"},
      // Whatever the change words: deleting the word before does not make the file sound.
      {"out of order, the word before deleted",
       {"ab", "aa"},
       true,
       0x1A,
       {"ab"},
       false,
       {},
       "Word aa is out of order in the dictionary - rebuild it from its word list"},
      {"out of order in the old file, mode D",
       {"ab", "aa"},
       true,
       0x1A,
       {"b"},
       false,
       {},
       "Word aa is out of order in the dictionary - rebuild it from its word list"},
      {"out of order, the word it follows deleted",
       {"a", "ab", "aa"},
       true,
       0x1A,
       {"ab"},
       false,
       {},
       "Word aa is out of order in the dictionary - rebuild it from its word list"},
      {"~ alone, mode A", {"~"}, false, 0x1A, {"cat"}, true, {"cat", "~"}, ""},
      {"~ alone, mode D", {"~"}, false, 0x1A, {"~"}, false, {"~"}, ""},
      {"~ first", {"~", "~a", "~~x"}, false, 0x1A, {"b"}, true, {"b", "~", "~a", "~~x"}, ""},
      {"~ in the middle", {"apple", "~", "~~x"}, false, 0x1A, {"apple"}, false, {"~", "~~x"}, ""},
      {"~ last", {"apple", "zebra", "~"}, false, 0x1A, {"zebra"}, false, {"apple", "~"}, ""},
  };
  std::vector<Case> all = cases;
  for (const std::uint8_t mark : {0x00, 0x1B, 0x20, 0xFF}) {
    all.push_back({"byte 127 other than 1Ah",
                   {"apple", "cherry"},
                   false,
                   mark,
                   {"banana"},
                   true,
                   {"apple", "banana", "cherry"},
                   ""});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const std::string old = Dictionary(c.old, c.one_block, c.banner_end);
    WriteFile(dir.Path("KV_MAIN.DIC"), old);
    std::string text;
    for (const std::string& w : c.change) text += w + "\n";
    WriteFile(dir.Path("KV_AUX.DIC"), text);
    StartProgram({});
    platform::PushText(c.adding ? "\r\r\r\r\r" : "\r\rd\r\r");
    const testing::RunOutcome outcome = testing::RunWithKeys();
    // The main window's interior, row after row, with each run of blanks read as one, so that
    // a message reads on across the rows it is wrapped over.
    std::string screen;
    for (int row = 9; row <= 21; ++row) {
      for (const char ch : platform::ScreenText(row).substr(1, 76) + " ") {
        if (ch != ' ' || (!screen.empty() && screen.back() != ' ')) screen += ch;
      }
    }
    if (!c.stop.empty()) {
      EXPECT_TRUE(outcome.ended);
      EXPECT_NE(screen.find(c.stop), std::string::npos) << screen;
      EXPECT_EQ(ReadFile(dir.Path("KV_MAIN.DIC")), old);
      EXPECT_FALSE(testing::fs::exists(dir.Path("KV_MAIN.BAK")));
      continue;
    }
    EXPECT_FALSE(outcome.ended) << screen;
    EXPECT_EQ(testing::DictionaryWords(dir.Path("KV_MAIN.DIC")), c.after) << screen;
    // The skipped line counts change words only.
    EXPECT_EQ(screen.find("skipped"), std::string::npos) << screen;
  }
}

}  // namespace
}  // namespace kv::run
