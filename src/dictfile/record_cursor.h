// The record cursor: the one reader of a dictionary file's records (layout at the top of
// format.cpp). It walks the blocks in index order by their offsets, reads the file in pieces of
// 4096 bytes (a run of records is copied only within a piece, and a record at a piece's end
// takes the general case: pieces of 512 cost 3% more of a 10% merge), decodes one record at a time
// in place behind the characters it shares with the word before, and tells for each whether the
// writer would have written exactly these bytes.
//
// Every count and offset taken from the file is checked before it is used; a file that breaks
// one is damage, reported with its offset (Error()), and the cursor stops there. Nothing here
// writes to a screen or ends the program.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dictfile/engine_error.h"
#include "dictfile/format.h"
#include "files/file.h"
#include "strutil/word_bits.h"

// Sixteen bytes at a time with SSE2 where the machine has it (KV_RECORD_CURSOR_PORTABLE: never,
// for the tests of the other way).
#if defined(KV_RECORD_CURSOR_SSE2) && !defined(KV_RECORD_CURSOR_PORTABLE)
#include <emmintrin.h>
#define KV_RECORD_CURSOR_SSE2 1
#endif

namespace kv::dictfile {

class RecordCursor {
 public:
  // The file is read in pieces of this many bytes (the file layer keeps 64 KiB in memory, so a
  // piece costs a copy, not a system call), and from its offset at every block start.
  static constexpr int kPiece = 4096;

  // Reads and checks the header of `file`, open for reading at any position; `name` is the name
  // errors carry. A file of size 0, or a header with every offset 0 followed by at most one 0 byte
  // (3976 or 3977 bytes), is a dictionary without words (Empty()); any other file whose offsets
  // are all 0 is damage. The cursor then stands before the first record.
  EngineError Open(files::File& file, std::string_view name);
  // A cursor over no file, with no words (a dictionary created for this run is never read).
  void OpenEmpty();

  bool Empty() const { return empty_; }
  const DictionaryHeader& Header() const { return header_; }
  std::int64_t FileSize() const { return file_size_; }

  // Moves to the next record. False at the end of the words (AtEnd()) or when reading failed or
  // met damage (Error()); every later call is false as well.
  bool Next();
  bool AtEnd() const { return at_end_; }
  bool Failed() const { return !error_.ok(); }
  const EngineError& Error() const { return error_; }
  // Records delivered so far.
  std::int64_t Count() const { return count_; }

  // The record at hand (after Next() returned true). Word() stays valid until the next Next().
  std::string_view Word() const { return {word_, length_}; }
  std::size_t Shared() const { return shared_; }
  std::span<const std::uint8_t> Record() const { return {record_, record_length_}; }
  std::int64_t Offset() const { return record_at_; }
  int Block() const { return block_; }
  // The highest key the block at hand holds, as WordKeyRank gives keys.
  std::uint32_t BlockRank() const { return block_rank_; }
  bool FirstInBlock() const { return first_; }
  // The block ends after this record (at a 0 byte or at the end of the file).
  bool LastInBlock() const { return last_; }
  // Offset of the block's first record, and (once LastInBlock()) of the byte after its last.
  std::int64_t BlockStart() const { return block_start_; }
  std::int64_t BlockEnd() const { return block_end_; }
  // Exactly the bytes the writer codes for this word after the word before it in the block:
  // the count is min(14, their common prefix), equal neighbours of the suffix paired from the
  // left. (The first record of a block is coded against no word.)
  bool Canonical() const { return canonical_; }
  // The word sorts after the word before it in the block.
  bool Ascending() const { return ascending_; }
  // The word's key puts it in this block (the placement rule).
  bool InItsBlock() const { return in_block_; }
  // Canonical, ascending and in its block: a writer given these words would write the block's
  // bytes from here back to its start unchanged, so they may be moved as they lie.
  bool Movable() const { return canonical_ && ascending_ && in_block_; }

  // Runs of records for a copy as they lie: takes, after the record at hand (which must be in
  // its block), the usual records that follow it in the piece (as Next() takes them) while
  // each is Movable(), sorts below
  // `bound` (when `bounded`), and the record before did not end its block, at most `most` of
  // them. A record that does not qualify is left unread for Next(). Returns how many were
  // taken; the record at hand is then the last of them, and `bytes` all their bytes, as they
  // lie in the file. `bound` is read up to eight bytes past its end; `common` is the record at
  // hand's common prefix with it, and is kept up to date.
  std::size_t TakeMovable(std::size_t most, bool bounded, std::string_view bound,
                          std::size_t& common, std::span<const std::uint8_t>& bytes);
  // After TakeMovable with a bound: when the run ended at a record that is Movable() and sorts
  // at or above the bound, moves to it as Next() would (it is decoded already) and returns
  // true; else returns false and Next() takes the record after the run. Any other call in
  // between forgets it.
  bool TakeStopped();

