// Runs large enough to be merged in parts, through the real binary and both front ends, against
// the same runs bound to one processor (which merge the one way): the same dictionary byte for
// byte, the same output, messages and exit code — also where the parts give up (a word out of
// order, a damaged dictionary).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "support/word_lists.h"

namespace kv::cli::testing {
namespace {

struct Seen {
  int code = -1;
  std::string out;
  std::string err;
  std::string dictionary;
};

// Binds this process (and so the children it starts) to one processor while it lives.
class OneProcessor {
 public:
  OneProcessor() {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &before_)) {
        CPU_SET(i, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

Seen RunIn(const std::string& old, const std::string& change, const Invocation& run) {
  Scratch s;
  if (!old.empty()) s.Write("KV_MAIN.DIC", old);
  s.Write("ch.txt", change);
  const Result r = RunKvmaint(s.path(), run);
  // The scratch folder's name, as typed and as the form shows it, is the run's own.
  auto without_folder = [&](std::string text) {
    std::string folder = s.path().string();
    for (int shown = 0; shown < 2; ++shown) {
      for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
        text.replace(at, folder.size(), "DIR");
      }
      for (char& c : folder) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
  };
  return {r.code, without_folder(r.out), without_folder(r.err), s.Read("KV_MAIN.DIC")};
}

void ExpectSameBothWays(const std::string& what, const std::string& old, const std::string& change,
                        const Invocation& run) {
  SCOPED_TRACE(what);
  const Seen free = RunIn(old, change, run);
  Seen bound;
  {
    const OneProcessor one;
    bound = RunIn(old, change, run);
  }
  EXPECT_EQ(free.code, bound.code);
  EXPECT_EQ(free.out, bound.out);
  EXPECT_EQ(free.err, bound.err);
  EXPECT_TRUE(free.dictionary == bound.dictionary) << "the dictionaries differ";
}

std::string Lines(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  return text;
}

TEST(PartsRunTest, BothFrontEndsGiveWhatTheOneMergeGives) {
  std::mt19937 random(7);
  std::vector<std::string> all = test_support::RandomWords(random, 120000);
  std::erase_if(all, [](const std::string& w) { return static_cast<unsigned char>(w[0]) >= '~'; });
  std::vector<std::string> base;
  std::vector<std::string> change;
  for (std::size_t i = 0; i < all.size(); ++i) (i % 10 == 4 ? change : base).push_back(all[i]);
  // The old dictionaries, written by the program.
  std::string base_dic;
  std::string full_dic;
  {
    Scratch s;
    s.Write("base.txt", Lines(base));
    s.Write("full.txt", Lines(all));
    ASSERT_EQ(RunKvmaint(s.path(), {"add", "--create", "--dict", "B.DIC", "base.txt"}).code, 0);
    ASSERT_EQ(RunKvmaint(s.path(), {"add", "--create", "--dict", "F.DIC", "full.txt"}).code, 0);
    base_dic = s.Read("B.DIC");
    full_dic = s.Read("F.DIC");
  }
  const std::string plain = Lines(change);
  // A word out of order in the middle: add reads every word again, sorted.
  std::vector<std::string> shuffled = change;
  std::swap(shuffled[shuffled.size() / 2], shuffled[shuffled.size() / 2 + 7]);
  // A zeroed offset of a block that holds words.
  std::string zeroed = base_dic;
  for (int block = 240; block < 481; ++block) {
    std::int32_t offset;
    std::memcpy(&offset, zeroed.data() + 128 + 4 * block, 4);
    if (offset != 0) {
      std::memset(zeroed.data() + 128 + 4 * block, 0, 4);
      break;
    }
  }
  ExpectSameBothWays("the form, adding", base_dic, plain, {{}, "\r\r\rCH.TXT\r", {}});
  ExpectSameBothWays("the form, deleting", full_dic, plain, {{}, "\r\rDCH.TXT\r", {}});
  ExpectSameBothWays("add", base_dic, plain, {{"add", "ch.txt"}, {}, {}});
  ExpectSameBothWays("add from standard input", base_dic, {}, {{"add", "-"}, plain, {}});
  ExpectSameBothWays("delete", full_dic, plain, {{"delete", "ch.txt"}, {}, {}});
  ExpectSameBothWays("add, every word there already", full_dic, plain, {{"add", "ch.txt"}, {}, {}});
  ExpectSameBothWays("add --create", {}, Lines(all), {{"add", "--create", "ch.txt"}, {}, {}});
  ExpectSameBothWays("add, a word out of order", base_dic, Lines(shuffled),
                     {{"add", "ch.txt"}, {}, {}});
  ExpectSameBothWays("the form, a word out of order", base_dic, Lines(shuffled),
                     {{}, "\r\r\rCH.TXT\r", {}});
  ExpectSameBothWays("add, a zeroed offset", zeroed, plain, {{"add", "ch.txt"}, {}, {}});
  ExpectSameBothWays("the form, a zeroed offset", zeroed, plain, {{}, "\r\r\rCH.TXT\r\r", {}});
}

// A signal at any moment of a run in parts: either the run ended before it (the new dictionary
// and its backup), or nothing was changed and nothing is left behind.
TEST(PartsRunTest, ASignalLeavesTheDictionaryOrTheNewOneAndNothingElse) {
  std::mt19937 random(8);
  std::vector<std::string> all = test_support::RandomWords(random, 150000);
  std::erase_if(all, [](const std::string& w) { return static_cast<unsigned char>(w[0]) >= '~'; });
  std::vector<std::string> base;
  std::vector<std::string> change;
  for (std::size_t i = 0; i < all.size(); ++i) (i % 10 == 4 ? change : base).push_back(all[i]);
  std::string old;
  {
    Scratch s;
    s.Write("base.txt", Lines(base));
    ASSERT_EQ(RunKvmaint(s.path(), {"add", "--create", "--dict", "B.DIC", "base.txt"}).code, 0);
    old = s.Read("B.DIC");
  }
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const int micros : {500, 2000, 4000, 8000}) {
      SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(micros) + " us");
      Scratch s;
      s.Write("KV_MAIN.DIC", old);
      s.Write("ch.txt", Lines(change));
      const Started started = StartKvmaint(s.path(), {{"add", "ch.txt"}, {}, {}});
      std::this_thread::sleep_for(std::chrono::microseconds(micros));
      ::kill(started.pid, signal);
      const Result r = Finish(started);
      const std::vector<std::string> names = s.Names();  // sorted
      if (r.code == 0) {
        EXPECT_EQ(names, (std::vector<std::string>{"KV_MAIN.BAK", "KV_MAIN.DIC", "ch.txt"}));
        EXPECT_EQ(s.Read("KV_MAIN.BAK"), old);
      } else {
        EXPECT_EQ(names, (std::vector<std::string>{"KV_MAIN.DIC", "ch.txt"}));
        EXPECT_EQ(s.Read("KV_MAIN.DIC"), old);
      }
    }
  }
}

}  // namespace
}  // namespace kv::cli::testing
