// kvmaint list and kvmaint check through the real binary: the words the program wrote come back
// exactly, damage stops list after the words before it, and check tells sound files (also ones
// coded as another tool might code them) from damaged and misplaced ones, naming the offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "cli/cli_run.h"
#include "dictfile/format.h"
#include "support/dictionary_layout.h"

namespace kv::cli::testing {
namespace {

using dictfile::kHeaderSize;

using test_support::Layout;
using test_support::Records;
using test_support::SetOffset;

// Word lists whose dictionaries reach the corners of the format: none, one word after the lone
// byte, pairs and long shared parts, 50 characters, many blocks, records across 512-byte pieces.
std::vector<std::vector<std::string>> WordLists() {
  std::vector<std::string> many;
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      for (const char* tail : {"", "ll", "ment", "ssing", "zzzzzzzzzzzzzz"}) {
        many.push_back(std::string{a, b, 'o'} + tail);
      }
    }
  }
  std::sort(many.begin(), many.end());
  return {
      {},
      {"zebra"},
      {"abbey", "abbot", "about", "absent", "balloon", "bookkeeper"},
      {std::string(50, 'a'), std::string(49, 'b') + "c", "~"},  // "~" is skipped
      many,
  };
}

TEST(ListTest, GivesTheWordsTheProgramWrote) {
  Scratch s;
  for (const std::vector<std::string>& words : WordLists()) {
    SCOPED_TRACE(words.size());
    const std::string dictionary = FormDictionary(s.path(), Lines(words));
    std::vector<std::string> stored;
    for (const std::string& w : words) {
      if (w != "~") stored.push_back(w);
    }
    const Result listed = RunKvmaint(s.path(), {"list"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, Lines(stored));
    EXPECT_EQ(listed.err, "");
    // The name as given, and the form's lookup ignoring case for a name that is not there.
    EXPECT_EQ(RunKvmaint(s.path(), {"list", "kv_main.dic"}).out, Lines(stored));
    const Result checked = RunKvmaint(s.path(), {"check"});
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    EXPECT_TRUE(
        Contains(checked.out, "KV_MAIN.DIC: " + std::to_string(stored.size()) + " words in "))
        << checked.out;
    EXPECT_TRUE(checked.out.ends_with(" - sound\n")) << checked.out;
  }
}

TEST(ListTest, TheLargeWordListComesBackWordForWord) {
  std::ifstream in("/usr/share/dict/american-english-insane", std::ios::binary);
  if (!in) GTEST_SKIP() << "no /usr/share/dict/american-english-insane (wamerican-insane)";
  std::set<std::string> words;
  for (std::string line; std::getline(in, line);) {
    for (char& c : line) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (dictfile::StorableWord(line)) words.insert(line);
  }
  ASSERT_GT(words.size(), 600'000u);
  const std::vector<std::string> sorted(words.begin(), words.end());
  Scratch s;
  FormDictionary(s.path(), Lines(sorted));
  const Result listed = RunKvmaint(s.path(), {"list"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_TRUE(listed.out == Lines(sorted)) << "the listing differs from the words written";
  const Result checked = RunKvmaint(s.path(), {"check", "KV_MAIN.DIC"});
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  EXPECT_TRUE(Contains(checked.out, ": " + std::to_string(sorted.size()) + " words in "))
      << checked.out;
}

TEST(ListTest, StopsAtDamageAfterTheWordsBeforeIt) {
  Scratch s;
  std::string file = Layout({{0, Records({"abbey", "abbot"})},
                             {1, Records({"absent"})},
                             {22, Records({"balloon", "bells"})}});
  // The record of "bells" loses its count: the bytes run on into the next block's start.
  const std::size_t bells = file.size() - 1 - 4;
  ASSERT_EQ(file[bells + 3], '\x01');
  file[bells + 3] = 'x';
  file[bells + 4] = 'y';
  s.Write("KV_MAIN.DIC", file);
  const Result r = RunKvmaint(s.path(), {"list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, Lines({"abbey", "abbot", "absent", "balloon"}));
  EXPECT_TRUE(Contains(r.err, "kvmaint: list: KV_MAIN.DIC: damaged at offset " +
                                  std::to_string(bells) + " (block 22)"))
      << r.err;
}

TEST(ListTest, TakesNamesAsGivenThenIgnoringCase) {
  Scratch s;
  s.Write("Words.dic", Layout({{0, Records({"abbey"})}}));
  s.Write("WORDS.DIC", Layout({{1, Records({"absent"})}}));
  fs::create_directory(s / "Sub");
  s.Write("Sub/one.dic", Layout({{22, Records({"balloon"})}}));
  EXPECT_EQ(RunKvmaint(s.path(), {"list", "Words.dic"}).out, "abbey\n");
  EXPECT_EQ(RunKvmaint(s.path(), {"list", "WORDS.DIC"}).out, "absent\n");
  EXPECT_EQ(RunKvmaint(s.path(), {"list", "SUB/ONE.DIC"}).out, "balloon\n");
  const Result ambiguous = RunKvmaint(s.path(), {"list", "words.dic"});
  EXPECT_EQ(ambiguous.code, 1);
  EXPECT_TRUE(Contains(ambiguous.err,
                       "kvmaint: list: words.dic: more than one file has this name "
                       "ignoring case"))
      << ambiguous.err;
}

TEST(CheckTest, NamesTheFirstProblemWithItsOffset) {
  const std::string good = Layout({{0, Records({"abbey", "abbot"})}, {1, Records({"absent"})}});
  const std::int32_t block1 = kHeaderSize + 5 + 3 + 1;
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // in the report line
  };
  std::vector<Case> cases;
  cases.push_back({"a word in the wrong block", Layout({{0, Records({"abbey", "zebra"})}}),
                   "offset 3981 (block 0): \"zebra\" is in block 0, but its key puts it in "
                   "block 476"});
  {
    std::string f = good;
    SetOffset(f, 1, kHeaderSize);
    cases.push_back(
        {"two blocks overlapping", f,
         "offset 3976 (block 1): block 1 starts inside the block before it, which ends at "
         "offset 3984"});
  }
  cases.push_back({"words out of order inside a block",
                   Layout({{0, Records({"abbot"}) + Records({"abbot", "abbey"}).substr(5)}}),
                   "offset 3981 (block 0): \"abbey\" does not sort after \"abbot\""});
  {
    std::string f = good;
    for (int i = 0; i < dictfile::kBlockCount; ++i) SetOffset(f, i, 0);
    cases.push_back({"a zeroed offset table", f, "offset 128 (the header)"});
  }
  {
    std::string f = good;
    f.insert(static_cast<std::size_t>(block1), 1, '\0');
    SetOffset(f, 1, block1 + 1);
    cases.push_back({"a byte between two blocks", f,
                     "offset " + std::to_string(block1) + " (block 1): bytes " +
                         std::to_string(block1) + " to " + std::to_string(block1) +
                         " belong to no block"});
  }
  cases.push_back({"bytes after the last block", good + "ab",
                   "offset " + std::to_string(good.size()) + " (after the last block)"});
  {
    // Under another key table the words would lie elsewhere: only the built-in one places them.
    std::string f = Layout({{0, Records({"abbey", "acad"})}});
    f[dictfile::kKeyTableAt] = 'b';
    cases.push_back({"a word outside the built-in table's block, a foreign table", f,
                     "offset 3981 (block 0): \"acad\" is in block 0, but its key puts it in "
                     "block 1"});
  }
  cases.push_back({"a record cut by the end of the file", good.substr(0, good.size() - 2),
                   "offset " + std::to_string(block1) + " (block 1)"});
  cases.push_back({"the file ends inside the header", good.substr(0, 100), "offset 100"});
  {
    std::string f = good;
    SetOffset(f, 7, static_cast<std::int32_t>(f.size()));
    cases.push_back({"an offset past the end", f, "offset " + std::to_string(128 + 28)});
  }

  Scratch s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.Write("d.dic", c.file);
    const Result r = RunKvmaint(s.path(), {"check", "d.dic"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.out, "d.dic: damaged at " + c.expected)) << r.out << r.err;
    EXPECT_EQ(r.err, "");
  }
}

TEST(CheckTest, NotesWhatIsSoundButNotAsThisProgramWritesIt) {
  Scratch s;
  // "abbey" without its pair, "abbot" sharing nothing: readable, the same words.
  std::string odd = Layout({{0, std::string("abbey\0abbot\0", 12)}});
  odd[127] = ' ';                            // the banner's end
  odd[dictfile::kKeyTableAt + 4 * 5] = 'x';  // a key no word of the file depends on
  s.Write("odd.dic", odd);
  s.Write("good.dic", Layout({{0, Records({"abbey"})}}));
  const Result r = RunKvmaint(s.path(), {"check", "odd.dic", "good.dic", "missing.dic"});
  EXPECT_EQ(r.code, 1);  // for the missing one
  EXPECT_TRUE(Contains(r.out,
                       "odd.dic: 2 words in 1 blocks, 3989 bytes (1994.5 bytes a word), not "
                       "sealed - sound\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "odd.dic: note: byte 127 of the banner is 20h, not 1Ah")) << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "odd.dic: note: block key 5 is \"xdve\", not the built-in \"adve\"; every "
                       "word lies where the built-in keys put it"))
      << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "odd.dic: note: 2 of the 2 records are not coded as kvmaint codes "
                       "them (the first at offset 3976, block 0)"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "good.dic: 1 words in 1 blocks")) << r.out;
  EXPECT_EQ(r.err, "kvmaint: check: missing.dic: no such file\n");
  // The listing reads the same words; -q leaves out the sound files.
  EXPECT_EQ(RunKvmaint(s.path(), {"list", "odd.dic"}).out, "abbey\nabbot\n");
  const Result quiet = RunKvmaint(s.path(), {"check", "-q", "odd.dic", "good.dic"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST(CheckTest, RefusesWhatIsNoRegularFile) {
  Scratch s;
  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
  fs::create_directory(s / "dir");
  for (const char* name : {"fifo", "dir"}) {
    SCOPED_TRACE(name);
    const Result r = RunKvmaint(s.path(), {"check", name});  // must not block on the FIFO
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, std::string("kvmaint: check: ") + name + ": not a regular file\n");
    EXPECT_EQ(RunKvmaint(s.path(), {"list", name}).code, 1);
  }
}

}  // namespace
}  // namespace kv::cli::testing
