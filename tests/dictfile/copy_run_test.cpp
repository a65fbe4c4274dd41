// MergeSteps against the reader and writer taking the same merge one word at a time: the
// same file bytes, counts and progress lines, on dictionaries written by the writer and on
// foreign ones (records coded otherwise, words out of order or in the wrong block).
#include "dictfile/copy_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dictionary_files.h"

namespace kv::dictfile {
namespace {

using files::Bytes;
using Words = std::vector<std::string>;

// Words that give every kind of record: runs of equal letters (pairs), suffixes longer than
// seven bytes, prefixes shared past 14 characters, words of one to three characters (their keys
// are padded), words spread over many blocks and into the last ones.
Words RandomWords(std::mt19937& random, int count) {
  const std::vector<std::string> stems = {
      "",     "a", "ab",   "abou", "about", "cow", "cowb", "far",
      "far-", "m", "zeds", "zedz", "zz",    "~a",  "\x7f", "mmmmmmmmmmmmmmmm"};
  const std::string letters = "aabbmz-e";
  std::set<std::string> words;
  while (static_cast<int>(words.size()) < count) {
    std::string w = stems[random() % stems.size()];
    const int tail = static_cast<int>(random() % 4 == 0 ? random() % 40 : random() % 8);
    for (int i = 0; i < tail && w.size() < 50; ++i) w += letters[random() % letters.size()];
    if (!w.empty()) words.insert(w);
  }
  return {words.begin(), words.end()};
}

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

struct Progress {
  int step;
  std::int32_t written;
  std::string last;
  bool operator==(const Progress&) const = default;
};
std::vector<Progress>* progress_lines = nullptr;
void NoteProgress() {
  const RunState& run = Run();
  progress_lines->push_back({run.StepCount, run.WrittenCount, run.LastWritten.str()});
}

// The first progress line that differs, as text (empty when all agree).
std::string FirstDifference(const std::vector<Progress>& a, const std::vector<Progress>& b) {
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const auto line = [&](const std::vector<Progress>& v) {
      return i < v.size()
                 ? std::to_string(v[i].step) + " " + std::to_string(v[i].written) + " " + v[i].last
                 : std::string("none");
    };
    if (line(a) != line(b)) return "line " + std::to_string(i) + ": " + line(a) + " / " + line(b);
  }
  return "";
}

struct Merged {
  Bytes file;
  std::vector<Progress> progress;
  std::int32_t written = 0;
  std::int32_t old_count = 0;
  std::int32_t refused = 0;
  std::int32_t changed = 0;
};

// The update run's merge of `dictionary` (a file's bytes) and `change` (ascending words below
// "~"), with the fast path or one word at a time.
Merged Merge(const files::TempDir& dir, const Bytes& dictionary, const Words& change, bool adding,
             bool fast) {
  files::StartFreshRun();
  files::PutFileBytes(dir.Path("old.dic"), dictionary);
  files::OpenOldDictionary(dir.Path("old.dic"));
  RunState& run = Run();
  run.NewName = dir.Path("new.dic");
  EXPECT_EQ(run.NewFile.Create(dir.Path("new.dic")), 0);
  SetUpHeaders();
  Merged merged;
  progress_lines = &merged.progress;
  std::size_t next_change = 0;
  auto read_change = [&] {
    run.ChangeWord = next_change < change.size() ? change[next_change++] : std::string(kEndMarker);
  };
  read_change();
  NextDictionaryWord();
  MergeOrder order;
  const auto ended = [](const strutil::ShortString& w) { return w.view() == kEndMarker; };
  MergeHooks hooks;
  hooks.adding = adding;
  hooks.next_change = [](void* read) { (*static_cast<decltype(read_change)*>(read))(); };
  hooks.progress = [](void*) { NoteProgress(); };
  hooks.context = &read_change;
  while (!(ended(run.ChangeWord) && ended(run.DictWord))) {
    if (fast && MergeSteps(order, hooks) > 0) continue;
    ++run.StepCount;
    int o;
    if (ended(run.DictWord) || ended(run.ChangeWord)) {
      o = static_cast<int>(ended(run.DictWord)) - static_cast<int>(ended(run.ChangeWord));
      order = {};
    } else {
      o = CompareWords(run.DictWord, run.ChangeWord);
      order = {o < 0, CommonPrefixLength(run.DictWord, run.ChangeWord)};
    }
    if (o < 0) {
      EmitWord(run.DictWord);
      NextDictionaryWord();
    } else if (o == 0) {
      if (adding) {
        EmitWord(run.DictWord);
      } else {
        ++run.ChangedCount;
      }
      NextDictionaryWord();
      read_change();
    } else {
      if (adding) {
        const std::int32_t refused = run.RefusedCount;
        EmitWord(run.ChangeWord);
        if (run.RefusedCount == refused) ++run.ChangedCount;
      }
      read_change();
    }
    if (run.StepCount % 32 == 0) NoteProgress();
  }
  EndWriting();
  EXPECT_EQ(run.NewFile.Close(), 0);
  merged.file = files::FileBytes(dir.Path("new.dic"));
  merged.written = run.WrittenCount;
  merged.old_count = run.OldCount;
  merged.refused = run.RefusedCount;
  merged.changed = run.ChangedCount;
  progress_lines = nullptr;
  return merged;
}

TEST(CopyRunTest, TakesTheStepsAsTheReaderAndWriterTakeThem) {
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
      files::StartFreshRun();
      files::TempDir make;
      files::WriteDictionary(make.Path("d.dic"), dict);
      image = files::FileBytes(make.Path("d.dic"));
    }
    files::TempDir dir;
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(adding ? "mode A" : "mode D");
      const Merged fast = Merge(dir, image, change, adding, true);
      const Merged one_by_one = Merge(dir, image, change, adding, false);
      EXPECT_TRUE(fast.file == one_by_one.file)
          << "sizes " << fast.file.size() << " and " << one_by_one.file.size()
          << ", first difference at "
          << std::mismatch(fast.file.begin(), fast.file.end(), one_by_one.file.begin(),
                           one_by_one.file.end())
                     .first -
                 fast.file.begin();
      EXPECT_EQ(FirstDifference(fast.progress, one_by_one.progress), "");
      EXPECT_EQ(fast.written, one_by_one.written);
      EXPECT_EQ(fast.old_count, one_by_one.old_count);
      EXPECT_EQ(fast.refused, one_by_one.refused);
      EXPECT_EQ(fast.changed, one_by_one.changed);
      EXPECT_GT(fast.progress.size(), 100u);
    }
  }
}

}  // namespace
}  // namespace kv::dictfile

