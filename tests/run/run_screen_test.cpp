#include "run/run_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::run {
namespace {

using Rows = std::vector<std::string>;

TEST(RunScreen, WrapsOnlyAfterABlankOrASlash) {
  const struct {
    std::string text;
    std::size_t width;
    Rows rows;
    bool cut;
  } cases[] = {
      {"short", 10, {"short"}, false},
      {"", 10, {""}, false},
      {"exactly 10", 10, {"exactly 10"}, false},
      {"one two three", 8, {"one two", "three"}, false},
      {"IO error 2 on file /HOME/ME/NOPE.", 20, {"IO error 2 on file", "/HOME/ME/NOPE."}, false},
      {"/AAAA/BBBB/CCCC/DDDD", 11, {"/AAAA/BBBB/", "CCCC/DDDD"}, false},
      {"File /A/B would", 7, {"File", "/A/B", "would"}, false},
      // A name longer than a row has to be cut inside it: the caller is told.
      {"ABCDEFGHIJKL", 5, {"ABCDE", "FGHIJ", "KL"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool cut = false;
    const Rows rows = WrapAtBlanksAndSlashes(c.text, c.width, &cut);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(cut, c.cut);
    for (const std::string& row : rows) EXPECT_LE(row.size(), c.width);
  }
}

TEST(RunScreen, ShortensTheLongestNameInItsMiddle) {
  const std::string dir = "/" + std::string(100, 'd') + "/KV_MAIN.DIC";
  const struct {
    std::string text;
    std::size_t width;
    std::string shortened;
  } cases[] = {
      {"fits as it is", 20, "fits as it is"},
      {"Dictionary /AAAAAAAAAA/BBBBBBBBBB/X.DIC written", 40,
       "Dictionary /AAAAA...BBBBBB/X.DIC written"},
      // Two long names: the longer first, then the other while still too long.
      {"File /" + std::string(30, 'a') + " would overwrite /" + std::string(40, 'b'), 40,
       "File /a...aaaa would overwrite /b...bbbb"},
      // No name to shorten: cut at the width.
      {"a b c d e f g h i j", 9, "a b c d e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string got = ShortenInTheMiddle(c.text, c.width);
    EXPECT_EQ(got, c.shortened);
    EXPECT_LE(got.size(), c.width);
  }
  // The end of a name, the file's own, is kept.
  const std::string line = ShortenInTheMiddle("Dictionary " + dir + " written with 3 words", 76);
  EXPECT_EQ(line.size(), 76u);
  EXPECT_TRUE(line.ends_with("ddd/KV_MAIN.DIC written with 3 words")) << line;
}

TEST(RunScreen, LaysLinesIntoTheRowsThereAre) {
  const std::string long_line = "Name /" + std::string(30, 'x') + "/" + std::string(30, 'y');
  // Fits as wrapped.
  EXPECT_EQ(LayOutRows({"one", long_line}, 40, 3),
            (Rows{"one", "Name /" + std::string(30, 'x') + "/", std::string(30, 'y')}));
  // Too many rows: the line that takes the most is shortened to one.
  const Rows two = LayOutRows({"one", long_line}, 40, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], "one");
  EXPECT_EQ(two[1].size(), 40u);
  EXPECT_NE(two[1].find("..."), std::string::npos);
  // A name longer than a row is never cut at the row's end: the line is shortened.
  const Rows named = LayOutRows({"x /" + std::string(60, 'n')}, 40, 9);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_NE(named[0].find("..."), std::string::npos);
  // More one-row lines than rows: the first ones are shown.
  EXPECT_EQ(LayOutRows({"a", "b", "c"}, 40, 2), (Rows{"a", "b"}));
}

}  // namespace
}  // namespace kv::run
