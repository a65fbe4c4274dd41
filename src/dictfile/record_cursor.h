// The record cursor: the one reader of a dictionary file's records (layout at the top of
// format.cpp). It walks the blocks in index order by their offsets, reads the file in pieces of
// 4096 bytes (a run of records is copied only within a piece, and a record at a piece's end
// takes the general case: pieces of 512 cost 3% more of a 10% merge), decodes one record at a time
// in place behind the characters it shares with the word before, and tells for each whether the
// writer would have written exactly these bytes.
//
// Every count and offset taken from the file is checked before it is used; a file that breaks
// one is damage, reported with its offset (Error()), and the cursor stops there. The cursor is
// the one judge of a file for every reader (the merge, check, list): it delivers a record only
// when the record decodes, its word sorts strictly after the word before it and lies in the
// block its key gives; the blocks must lie one after another from the header on, so that every
// byte belongs to a block but the 0 bytes the format places; and a sealed file's bytes must
// give its seal (checked when the last block has been read: a reader that stops early has not
// verified it). Nothing here writes to a screen or ends the program.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "dictfile/engine_error.h"
#include "dictfile/format.h"
#include "files/file.h"
#include "strutil/word_bits.h"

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
  // Open for the blocks `first_block` to `end_block` - 1 alone (a part of a run that another
  // cursor, maybe on another thread, does the rest of): their records, judged as ever, and the
  // bytes from the range's start (3976 for the range from block 0, else the offset of its first
  // block that holds words) up to the next range's start (the offset of the first block from
  // `end_block` on that holds words, else the file's end). The blocks must fill those bytes; the
  // seal is not checked here: RangeCrc() is the CRC-32C of the range's bytes, which the caller
  // combines with the others' (every range read to its end) and holds to the seal. The file must
  // not be Empty() (then every range is OpenEmpty()). Returns damage or a read error as Open.
  EngineError OpenRange(files::File& file, std::string_view name, int first_block, int end_block);
  // The file's records were all read by cursors over its ranges (OpenRange), every one sound,
  // and the seal held over the ranges' CRCs: this cursor (opened by Open) stands at the end of
  // the words as if it had read them, `records` of them.
  void EndAsReadInRanges(std::int64_t records) {
    at_end_ = true;
    need_block_ = true;
    count_ = records;
  }
  // After OpenRange, once AtEnd() without an error: the CRC-32C of the range's bytes.
  std::uint32_t RangeCrc() const { return crc_; }
  std::int64_t RangeStart() const { return range_start_; }
  std::int64_t RangeEnd() const { return range_end_; }

  bool Empty() const { return empty_; }
  // The name errors carry.
  const std::string& Name() const { return name_; }
  // The banner carries a seal (format.h), which the cursor checks as it reads.
  bool Sealed() const { return sealed_; }
  // The seal's value (when Sealed()); it held when the cursor reached the end of the words.
  std::uint32_t Seal() const { return seal_; }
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
  // Every record delivered sorts after the word before it and lies in its block (else the
  // cursor stops on it as damage), so that a record is Movable() when it is Canonical(): a
  // writer given these words would write the block's bytes from here back to its start
  // unchanged, so they may be moved as they lie.
  bool Movable() const { return canonical_; }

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

  // For a reader of some blocks only (a lookup). Checks a sealed file's seal over the whole
  // file at once, reading it in large pieces without decoding: damage (SealBroken) when its
  // bytes do not give it, and the cursor stops. Then the seal is not checked again at the end
  // of the words. True for a file without a seal. Call it after Open, before any Next().
  bool VerifySeal();
  // Moves to the start of block `block` (0 to 480), whose offset is not 0, from wherever the
  // cursor stands (also back): Next() delivers its records, then those of the blocks after it,
  // judged as ever. The blocks before it are not read, so neither their layout nor the seal is
  // checked (a sealed file's seal only by VerifySeal). False after a failure (Error()).
  bool StartAtBlock(int block);
  // Sealed files (Sealed()): a file whose seal holds is the writer's, so its records are
  // canonical, ascending and in their blocks. After the first record of a block (at hand, and
  // not LastInBlock()), hands the bytes of the block's other records to `take` as they lie, in
  // the pieces the file is read in, without deciding a record; the block ends where the offsets
  // say (its 0 byte right before the next block, or the file's last byte). Returns false on a
  // read error or damage (Error()). Then the record at hand is the block's last, known only by
  // its place: Word() is not its word (MovedWord gives it); Count() counts the records moved.
  // The bytes are answered for by the seal alone, checked when the last block has been read, so
  // a caller that moves bytes so may use nothing it made of them before the cursor reached
  // AtEnd() without an error.
  template <class Take>
  bool MoveRestAsItLies(Take&& take);
  // After AtEnd() without an error: the word of record `index` (from 1) of the block moved as
  // it lay that starts at `block_start` (the last one: its records' count, MovedRecords()).
  // False when it cannot be read back.
  bool MovedWord(std::int64_t block_start, std::int64_t index, std::string& word);
  std::int64_t MovedRecords() const { return moved_records_; }
  // Sealed files (Sealed()), inside a block: the record at hand's word shares exactly `common`
  // characters with `bound` and sorts below it. Moves the records after it as they lie, handing
  // their bytes to `take` in the pieces the file is read in, up to the first one that sorts at
  // or above `bound` or to the block's end, and returns how many it moved (-1 on a read error or
  // damage: Error()). A writer's record shares with the word before it the smaller of 14 and
  // their common prefix, so each is decided by its count byte alone but one that shares no more
  // than the word before shares with `bound`, whose own characters are then compared with
  // `bound`'s. `common` becomes the common prefix of the last record moved with `bound`. When
  // any were moved, the word at hand is known only by those characters (Word() gives them), so
  // that Next() decodes the record that stopped the run against them, or starts the next block;
  // IndexInBlock() still tells its place. The bytes are answered for as MoveRestAsItLies's are.
  template <class Take>
  std::int64_t MoveBelowAsItLies(std::string_view bound, std::size_t& common, Take&& take);
  // The record at hand's place in its block, from 1.
  std::int64_t IndexInBlock() const { return count_ - block_counted_; }
  // For a reader that stops on an error of its own after MoveBelowAsItLies: whether a sealed
  // file's seal holds, reading the rest of the file for it now. False, with SealBroken as the
  // error, when it does not; true when the file has no seal or its seal was checked already.
  bool SealHoldsToTheEnd();

 private:
  // For MoveRestAsItLies: the offset of the block's 0 byte by the offsets, or false (damage).
  bool MovedBlockEnd(std::int64_t& end);
  // The rest of the block moved: `end` its 0 byte (at pos_), `records` the records after the
  // first, `last` the byte before `end`.
  bool EndMovedBlock(std::int64_t end, std::int64_t records, std::uint8_t last);
  // Damage met on the fast way through a sealed file: the seal is checked over the rest of the
  // file first, and a seal that does not hold is the damage told.
  bool SealedDamage(Damage damage, std::int64_t offset);
  // The one decoder of a record: the usual record (DecodeUsual, inline) and every other one
  // (NextInGeneral, which reports damage). Both hand what they decoded to Judge.
  bool NextInGeneral();
  // A record as the inline decoder takes it: `end` suffix bytes, then the count `shared`; its
  // own characters (the word's from `shared` on), `n` of them, in two chunks.
  struct UsualRecord {
    std::size_t end;
    std::size_t shared;
    std::size_t n;
    std::uint64_t lo;
    std::uint64_t hi;
    // No single suffix character followed by the same one, and a count of at most 14: coded as
    // the writer codes it when its first own character is the first that differs.
    bool written_form;
  };
  // Decodes the record at `p` when it is a usual one: whole in the piece with the byte after it
  // (`limit` is piece_count_ - 8, `p` below it), 1 to 7 suffix bytes (pairs of characters of
  // 10h or more allowed) or 8 to 15 without pairs, sharing at most `length` characters (the word
  // before's length) and at most 14. False for any other record, which only the general case
  // takes.
  bool DecodeUsual(int p, int limit, std::size_t length, UsualRecord& r) const;
  bool DecodeLong(int p, int limit, std::size_t length, std::uint64_t chunk,
                  UsualRecord& r) const;
  // The verdict on a record, for both cases of the decoder and every run: bits of these (a
  // number rather than a struct of flags, which the compiler kept in memory).
  using Verdict = unsigned;
  static constexpr Verdict kAscending = 1;  // its word sorts strictly after the word before
  static constexpr Verdict kInBlock = 2;    // its word's key lies in the block at hand
  static constexpr Verdict kSound = kAscending | kInBlock;
  static constexpr Verdict kAsWritten = 4;  // exactly the bytes the writer codes (Canonical())
  static constexpr Verdict kMovable = kSound | kAsWritten;
  // The record sharing `shared` characters with the word before (word_, `length` characters,
  // a 0 after them; REQUIRES shared <= length) whose own `n` characters are `lo`, `hi` (the
  // first sixteen, 0 after the n-th) and `rest` (those after sixteen, when n > 16);
  // `written_form` as in UsualRecord.
  Verdict Judge(std::size_t shared, std::uint64_t lo, std::uint64_t hi, const char* rest,
                std::size_t n, bool written_form, std::size_t length) const;
  template <bool kBounded>
  std::size_t TakeRun(std::size_t most, std::string_view bound, std::size_t& common,
                      std::span<const std::uint8_t>& bytes);
  // Whether a word of this rank lies in the block at hand.
  bool RankInBlock(std::uint32_t rank) const { return rank > below_rank_ && rank <= block_rank_; }
  // Delivers the record at `p`, decoded into word_ (`length` characters), judged sound.
  void Publish(int p, std::size_t end, std::size_t shared, std::size_t length, bool canonical);
  bool StartNextBlock();
  bool EndOfFile();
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
  // The seal and the CRC of the bytes read so far from kSealFrom on (up to crc_at_).
  bool sealed_ = false;
  std::uint32_t seal_ = 0;
  std::uint32_t crc_ = 0;
  std::int64_t crc_at_ = 0;
  bool seal_at_end_ = true;          // the seal is checked when the last block has been read
  std::int64_t crc_end_ = INT64_MAX;  // the CRC takes the bytes up to here (a range's end)
  // OpenRange: the blocks read end before end_block_; the bytes read are from range_start_ up
  // to range_end_.
  bool ranged_ = false;
  int end_block_ = kBlockCount;
  std::int64_t range_start_ = 0;
  std::int64_t range_end_ = 0;
  std::uint8_t lone_byte_ = 0;       // the byte at 3976 (when the file has one)
  std::int64_t expected_start_ = 0;  // where the next block must start
  bool at_end_ = true;

  // The piece read last, with room after it for eight-byte loads that reach past its end (what
  // they see there is never used).
  alignas(16) std::uint8_t piece_[kPiece + 16] = {};
  int piece_count_ = 0;        // valid bytes in piece_
  int pos_ = 0;                // the next byte not taken
  std::int64_t piece_at_ = 0;  // file offset of piece_[0]
  bool need_block_ = true;

  int block_ = -1;
  bool any_block_ = false;
  std::uint32_t block_rank_ = 0;  // the highest key the block holds
  std::uint32_t below_rank_ = 0;  // the highest key of the blocks before it (0 for block 0)
  std::int64_t block_start_ = 0;
  std::int64_t block_end_ = 0;

  // The word, decoded in place; stores of eight bytes may reach past its end, within the room.
  // The byte after it is always 0 (Judge reads it as the end of the word before).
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
  // The record a bounded run stopped at (TakeStopped): at pos_, `stopped_end_` suffix bytes,
  // its characters from `stopped_shared_` on in two chunks.
  bool stopped_ = false;
  std::int64_t stopped_count_ = 0;  // Count() when it was left
  std::size_t stopped_end_ = 0;
  std::size_t stopped_shared_ = 0;
  std::size_t stopped_length_ = 0;
  std::uint64_t stopped_lo_ = 0;
  std::uint64_t stopped_hi_ = 0;
  // The records of the block moved last as it lay, the first one included.
  std::int64_t moved_records_ = 0;
  // Count() before the first record of the block at hand.
  std::int64_t block_counted_ = 0;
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

