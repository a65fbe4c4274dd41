// The record sink: the one writer of a dictionary file (layout at the top of format.cpp). It
// places each word in its block, codes it against the word written before it in the block, and
// collects the bytes in a 4096-byte buffer that goes to the file whenever it is full and at every
// block change; records the cursor found to be coded as this sink codes them may be copied
// through as they lie, one at a time or a whole block. The header is written first as a
// placeholder (all offsets 0, no seal) and again at the end with the offsets and the seal
// (format.h), the CRC-32C of everything from offset 128 on, reckoned as the bytes went out.
//
// A failed write, or an offset past the limit, is kept as the sink's error (Error()); from then
// on nothing more is written. Nothing here writes to a screen or ends the program.
#pragma once

#include <vector>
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

enum class PutResult : std::uint8_t {
  Written,
  Repeat,       // the word written last, again: skipped
  OutOfOrder,   // does not sort after the word written last
  NotStorable,  // a character below 10h or above 7Fh, more than 50 characters, or a record
                // of more than 50 bytes (a 50-character word sharing and pairing nothing)
  Failed,       // the sink has an error (Error())
};

class RecordSink {
 public:
  // 4096: the buffer's CRC takes the instruction's interleaved way (crc32c.cpp), and the file
  // layer one call for eight of 512.
  static constexpr int kPiece = 4096;
  // Offsets are signed 32-bit numbers in the file.
  static constexpr std::int64_t kOffsetLimit = 0x7FFFFFFF;

  // Starts writing `file` (created empty, at position 0): the placeholder header, flushed at
  // once, so that a run that stops later leaves a file that reads as a dictionary without
  // words. `name` is the name errors carry.
  EngineError Start(files::File& file, std::string_view name);
  // Codes `word` into its block after the word written last. kPadded: the eight bytes after
  // the word may be read (its storage goes on, as a ShortString's does).
  template <bool kPadded = false>
  PutResult PutWord(std::string_view word);
  // PutWord for a word known to sort after the word written last, sharing its first `common`
  // characters with it. REQUIRES: that, and word.size() <= 50.
  template <bool kPadded = false>
  PutResult PutAscending(std::string_view word, std::size_t common);

  // Whether the record the cursor is at may be copied through here: it is Movable(), not the
  // first of its block, and the word written last is the word before it in the same block.
  // (The caller knows the last; the sink checks the block and the buffer's room.)
  bool CanCopyInto(int block) const { return block == block_ && error_.ok(); }
  // Copies `record`, the record of `word` coded as this sink would code it after the word
  // written last, into the block being written. REQUIRES: CanCopyInto(the record's block).
  void CopyRecord(std::span<const std::uint8_t> record, std::string_view word);

  // CopyRecord for a run of records, `words` of them, all their bytes in `bytes`, the last
  // one's word `last`.
  void CopyRun(std::span<const std::uint8_t> bytes, std::string_view last, std::int64_t words) {
    AppendBytes(bytes);
    SetLast(last, 0);
    written_ += words;
  }

  // Whole blocks: starts block `block` (after the block being written) for the bytes that
  // follow; false when the sink has an error (or gets one: an offset past the limit).
  bool StartBlock(int block);
  // Appends record bytes as they lie. The caller ends a run of them with EndBytes.
  void AppendBytes(std::span<const std::uint8_t> bytes);
  // After AppendBytes: `words` more words written, the last of them `last`.
  void EndBytes(std::string_view last, std::int64_t words);
  // After AppendBytes of the rest of a block moved as it lay (RecordCursor::MoveRestAsItLies):
  // `words` more words written, the last of them not known. No word may follow in that block
  // (one that would is refused as OutOfOrder); KnowLast gives LastWritten() when it is known.
  void EndMovedBytes(std::int64_t words);
  void KnowLast(std::string_view word) {
    SetLast(word, 0);
    last_known_ = true;
    search_ = block_;
    search_rank_ = BlockKeyRank(block_);
  }
  bool LastKnown() const { return last_known_; }

  // Ends the last block, writes what is buffered and rewrites the header with the offsets.
  EngineError Finish();

