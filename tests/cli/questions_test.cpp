// kvmaint lookup, diff and unknown through the real binary: the answers against the words
// written (small fixtures and the large word list), every exit code, and a damaged and a
// sealed-then-changed dictionary refused by each with the message and exit 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include "cli/cli_run.h"

namespace kv::cli::testing {
namespace {

const std::vector<std::string> kWords = {"abbey", "abbot",    "about", "balloon",
                                         "don't", "re-enter", "x-ray", "zebra"};

// A dictionary of `words` (ascending) at `dir`/`name`, written by the program (sealed).
std::string MakeDictionary(const fs::path& dir, const std::string& name,
                           const std::vector<std::string>& words) {
  WriteFile(dir / "words.txt", Lines(words));
  const Result r = RunKvmaint(dir, {"add", "-q", "--create", "--dict", name, "words.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  fs::remove(dir / "words.txt");
  return ReadFile(dir / name);
}

// The same file without its seal: the banner's text ends before " crc32c=".
std::string Unsealed(std::string file) {
  const std::size_t seal = file.find(" crc32c=");
  EXPECT_LT(seal, 128u);
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(seal), file.begin() + 127, ' ');
  file[0] = static_cast<char>(seal - 1);
  return file;
}

// The offset of `word` as the first record of its block (its characters, then count 0).
std::size_t BlockStartOf(const std::string& file, const std::string& word) {
  const std::size_t at = file.find(word + std::string(1, '\0'), 3976);
  EXPECT_NE(at, std::string::npos) << word;
  return at;
}

// A file of the two kinds every command refuses: "damaged" (unsealed, the record of "balloon",
// alone in its block, made a count with no word before it) and "changed" (sealed, "zebra" made
// "zebrb": still in order and in its block, so that only the seal tells).
struct Refused {
  std::string name;
  std::string file;
  std::string message;
};
std::vector<Refused> RefusedFiles(const std::string& sealed) {
  std::string damaged = Unsealed(sealed);
  const std::size_t balloon = damaged.find("ba\xEC\xEFn", 3976);  // "ll" and "oo" paired
  EXPECT_NE(balloon, std::string::npos);
  damaged[balloon] = '\x05';
  std::string changed = sealed;
  changed[BlockStartOf(sealed, "zebra") + 4] = 'b';
  return {{"damaged.dic", damaged,
           "damaged.dic: damaged at offset " + std::to_string(balloon) + " (block 22)"},
          {"changed.dic", changed,
           "changed.dic: damaged at offset 128 (the header): changed after it was written"}};
}

TEST(LookupTest, AnswersEachWordInTheOrderGiven) {
  Scratch s;
  MakeDictionary(s.path(), "KV_MAIN.DIC", kWords);
  const Result r = RunKvmaint(s.path(), {"lookup", "Zebra", "apple", " Ab bot\t", "~tilde",
                                         "caf\xC3\xA9", std::string(51, 'a'), "zebra"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "zebra\tfound\n"
            "apple\tnot found\n"
            "abbot\tfound\n"
            "~tilde\tcannot be stored: sorts after \"~\"\n"
            "caf\xC3\xA9\tcannot be stored: the byte C3h is above 7Fh\n" +
                std::string(51, 'a') +
                "\tcannot be stored: longer than 50 characters\n"
                "zebra\tfound\n");
  EXPECT_EQ(r.err, "");
  // Every word found: 0; -q prints nothing and answers the same.
  EXPECT_EQ(RunKvmaint(s.path(), {"lookup", "don't", "X-RAY"}).code, 0);
  for (const auto& [args, code] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"lookup", "-q", "abbey"}, 0}, {{"lookup", "--quiet", "abbey", "nope"}, 1}}) {
    const Result q = RunKvmaint(s.path(), args);
    EXPECT_EQ(q.code, code);
    EXPECT_EQ(q.out + q.err, "");
  }
}

TEST(LookupTest, TakesTheLinesOfStandardInputAsAChangeFileHasThem) {
  Scratch s;
  MakeDictionary(s.path(), "my.dic", kWords);
  // CR LF, CR and LF ends; lines without a word passed over; Ctrl-Z ends the text.
  const Result r = RunKvmaint(s.path(), {"lookup", "--dict", "my.dic", "-"},
                              "ZEBRA\r\nabbey\rnope\n\n \t \nabout\x1A"
                              "balloon\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "zebra\tfound\nabbey\tfound\nnope\tnot found\nabout\tfound\n");
  EXPECT_EQ(RunKvmaint(s.path(), {"lookup", "--dict", "my.dic", "-"}, "x-ray\nabbey\n").code, 0);
}

TEST(LookupTest, WrongUsageAndTroubleAreExitTwo) {
  Scratch s;
  const std::string sealed = MakeDictionary(s.path(), "KV_MAIN.DIC", kWords);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"lookup"}, "kvmaint: lookup: no word given (try 'kvmaint lookup --help')\n"},
      {{"lookup", "abbey", "-"},
       "kvmaint: lookup: '-' (words from standard input) takes no other word (try 'kvmaint "
       "lookup --help')\n"},
      {{"lookup", " "}, "kvmaint: lookup: ' ' holds no word (try 'kvmaint lookup --help')\n"},
      {{"lookup", "-x", "abbey"},
       "kvmaint: lookup: unknown option '-x' (try 'kvmaint lookup "
       "--help')\n"},
      {{"lookup", "--dict", "none.dic", "abbey"}, "kvmaint: lookup: none.dic: no such file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunKvmaint(s.path(), c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  for (const Refused& f : RefusedFiles(sealed)) {
    SCOPED_TRACE(f.name);
    s.Write(f.name, f.file);
    // "balloons" falls in the damaged block; "about" is not in the changed one, but the seal
    // covers the whole file.
    const Result r = RunKvmaint(s.path(), {"lookup", "--dict", f.name, "balloons", "about"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "kvmaint: lookup: " + f.message)) << r.err;
  }
  // Unsealed, damage in a block no word falls in is check's to find.
  s.Write("damaged.dic", RefusedFiles(sealed)[0].file);
  EXPECT_EQ(RunKvmaint(s.path(), {"lookup", "--dict", "damaged.dic", "zebra"}).out,
            "zebra\tfound\n");
  EXPECT_EQ(RunKvmaint(s.path(), {"check", "damaged.dic"}).code, 1);
}