[[gnu::always_inline]] inline bool RecordCursor::DecodeUsual(int p, int limit, std::size_t length,
                                                             UsualRecord& r) const {
  using strutil::kHighBits;
  if (p >= limit) return false;
  const std::uint64_t chunk = strutil::LoadChunk(piece_ + p);
  const std::size_t end = strutil::FirstByteBelow(chunk, kFirstCharCode);
  if (end - 1 < 7) {
    const std::size_t shared = piece_[p + static_cast<int>(end)];
    if (shared > length || shared > kMaxSharedCount) return false;
    const std::uint64_t suffix = strutil::FirstBytes(chunk, end);
    const std::uint64_t pairs = suffix & kHighBits;
    const std::uint64_t chars = suffix ^ pairs;
    r.end = end;
    r.shared = shared;
    r.written_form = (strutil::RepeatMarks(chars, end - 1) & ~pairs) == 0;
    if (pairs == 0) {
      r.n = end;
      r.lo = suffix;
      r.hi = 0;
      return true;
    }
    // A pair of a character below 10h is damage, which the general case reports.
    if (cursor_detail::PairOfControl(chars, end)) return false;
    char expanded[24];
    r.n = static_cast<std::size_t>(cursor_detail::ExpandSuffix(suffix, end, expanded) - expanded);
    r.lo = strutil::FirstBytes(strutil::LoadChunk(expanded), r.n);
    r.hi = r.n > 8 ? strutil::FirstBytes(strutil::LoadChunk(expanded + 8), r.n - 8) : 0;
    return true;
  }
  // Eight to fifteen suffix bytes (one record in twenty).
  return end == 8 && DecodeLong(p, limit, length, chunk, r);
}

