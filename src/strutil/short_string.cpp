/*
 * Edits text in place inside a fixed array. Each operation cuts or refuses what does not fit, so
 * length_ stays within max_, and length_ alone marks the end: no terminator is written.
 */
#include "strutil/short_string.h"

#include <algorithm>
#include <cstring>

namespace kv::strutil {

void ShortString::Assign(std::string_view text) noexcept {
  const std::size_t n = std::min<std::size_t>(text.size(), max_);
  // memmove: `text` may point into this string. An empty view may carry a null pointer, which
  // memmove must not be given even for 0 bytes.
  if (n != 0) std::memmove(chars_.data(), text.data(), n);
  length_ = static_cast<std::uint8_t>(n);
}

bool ShortString::push_back(char c) noexcept {
  if (length_ >= max_) return false;
  chars_[length_++] = c;
  return true;
}

bool ShortString::Append(std::string_view text) noexcept {
  // Cannot wrap below zero, because length_ never passes max_.
  const std::size_t room = max_ - length_;
  const std::size_t n = std::min(room, text.size());
  if (n != 0) std::memmove(chars_.data() + length_, text.data(), n);
  length_ = static_cast<std::uint8_t>(length_ + n);
  return n == text.size();
}

bool ShortString::Insert(std::size_t pos, char c) noexcept {
  if (length_ >= max_ || pos > length_) return false;
  // Source and destination overlap, so this must be memmove; the full check above guarantees room
  // for the shifted tail.
  std::memmove(chars_.data() + pos + 1, chars_.data() + pos, length_ - pos);
  chars_[pos] = c;
  ++length_;
  return true;
}

void ShortString::Erase(std::size_t pos, std::size_t count) noexcept {
  if (pos >= length_) return;
  // Clamping against the remaining length avoids computing pos + count, which could wrap for a
  // huge count.
  count = std::min(count, length_ - pos);
  std::memmove(chars_.data() + pos, chars_.data() + pos + count, length_ - pos - count);
  length_ = static_cast<std::uint8_t>(length_ - count);
}

void ShortString::Truncate(std::size_t n) noexcept {
  if (n < length_) length_ = static_cast<std::uint8_t>(n);
}

}  // namespace kv::strutil