 private:
  bool NextInGeneral();
  bool NextLong(int p, std::uint64_t first);
  template <bool kBounded>
  std::size_t TakeRun(std::size_t most, std::string_view bound, std::size_t& common,
                      std::span<const std::uint8_t>& bytes);
  // Whether a record that shares `count` characters and whose first own character is `first`
  // is a usual one after the word at hand, of `length` characters: it shares 4 to 13 (so its
  // key is that word's, and `first` is the first character that differs) and sorts after it.
  bool UsualAfter(std::size_t count, std::uint8_t first, std::size_t length) const {
    return count - 4 < kMaxSharedCount - 4 && count <= length &&
           (count == length || first > static_cast<std::uint8_t>(word_[count]));
  }
#if defined(KV_RECORD_CURSOR_SSE2)
  void TakeUsualWindows(int& p, int limit, std::size_t most, std::size_t& taken,
                        std::size_t& length, int& record_start);
#endif
  void Publish(int p, std::size_t end, std::size_t shared, std::size_t length, bool ascending,
               bool canonical);
  bool StartNextBlock();
  bool ReadPiece(std::int64_t at);
  bool Damaged(Damage damage, std::int64_t offset);
  bool ReadFailed(int dos_error);
  void EndOfRecord();

  files::File* file_ = nullptr;
  std::string name_;
  DictionaryHeader header_;
  std::int64_t file_size_ = 0;
  bool empty_ = true;
  EngineError error_;
  bool at_end_ = true;

  // The piece read last, with room after it for eight-byte loads that reach past its end (what
  // they see there is never used).
  alignas(16) std::uint8_t piece_[kPiece + 16] = {};
  int piece_count_ = 0;        // valid bytes in piece_
  int pos_ = 0;                // the next byte not taken
  std::int64_t piece_at_ = 0;  // file offset of piece_[0]
  bool need_block_ = true;

  int block_ = -1;
  std::uint32_t block_rank_ = 0;  // the highest key the block holds
  std::uint32_t below_rank_ = 0;  // the highest key of the blocks before it (0 for block 0)
  std::int64_t block_start_ = 0;
  std::int64_t block_end_ = 0;