// DecodeUsual for a record whose first eight bytes, `chunk`, are all suffix bytes: eight to
// fifteen of them without pairs, from two loads.
[[gnu::always_inline]] inline bool RecordCursor::DecodeLong(int p, int limit, std::size_t length,
                                                            std::uint64_t chunk,
                                                            UsualRecord& r) const {
  using strutil::kHighBits;
  if (p + 8 >= limit) return false;
  const std::uint64_t second = strutil::LoadChunk(piece_ + p + 8);
  const std::size_t more = strutil::FirstByteBelow(second, kFirstCharCode);
  if (more == 8) return false;
  const std::uint64_t rest = strutil::FirstBytes(second, more);
  const std::size_t shared = piece_[p + 8 + static_cast<int>(more)];
  if (shared > length || shared > kMaxSharedCount || ((chunk | rest) & kHighBits) != 0) {
    return false;
  }
  r.end = 8 + more;
  r.shared = shared;
  r.n = 8 + more;
  r.lo = chunk;
  r.hi = rest;
  r.written_form =
      strutil::RepeatMarks(chunk, 7) == 0 &&
      (more == 0 || ((chunk >> 56) != (rest & 0xFF) && strutil::RepeatMarks(rest, more - 1) == 0));
  return true;
}

[[gnu::always_inline]] inline RecordCursor::Verdict RecordCursor::Judge(
    std::size_t shared, std::uint64_t lo, std::uint64_t hi, const char* rest, std::size_t n,
    bool written_form, std::size_t length) const {
  const char* const tail = word_ + shared;  // the word before from the shared characters on
  // A word sharing four characters or more has the key of the word before, which is in the block.
  const auto in_block = [&] {
    if (shared >= 4) return true;
    const std::uint64_t head =
        strutil::FirstBytes(strutil::LoadChunk(word_), shared) | (lo << (8 * shared));
    return RankInBlock(KeyRankOfHead(static_cast<std::uint32_t>(head), shared + n));
  };
  // The usual way: the first own character is above the word before's there (or the word before
  // ends there: the 0 after it), so it is the first that differs. The writer shares
  // min(14, common prefix) characters and pairs the suffix from the left.
  if (__builtin_expect(static_cast<std::uint8_t>(lo) > static_cast<std::uint8_t>(tail[0]), 1)) {
    return kAscending | (in_block() ? kInBlock : 0) | (written_form ? kAsWritten : 0);
  }
  // d: the characters the record's own ones share with the word before's from `shared` on; the
  // first sixteen from the chunks, any after them from `rest`.
  const std::size_t tail_n = length - shared;
  std::size_t d = 0;
  int order = CompareChunkChars(lo, hi, n < 16 ? n : 16, tail, tail_n, d);
  if (d == 16 && n > 16) {
    const std::string_view own_rest{rest, n - 16};
    const std::string_view tail_rest{tail + 16, tail_n - 16};
    d = 16 + CommonPrefixLength(own_rest, tail_rest);
    order = CompareWords(own_rest, tail_rest);
  }
  const bool ascending = order > 0;
  return (ascending ? kAscending : 0) | (in_block() ? kInBlock : 0) |
         (written_form && (d == 0 || shared == kMaxSharedCount) ? kAsWritten : 0);
}