TEST(DiffTest, PrintsExactlyTheWordsAnAddAddedAndADeleteDeleted) {
  Scratch s;
  MakeDictionary(s.path(), "old.dic", kWords);
  fs::copy_file(s / "old.dic", s / "KV_MAIN.DIC");
  s.Write("more.txt", "aardvark\nbanana\nzebra\nzebras\n~\n");
  ASSERT_EQ(RunKvmaint(s.path(), {"add", "-q", "--sort", "more.txt"}).code, 0);
  Result r = RunKvmaint(s.path(), {"diff", "old.dic", "KV_MAIN.DIC"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "+aardvark\n+banana\n+zebras\n");
  EXPECT_EQ(r.err, "");
  fs::copy_file(s / "KV_MAIN.DIC", s / "added.dic");
  s.Write("less.txt", "about\nbanana\nnot-there\nzebra\n");
  ASSERT_EQ(RunKvmaint(s.path(), {"delete", "-q", "less.txt"}).code, 0);
  r = RunKvmaint(s.path(), {"diff", "added.dic", "KV_MAIN.DIC"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "-about\n-banana\n-zebra\n");
  // Both ways at once, in byte order; the same words: 0 and nothing; -q: the code alone.
  r = RunKvmaint(s.path(), {"diff", "old.dic", "KV_MAIN.DIC"});
  EXPECT_EQ(r.out, "+aardvark\n-about\n-zebra\n+zebras\n");
  r = RunKvmaint(s.path(), {"diff", "KV_MAIN.DIC", "kv_main.dic"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = RunKvmaint(s.path(), {"diff", "-q", "old.dic", "KV_MAIN.DIC"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out + r.err, "");
  // A dictionary without words against one with them.
  s.Write("empty.dic", "");
  EXPECT_EQ(
      RunKvmaint(s.path(), {"diff", "empty.dic", "old.dic"}).out,
      Lines({"+abbey", "+abbot", "+about", "+balloon", "+don't", "+re-enter", "+x-ray", "+zebra"}));
}

TEST(DiffTest, DamageInEitherIsTroubleNeverEquality) {
  Scratch s;
  const std::string sealed = MakeDictionary(s.path(), "good.dic", kWords);
  for (const Refused& f : RefusedFiles(sealed)) {
    s.Write(f.name, f.file);
    for (const bool quiet : {false, true}) {
      for (const bool damaged_first : {false, true}) {
        SCOPED_TRACE(f.name + (quiet ? " -q" : "") + (damaged_first ? " first" : " second"));
        std::vector<std::string> args = {"diff"};
        if (quiet) args.push_back("-q");
        args.push_back(damaged_first ? f.name : "good.dic");
        args.push_back(damaged_first ? "good.dic" : f.name);
        const Result r = RunKvmaint(s.path(), args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Contains(r.err, "kvmaint: diff: " + f.message)) << r.err;
        EXPECT_TRUE(Contains(r.err, "the two cannot be compared")) << r.err;
        if (quiet) {
          EXPECT_EQ(r.out, "");
        }
      }
    }
  }
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"diff", "good.dic"}, "kvmaint: diff: missing argument (try 'kvmaint diff --help')\n"},
      {{"diff", "good.dic", "none.dic"}, "kvmaint: diff: none.dic: no such file\n"},
      {{"diff", "good.dic", "good.dic", "x"},
       "kvmaint: diff: too many arguments ('x') (try 'kvmaint diff --help')\n"},
  };
  for (const auto& c : cases) {
    const Result r = RunKvmaint(s.path(), c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(UnknownTest, PrintsTheWordsOfATextTheDictionaryLacks) {
  Scratch s;
  MakeDictionary(s.path(), "KV_MAIN.DIC", kWords);
  s.Write("doc.txt",
          "The Abbot's X-ray of 'the' zebra -- don't re-enter!\n"
          "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9s stay out; the abbot's word.\n" +
              std::string(51, 'w') + " and " + std::string(60, 'v') + "\n");
  s.Write("more.txt", "Zebra zebras THE word\n");
  Result r = RunKvmaint(s.path(), {"unknown", "doc.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, Lines({"abbot's", "and", "of", "out", "stay", "the", "word"}));
  EXPECT_EQ(r.err,
            "kvmaint: unknown: 2 words of the text left out: longer than 50 characters, which no "
            "dictionary can hold\n");
  // Several texts, standard input among them; -c: most frequent first, ties in byte order.
  r = RunKvmaint(s.path(), {"unknown", "-c", "doc.txt", "-", "more.txt"}, "word WORD\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "4\tthe\n4\tword\n2\tabbot's\n1\tand\n1\tof\n1\tout\n1\tstay\n1\tzebras\n");
  // Standard input without FILE; every word known: 0 and nothing.
  r = RunKvmaint(s.path(), {"unknown"}, "Abbey, about ZEBRA.\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out + r.err, "");
  // The words found, after review, go into the dictionary; then nothing is unknown.
  r = RunKvmaint(s.path(), {"unknown", "doc.txt"});
  s.Write("review.txt", r.out);
  ASSERT_EQ(RunKvmaint(s.path(), {"add", "-q", "review.txt"}).code, 0);
  EXPECT_EQ(RunKvmaint(s.path(), {"unknown", "doc.txt"}).code, 0);
}

TEST(UnknownTest, SpillsBeyondItsBudgetAndGivesTheSameWords) {
  Scratch s;
  MakeDictionary(s.path(), "KV_MAIN.DIC", kWords);
  std::mt19937 random(4);
  std::string text;
  std::map<std::string, int> counts;
  for (int i = 0; i < 40000; ++i) {
    std::string w(1 + random() % 9, 'a');
    for (char& c : w) c = static_cast<char>('a' + random() % (i % 3 == 0 ? 26 : 3));
    text += (i % 7 == 0 ? "\n" : " ") + w;
    ++counts[w];
  }
  s.Write("big.txt", text);
  const fs::path tmp = s / "tmp";
  fs::create_directory(tmp);
  std::string plain;
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& [w, n] : counts) {
    if (std::find(kWords.begin(), kWords.end(), w) != kWords.end()) continue;
    plain += w + "\n";
    ranked.emplace_back(n, w);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string by_count;
  for (const auto& [n, w] : ranked) by_count += std::to_string(n) + "\t" + w + "\n";
  for (const char* budget : {"", "4096"}) {
    SCOPED_TRACE(budget);
    Invocation run{{"unknown", "big.txt"}, {}, {{"TMPDIR", tmp.string()}}};
    if (*budget != '\0') run.env.emplace_back("KVMAINT_SORT_BUDGET", budget);
    Result r = RunKvmaint(s.path(), run);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.out == plain);
    run.args = {"unknown", "-c", "big.txt"};
    r = RunKvmaint(s.path(), run);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.out == by_count);
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

TEST(UnknownTest, RefusesWhatItCannotRead) {
  Scratch s;
  const std::string sealed = MakeDictionary(s.path(), "KV_MAIN.DIC", kWords);
  s.Write("doc.txt", "balloons and zebras\n");
  for (const Refused& f : RefusedFiles(sealed)) {
    SCOPED_TRACE(f.name);
    s.Write(f.name, f.file);
    const Result r = RunKvmaint(s.path(), {"unknown", "--dict", f.name, "doc.txt"});
    EXPECT_EQ(r.code, 2);
    // The seal is verified before any word; damage is met where the words lead ("and" was
    // looked up before "balloons").
    EXPECT_EQ(r.out, f.name == "changed.dic" ? "" : "and\n");
    EXPECT_TRUE(Contains(r.err, "kvmaint: unknown: " + f.message)) << r.err;
  }
  fs::create_directory(s / "dir");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"unknown", "none.txt"}, "kvmaint: unknown: none.txt: no such file\n"},
      {{"unknown", "dir"}, "kvmaint: unknown: dir: cannot open: "},
      {{"unknown", "--dict", "none.dic"}, "kvmaint: unknown: none.dic: no such file\n"},
      {{"unknown", "-q"}, "kvmaint: unknown: unknown option '-q' (try 'kvmaint unknown --help')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunKvmaint(s.path(), c.args, "abbey\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

// The large word list: a dictionary of nine words in ten; lookup finds exactly those of the
// whole list in any order, diff against the whole list's dictionary names exactly the tenth,
// and unknown in a text of the list finds exactly the tenth (of the words the text rule keeps).
TEST(LargeWordListTest, LookupDiffAndUnknownAgreeWithTheWordsWritten) {
  std::ifstream in("/usr/share/dict/american-english-insane", std::ios::binary);
  if (!in) GTEST_SKIP() << "no /usr/share/dict/american-english-insane (wamerican-insane)";
  std::set<std::string> all;
  for (std::string line; std::getline(in, line);) {
    const std::string word = Normalised(line);
    if (!word.empty() && line.size() <= 50 && word[0] < '~' &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= 16 && c < 127; })) {
      all.insert(word);
    }
  }
  ASSERT_GT(all.size(), 600'000u);
  std::vector<std::string> full(all.begin(), all.end());
  std::vector<std::string> base;
  std::vector<std::string> tenth;
  for (std::size_t i = 0; i < full.size(); ++i) (i % 10 == 3 ? tenth : base).push_back(full[i]);
  Scratch s;
  MakeDictionary(s.path(), "full.dic", full);
  MakeDictionary(s.path(), "KV_MAIN.DIC", base);

  std::vector<std::string> shuffled = full;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
  Result r = RunKvmaint(s.path(), {"lookup", "-"}, Lines(shuffled));
  EXPECT_EQ(r.code, 1) << r.err;
  const std::set<std::string> missing(tenth.begin(), tenth.end());
  std::string expected;
  for (const std::string& w : shuffled) {
    expected += w + (missing.count(w) != 0 ? "\tnot found\n" : "\tfound\n");
  }
  EXPECT_TRUE(r.out == expected) << "the answers differ from the words written";

  r = RunKvmaint(s.path(), {"diff", "full.dic", "KV_MAIN.DIC"});
  EXPECT_EQ(r.code, 1) << r.err;
  std::string minus;
  for (const std::string& w : tenth) minus += "-" + w + "\n";
  EXPECT_TRUE(r.out == minus) << "the differences are not the words left out";

  // The text: the words the rule takes whole (letters, apostrophes and hyphens inside), some
  // capitalised, between punctuation.
  const auto whole = [](const std::string& w) {
    return std::isalpha(static_cast<unsigned char>(w.front())) &&
           std::isalpha(static_cast<unsigned char>(w.back())) &&
           std::all_of(w.begin(), w.end(), [](char c) {
             return std::isalpha(static_cast<unsigned char>(c)) || c == '\'' || c == '-';
           });
  };
  std::string text;
  std::string unknown;
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    std::string w = shuffled[i];
    if (!whole(w)) continue;
    if (i % 5 == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    text += w + (i % 9 == 0 ? ".\n" : i % 4 == 0 ? ", " : " ");
  }
  for (const std::string& w : tenth) {
    if (whole(w)) unknown += w + "\n";
  }
  s.Write("text.txt", text);
  r = RunKvmaint(s.path(), {"unknown", "text.txt"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(r.out == unknown) << "the unknown words are not the words left out";
}

}  // namespace
}  // namespace kv::cli::testing
