// ShortString: the program's one text type.
//
// A ShortString holds at most 255 single-byte characters and carries its own declared maximum
// (words 50, file names 60, the mode 1, 255 by default). Assigning a longer text keeps its first
// characters up to that maximum; nothing ever grows a ShortString past it. Characters are bytes and
// compare as unsigned values, a proper prefix sorting first (std::string_view's ordering, whose
// char_traits<char> compares as unsigned char).
//
// Storage: whatever its maximum, a ShortString holds kLimit (255) bytes of storage from data().
// Code may read and write any of them past size(), in chunks of eight or sixteen (their values
// are unspecified, and only SetLength makes written characters part of the text); code that
// relies on this says so with a static_assert on kLimit.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::strutil {

class ShortString {
 public:
  static constexpr std::size_t kLimit = 255;

  // An empty text with the given maximum (at most 255).
  constexpr explicit ShortString(std::size_t max_length = kLimit) noexcept
      : max_(static_cast<std::uint8_t>(max_length > kLimit ? kLimit : max_length)) {}
  // A text of maximum 255 holding the first 255 characters of `text`.
  ShortString(std::string_view text) noexcept { Assign(text); }  // NOLINT: implicit by design
  ShortString(const char* text) noexcept : ShortString(std::string_view(text)) {}  // NOLINT
  // A text with the given maximum holding the first characters of `text`.
  ShortString(std::size_t max_length, std::string_view text) noexcept : ShortString(max_length) {
    Assign(text);
  }

  // Copying a ShortString copies its maximum; assigning to one keeps the target's maximum.
  ShortString(const ShortString&) noexcept = default;
  ShortString& operator=(const ShortString& other) noexcept {
    Assign(other.view());
    return *this;
  }
  ShortString& operator=(std::string_view text) noexcept {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const char* text) noexcept {
    Assign(std::string_view(text));
    return *this;
  }

  // Replaces the text by the first max_length() characters of `text`. `text` may point into *this.
  void Assign(std::string_view text) noexcept;

  std::size_t size() const noexcept { return length_; }
  std::size_t length() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }
  std::size_t max_length() const noexcept { return max_; }
  bool full() const noexcept { return length_ >= max_; }

  const char* data() const noexcept { return chars_.data(); }
  char* data() noexcept { return chars_.data(); }
  std::string_view view() const noexcept { return {chars_.data(), length_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit by design
  std::string str() const { return std::string(view()); }

  // 0-based access. REQUIRES: i < size().
  char operator[](std::size_t i) const noexcept { return chars_[i]; }
  char& operator[](std::size_t i) noexcept { return chars_[i]; }
  // The byte at 0-based index i as an unsigned value. REQUIRES: i < size().
  std::uint8_t byte(std::size_t i) const noexcept { return static_cast<std::uint8_t>(chars_[i]); }

  void clear() noexcept { length_ = 0; }
  // Appends one character; returns false (and changes nothing) when the text is full.
  bool push_back(char c) noexcept;
  // Appends as much of `text` as fits; returns false when some of it did not fit.
  bool Append(std::string_view text) noexcept;
  // Inserts `c` before 0-based index `pos` (pos <= size()); returns false when full or out of range.
  bool Insert(std::size_t pos, char c) noexcept;
  // Deletes up to `count` characters from 0-based index `pos`; out-of-range parts are ignored.
  void Erase(std::size_t pos, std::size_t count = 1) noexcept;
  // Keeps the first `n` characters (no effect when n >= size()).
  void Truncate(std::size_t n) noexcept;
  // Sets the length directly after the caller wrote characters through data().
  // REQUIRES: n <= max_length().
  void SetLength(std::size_t n) noexcept { length_ = static_cast<std::uint8_t>(n); }

  friend bool operator==(const ShortString& a, const ShortString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const ShortString& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const ShortString& a, const ShortString& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const ShortString& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  // Exact matches for literals, which would otherwise convert to either of the two above.
  friend bool operator==(const ShortString& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const ShortString& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

 private:
  std::uint8_t max_ = kLimit;
  std::uint8_t length_ = 0;
  std::array<char, kLimit> chars_{};
};

}  // namespace kv::strutil