// The usual record, decoded and judged here without a call; anything else, and a record judged
// unsound, is the general case's (NextInGeneral), which decodes and judges every record the same
// way and reports the damage.
[[gnu::always_inline]] inline bool RecordCursor::Next() {
  const int p = pos_;
  UsualRecord r;
  if (!need_block_ && DecodeUsual(p, piece_count_ - 8, length_, r)) {
    const Verdict v = Judge(r.shared, r.lo, r.hi, nullptr, r.n, r.written_form, length_);
    if ((v & kSound) == kSound) {
      strutil::StoreChunk(word_ + r.shared, r.lo);
      strutil::StoreChunk(word_ + r.shared + 8, r.hi);
      Publish(p, r.end, r.shared, r.shared + r.n, (v & kAsWritten) != 0);
      return true;
    }
  }
  return NextInGeneral();
}

// The record at `p` decoded (its word in word_, `length` characters) and sound: what Next() tells
// of it.
[[gnu::always_inline]] inline void RecordCursor::Publish(int p, std::size_t end, std::size_t shared,
                                                         std::size_t length, bool canonical) {
  length_ = length;
  canonical_ = canonical;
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
  stopped_ = false;
  if (last_) return 0;
  const int start = pos_;
  int p = pos_;
  int record_start = pos_;  // the last record taken
  bool at_bound = false;
  std::size_t length = length_;
  std::size_t taken = 0;
  std::size_t now_common = common;
  // The piece's end in a local: the word's stores through char could change any member, and
  // it would be loaded again for every record. The block's end, a 0 byte, stops the loop as a
  // record of no suffix bytes would.
  const int limit = piece_count_ - 8;
  while (taken < most) {
    // Decoded and judged as Next() decodes and judges it; a record that is not movable, or not
    // a usual one, is left for Next().
    UsualRecord r;
    if (!DecodeUsual(p, limit, length, r)) break;
    const Verdict v = Judge(r.shared, r.lo, r.hi, nullptr, r.n, r.written_form, length);
    if (v != kMovable) break;
    const std::size_t shared = r.shared;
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
          const auto c = static_cast<std::uint8_t>(r.lo);
          const auto b = static_cast<std::uint8_t>(bound[shared]);
          at_bound = c > b || (c == b && CompareChunkChars(r.lo, r.hi, r.n, bound.data() + shared,
                                                           bound.size() - shared, more) >= 0);
        }
      } else {
        at_bound = CompareChunkChars(r.lo, r.hi, r.n, bound.data() + shared,
                                     bound.size() - shared, more) >= 0;
      }
      if (at_bound) {
        // Movable, at or above the bound: decoded already, for TakeStopped.
        stopped_end_ = r.end;
        stopped_shared_ = shared;
        stopped_length_ = shared + r.n;
        stopped_lo_ = r.lo;
        stopped_hi_ = r.hi;
        break;
      }
      now_common = shared + more;
    }
    strutil::StoreChunk(word_ + shared, r.lo);
    strutil::StoreChunk(word_ + shared + 8, r.hi);
    length = shared + r.n;
    record_start = p;
    p += static_cast<int>(r.end) + 1;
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
  canonical_ = true;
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

