// Small pure string functions shared by the other subsystems.
//
// Case conversion knows only the 26 unaccented Latin letters; every other byte, including the
// letters of the DOS code page above 127, is left unchanged by every function here. Each function
// takes its arguments by value and returns a new ShortString (maximum 255).
#pragma once

#include <cstdint>
#include <string_view>

#include "strutil/short_string.h"

namespace kv::strutil {

// N copies of `ch`; empty when n <= 0. Defined for n up to 80; a larger n gives at most 255 copies.
ShortString Replicate(char ch, std::int16_t n);

// `ch` + 32 when it is "A" to "Z"; otherwise `ch`.
char LowerChar(char ch);
// `ch` - 32 when it is "a" to "z"; otherwise `ch`.
char UpperChar(char ch);

ShortString LowerStr(std::string_view s);
ShortString UpperStr(std::string_view s);
// The first character, and every character right after a blank (32), upper-cased; every other
// character lower-cased. Only the blank separates words.
ShortString Capitalise(std::string_view s);
// `s` without any character of value 32 or less, the others in their order.
ShortString StripBlanks(std::string_view s);
// The characters before the first `ch`; `s` itself when `ch` does not occur.
ShortString TextBefore(std::string_view s, char ch);
// The characters after the first `ch`; `s` itself when `ch` does not occur.
ShortString TextAfter(std::string_view s, char ch);

// Whether `arg` is made of the program's switches only ("/I", "/I/O", "/B/G": a slash and one
// of the upper-case letters I, O, B, G, R, S, each time), so that a path never turns one on.
bool IsSwitchArgument(std::string_view arg);

}  // namespace kv::strutil
