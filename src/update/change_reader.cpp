// The change-file reader. It reads the file in pieces (4096 bytes for the form, more for the
// command line) into its own buffer and takes each line one of two ways:
//
// - An ordinary line: at most 50 bytes, all above the blank, ended by LF, or by CR with the byte
//   after it in the buffer. Its end is found, its letters lower-cased, the word compared with
//   the one delivered before and stored a chunk at a time (16 bytes with SSE2, 8 bytes in a
//   64-bit integer elsewhere). The scan loads whole chunks even where the line is shorter, so
//   the buffer has room past the piece for loads that reach beyond its end; what they see there
//   is never used.
// - Any other line (one that holds a blank or control character, is longer than 50 bytes, or
//   meets a Ctrl-Z or the end of the file) a byte at a time, looking one byte ahead, which is
//   all it needs to tell CR LF from CR and to leave a Ctrl-Z unread.
//
// When a piece ends inside the first 51 bytes of a line and no line end comes before it (or
// only a CR as its last byte), the line's start is carried over to just before the next piece,
// so that the line can still be taken the first way. Either way the file is read exactly when
// a reading a byte at a time would read it: at the start of a line once the piece is used up,
// or when the line needs a byte past the piece (tests depend on this: they fail chosen reads).
//
// The word before is not copied: the caller's word still holds it while a line is taken, and an
// ordinary line is stored over it only as it is compared with it. Counting the lines costs the
// common line one increment; a cut line is noted only on the byte-at-a-time way, where a line
// longer than 50 bytes always goes.
#include "update/change_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#if defined(__SSE2__) && !defined(KV_CHANGE_READER_PORTABLE)
#include <emmintrin.h>
#define KV_CHANGE_READER_SSE2 1
#endif

#include "dictfile/format.h"
#include "strutil/strutil.h"
#include "strutil/word_bits.h"

namespace kv::update {
namespace {

constexpr int kCtrlZ = 26;
constexpr int kEndOfFile = -1;
constexpr std::size_t kMaxWord = dictfile::kMaxWordLength;

// ---- Chunks of an ordinary line --------------------------------------------------------------

#if defined(KV_CHANGE_READER_SSE2)

constexpr std::size_t kChunk = 16;
using Chunk = __m128i;

Chunk LoadChunk(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void StoreChunk(void* p, Chunk bytes) { _mm_storeu_si128(static_cast<__m128i*>(p), bytes); }

// The index of the first byte of value 32 or less, or kChunk.
std::size_t FirstStopIn(Chunk bytes) {
  // min(b, 20h) == b exactly for the bytes b <= 20h, compared unsigned.
  const auto stops = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(' ')), bytes)));
  return stops == 0 ? kChunk : static_cast<std::size_t>(std::countr_zero(stops));
}

// A to Z lower-cased.
Chunk Lowered(Chunk bytes) {
  // A letter A to Z is a byte whose distance from 'A', taken unsigned, is at most 25.
  const __m128i from_a = _mm_sub_epi8(bytes, _mm_set1_epi8('A'));
  const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8('Z' - 'A')), from_a);
  return _mm_or_si128(bytes, _mm_and_si128(letter, _mm_set1_epi8(0x20)));
}

// Whether the first `count` (1 to kChunk) bytes of the two are the same.
bool SameStart(Chunk a, Chunk b, std::size_t count) {
  const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
  return (~same & ((1u << count) - 1)) == 0;
}

#else

constexpr std::size_t kChunk = 8;
using Chunk = std::uint64_t;

// Eight bytes, the first one in the lowest bits, whatever the machine's byte order.
Chunk LoadChunk(const void* p) { return strutil::LoadChunk(p); }
void StoreChunk(void* p, Chunk bytes) { strutil::StoreChunk(p, bytes); }
// The index of the first byte of value 32 or less, or kChunk.
std::size_t FirstStopIn(Chunk bytes) { return strutil::FirstByteBelow(bytes, ' ' + 1); }
Chunk Lowered(Chunk bytes) { return strutil::LowerLetters(bytes); }

