// The word rule of a text, case by case and with the text cut into pieces anywhere; and the
// change reader's normalising of a whole line, as lookups take words.
#include "update/text_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/change_reader.h"

namespace kv::update {
namespace {

std::vector<std::string> WordsOf(std::string_view text, std::size_t piece) {
  std::vector<std::string> words;
  TextWords reader;
  const auto take = [&](std::string_view w) { words.emplace_back(w); };
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string_view part = text.substr(at, piece);
    reader.Feed({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()}, take);
  }
  reader.Finish(take);
  return words;
}

TEST(TextWords, RunsOfLettersApostrophesAndHyphensTakenWhole) {
  using Words = std::vector<std::string>;
  const std::string long_run = std::string(50, 'x') + "y";
  const struct {
    std::string text;
    Words words;
  } cases[] = {
      {"The cat's re-entry, don't!", {"the", "cat's", "re-entry", "don't"}},
      {"'quoted' \"double\" --dash-- -x- '' - '-'", {"quoted", "double", "dash", "x"}},
      {"rock'n'roll o'clock x-ray ABC-DEF", {"rock'n'roll", "o'clock", "x-ray", "abc-def"}},
      // A run touching a byte above 7Fh is skipped whole, on either side.
      {"caf\xC3\xA9 na\xC3\xAFve \xC3\xA9t\xC3\xA9 \xE2\x80\x9Csmart\xE2\x80\x9D plain", {"plain"}},
      // Only the bytes of the rule make a word: digits, underscores, controls separate.
      {"a1b c_d e\tf\r\ng\x7Fh word2 \x01z", {"a", "b", "c", "d", "e", "f", "g", "h", "word", "z"}},
      {"", {}},
      {"---", {}},
      {"end-", {"end"}},
      // Longer than 50 characters: handed on as its first 51, so that it reads as too long.
      {"short " + long_run + "zzzz --" + std::string(49, 'q') + "--",
       {"short", long_run, std::string(49, 'q')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.text.size() + 1}) {
      EXPECT_EQ(WordsOf(c.text, piece), c.words) << "pieces of " << piece;
    }
  }
}

TEST(NormalisedWord, IsTheChangeReadersWordOfALineNotCut) {
  const struct {
    std::string line;
    std::string word;
  } cases[] = {
      {"Apple", "apple"},
      {"  b a\tN\x01"
       "ana \x7F",
       "banana\x7F"},
      {"MiXeD-Case's", "mixed-case's"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {" \t ", ""},
      {std::string(30, 'A') + " " + std::string(30, 'b'),
       std::string(30, 'a') + std::string(30, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalisedWord(c.line), c.word) << c.line;
}

}  // namespace
}  // namespace kv::update