  // A part of a dictionary (the blocks of a range, written on another thread and joined by
  // AppendPart): written to `file` (empty, at position 0) as if its first byte lay right after
  // the header, with no header and, at FinishPart, no end of its last block.
  EngineError StartPart(files::File& file, std::string_view name);
  // What a finished part is, for AppendPart (its bytes are its file's first `bytes`).
  struct Part {
    // The offsets of blocks `offsets_from` on, as if the part began at 3976 (the blocks it
    // wrote, and 0 for those between them that hold no words).
    int offsets_from = 0;
    std::vector<std::int32_t> offsets;
    std::uint32_t crc = 0;
    std::int64_t bytes = 0;
    std::int64_t written = 0;
    int block = -1;
    int search = 0;
    std::uint32_t search_rank = 0;
    std::string last;
    bool last_known = true;
  };
  // Writes what is buffered and tells what the part is.
  EngineError FinishPart(Part& part);
  // Appends the part `part` (its blocks after every block written here, its bytes in the file
  // open on `part_fd` from offset 0) as though its words had been written here: the bytes
  // copied, its offsets moved to where they now lie, the CRC and the counts joined. False when
  // the sink has an error (or gets one: a write error, an offset past the limit). Without
  // `write_back`, the caller starts the write-back of the bytes (files::File::StartWriteBack).
  bool AppendPart(const Part& part, int part_fd, bool write_back = true);

  bool Failed() const { return !error_.ok(); }
  const EngineError& Error() const { return error_; }
  std::int64_t Written() const { return written_; }
  std::string_view LastWritten() const { return {last_, last_length_}; }
  // After Finish: the file's seal and its size in bytes.
  std::uint32_t Seal() const { return seal_; }
  std::int64_t FileBytes() const { return flushed_; }
  int Block() const { return block_; }
  const DictionaryHeader& Header() const { return header_; }
  // Bytes waiting in the buffer.
  int Buffered() const { return buffered_; }
  // A lower limit for the block offsets (tests); at most kOffsetLimit.
  void SetOffsetLimit(std::int64_t limit) { offset_limit_ = limit; }

 private:
  PutResult PutElsewhere(std::string_view word, std::size_t common);
  void PutByte(std::uint8_t b);
  void Flush();
  void AppendAcross(std::span<const std::uint8_t> bytes);
  // Writes the full piece out, as PutByte would have the moment it was full, and moves what
  // lies past it to the front.
  void FlushPiece();
  bool BeginBlock(int block);
  bool SetOffset(int block, std::int64_t offset);
  void WriteAll(std::span<const std::uint8_t> bytes);
  void SetLast(std::string_view word, std::size_t from);
  template <bool kPadded>
  void StoreLast(std::string_view word, std::size_t shared, std::uint64_t chunk);

  files::File* file_ = nullptr;
  std::string name_;
  EngineError error_;
  DictionaryHeader header_;
  std::int64_t offset_limit_ = kOffsetLimit;
  std::int64_t flushed_ = 0;  // bytes of the file written so far (its position)
  std::uint32_t body_crc_ = 0;  // CRC-32C of the bytes written after the header
  std::uint32_t seal_ = 0;      // after Finish: the seal written
  // The piece, and room past it for one record coded there before the piece goes out.
  alignas(16) std::uint8_t buffer_[kPiece + kMaxRecordBytes + 16] = {};
  int buffered_ = 0;
  int block_ = -1;                 // the block being written; -1 before the first word
  int search_ = 0;                 // where the placement search starts; never moves back
  std::uint32_t search_rank_ = 0;  // the highest key block `search_` holds
  std::int64_t written_ = 0;
  char last_[kMaxWordLength + 16] = {};
  std::size_t last_length_ = 0;
  // False after a block moved as it lay, until the next block starts.
  bool last_known_ = true;
};

// The usual word: it stays in the block being written and its record fits the buffer with a
// byte to spare, so it is coded straight into the buffer and kept there if it is storable.
template <bool kPadded>
inline PutResult RecordSink::PutWord(std::string_view word) {
  const std::string_view last = LastWritten();
  const std::size_t common =
      kPadded ? strutil::CommonPrefixOfPadded(word, last) : strutil::CommonPrefixLength(word, last);
  const bool ascending = common < word.size() &&
                         (common == last.size() || static_cast<std::uint8_t>(word[common]) >
                                                       static_cast<std::uint8_t>(last[common]));
  if (!ascending) {
    return common == word.size() && word.size() == last.size() ? PutResult::Repeat
                                                               : PutResult::OutOfOrder;
  }
  if (word.size() > static_cast<std::size_t>(kMaxWordLength)) return PutResult::NotStorable;
  return PutAscending<kPadded>(word, common);
}