bool SameStart(Chunk a, Chunk b, std::size_t count) {
  return strutil::FirstBytes(a ^ b, count) == 0;
}

#endif

// Enough whole chunks to see the byte after the first 50.
constexpr std::size_t kScanBytes = (kMaxWord + 1 + kChunk - 1) / kChunk * kChunk;
static_assert(kScanBytes <= strutil::ShortString::kLimit, "stores stay inside the word's storage");

// The first bytes of a line that TakeCommonLine takes without a loop: most words are shorter.
constexpr std::size_t kShortLine = 2 * kChunk;
static_assert(kShortLine % kChunk == 0);

// The index of the first byte of value 32 or less among the kBytes bytes at `p`, or kBytes; a
// line that is ordinary ends there.
template <std::size_t kBytes>
std::size_t FirstStop(const std::uint8_t* p) {
  for (std::size_t k = 0; k < kBytes; k += kChunk) {
    const std::size_t stop = FirstStopIn(LoadChunk(p + k));
    if (stop != kChunk) return k + stop;
  }
  return kBytes;
}

// The bytes at `from`, A to Z lower-cased, stored to `to` in whole chunks covering the first n.
void StoreLowered(const std::uint8_t* from, char* to, std::size_t n) {
  for (std::size_t k = 0; k < n; k += kChunk) StoreChunk(to + k, Lowered(LoadChunk(from + k)));
}

// As StoreLowered, telling whether the first n bytes at `to` were already those.
bool LowerInto(const std::uint8_t* from, char* to, std::size_t n) {
  bool same = true;
  for (std::size_t k = 0; k < n; k += kChunk) {
    const Chunk lowered = Lowered(LoadChunk(from + k));
    same &= SameStart(lowered, LoadChunk(to + k), std::min(n - k, kChunk));
    StoreChunk(to + k, lowered);
  }
  return same;
}

// ---- The reader's byte-at-a-time way --------------------------------------------------------

// A byte of a line that belongs to its word: above the blank (the chunks above stop at the rest).
bool IsWordByte(char c) { return static_cast<std::uint8_t>(c) > ' '; }

// Room before the piece for the start of a line that the piece's end cut off (at most 51 bytes
// are carried over).
constexpr std::size_t kCarryRoom = 64;

}  // namespace

std::string NormalisedWord(std::string_view line) {
  std::string word;
  word.reserve(line.size());
  for (const char c : line) {
    if (IsWordByte(c)) word += strutil::LowerChar(c);
  }
  return word;
}

ChangeReader::ChangeReader(ChangeBytes read, void* source, Options options)
    : read_(read),
      source_(source),
      options_(options),
      buffer_(std::make_unique<std::uint8_t[]>(kCarryRoom + options.piece + kScanBytes)),
      pos_(kCarryRoom),
      end_(kCarryRoom) {}

// Reads the next piece to just after the carry room. Returns false at the end of the file or
// after a failed read.
bool ChangeReader::ReadPiece() {
  files::FileResult got = read_(source_, std::span(buffer_.get() + kCarryRoom, options_.piece));
  if (got.error != 0) {
    error_ = got.error;
    got.count = 0;
  }
  end_ = kCarryRoom + static_cast<std::size_t>(got.count);
  bytes_read_ += got.count;
  if (got.count == 0) file_ended_ = true;
  return got.count != 0;
}

// The next byte without taking it, or kEndOfFile.
int ChangeReader::Peek() {
  if (pos_ >= end_) {
    if (file_ended_) return kEndOfFile;
    pos_ = kCarryRoom;
    if (!ReadPiece()) return kEndOfFile;
  }
  return buffer_[pos_];
}

