// Damaged old dictionaries: every truncation of a small valid dictionary and a byte-flip sweep
// over all of it go through the reader in-process; a sample of both goes through the real
// program. Each gives a clear stop or a valid result, never a crash, a hang or a garbled word,
// and the program never replaces a dictionary that it could not read whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "reliability/dictionary_read.h"
#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

class HostileDictionary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { valid_ = new std::string(BuildDictionary(SampleWords())); }
  static void TearDownTestSuite() { delete valid_; }

  // A stop says what happened; words that were delivered are real words.
  static void ExpectSound(const ReadResult& r, const std::string& what) {
    EXPECT_FALSE(r.endless) << what;
    if (r.stopped) {
      EXPECT_EQ(r.exit_code, 0) << what;
      EXPECT_TRUE(r.message.find("Damaged dictionary") != std::string::npos ||
                  r.message.find("is out of order in the dictionary") != std::string::npos ||
                  r.message.find("IO error") != std::string::npos)
          << what << ": " << r.message;
    }
    for (const std::string& w : r.words) {
      EXPECT_TRUE(!w.empty() && w.size() <= dictfile::kMaxWordLength) << what << ": " << w;
    }
  }

  static std::string* valid_;
};

std::string* HostileDictionary::valid_ = nullptr;

TEST_F(HostileDictionary, EveryTruncationStopsOrDeliversAPrefixOfTheWords) {
  const std::vector<std::string> all = SampleWords();
  ASSERT_EQ(ReadDictionary(*valid_).words, all);
  int stops = 0;
  for (std::size_t size = 1; size < valid_->size(); ++size) {
    const std::string what = "cut to " + std::to_string(size);
    ReadResult r = ReadDictionary(valid_->substr(0, size));
    ExpectSound(r, what);
    if (r.stopped) {
      ++stops;
      continue;
    }
    // What a cut file delivers unstopped is the words before the cut, never a changed word.
    ASSERT_LE(r.words.size(), all.size()) << what;
    EXPECT_TRUE(std::equal(r.words.begin(), r.words.end(), all.begin())) << what;
  }
  EXPECT_GT(stops, 0);
  std::printf("truncations: %zu inputs tried, %d stopped\n", valid_->size() - 1, stops);
}

TEST_F(HostileDictionary, EveryByteFlipStopsOrDeliversWords) {
  int inputs = 0;
  for (std::size_t at = 0; at < valid_->size(); ++at) {
    for (unsigned char flip : {0x01, 0x10, 0x80, 0xFF}) {
      std::string damaged = *valid_;
      damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ flip);
      ExpectSound(ReadDictionary(damaged),
                  "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      ++inputs;
      if (HasFatalFailure()) return;
    }
  }
  std::printf("byte flips: %d inputs tried\n", inputs);
}

// Through the real program (same name for old and new): a dictionary that the reader stops on
// stays as it was and no backup is made; one that it reads is replaced by a valid dictionary
// holding words that it delivered, in ascending order.
TEST_F(HostileDictionary, ProgramNeverReplacesADictionaryItCouldNotRead) {
  std::vector<std::string> samples;
  for (std::size_t size = 1; size < valid_->size(); size += 97) {
    samples.push_back(valid_->substr(0, size));
  }
  for (std::size_t at = 0; at < valid_->size(); at += 89) {
    std::string damaged = *valid_;
    damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ 0x80);
    samples.push_back(damaged);
  }
  int stops = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::string what = "sample " + std::to_string(i);
    const std::string& hostile = samples[i];
    const ReadResult in_process = ReadDictionary(hostile);
    Scratch s;
    s.Write("KV_MAIN.DIC", hostile);
    s.Write("KV_AUX.DIC", "");
    Outcome out = RunProgram(s.path());
    ASSERT_TRUE(out.Exited(0)) << what << ": exit " << out.exit_code << " signal " << out.signal;
    // Words that read but would be dropped (out of order, not storable) stop the run as well.
    const bool refused = Shows(out, "is out of order in the dictionary") ||
                         Shows(out, "cannot be stored");
    if (in_process.stopped || refused) {
      ++stops;
      if (in_process.stopped) {
        EXPECT_TRUE(Shows(out, "Damaged dictionary") ||
                    Shows(out, "is out of order in the dictionary"))
            << what << "\n" << out.screen;
      }
      EXPECT_TRUE(s.Read("KV_MAIN.DIC") == hostile) << what;
      EXPECT_FALSE(s.Has("KV_MAIN.BAK")) << what;
      continue;
    }
    if (Shows(out, "unchanged - it already holds these")) {
      // The writer's own sealed bytes and no change word: nothing was replaced.
      EXPECT_TRUE(s.Read("KV_MAIN.DIC") == hostile) << what;
      EXPECT_FALSE(s.Has("KV_MAIN.BAK")) << what;
    } else {
      EXPECT_TRUE(s.Read("KV_MAIN.BAK") == hostile) << what;
    }
    const ReadResult rewritten = ReadDictionaryAt(s / "KV_MAIN.DIC");
    EXPECT_FALSE(rewritten.stopped) << what << ": " << rewritten.message;
    EXPECT_TRUE(std::is_sorted(rewritten.words.begin(), rewritten.words.end())) << what;
    const std::set<std::string> delivered(in_process.words.begin(), in_process.words.end());
    for (const std::string& w : rewritten.words) {
      EXPECT_TRUE(delivered.count(w) == 1) << what << ": " << w;
    }
  }
  EXPECT_GT(stops, 0);
  std::printf("program runs on damaged dictionaries: %zu inputs tried, %d stopped\n",
              samples.size(), stops);
}

}  // namespace
}  // namespace kv::reliability
