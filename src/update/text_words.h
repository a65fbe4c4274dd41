// The words of a plain text, as a spelling checker's user means them: a word is a run of ASCII
// letters, apostrophes and hyphens, without the apostrophes and hyphens at its start and end,
// taken whole ("don't", "re-enter"; "'quoted'" gives "quoted", "--" nothing). A run that touches
// a byte above 7Fh (an accented letter or one of another script, in UTF-8 or a code page) is
// skipped whole, not cut into pieces that read as words. Then the word is normalised as the
// change reader normalises (A to Z lower-cased; a run holds no byte it would leave out).
//
// The text comes in pieces of any size, and a run may go on from one piece into the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "dictfile/format.h"

namespace kv::update {

namespace text_words_detail {

// What each byte is to the word rule.
enum Kind : std::uint8_t { kOther, kLetter, kInner, kHigh };
constexpr std::array<std::uint8_t, 256> MakeKinds() {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      kinds[c] = kLetter;
    } else if (c == '\'' || c == '-') {
      kinds[c] = kInner;
    } else {
      kinds[c] = c > 0x7F ? kHigh : kOther;
    }
  }
  return kinds;
}
inline constexpr std::array<std::uint8_t, 256> kKinds = MakeKinds();

}  // namespace text_words_detail

class TextWords {
 public:
  // Of a word longer than 50 characters, this many are handed on: enough to tell it too long.
  static constexpr std::size_t kKept = dictfile::kMaxWordLength + 1;

  // Takes the next piece of the text, handing each word it ends to `sink(std::string_view)`
  // (valid during the call only; a longer word than 50 characters as its first kKept).
  template <typename Sink>
  void Feed(std::span<const std::uint8_t> piece, Sink&& sink);
  // The end of the text: the word it ends, if any.
  template <typename Sink>
  void Finish(Sink&& sink) {
    if (in_run_) EndRun(sink);
    in_run_ = false;
    after_high_ = false;
  }

 private:
  template <typename Sink>
  void EndRun(Sink& sink) {
    if (!tainted_ && to_letter_ > 0) {
      const std::size_t n = to_letter_ < kKept ? to_letter_ : kKept;
      sink(std::string_view(word_.data(), n));
    }
  }

  bool in_run_ = false;
  bool tainted_ = false;       // the run touches a byte above 7Fh
  bool after_high_ = false;    // the byte before was above 7Fh
  std::size_t length_ = 0;     // characters from the run's first letter on
  std::size_t to_letter_ = 0;  // of them, up to its last letter so far
  std::array<char, kKept> word_{};
};

template <typename Sink>
void TextWords::Feed(std::span<const std::uint8_t> piece, Sink&& sink) {
  using namespace text_words_detail;
  for (const std::uint8_t c : piece) {
    const std::uint8_t kind = kKinds[c];
    if (kind == kLetter || kind == kInner) {
      if (!in_run_) {
        in_run_ = true;
        tainted_ = after_high_;
        length_ = 0;
        to_letter_ = 0;
      }
      after_high_ = false;
      // Apostrophes and hyphens before the first letter are not the word's.
      if (kind == kInner && length_ == 0) continue;
      if (length_ < kKept)
        word_[length_] = static_cast<char>(kind == kLetter && c <= 'Z' ? c + 32 : c);
      ++length_;
      if (kind == kLetter) to_letter_ = length_;
      continue;
    }
    if (in_run_) {
      if (kind == kHigh) tainted_ = true;
      EndRun(sink);
      in_run_ = false;
    }
    after_high_ = kind == kHigh;
  }
}

}  // namespace kv::update