namespace cursor_detail {

// How many bytes of `bytes` are below 10h: in a block's record bytes, the counts that end them.
// The plain way, one byte at a time (the tests hold CountEnds to it).
inline std::int64_t CountEndsPlain(std::span<const std::uint8_t> bytes) {
  std::int64_t n = 0;
  for (const std::uint8_t b : bytes) n += b < kFirstCharCode;
  return n;
}

// The same eight bytes at a time: a byte is below 10h when its high four bits are 0, which the
// carry-free test for a zero byte finds in all eight at once (the byte loop took 7 instructions
// a byte, 150 of the 201 million instructions of a one-word addition to a sealed dictionary).
inline std::int64_t CountEnds(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kLow7 = strutil::kOnes * 0x7F;
  constexpr std::uint64_t kHighNibbles = strutil::kOnes * 0xF0;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  std::int64_t n = 0;
  for (; left >= 8; left -= 8, p += 8) {
    const std::uint64_t high = strutil::LoadChunk(p) & kHighNibbles;
    // 80h in every byte of `high` that is 0, and only there; the bytes' 1s summed into the top
    // byte by one multiplication (std::popcount is a call without -mpopcnt).
    const std::uint64_t zero = ~(((high & kLow7) + kLow7) | high | kLow7);
    n += static_cast<std::int64_t>(((zero >> 7) * strutil::kOnes) >> 56);
  }
  return n + CountEndsPlain({p, left});
}

}  // namespace cursor_detail

