// Strange change files through the real program, in mode A into a dictionary holding "apple"
// and "cherry": each gives its expected dictionary and summary counts, and the run always ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/dictionary_read.h"
#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

using namespace std::string_literals;

// Table-driven test: a row pairs the raw bytes of a change file with the words and counts expected
// from one run. The loop gives each row its own directory, runs the program there, reads the
// rewritten dictionary back in-process and searches the screen text for the counts. The rows share
// only the starting dictionary, so their order does not matter.
struct ChangeCase {
  const char* name;
  std::string change_file;
  // Compared element by element with the words in file order, so list them ascending.
  std::vector<std::string> dictionary;  // the new dictionary's words
  // Direct repeats count once, even across blank lines, and a closing "~" line counts too:
  // "banana\n~\ndate\n" gives 2.
  int input;                            // "Input file ... contained N words"
  int changed;                          // "N words added"
  // A word already in the dictionary is neither added nor skipped: BANANA, Cherry, DATE give input
  // 3, changed 2, skipped 0.
  int skipped;                          // "N words skipped: ..." (0: no such line)
};

// Must stay above kCases, which copies it during static initialization; within one source file
// that runs in order of definition.
const std::string k50 = std::string(50, 'b');

// A literal holding a NUL needs the s suffix, or the string would end at "ban".
const std::vector<ChangeCase> kCases = {
    {"NUL bytes inside a word", "ban\0ana\n\0\n"s, {"apple", "banana", "cherry"}, 1, 1, 0},
    {"CR LF line ends", "banana\r\ndate\r\n", {"apple", "banana", "cherry", "date"}, 2, 2, 0},
    {"LF line ends", "banana\ndate\n", {"apple", "banana", "cherry", "date"}, 2, 2, 0},
    {"CR line ends", "banana\rdate\r", {"apple", "banana", "cherry", "date"}, 2, 2, 0},
    {"mixed line ends and blank lines",
     "banana\n\r\n\rdate\r\n\n",
     {"apple", "banana", "cherry", "date"},
     2,
     2,
     0},
    {"bytes 128 to 255 cannot be stored", "caf\xe9\n\xe9t\xe9\n", {"apple", "cherry"}, 2, 0, 2},
    {"UTF-8 words cannot be stored", "caf\xc3\xa9\nna\xc3\xafve\n", {"apple", "cherry"}, 2, 0, 2},
    {"upper case is lowered",
     "BANANA\nCherry\nDATE\n",
     {"apple", "banana", "cherry", "date"},
     3,
     2,
     0},
    {"overlong line keeps its first 50 bytes",
     std::string(60, 'b') + "\ndate\n",
     {"apple", k50, "cherry", "date"},
     2,
     2,
     0},
    {"blanks count towards the 50 bytes",
     std::string(45, ' ') + "abcdefghij\n",
     {"abcde", "apple", "cherry"},
     1,
     1,
     0},
    {"no final line end", "banana\ndate", {"apple", "banana", "cherry", "date"}, 2, 2, 0},
    {"empty file", "", {"apple", "cherry"}, 0, 0, 0},
    {"blank lines only", " \n\t\n\r\n", {"apple", "cherry"}, 0, 0, 0},
    {"unsorted: a word before the last is skipped",
     "date\nbanana\n",
     {"apple", "cherry", "date"},
     2,
     1,
     1},
    {"duplicates, direct and after blank lines",
     "banana\nbanana\nBanana\n\nbanana\n",
     {"apple", "banana", "cherry"},
     1,
     1,
     0},
    {"a repeat after another word is out of order",
     "banana\ndate\nbanana\n",
     {"apple", "banana", "cherry", "date"},
     3,
     2,
     1},
    {"a line ~ ends the change file", "banana\n~\ndate\n", {"apple", "banana", "cherry"}, 2, 1, 0},
    {"~x sorts after the end marker and is skipped",
     "banana\n~x\ndate\n",
     {"apple", "banana", "cherry", "date"},
     3,
     2,
     1},
    {"Ctrl-Z inside a line ends the text",
     "app\x1ale\nbanana\n",
     {"app", "apple", "cherry"},
     1,
     1,
     0},
    {"control characters are removed",
     "ba\tna\x01na\x7f\n",
     {"apple", "banana\x7f", "cherry"},
     1,
     1,
     0},
    {"words already there are kept once", "apple\ncherry\n", {"apple", "cherry"}, 2, 0, 0},
};

TEST(HostileChangeFile, EachGivesItsDictionaryAndSummary) {
  const std::string old_dictionary = BuildDictionary({"apple", "cherry"});
  for (const ChangeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    s.Write("KV_MAIN.DIC", old_dictionary);
    s.Write("KV_AUX.DIC", c.change_file);
    Outcome out = RunProgram(s.path());
    ASSERT_TRUE(out.Exited(0)) << out.exit_code << " " << out.signal;
    const ReadResult result = ReadDictionaryAt(s / "KV_MAIN.DIC");
    EXPECT_FALSE(result.stopped) << result.message;
    EXPECT_EQ(result.words, c.dictionary);
    const std::string text = WindowText(out);
    // A run that would write the old bytes again leaves the dictionary as it is.
    const bool unchanged =
        text.find(" unchanged - it already holds these " + std::to_string(c.dictionary.size()) +
                  " words") != std::string::npos;
    EXPECT_TRUE(unchanged || text.find(" written with " + std::to_string(c.dictionary.size()) +
                                       " words") != std::string::npos)
        << out.screen;
    EXPECT_NE(text.find(" contained " + std::to_string(c.input) + " words"), std::string::npos)
        << out.screen;
    EXPECT_NE(text.find(" " + std::to_string(c.changed) + " words added"), std::string::npos)
        << out.screen;
    const std::string skipped = " words skipped";
    if (c.skipped == 0) {
      EXPECT_EQ(text.find(skipped), std::string::npos) << out.screen;
    } else {
      EXPECT_NE(text.find(" " + std::to_string(c.skipped) + skipped), std::string::npos)
          << out.screen;
    }
    if (unchanged) {
      EXPECT_TRUE(s.Read("KV_MAIN.DIC") == old_dictionary);
      EXPECT_FALSE(s.Has("KV_MAIN.BAK"));
    } else {
      EXPECT_TRUE(s.Read("KV_MAIN.BAK") == old_dictionary);
    }
  }
}

}  // namespace
}  // namespace kv::reliability