  // The word, decoded in place; stores of eight bytes may reach past its end, within the room.
  char word_[kMaxWordLength + 16] = {};
  std::size_t length_ = 0;
  const std::uint8_t* record_ = nullptr;
  std::size_t record_length_ = 0;
  std::size_t shared_ = 0;
  std::int64_t record_at_ = 0;
  std::uint8_t collected_[kMaxRecordBytes + 8] = {};  // a record that crosses pieces
  std::int64_t count_ = 0;
  bool first_ = false;
  bool last_ = false;
  bool canonical_ = false;
  bool ascending_ = false;
  bool in_block_ = false;
  // The record a bounded run stopped at (TakeStopped): at pos_, `stopped_end_` suffix bytes,
  // its characters from `stopped_shared_` on in two chunks.
  bool stopped_ = false;
  std::int64_t stopped_count_ = 0;  // Count() when it was left
  std::size_t stopped_end_ = 0;
  std::size_t stopped_shared_ = 0;
  std::size_t stopped_length_ = 0;
  std::uint64_t stopped_lo_ = 0;
  std::uint64_t stopped_hi_ = 0;
};

namespace cursor_detail {

// Whether a suffix of `end` bytes (up to eight, in `suffix`, `chars` without the pair marks)
// holds a pair byte that stands for a character below 10h: damage, which only the general case
// reports. (Every other suffix byte is 10h or more.)
[[gnu::always_inline]] inline bool PairOfControl(std::uint64_t chars, std::size_t end) {
  return strutil::FirstByteBelow(chars | ~strutil::FirstBytes(~std::uint64_t{0}, end),
                                 kFirstCharCode) != 8;
}

// Writes the characters of a suffix of `end` bytes (up to eight, in `suffix`) to `to`, a pair
// byte as its character twice; returns the end of what it wrote. Each character is stored twice
// and kept once or twice, so that there is no branch on the pairs.
[[gnu::always_inline]] inline char* ExpandSuffix(std::uint64_t suffix, std::size_t end, char* to) {
  for (std::size_t i = 0; i < end; ++i) {
    const auto b = static_cast<std::uint8_t>(suffix >> (8 * i));
    const auto c = static_cast<char>(b & ~kPairBit);
    to[0] = c;
    to[1] = c;
    to += 1 + (b >> 7);
  }
  return to;
}

}  // namespace cursor_detail

// The usual record, decoded here without a call: up to seven suffix bytes and a count up to 14,
// not the block's first, whole in the piece with the byte after it. Anything else is the general
// case's (NextInGeneral), which decodes every record the same way.
[[gnu::always_inline]] inline bool RecordCursor::Next() {
  using strutil::kHighBits;
  const int p = pos_;
  if (!need_block_ && p + 8 < piece_count_) {
    const std::uint64_t bytes = strutil::LoadChunk(piece_ + p);
    const std::size_t end = strutil::FirstByteBelow(bytes, kFirstCharCode);
    if (end == 8) return NextLong(p, bytes);
    const std::size_t shared = end < 8 ? piece_[p + static_cast<int>(end)] : 0;
    if (end - 1 < 7 && shared <= kMaxSharedCount && shared <= length_) {
      const std::uint64_t suffix = strutil::FirstBytes(bytes, end);
      const std::uint64_t chars = suffix & ~kHighBits;
      const std::uint64_t pairs = suffix & kHighBits;
      // The order against the word before: from its first character not shared, or past the
      // 14 a count can say, from the characters after them.
      bool after;
      bool differs;
      if (shared < kMaxSharedCount) {
        const auto first = static_cast<std::uint8_t>(chars);
        const auto before = static_cast<std::uint8_t>(word_[shared]);
        after = shared == length_ || first > before;
        differs = shared == length_ || first != before;
      } else {
        // Only the first min(end, tail) characters of the old tail are compared: a pair counts
        // for two, so only a suffix without pairs takes this way.
        if (pairs != 0) return NextInGeneral();
        const std::size_t tail = length_ - shared;
        const std::size_t n = tail < end ? tail : end;
        const std::size_t d =
            strutil::FirstDifference(strutil::FirstBytes(chars, n),
                                     strutil::FirstBytes(strutil::LoadChunk(word_ + shared), n));
        after = d < n ? static_cast<std::uint8_t>(chars >> (8 * d)) >
                            static_cast<std::uint8_t>(word_[shared + d])
                      : end > tail;
        differs = true;  // 14 shared, whatever follows
      }
      // Pairs as the writer makes them: no single character followed by the same one.
      const bool paired_as_written = (strutil::RepeatMarks(chars, end - 1) & ~pairs) == 0;
      std::size_t length = shared + end;
      if (pairs == 0) {
        strutil::StoreChunk(word_ + shared, suffix);
      } else {
        if (cursor_detail::PairOfControl(chars, end)) return NextInGeneral();
        length = static_cast<std::size_t>(cursor_detail::ExpandSuffix(suffix, end, word_ + shared) -
                                          word_);
      }
      Publish(p, end, shared, length, after, differs && paired_as_written);
      return true;
    }
  }
  return NextInGeneral();
}

// The record at `p` decoded (its word in word_, `length` characters): what Next() tells of it.
[[gnu::always_inline]] inline void RecordCursor::Publish(int p, std::size_t end, std::size_t shared,
                                                         std::size_t length, bool ascending,
                                                         bool canonical) {
  length_ = length;
  ascending_ = ascending;
  canonical_ = canonical;
  if (shared < 4) {
    const std::uint32_t rank = WordKeyRank(Word());
    in_block_ = rank > below_rank_ && rank <= block_rank_;
  }
  shared_ = shared;
  record_ = piece_ + p;
  record_length_ = end + 1;
  record_at_ = piece_at_ + p;
  first_ = false;
  ++count_;
  pos_ = p + static_cast<int>(end) + 1;
  last_ = piece_[pos_] == 0;
  if (last_) {
    need_block_ = true;
    block_end_ = piece_at_ + pos_;
  }
}

// Next() for a record of 8 to 15 suffix bytes (`first` its first eight): without pairs, with a
// count below 14 and whole in the piece with the byte after it, decoded from two eight-byte
// loads; any other goes to the general case. (One record in twenty of a dictionary is one.)
inline bool RecordCursor::NextLong(int p, std::uint64_t first) {
  using strutil::kHighBits;
  if (p + 16 >= piece_count_) return NextInGeneral();
  const std::uint64_t second = strutil::LoadChunk(piece_ + p + 8);
  const std::size_t more = strutil::FirstByteBelow(second, kFirstCharCode);
  if (more == 8) return NextInGeneral();
  const std::uint64_t rest = strutil::FirstBytes(second, more);
  const std::size_t end = 8 + more;
  const std::size_t shared = piece_[p + static_cast<int>(end)];
  if (shared >= kMaxSharedCount || shared > length_ || ((first | rest) & kHighBits) != 0) {
    return NextInGeneral();
  }
  const auto c = static_cast<std::uint8_t>(first);
  const auto before = static_cast<std::uint8_t>(word_[shared]);
  const bool after = shared == length_ || c > before;
  const bool differs = shared == length_ || c != before;
  // No pairs here: written as the writer writes it when no character repeats the one before.
  const bool repeats =
      strutil::RepeatMarks(first, 7) != 0 ||
      (more > 0 && ((first >> 56) == (rest & 0xFF) || strutil::RepeatMarks(rest, more - 1) != 0));
  strutil::StoreChunk(word_ + shared, first);
  strutil::StoreChunk(word_ + shared + 8, rest);
  Publish(p, end, shared, shared + end, after, differs && !repeats);
  return true;
}

// The order (<0, 0, >0) of `n` (up to 16) characters held in two chunks against the `other_n`
// characters at `other` (16 bytes readable), and their common prefix.
[[gnu::always_inline]] inline int CompareChunkChars(std::uint64_t lo, std::uint64_t hi,
                                                    std::size_t n, const char* other,
                                                    std::size_t other_n, std::size_t& common) {
  const std::size_t m = n < other_n ? n : other_n;
  std::size_t d = strutil::FirstDifference(strutil::FirstBytes(lo, m),
                                           strutil::FirstBytes(strutil::LoadChunk(other), m));
  if (d == 8 && m > 8) {
    d = 8 + strutil::FirstDifference(strutil::FirstBytes(hi, m - 8),
                                     strutil::FirstBytes(strutil::LoadChunk(other + 8), m - 8));
  }
  if (d < m) {
    common = d;
    const auto x = static_cast<std::uint8_t>((d < 8 ? lo : hi) >> (8 * (d % 8)));
    return x < static_cast<std::uint8_t>(other[d]) ? -1 : 1;
  }
  common = m;
  return n < other_n ? -1 : (n > other_n ? 1 : 0);
}

inline std::size_t RecordCursor::TakeMovable(std::size_t most, bool bounded, std::string_view bound,
                                             std::size_t& common,
                                             std::span<const std::uint8_t>& bytes) {
  // One loop, compiled once with the bound and once without, so that `bounded` is not tested
  // for every record (1 word added to the large dictionary: 585 instead of 603 million
  // instructions).
  return bounded ? TakeRun<true>(most, bound, common, bytes)
                 : TakeRun<false>(most, bound, common, bytes);
}

template <bool kBounded>
inline std::size_t RecordCursor::TakeRun(std::size_t most, std::string_view bound,
                                         std::size_t& common,
                                         std::span<const std::uint8_t>& bytes) {
  using strutil::kHighBits;
  // A word sharing four characters or more has the key of the record at hand: that must be in
  // its block.
  stopped_ = false;
  if (!in_block_ || last_) return 0;
  const int start = pos_;
  int p = pos_;
  int record_start = pos_;  // the last record taken
  bool at_bound = false;
  std::size_t length = length_;
  std::size_t taken = 0;
  std::size_t now_common = common;
  std::size_t shared = shared_;
  std::size_t end = 0;
  // The block's end, a 0 byte, stops the loop as a record of no suffix bytes would.
  // The piece's end in a local: the word's stores through char could change any member, and
  // it would be loaded again for every record.
  const int limit = piece_count_ - 8;
  while (taken < most && p < limit) {
#if defined(KV_RECORD_CURSOR_SSE2)
    if constexpr (!kBounded) {
      TakeUsualWindows(p, limit, most, taken, length, record_start);
      if (taken >= most || p >= limit) break;
    }
#endif
    const std::uint64_t chunk = strutil::LoadChunk(piece_ + p);
    end = strutil::FirstByteBelow(chunk, kFirstCharCode);
    shared = end < 8 ? piece_[p + static_cast<int>(end)] : 0;
#if !defined(KV_RECORD_CURSOR_SSE2)
    if (!kBounded && end - 1 < 7) {
      // The usual record of a run to the block's end, taken first (TakeUsualWindows does the
      // same sixteen bytes at a time): up to seven suffix bytes without pairs, coded and ordered
      // as the writer codes them. (With a bound, the same way is slower: the bound's test comes
      // in between.)
      const std::uint64_t suffix = strutil::FirstBytes(chunk, end);
      if (((suffix & kHighBits) | strutil::RepeatMarks(suffix, end - 1)) == 0 &&
          UsualAfter(shared, static_cast<std::uint8_t>(suffix), length)) {
        strutil::StoreChunk(word_ + shared, suffix);
        length = shared + end;
        record_start = p;
        p += static_cast<int>(end) + 1;
        ++taken;
        continue;
      }
    }
#endif
    // The suffix's characters in two chunks.
    std::uint64_t lo = chunk;
    std::uint64_t hi = 0;
    std::uint64_t pairs = 0;
    shared = end < 8 ? piece_[p + static_cast<int>(end)] : 0;
    if (end - 1 < 7) {
      // The usual record: up to seven suffix bytes, a count up to 14.
      if (shared > kMaxSharedCount || shared > length) break;
      lo = strutil::FirstBytes(chunk, end);
      pairs = lo & kHighBits;
      // Pairs as the writer makes them: no single character followed by the same one.
      if ((strutil::RepeatMarks(lo ^ pairs, end - 1) & ~pairs) != 0) break;
    } else {
      if (end != 8) break;
      // Eight to fifteen suffix bytes, as NextLong takes them: no pairs, a count below 14.
      if (p + 8 >= limit) break;
      const std::uint64_t second = strutil::LoadChunk(piece_ + p + 8);
      const std::size_t more = strutil::FirstByteBelow(second, kFirstCharCode);
      if (more == 8) break;
      hi = strutil::FirstBytes(second, more);
      end = 8 + more;
      shared = piece_[p + static_cast<int>(end)];
      if (shared >= kMaxSharedCount || shared > length || ((lo | hi) & kHighBits) != 0) break;
      if (strutil::RepeatMarks(lo, 7) != 0 ||
          (more > 0 && ((lo >> 56) == (hi & 0xFF) || strutil::RepeatMarks(hi, more - 1) != 0))) {
        break;
      }
    }
    const std::uint64_t suffix = lo;
    const std::uint64_t chars = suffix ^ pairs;
    std::size_t n = end;
    if (pairs != 0) {
      // A pair of a character below 10h is damage, which Next() reports.
      if (cursor_detail::PairOfControl(chars, end)) break;
      char expanded[24];
      n = static_cast<std::size_t>(cursor_detail::ExpandSuffix(suffix, end, expanded) - expanded);
      lo = strutil::FirstBytes(strutil::LoadChunk(expanded), n);
      hi = n > 8 ? strutil::FirstBytes(strutil::LoadChunk(expanded + 8), n - 8) : 0;
    }
    // Ascending, and the count the writer gives: after the word before by the first character
    // not shared, or (14 shared) by the characters after the 14.
    std::size_t ignored;
    if (shared < kMaxSharedCount) {
      if (shared < length &&
          static_cast<std::uint8_t>(lo) <= static_cast<std::uint8_t>(word_[shared])) {
        break;
      }
    } else if (CompareChunkChars(lo, hi, n, word_ + shared, length - shared, ignored) <= 0) {
      break;
    }
    if (shared < 4) {
      // The key: the first four characters, blank-padded.
      std::uint64_t head =
          strutil::FirstBytes(strutil::LoadChunk(word_), shared) | (lo << (8 * shared));
      const std::size_t size = shared + n;
      if (size < 4) head |= ~strutil::FirstBytes(~std::uint64_t{0}, size) & 0x20202020u;
      const std::uint32_t rank = __builtin_bswap32(static_cast<std::uint32_t>(head));
      if (rank <= below_rank_ || rank > block_rank_) break;
    }
    if (kBounded && shared <= now_common) {
      // Below the bound: the word before agreed with it on `now_common` characters and sorted
      // below it at the next, so a word sharing more than that is below it as well. A word
      // sharing fewer (and fewer than 14, so that its first own character is the first that
      // differs from the word before, and above it) sorts above the bound; one sharing exactly
      // that many is ordered by that character, unless it is the bound's there too.
      std::size_t more = 0;
      if (shared < kMaxSharedCount) {
        at_bound = shared < now_common || shared == bound.size();
        if (!at_bound) {
          const auto c = static_cast<std::uint8_t>(lo);
          const auto b = static_cast<std::uint8_t>(bound[shared]);
          at_bound = c > b || (c == b && CompareChunkChars(lo, hi, n, bound.data() + shared,
                                                           bound.size() - shared, more) >= 0);
        }
      } else {
        at_bound =
            CompareChunkChars(lo, hi, n, bound.data() + shared, bound.size() - shared, more) >= 0;
      }
      if (at_bound) {
        // Movable, at or above the bound: decoded already, for TakeStopped.
        stopped_end_ = end;
        stopped_shared_ = shared;
        stopped_length_ = shared + n;
        stopped_lo_ = lo;
        stopped_hi_ = hi;
        break;
      }
      now_common = shared + more;
    }
    strutil::StoreChunk(word_ + shared, lo);
    strutil::StoreChunk(word_ + shared + 8, hi);
    length = shared + n;
    record_start = p;
    p += static_cast<int>(end) + 1;
    ++taken;
  }
  stopped_ = at_bound;
  stopped_count_ = count_ + static_cast<std::int64_t>(taken);
  if (taken == 0) return 0;
  const bool last = piece_[p] == 0;
  bytes = {piece_ + start, static_cast<std::size_t>(p - start)};
  length_ = length;
  // The last record taken ends with its count.
  shared_ = piece_[p - 1];
  record_ = piece_ + record_start;
  record_length_ = static_cast<std::size_t>(p - record_start);
  record_at_ = piece_at_ + record_start;
  first_ = false;
  ascending_ = canonical_ = true;
  in_block_ = true;  // every record taken is
  count_ += static_cast<std::int64_t>(taken);
  pos_ = p;
  last_ = last;
  if (last) {
    need_block_ = true;
    block_end_ = piece_at_ + p;
  }
  common = now_common;
  return taken;
}

#if defined(KV_RECORD_CURSOR_SSE2)
// The usual records of a run to the block's end (as TakeRun's first test takes them), sixteen
// bytes at a time: the count bytes, the bytes with their high bit set and the bytes equal to the
// byte after them are found for the whole window at once, so that each record costs a few tests
// of bits and the next record's place waits for no load. Stops at any other record, after
// `most` records in all, or at a record that starts from `limit` on; `p` is then at the record
// not taken, and `taken`, `length` and `record_start` are kept up to date.
[[gnu::always_inline]] inline void RecordCursor::TakeUsualWindows(int& p, int limit,
                                                                  std::size_t most,
                                                                  std::size_t& taken,
                                                                  std::size_t& length,
                                                                  int& record_start) {
  for (;;) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece_ + p));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece_ + p + 1));
    const auto counts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_setzero_si128())));
    // Pair bytes, and single characters followed by the same one: for the general way.
    const auto odd = static_cast<unsigned>(_mm_movemask_epi8(bytes)) |
                     static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, after)));
    unsigned rest = counts;
    unsigned at = 0;  // where the next record starts in the window
    bool other = false;
    while (rest != 0) {
      const auto c = static_cast<unsigned>(std::countr_zero(rest));
      const unsigned n = c - at;
      const std::size_t count = piece_[p + static_cast<int>(c)];
      if (p + static_cast<int>(at) >= limit || n - 1 >= 7 ||
          (odd & ((1u << c) - (1u << at))) != 0 ||
          !UsualAfter(count, piece_[p + static_cast<int>(at)], length)) {
        other = true;
        break;
      }
      strutil::StoreChunk(word_ + count,
                          strutil::FirstBytes(strutil::LoadChunk(piece_ + p + at), n));
      length = count + n;
      record_start = p + static_cast<int>(at);
      at = c + 1;
      rest &= rest - 1;
      if (++taken == most) break;
    }
    p += static_cast<int>(at);
    if (other || at == 0 || taken == most) return;
  }
}
#endif

inline bool RecordCursor::TakeStopped() {
  if (!stopped_ || stopped_count_ != count_) return false;
  stopped_ = false;
  strutil::StoreChunk(word_ + stopped_shared_, stopped_lo_);
  strutil::StoreChunk(word_ + stopped_shared_ + 8, stopped_hi_);
  // Ascending and coded as the writer codes it; in its block, as every record the run took.
  Publish(pos_, stopped_end_, stopped_shared_, stopped_length_, true, true);
  return true;
}

}  // namespace kv::dictfile