template <class Take>
bool RecordCursor::MoveRestAsItLies(Take&& take) {
  std::int64_t end = 0;
  if (!MovedBlockEnd(end)) return false;
  std::int64_t records = 0;
  std::uint8_t last = 0xFF;  // the byte before the block's 0 byte: the last record's count
  for (;;) {
    const std::int64_t stop = std::min<std::int64_t>(end - piece_at_, piece_count_);
    if (stop > pos_) {
      const std::span<const std::uint8_t> bytes{piece_ + pos_,
                                                static_cast<std::size_t>(stop - pos_)};
      records += cursor_detail::CountEnds(bytes);
      last = bytes.back();
      take(bytes);
      pos_ = static_cast<int>(stop);
    }
    if (stop < piece_count_) break;  // the block's 0 byte is in the piece
    if (!ReadPiece(piece_at_ + piece_count_)) return false;
    if (piece_count_ == 0) return Damaged(Damage::FileShrank, piece_at_);
  }
  return EndMovedBlock(end, records, last);
}

namespace cursor_detail {

// The high bit of every byte of `chunk` below 10h (a record's end), for its first `n` bytes.
inline std::uint64_t EndMarks(std::uint64_t chunk, int n) {
  constexpr std::uint64_t kHighNibbles = strutil::kOnes * 0xF0;
  const std::uint64_t marks = strutil::ZeroByteMarks(chunk & kHighNibbles);
  return strutil::FirstBytes(marks, static_cast<std::size_t>(n));
}

// A record that shares `shared` characters (at most `common`) of a word below `bound` that
// shares `common` with it: whether it sorts below `bound` too, its own characters (the suffix
// bytes `suffix`, pairs expanded) compared with `bound`'s from `shared` on. When it does,
// `common` becomes its common prefix with `bound`.
inline bool SuffixBelow(std::span<const std::uint8_t> suffix, std::size_t shared,
                        std::string_view bound, std::size_t& common) {
  std::size_t i = shared;
  for (const std::uint8_t b : suffix) {
    const auto c = static_cast<std::uint8_t>(b & ~kPairBit);
    for (int k = b >> 7; k >= 0; --k, ++i) {
      // Past the bound's end: the bound is a prefix of the word, which sorts after it.
      if (i == bound.size()) return false;
      const auto x = static_cast<std::uint8_t>(bound[i]);
      if (c != x) {
        if (c > x) return false;
        common = i;
        return true;
      }
    }
  }
  // A prefix of the bound is below it; the bound itself is not.
  if (i == bound.size()) return false;
  common = i;
  return true;
}

}  // namespace cursor_detail

