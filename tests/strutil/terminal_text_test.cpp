#include "strutil/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::strutil {
namespace {

TEST(EscapeForTerminal, ControlBytesAreWrittenOutAndTextIsKept) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain/path/KV_MAIN.DIC", "plain/path/KV_MAIN.DIC"},
      {"", ""},
      // The directory name of a title and screen-clearing attack.
      {"e\x1B]2;OWNED\a\x1B[2Jd", "e\\e]2;OWNED\\a\\e[2Jd"},
      {"\b\t\n\r", "\\b\\t\\n\\r"},
      {std::string("\0\x01\x1F\x7F", 4), "\\x00\\x01\\x1F\\x7F"},
      {"back\\slash", "back\\\\slash"},
      // C1 controls as lone bytes (a word of the DOS code page) and in UTF-8 form.
      {"\x80\x9B\x9F", "\\x80\\x9B\\x9F"},
      {"a\xC2\x9B"
       "b",
       "a\\xC2\\x9Bb"},
      // Other high bytes, and whole UTF-8 characters, go as they are.
      {"\xA0\xE9\xFF", "\xA0\xE9\xFF"},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA"},  // "Łódź"
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Cut or malformed sequences: their continuation bytes in 80h-9Fh are escaped.
      {"\xC5", "\xC5"},
      {"\xE2\x82", "\xE2\\x82"},
      {"\xC0\x9B", "\xC0\\x9B"},          // overlong
      {"\xED\xA0\x80", "\xED\xA0\\x80"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(EscapeForTerminal(c.text), c.shown);
  }
}

}  // namespace
}  // namespace kv::strutil