template <bool kPadded>
[[gnu::always_inline]] inline PutResult RecordSink::PutAscending(std::string_view word,
                                                                 std::size_t common) {
  // A word sharing four characters with the last has its key, which the block holds.
  if (search_ == block_ && (common >= 4 || WordKeyRank(word) <= search_rank_)) {
    const std::size_t shared = common < kMaxSharedCount ? common : kMaxSharedCount;
    const std::size_t n = word.size() - shared;
    if (n <= 8 && (kPadded || word.size() >= 8)) {
      // The usual suffix: up to eight characters without pairs, taken in one load (where the
      // word's storage ends with it, from its last eight) and stored as they are.
      const std::uint64_t chunk =
          kPadded ? strutil::FirstBytes(strutil::LoadChunk(word.data() + shared), n)
                  : strutil::LoadChunk(word.data() + word.size() - 8) >> (8 * (8 - n));
      if (!strutil::AnyHighBit(chunk) && strutil::FirstByteBelow(chunk, kFirstCharCode) == n &&
          strutil::RepeatMarks(chunk, n - 1) == 0) {
        strutil::StoreChunk(buffer_ + buffered_, chunk);
        buffer_[buffered_ + static_cast<int>(n)] = static_cast<std::uint8_t>(shared);
        buffered_ += static_cast<int>(n) + 1;
        if (buffered_ >= kPiece) FlushPiece();
        StoreLast<kPadded>(word, shared, chunk);
        ++written_;
        return PutResult::Written;
      }
    }
    // Coded where it goes, into the room past the piece if need be, and kept if it is storable.
    // Only the characters from `shared` on are checked: the shared ones are the last word's.
    const SuffixCoding coded = EncodeSuffix(word, shared, buffer_ + buffered_);
    if (!coded.storable || coded.size > static_cast<std::size_t>(kMaxRecordBytes)) {
      return PutResult::NotStorable;
    }
    buffered_ += static_cast<int>(coded.size);
    if (buffered_ >= kPiece) FlushPiece();
    SetLast(word, common);
    ++written_;
    return PutResult::Written;
  }
  return PutElsewhere(word, common);
}

// The last word after a usual suffix `chunk` coded from `shared` on. A padded word is copied
// from its start in whole chunks: the next word's comparison loads the last word's first chunks,
// and a load that only partly overlaps a store just made (the suffix stored at last_ + shared)
// waits for that store to reach the cache instead of taking the stored bytes directly.
template <bool kPadded>
inline void RecordSink::StoreLast(std::string_view word, std::size_t shared, std::uint64_t chunk) {
  if (kPadded && word.size() <= 16) {
    strutil::StoreChunk(last_, strutil::LoadChunk(word.data()));
    if (word.size() > 8) strutil::StoreChunk(last_ + 8, strutil::LoadChunk(word.data() + 8));
  } else {
    strutil::StoreChunk(last_ + shared, chunk);
  }
  last_length_ = word.size();
}

inline void RecordSink::SetLast(std::string_view word, std::size_t from) {
  strutil::CopyShort(last_ + from, word.data() + from, word.size() - from);
  last_length_ = word.size();
}

// Bytes that leave the buffer short of full are appended here; the others fill it, go out and
// start it again (AppendAcross). Inline: a call for every run cost 2% of a 10% merge.
inline void RecordSink::AppendBytes(std::span<const std::uint8_t> bytes) {
  if (buffered_ + bytes.size() < static_cast<std::size_t>(kPiece)) {
    std::memcpy(buffer_ + buffered_, bytes.data(), bytes.size());
    buffered_ += static_cast<int>(bytes.size());
    return;
  }
  AppendAcross(bytes);
}

inline void RecordSink::CopyRecord(std::span<const std::uint8_t> record, std::string_view word) {
  AppendBytes(record);
  SetLast(word, record.back());
  ++written_;
}

}  // namespace kv::dictfile
