// One verdict on a dictionary file through the real binary: hand-made files, each of which the
// form (modes A and D, keys piped in), `kvmaint add`, `kvmaint delete` and `kvmaint check` all
// stop on or all read, whatever the change words; where a run stops, nothing is replaced (the
// dictionary byte for byte, the backup, no work file left). And every dictionary the program
// writes is sealed and is, from byte 127 on, the file the format gives for its words.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/cli_run.h"
#include "support/dictionary_layout.h"

namespace kv::cli::testing {
namespace {

using test_support::Layout;
using test_support::ModelFile;
using test_support::Offset;
using test_support::Sealed;
using test_support::SealHolds;
using test_support::SetOffset;

// The ways a run reads a dictionary: keys for the form, or a command's arguments.
struct Way {
  const char* name;
  bool adding;
  std::vector<std::string> args;  // empty: the form
  std::string keys;
};

const std::vector<Way>& Ways() {
  static const std::vector<Way> ways = {
      {"the form, mode A", true, {}, "\r\r\r\r"},
      {"the form, mode D", false, {}, "\r\rD\r"},
      {"kvmaint add", true, {"add", "KV_AUX.DIC"}, ""},
      {"kvmaint delete", false, {"delete", "KV_AUX.DIC"}, ""},
  };
  return ways;
}

std::vector<std::string> Merged(const std::vector<std::string>& old,
                                const std::vector<std::string>& change, bool adding) {
  std::set<std::string> words(old.begin(), old.end());
  for (const std::string& w : change) {
    if (adding) {
      words.insert(w);
    } else {
      words.erase(w);
    }
  }
  return {words.begin(), words.end()};
}

// What the program wrote is the format's file for `words`, sealed, and check calls it so.
void ExpectWrittenAsTheFormatSays(const fs::path& dir, const std::string& name,
                                  const std::vector<std::string>& words) {
  const std::string written = ReadFile(dir / name);
  const std::string model = ModelFile(words);
  ASSERT_GE(written.size(), 127u);
  EXPECT_TRUE(written.size() == model.size() &&
              written.compare(127, std::string::npos, model, 127) == 0)
      << name << ": not the format's bytes for " << words.size() << " words";
  EXPECT_TRUE(SealHolds(written)) << name << ": banner " << written.substr(1, 80);
  const Result checked = RunKvmaint(dir, {"check", name});
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  const std::string seal = written.substr(1 + static_cast<unsigned char>(written[0]) - 8, 8);
  EXPECT_TRUE(checked.out.ends_with(", sealed (crc32c=" + seal + ") - sound\n")) << checked.out;
}

struct Case {
  std::string name;
  std::string file;
  bool damaged;
  std::vector<std::string> words;                 // a sound file's words
  std::vector<std::vector<std::string>> changes;  // change words, one run with each
};

std::vector<Case> Cases() {
  const std::vector<std::string> words = {"abbey",   "abbot", "about", "absent",
                                          "balloon", "bells", "zebra"};
  // Blocks 0, 1, 22, 28 and 476.
  const auto layout = [&words] { return ModelFile(words); };
  const std::vector<std::vector<std::string>> some = {{"abbot"}, {"bunny"}};
  std::vector<Case> cases;
  cases.push_back({"a file as another writer lays it out", layout(), false, words, some});
  cases.push_back({"a file as this program seals it", Sealed(layout()), false, words, some});
  {
    std::string f = layout();
    SetOffset(f, 22, 0);  // "balloon" would be read as not there
    cases.push_back(
        {"a zeroed offset entry", f, true, {}, {{"bunny"}, {"balloon"}, {"balloon", "bells"}}});
  }
  cases.push_back({"a descending pair \"abd\", \"abc\"",
                   Layout({{0, std::string("abd\0c\2", 6)}}),
                   true,
                   {},
                   {{"abc"}, {"abc", "abd"}}});
  cases.push_back({"a word twice in a row",
                   Layout({{0, std::string("abc\0\3", 5)}}),
                   true,
                   {},
                   {{"abc"}, {"abd"}}});
  // "abd" shares one character where it could share two: a foreign but sound coding.
  cases.push_back({"an under-shared record",
                   Layout({{0, std::string("abc\0bd\1e\3", 9)}}),
                   false,
                   {"abc", "abd", "abde"},
                   {{"abc"}, {"abd"}, {"abcd", "abdf"}}});
  {
    std::string f = layout();
    SetOffset(f, 7, static_cast<std::int32_t>(f.size()));
    cases.push_back({"an offset past the end", f, true, {}, some});
  }
  {
    std::string f = layout();
    SetOffset(f, 1, dictfile::kHeaderSize);  // block 1 inside block 0
    cases.push_back({"overlapping blocks", f, true, {}, some});
  }
  {
    // "zebra" becomes "zebrc": still ascending and in its block; only the seal tells.
    std::string f = Sealed(layout());
    const std::size_t a = static_cast<std::size_t>(Offset(f, 476)) + 4;
    EXPECT_EQ(f[a], 'a');
    f[a] ^= 0x02;
    cases.push_back({"a sealed file with one bit flipped", f, true, {}, some});
  }
  return cases;
}

TEST(FileVerdictRuns, EveryRunAndCheckStopOrReadTheSameFiles) {
  const std::string kBackup = "the backup of an earlier run\n";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    {
      Scratch s;
      s.Write("KV_MAIN.DIC", c.file);
      const Result checked = RunKvmaint(s.path(), {"check"});
      EXPECT_EQ(checked.code, c.damaged ? 1 : 0) << checked.out << checked.err;
      EXPECT_EQ(Contains(checked.out, "KV_MAIN.DIC: damaged at "), c.damaged) << checked.out;
    }
    for (const std::vector<std::string>& change : c.changes) {
      for (const Way& way : Ways()) {
        SCOPED_TRACE(std::string(way.name) + " with " + Lines(change));
        Scratch s;
        s.Write("KV_MAIN.DIC", c.file);
        s.Write("KV_MAIN.BAK", kBackup);
        s.Write("KV_AUX.DIC", Lines(change));
        const Result r = RunKvmaint(s.path(), way.args, way.keys);
        const bool form = way.args.empty();
        if (c.damaged) {
          // The form ends with its message on the screen; a command fails naming the damage.
          EXPECT_EQ(r.code, form ? 0 : 1) << r.out << r.err;
          EXPECT_TRUE(form ? Contains(r.out, "Damaged dictionary") ||
                                 Contains(r.out, "out of order in the")
                           : Contains(r.err, "KV_MAIN.DIC: damaged"))
              << r.out << r.err;
          EXPECT_TRUE(s.Read("KV_MAIN.DIC") == c.file) << "the dictionary was changed";
          EXPECT_EQ(s.Read("KV_MAIN.BAK"), kBackup);
          EXPECT_EQ(s.Names(),
                    (std::vector<std::string>{"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"}));
          continue;
        }
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        if (Contains(r.out, "unchanged - it already holds these")) {
          // The writer's own sealed bytes again: nothing replaced, the backup as it was.
          EXPECT_TRUE(s.Read("KV_MAIN.DIC") == c.file);
          EXPECT_EQ(s.Read("KV_MAIN.BAK"), kBackup);
          continue;
        }
        EXPECT_TRUE(s.Read("KV_MAIN.BAK") == c.file) << "the backup is not the old dictionary";
        ExpectWrittenAsTheFormatSays(s.path(), "KV_MAIN.DIC", Merged(c.words, change, way.adding));
      }
    }
  }
}

// Every way the program writes a dictionary: created by the form and by add --create, merged
// in both modes by both front ends, under another name, from words given in any order.
TEST(FileVerdictRuns, EveryDictionaryTheProgramWritesIsSealedAndTheFormatsBytes) {
  std::vector<std::string> many;  // pairs, long shared parts, 50 characters, most blocks
  const std::vector<std::string> tails = {"", "ll", "ssing", std::string(48, 'm')};
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b : std::string_view("aeiouz")) {
      for (const std::string& tail : tails) many.push_back(std::string{a, b} + tail);
    }
  }
  std::sort(many.begin(), many.end());
  std::vector<std::string> half, other_half;
  for (std::size_t i = 0; i < many.size(); ++i) (i % 2 ? other_half : half).push_back(many[i]);
  std::vector<std::string> shuffled = other_half;
  std::reverse(shuffled.begin(), shuffled.end());

  struct Writing {
    const char* name;
    std::vector<std::string> old;  // none: no dictionary to begin with
    std::vector<std::string> change;
    std::vector<std::string> args;  // empty: the form
    std::string keys;
    std::string written;  // the name it writes
    std::vector<std::string> result;
  };
  const std::vector<Writing> writings = {
      {"the form creating one", {}, many, {}, "\r\r\r\ry\r", "KV_MAIN.DIC", many},
      {"the form creating an empty one", {}, {}, {}, "\r\r\r\ry\r", "KV_MAIN.DIC", {}},
      {"add --create", {}, many, {"add", "--create", "KV_AUX.DIC"}, "", "KV_MAIN.DIC", many},
      {"the form, mode A", half, other_half, {}, "\r\r\r\r", "KV_MAIN.DIC", many},
      {"the form, mode D", many, other_half, {}, "\r\rD\r", "KV_MAIN.DIC", half},
      {"the form, mode D, every word", half, half, {}, "\r\rD\r", "KV_MAIN.DIC", {}},
      {"the form sorting first", half, shuffled, {"/S"}, "\r\r\r\r", "KV_MAIN.DIC", many},
      {"kvmaint add", half, other_half, {"add", "KV_AUX.DIC"}, "", "KV_MAIN.DIC", many},
      {"kvmaint delete", many, other_half, {"delete", "KV_AUX.DIC"}, "", "KV_MAIN.DIC", half},
      {"kvmaint add --sort --new",
       half,
       shuffled,
       {"add", "--sort", "--new", "other.dic", "KV_AUX.DIC"},
       "",
       "other.dic",
       many},
  };
  for (const Writing& w : writings) {
    SCOPED_TRACE(w.name);
    Scratch s;
    if (!w.old.empty()) s.Write("KV_MAIN.DIC", ModelFile(w.old));
    s.Write("KV_AUX.DIC", Lines(w.change));
    const Result r = RunKvmaint(s.path(), w.args, w.keys);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ExpectWrittenAsTheFormatSays(s.path(), w.written, w.result);
  }
}

}  // namespace
}  // namespace kv::cli::testing
