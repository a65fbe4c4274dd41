#include "strutil/strutil.h"

#include <algorithm>
#include <cstring>

namespace kv::strutil {
namespace {

// Builds the result in place; like any ShortString it keeps only the first 255 characters.
template <typename Map>
ShortString MapChars(std::string_view s, Map map) {
  ShortString out;
  const std::size_t n = std::min(s.size(), ShortString::kLimit);
  char* dst = out.data();
  for (std::size_t i = 0; i < n; ++i) dst[i] = map(i, s[i]);
  out.SetLength(n);
  return out;
}

}  // namespace

ShortString Replicate(char ch, std::int16_t n) {
  ShortString out;
  if (n <= 0) return out;
  // The check above makes the cast to unsigned valid; 300 copies become 255.
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), ShortString::kLimit);
  std::memset(out.data(), static_cast<unsigned char>(ch), count);
  out.SetLength(count);
  return out;
}

char LowerChar(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

char UpperChar(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

ShortString LowerStr(std::string_view s) {
  return MapChars(s, [](std::size_t, char c) { return LowerChar(c); });
}

ShortString UpperStr(std::string_view s) {
  return MapChars(s, [](std::size_t, char c) { return UpperChar(c); });
}

ShortString Capitalise(std::string_view s) {
  return MapChars(s, [s](std::size_t i, char c) {
    // Looks back at the source text, not the result: "new YORK" becomes "New York".
    return (i == 0 || s[i - 1] == ' ') ? UpperChar(c) : LowerChar(c);
  });
}

ShortString StripBlanks(std::string_view s) {
  ShortString out;
  for (const char c : s) {
    // The unsigned cast keeps bytes above 127, which could otherwise compare as negative. A
    // refused push_back means the result is full, so the loop ends.
    if (static_cast<unsigned char>(c) > 32 && !out.push_back(c)) break;
  }
  return out;
}

ShortString TextBefore(std::string_view s, char ch) {
  const std::size_t at = s.find(ch);
  return ShortString(at == std::string_view::npos ? s : s.substr(0, at));
}

ShortString TextAfter(std::string_view s, char ch) {
  const std::size_t at = s.find(ch);
  // Only the first match splits: "a=b=c" at '=' gives "b=c", and a match on the last character
  // gives an empty text.
  return ShortString(at == std::string_view::npos ? s : s.substr(at + 1));
}

bool IsSwitchArgument(std::string_view arg) {
  constexpr std::string_view kLetters = "IOBGRS";
  if (arg.empty() || arg.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < arg.size(); i += 2) {
    if (arg[i] != '/' || kLetters.find(arg[i + 1]) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace kv::strutil
