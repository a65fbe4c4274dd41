/*
 * Checks the string helpers and the ShortString they return against fixed tables, and for single
 * characters against all 256 byte values. Results are bounded at 255 bytes, and a ShortString can
 * have a lower maximum of its own, so many cases sit right at a limit. Bytes above 127 recur
 * throughout, because code that treats char as signed goes wrong there. The helpers share no
 * state, so the cases can run in any order.
 */
#include "strutil/strutil.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "strutil/short_string.h"

namespace kv::strutil {
namespace {

using namespace std::string_literals;

// Shows bytes above 126 and below 32 as \xNN so that a failing case is readable.
std::string Shown(std::string_view s) {
  std::string out;
  for (const char c : s) {
    // Where char is signed, 0x9A would be negative and both the range test and the shift would
    // fail. As unsigned it gives digits 9 and A, so "\x9A".
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

TEST(Replicate, CountsAndLimits) {
  EXPECT_EQ(Replicate('x', 0).size(), 0u);
  EXPECT_EQ(Replicate('x', -5).size(), 0u);
  // Zero and negative counts give an empty string, down to the smallest 16-bit value, whose
  // negation does not fit in 16 bits.
  EXPECT_EQ(Replicate('x', INT16_MIN).size(), 0u);
  EXPECT_EQ(Replicate('x', 1), "x");
  EXPECT_EQ(Replicate('-', 80), std::string(80, '-'));
  EXPECT_EQ(Replicate('\xFF', 3), "\xFF\xFF\xFF");
  // Beyond what callers use: never more than a ShortString holds.
  EXPECT_EQ(Replicate('x', 300), std::string(255, 'x'));
}

TEST(CaseConversion, OnlyTheLatinLettersChange) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The expected letter comes from ASCII arithmetic, 'A' 65 plus 32 being 'a' 97, and not from
    // the C library, whose answer depends on the locale.
    const char lower = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c;
    const char upper = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c;
    EXPECT_EQ(LowerChar(c), lower) << "byte " << b;
    EXPECT_EQ(UpperChar(c), upper) << "byte " << b;
  }
}

struct StringCase {
  std::string in;
  std::string want;
};

void ExpectAll(ShortString (*fn)(std::string_view), const char* name,
               std::initializer_list<StringCase> cases) {
  for (const StringCase& c : cases) {
    const ShortString got = fn(c.in);
    EXPECT_EQ(got.view(), c.want) << name << "(\"" << Shown(c.in) << "\") gave \""
                                  << Shown(got.view()) << "\"";
    // The result has the full capacity, not one shrunk to the length of the input, so callers can
    // append to it.
    EXPECT_EQ(got.max_length(), ShortString::kLimit) << name;
  }
}

TEST(StringFunctions, Tables) {
  // The characters @ [ ` { stand directly before and after the two letter ranges, so a range that
  // is one too wide shows up.
  ExpectAll(LowerStr, "LowerStr",
            {{"", ""},
             {"KV_MAIN.DIC", "kv_main.dic"},
             {"MiXeD 123 ~@[`{", "mixed 123 ~@[`{"},
             {"\x80\x9A\xC7\xFF", "\x80\x9A\xC7\xFF"}});
  ExpectAll(UpperStr, "UpperStr",
            {{"", ""},
             {"kv_main.dic", "KV_MAIN.DIC"},
             {"mIxEd 123 ~@[`{", "MIXED 123 ~@[`{"},
             {"\x81\x87\xE1", "\x81\x87\xE1"}});
  ExpectAll(Capitalise, "Capitalise",
            {{"", ""},
             {"hELLO wORLD", "Hello World"},
             {"o'NEIL-SMITH", "O'neil-smith"},
             {"a  b", "A  B"},          // two blanks: the letter after them still upper
             {" x", " X"},              // a leading blank capitalises what follows
             {"one\tTWO", "One\ttwo"},  // only the blank separates words
             {"dr.WHO", "Dr.who"},
             {"1st TIME", "1st Time"},        // a digit takes the first position's upper-casing
             {"\x84t \x8E", "\x84t \x8E"}});  // code-page letters never change
  // Bytes up to and including 32 go wherever they stand, not just at the ends, so words run
  // together.
  ExpectAll(StripBlanks, "StripBlanks",
            {{"", ""},
             {" a b\tc ", "abc"},
             {"     ", ""},
             {"\x01\x1F\r\nw\x0C", "w"},
             {"!\x7F\xFF", "!\x7F\xFF"},  // 33 and everything above 127 stays
             {"x\x20\x21", "x!"}});
}

TEST(TextBeforeAfter, SplitAtTheFirstOccurrence) {
  struct Case {
    std::string s;
    char ch;
    std::string before, after;
  };
  // Without the separator both functions return the whole text, so "NOEXT" differs from "NAME.",
  // where the part after is empty. Only the first separator splits: "A.B.C" gives "A" and "B.C".
  const Case cases[] = {
      {"KV_MAIN.DIC", '.', "KV_MAIN", "DIC"}, {"A.B.C", '.', "A", "B.C"},
      {"NOEXT", '.', "NOEXT", "NOEXT"},       {"NAME.", '.', "NAME", ""},
      {".HIDDEN", '.', "", "HIDDEN"},         {"", '.', "", ""},
      {"a\xFFz", '\xFF', "a", "z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBefore(c.s, c.ch), c.before) << Shown(c.s);
    EXPECT_EQ(TextAfter(c.s, c.ch), c.after) << Shown(c.s);
  }
}

TEST(StringFunctions, LongInputIsCutAt255) {
  const std::string long_text(300, 'a');
  EXPECT_EQ(UpperStr(long_text), std::string(255, 'A'));
  EXPECT_EQ(Capitalise(long_text).size(), 255u);
  // The blank has to go before the cut. Cutting the 301 bytes to 255 first and stripping
  // afterwards would leave 254. TextAfter is checked the same way: an early cut would leave 253.
  EXPECT_EQ(StripBlanks(" " + long_text).size(), 255u);
  EXPECT_EQ(TextAfter("x." + long_text, '.').size(), 255u);
}

TEST(ShortString, TruncatesAtItsMaximum) {
  ShortString word(5);
  word = "abcdefgh";
  EXPECT_EQ(word, "abcde");

  ShortString appended(5, "abc");
  // Append keeps what fits and returns false if anything was lost: "de" goes in, "fg" does not.
  // Filling the string exactly still counts as success.
  EXPECT_FALSE(appended.Append("defg"));
  EXPECT_EQ(appended, "abcde");
  EXPECT_FALSE(appended.push_back('z'));
  EXPECT_EQ(appended, "abcde");
  EXPECT_TRUE(ShortString(5, "ab").Append("cde"));

  ShortString inserted(3, "ac");
  EXPECT_TRUE(inserted.Insert(1, 'b'));
  EXPECT_EQ(inserted, "abc");
  // A full string refuses an insertion and stays as it was; the last character is not pushed out
  // to make room.
  EXPECT_FALSE(inserted.Insert(0, 'z'));
  EXPECT_EQ(inserted, "abc");
  // There is room for nine, so the position is what fails: 2 would be the end of "ab", 3 lies
  // beyond it.
  EXPECT_FALSE(ShortString(9, "ab").Insert(3, 'z'));  // past the end

  EXPECT_EQ(ShortString(std::string(400, 'q')).size(), 255u);
  // A requested maximum above 255 is lowered to 255.
  EXPECT_EQ(ShortString(999).max_length(), 255u);
}

TEST(ShortString, CopyKeepsTargetMaximum) {
  const ShortString long_one(60, "C:\\DICTS\\KV_MAIN.DIC");
  ShortString mode(1);
  // Assignment copies the text but not the maximum, so a target of one character keeps only the
  // first.
  mode = long_one;
  EXPECT_EQ(mode, "C");
  EXPECT_EQ(mode.max_length(), 1u);

  const ShortString copy(long_one);  // construction copies the maximum as well
  EXPECT_EQ(copy.max_length(), 60u);
  EXPECT_EQ(copy, long_one);

  ShortString self(4, "abcd");
  const ShortString& alias = self;
  self = alias;
  EXPECT_EQ(self, "abcd");
  // The source lies inside the target's own storage, one byte further on, so the copy must cope
  // with overlap.
  self.Assign(self.view().substr(1));  // overlapping source
  EXPECT_EQ(self, "bcd");
}

TEST(ShortString, EmptyViewsAndEdits) {
  ShortString s(10, "abcdef");
  s.Assign(std::string_view());  // a null data pointer with size 0
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.Append(std::string_view()));

  s = "abcdef";
  // Positions count from 0, so this removes "b" and "c". Below, a count that reaches past the end
  // removes what is there, and a start past the end removes nothing.
  s.Erase(1, 2);
  EXPECT_EQ(s, "adef");
  s.Erase(3, 100);
  EXPECT_EQ(s, "ade");
  s.Erase(10);
  EXPECT_EQ(s, "ade");
  s.Truncate(1);
  EXPECT_EQ(s, "a");
  // Truncate only shortens; a length above the current size does not pad.
  s.Truncate(5);
  EXPECT_EQ(s, "a");
}

TEST(ShortString, OrdersAsUnsignedBytes) {
  struct Case {
    std::string a, b;
    int want;  // sign of a <=> b
  };
  // 0xE9 must sort after "z", though as a signed char it would be negative and come first. When
  // one string is a prefix of the other, the shorter one comes first.
  const Case cases[] = {
      {"a", "b", -1},    {"ab", "abc", -1}, {"", "a", -1},
      {"abc", "abc", 0}, {"\xE9", "z", 1},  {"z\x80", "z\x7F", 1},
      {"~", "\x7F", -1}, {"zoo", "~", -1},  {"b", "abc", 1},
  };
  for (const Case& c : cases) {
    const ShortString a(c.a), b(c.b);
    const auto got = a <=> b;
    const int sign = got < 0 ? -1 : (got > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.want) << Shown(c.a) << " vs " << Shown(c.b);
    EXPECT_EQ(a == b, c.want == 0);
    // Comparing with a plain view must give the same order as comparing two ShortStrings.
    EXPECT_EQ((a <=> std::string_view(c.b)) == got, true);
  }
  EXPECT_TRUE(ShortString("abc") == "abc");  // literals compare without ambiguity
  EXPECT_TRUE(ShortString("abc") < "abd");
}

}  // namespace
}  // namespace kv::strutil