template <class Take>
std::int64_t RecordCursor::MoveBelowAsItLies(std::string_view bound, std::size_t& common,
                                             Take&& take) {
  stopped_ = false;
  if (last_ || need_block_) return 0;
  std::size_t l = common;
  std::int64_t moved = 0;
  int start = pos_;  // the record looked at starts here
  int base = pos_;   // the chunk whose end marks are looked at
  bool block_ended = false;
  for (;;) {
    std::uint64_t marks =
        cursor_detail::EndMarks(strutil::LoadChunk(piece_ + base), piece_count_ - base);
    bool stop = false;
    while (marks != 0) {
      const int e = base + std::countr_zero(marks) / 8;
      marks &= marks - 1;
      const std::size_t shared = piece_[e];
      // Sharing more than the word before shares with the bound: below it, as that word is,
      // and sharing as much with it.
      if (shared <= l) {
        if (e == start) {
          // A byte below 10h right after a record's count: the block's 0 byte.
          if (shared != 0) {
            SealedDamage(Damage::BlockOverlap, piece_at_ + e);
            return -1;
          }
          block_ended = true;
          stop = true;
          break;
        }
        // Sharing fewer (under 14): its first own character is the first that differs from
        // the word before, higher, where that word has the bound's: above the bound. Sharing
        // as many (or 14 of more): its own characters decide.
        if ((shared < l && shared < kMaxSharedCount) ||
            !cursor_detail::SuffixBelow({piece_ + start, static_cast<std::size_t>(e - start)},
                                        shared, bound, l)) {
          stop = true;
          break;
        }
      }
      start = e + 1;
      ++moved;
    }
    if (stop) break;
    base += 8;
    if (base < piece_count_) continue;
    // The piece is used up: what it holds up to the record looked at goes on, and the next
    // piece starts with that record (read again from its start: a record of the writer's is
    // at most 50 bytes).
    if (start > pos_) take(std::span<const std::uint8_t>{piece_ + pos_, static_cast<std::size_t>(start - pos_)});
    pos_ = start;
    const int partial = piece_count_ - start;
    if (partial == 0) {
      if (!ReadPiece(piece_at_ + piece_count_)) return -1;
      if (piece_count_ == 0) {
        // The file ends with the block's last record (its 0 byte left out).
        block_ended = true;
        break;
      }
    } else {
      const std::int64_t at = piece_at_ + start;
      if (partial > kMaxRecordBytes) {
        SealedDamage(Damage::RecordTooLong, at);
        return -1;
      }
      if (const int error = file_->Seek(at); error != 0) {
        ReadFailed(error);
        return -1;
      }
      if (!ReadPiece(at)) return -1;
      if (piece_count_ <= partial) {
        SealedDamage(Damage::RecordCut, at);
        return -1;
      }
    }
    start = 0;
    base = 0;
  }
  if (start > pos_) take(std::span<const std::uint8_t>{piece_ + pos_, static_cast<std::size_t>(start - pos_)});
  pos_ = start;
  count_ += moved;
  if (moved > 0) {
    // The word moved last is known by the characters it shares with the bound: the record
    // that stopped the run shares no more with it.
    std::memcpy(word_, bound.data(), l);
    word_[l] = 0;
    length_ = l;
    shared_ = 0;
    record_ = piece_ + pos_;
    record_length_ = 0;
    record_at_ = piece_at_ + pos_;
    first_ = false;
    canonical_ = true;
  }
  if (block_ended) {
    last_ = true;
    need_block_ = true;
    block_end_ = piece_at_ + pos_;
  }
  common = l;
  return moved;
}

inline bool RecordCursor::TakeStopped() {
  if (!stopped_ || stopped_count_ != count_) return false;
  stopped_ = false;
  strutil::StoreChunk(word_ + stopped_shared_, stopped_lo_);
  strutil::StoreChunk(word_ + stopped_shared_ + 8, stopped_hi_);
  // Ascending, coded as the writer codes it and in its block: the run judged it.
  Publish(pos_, stopped_end_, stopped_shared_, stopped_length_, true);
  return true;
}

}  // namespace kv::dictfile