namespace kv::dictfile {
namespace {

// A merge that may stop on a damaged dictionary: the stop (with the screen) or the result.
struct Ending {
  files::Stop stop;
  Merged merged;
};
Ending MergeOrStop(const files::TempDir& dir, const Bytes& dictionary, const Words& change,
                   bool adding, bool fast) {
  Ending ending;
  ending.stop =
      files::CatchStop([&] { ending.merged = Merge(dir, dictionary, change, adding, fast); });
  progress_lines = nullptr;
  return ending;
}

TEST(CopyRunTest, DamagedRecordsStopBothWaysAlike) {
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
  files::TempDir dir;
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
    const Ending fast = MergeOrStop(dir, damaged, change, adding, true);
    const Ending one_by_one = MergeOrStop(dir, damaged, change, adding, false);
    ASSERT_EQ(fast.stop.stopped, one_by_one.stop.stopped);
    if (fast.stop.stopped) {
      ++stopped;
      EXPECT_EQ(fast.stop.screen, one_by_one.stop.screen);
    } else {
      EXPECT_TRUE(fast.merged.file == one_by_one.merged.file);
      EXPECT_EQ(FirstDifference(fast.merged.progress, one_by_one.merged.progress), "");
      EXPECT_EQ(fast.merged.refused, one_by_one.merged.refused);
      EXPECT_EQ(fast.merged.changed, one_by_one.merged.changed);
    }
  }
  // Both kinds of outcome were met.
  EXPECT_GT(stopped, 20);
  EXPECT_LT(stopped, 380);
}

}  // namespace
}  // namespace kv::dictfile