// Takes the rest of the line, its line end included; a Ctrl-Z is left unread. A byte above the
// blank on the way makes the line a cut one.
void ChangeReader::SkipRestOfLine() {
  for (int c = Peek(); c != kEndOfFile && c != kCtrlZ; c = Peek()) {
    ++pos_;
    if (c == '\n') return;
    if (c == '\r') {
      if (Peek() == '\n') ++pos_;
      return;
    }
    if (c > ' ') cut_line_ = lines_;
  }
}

// Takes the line at the read position (not at the end of text): of its first 50 bytes those
// above the blank go lower-cased to `word`; then the rest of the line. Returns the count kept.
std::size_t ChangeReader::TakeLineByBytes(char* word) {
  ++lines_;
  std::size_t kept = 0;
  for (std::size_t taken = 0; taken < kMaxWord; ++taken) {
    const int c = Peek();
    if (c == kEndOfFile || c == kCtrlZ || c == '\r' || c == '\n') break;
    ++pos_;
    if (IsWordByte(static_cast<char>(c))) word[kept++] = strutil::LowerChar(static_cast<char>(c));
  }
  SkipRestOfLine();
  return kept;
}

// The line at the read position taken a byte at a time, or the end of text. Answers Word for a
// word that is neither empty nor `previous_size` bytes equal to the word there, End, Repeat,
// CutEmpty, or nothing for an empty line.
std::optional<ChangeLine> ChangeReader::TakeOtherLine(strutil::ShortString& word,
                                                      std::size_t previous_size) {
  const int first = Peek();
  if (first == kEndOfFile || first == kCtrlZ) return ChangeLine::End;
  std::array<char, kMaxWord> taken;
  const std::size_t size = TakeLineByBytes(taken.data());
  // A read that failed inside the line: the line is not delivered.
  if (error_ != 0) return ChangeLine::End;
  if (size == 0) return cut() ? std::optional(ChangeLine::CutEmpty) : std::nullopt;
  char* const stored = word.data();
  if (size == previous_size && std::memcmp(taken.data(), stored, size) == 0) {
    return ChangeLine::Repeat;
  }
  std::memcpy(stored, taken.data(), size);
  word.SetLength(size);
  return ChangeLine::Word;
}

// Next for any line: the lines of either way in a loop, the carrying over of a line's start,
// and the end of text.
[[gnu::noinline]] ChangeLine ChangeReader::NextFully(strutil::ShortString& word) {
  const std::size_t previous_size = word.size();
  for (;;) {
    const std::size_t left = end_ - pos_;
    if (left == 0) {
      // At the start of a line, as the byte-at-a-time way looks for the end of text.
      pos_ = kCarryRoom;
      if (file_ended_ || !ReadPiece()) return ChangeLine::End;
      continue;
    }
    const std::uint8_t* const line = buffer_.get() + pos_;
    const std::size_t size = FirstStop<kScanBytes>(line);
    if (size < left && size <= kMaxWord) {
      // A word of 50 bytes may be followed directly by its line end: skipping the rest of the
      // line takes it just the same.
      std::size_t through = size + 1;  // the line with its line end
      bool ordinary = line[size] == '\n';
      if (line[size] == '\r' && through < left) {
        ordinary = true;
        if (line[through] == '\n') ++through;
      }
      if (ordinary) {
        pos_ += through;
        ++lines_;
        if (size == 0) continue;
        char* const stored = word.data();
        if (size == previous_size) {
          if (LowerInto(line, stored, size)) {
            if (options_.tell_passed_over) return ChangeLine::Repeat;
            continue;
          }
        } else {
          StoreLowered(line, stored, size);
        }
        word.SetLength(size);
        return ChangeLine::Word;
      }
    }
    if (!file_ended_ && left <= kMaxWord + 1 &&
        (size >= left || (size + 1 == left && line[size] == '\r'))) {
      // The piece ends inside the line's first 51 bytes, before its line end or just after a
      // CR: the byte-at-a-time way would read the next piece for this line too. The line's
      // start goes before the piece, and it is looked at again.
      std::memmove(buffer_.get() + kCarryRoom - left, line, left);
      pos_ = kCarryRoom - left;
      ReadPiece();
      if (error_ != 0) return ChangeLine::End;
      continue;
    }
    const std::optional<ChangeLine> got = TakeOtherLine(word, previous_size);
    if (!got) continue;
    if (*got == ChangeLine::Word || *got == ChangeLine::End || options_.tell_passed_over) {
      return *got;
    }
  }
}

inline ChangeReader::Common ChangeReader::TakeCommonLine(strutil::ShortString& word) {
  // A word of up to 15 bytes, ended by LF or by CR with the byte after it in the piece.
  const std::size_t left = end_ - pos_;
  const std::uint8_t* const line = buffer_.get() + pos_;
  const std::size_t size = FirstStop<kShortLine>(line);
  if (size != 0 && size < kShortLine && size + 1 < left &&
      (line[size] == '\n' || line[size] == '\r')) {
    pos_ += size + 1 + static_cast<std::size_t>(line[size] == '\r' && line[size + 1] == '\n');
    ++lines_;
    char* const stored = word.data();
    if (size != word.size()) {
      StoreLowered(line, stored, size);
    } else if (LowerInto(line, stored, size)) {
      return Common::Repeat;
    }
    word.SetLength(size);
    return Common::Word;
  }
  return Common::Other;
}

ChangeLine ChangeReader::Next(strutil::ShortString& word) {
  switch (TakeCommonLine(word)) {
    case Common::Word:
      return ChangeLine::Word;
    case Common::Repeat:
      if (options_.tell_passed_over) return ChangeLine::Repeat;
      break;
    case Common::Other:
      break;
  }
  return NextFully(word);
}

// ---- The change words -------------------------------------------------------------------

ChangeWords::ChangeWords(ChangeBytes read, void* source, std::size_t piece, ChangeNotes* notes)
    : reader_(read, source, {.piece = piece, .tell_passed_over = true}), notes_(notes) {}

bool ChangeWords::Next(dictfile::ChangeItem& item) {
  if (ended_) return false;
  // The common line here, with no call; every other line through NextFully.
  if (reader_.TakeCommonLine(word_) == ChangeReader::Common::Word) return Deliver(item);
  return NextFully(item);
}

// The word just taken, or the end at a line "~".
inline bool ChangeWords::Deliver(dictfile::ChangeItem& item) {
  if (word_.size() == 1 && word_[0] == '~') {
    EndHere();
    return false;
  }
  ++delivered_;
  item.word = word_.view();
  item.line = reader_.line();
  return true;
}

// The line just taken was "~": the old reader's end marker ends the change words, and the lines
// after it are not taken. It counts as a word, as it always did. Whether any follow is looked at
// only for the notes.
void ChangeWords::EndHere() {
  ++delivered_;
  ended_ = true;
  marker_ = true;
  if (notes_ == nullptr) return;
  const std::int64_t line = reader_.line();
  for (ChangeLine more; (more = reader_.Next(word_)) != ChangeLine::End;) {
    if (more == ChangeLine::Word || more == ChangeLine::Repeat) {
      notes_->EndedEarly(line);
      return;
    }
  }
}

[[gnu::noinline]] bool ChangeWords::NextFully(dictfile::ChangeItem& item) {
  for (ChangeLine got; (got = reader_.Next(word_)) != ChangeLine::End;) {
    if (reader_.cut() && notes_ != nullptr) {
      notes_->Cut(reader_.line(), got == ChangeLine::CutEmpty ? "" : word_.view());
    }
    if (got == ChangeLine::Word) return Deliver(item);  // else a repeat, or a line cut to nothing
  }
  ended_ = true;
  return false;
}

}  // namespace kv::update
