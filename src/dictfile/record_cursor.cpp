// Reads a dictionary's records in the layout described at the top of format.cpp.
//
// Every count and offset taken from the file is checked before it is used: the header's offsets
// against the file's size, a record against its 50 bytes, a shared count against the word before
// it, a word against its 50 characters. A file that breaks any of these is not a dictionary this
// program can have written, and merging it would silently shorten or garble the words that
// replace the old dictionary, so the cursor stops there and names the offset.
#include "dictfile/record_cursor.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dictfile/crc32c.h"

namespace kv::dictfile {

std::string_view DamageText(Damage damage) {
  switch (damage) {
    case Damage::None:
      return "no damage";
    case Damage::ShortHeader:
      return "the file ends inside the header";
    case Damage::OffsetOutsideFile:
      return "a block offset outside the words";
    case Damage::OffsetsWithoutWords:
      return "every block offset 0, but words after the header";
    case Damage::RecordTooLong:
      return "a record longer than 50 bytes";
    case Damage::RecordCut:
      return "a record cut off by the end of the file";
    case Damage::SharedTooLong:
      return "a count longer than the word before";
    case Damage::WordTooLong:
      return "a word longer than 50 characters";
    case Damage::EmptyWord:
      return "a record of no characters";
    case Damage::BadCharacter:
      return "a pair of a character below 10h";
    case Damage::FileShrank:
      return "the file ended before a block";
    case Damage::NotAscending:
      return "a word that does not sort after the word before it";
    case Damage::Misplaced:
      return "a word outside its block's keys";
    case Damage::BlockOverlap:
      return "a block that starts inside the block before it";
    case Damage::Unreached:
      return "bytes that belong to no block";
    case Damage::LoneByte:
      return "the byte after the header is not 0";
    case Damage::SealBroken:
      return "changed after it was written";
  }
  return "damage";
}

bool RecordCursor::Damaged(Damage damage, std::int64_t offset) {
  error_ = EngineError{};
  error_.kind = ErrorKind::Damaged;
  error_.damage = damage;
  error_.file = name_;
  error_.offset = offset;
  error_.block = block_ >= 0 && block_ < kBlockCount ? block_ : -1;
  at_end_ = true;
  need_block_ = true;
  return false;
}

bool RecordCursor::ReadFailed(int dos_error) {
  error_ = EngineError{};
  error_.kind = ErrorKind::ReadError;
  error_.dos_error = dos_error;
  error_.sys_error = files::LastSystemError();
  error_.file = name_;
  error_.block = block_ >= 0 && block_ < kBlockCount ? block_ : -1;
  at_end_ = true;
  need_block_ = true;
  return false;
}

void RecordCursor::OpenEmpty() {
  *this = RecordCursor{};
  empty_ = true;
  at_end_ = true;
}

EngineError RecordCursor::Open(files::File& file, std::string_view name) {
  *this = RecordCursor{};
  file_ = &file;
  name_ = name;
  at_end_ = false;
  empty_ = false;
  const files::FileResult size = file.Size();
  if (size.error != 0) {
    ReadFailed(size.error);
    return error_;
  }
  file_size_ = size.count;
  if (file_size_ == 0) {
    // A dictionary without words: every offset stays 0.
    empty_ = true;
    at_end_ = true;
    return error_;
  }
  if (const int error = file.Seek(0); error != 0) {
    ReadFailed(error);
    return error_;
  }
  // The header and the byte after it, which is the lone 0 byte before a first block that is not
  // block 0, or the first byte of block 0.
  std::uint8_t head[kHeaderSize + 1];
  const files::FileResult got = file.Read({head, sizeof head});
  if (got.error != 0) {
    ReadFailed(got.error);
    return error_;
  }
  if (got.count < kHeaderSize) {
    Damaged(Damage::ShortHeader, got.count);
    return error_;
  }
  std::memcpy(header_.bytes.data(), head, kHeaderSize);
  lone_byte_ = got.count > kHeaderSize ? head[kHeaderSize] : 0;
  crc_ = Crc32c(0, {head + kSealFrom, static_cast<std::size_t>(got.count) - kSealFrom});
  crc_at_ = got.count;
  sealed_ = HeaderSeal(header_, seal_);
  // The keys are not looked at (every word is placed by the built-in table), and of the banner
  // only the seal.
  bool any = false;
  for (int i = 0; i < kBlockCount; ++i) {
    const std::int32_t offset = header_.BlockOffset(i);
    if (offset == 0) continue;
    any = true;
    if (offset < kHeaderSize || offset >= file_size_) {
      Damaged(Damage::OffsetOutsideFile, kOffsetTableAt + 4 * i);
      return error_;
    }
  }
  if (!any) {
    // Only a header alone, or with the one 0 byte the writer puts after it, holds no words;
    // anything more behind offsets that are all 0 (a killed run's work file looks like that)
    // is words that cannot be reached.
    const bool header_only =
        file_size_ == kHeaderSize || (file_size_ == kHeaderSize + 1 && lone_byte_ == 0);
    if (!header_only) {
      Damaged(Damage::OffsetsWithoutWords, kOffsetTableAt);
      return error_;
    }
    if (sealed_ && (crc_ != seal_ || crc_at_ != file_size_)) {
      Damaged(Damage::SealBroken, kSealFrom);
      return error_;
    }
    empty_ = true;
    at_end_ = true;
  }
  return error_;
}

EngineError RecordCursor::OpenRange(files::File& file, std::string_view name, int first_block,
                                    int end_block) {
  if (const EngineError error = Open(file, name); !error.ok() || empty_) return error;
  ranged_ = true;
  seal_at_end_ = false;
  end_block_ = end_block;
  int first = first_block;
  while (first < end_block && header_.BlockOffset(first) == 0) ++first;
  int next = end_block;
  while (next < kBlockCount && header_.BlockOffset(next) == 0) ++next;
  range_end_ = next < kBlockCount ? header_.BlockOffset(next) : file_size_;
  const bool has_blocks = first < end_block;
  range_start_ = first_block == 0 ? kHeaderSize
                                  : (has_blocks ? header_.BlockOffset(first) : range_end_);
  crc_ = 0;
  crc_at_ = range_start_;
  crc_end_ = range_end_;
  if (has_blocks) {
    if (first_block != 0) {
      StartAtBlock(first);
    } else if (header_.BlockOffset(first) == kHeaderSize + 1) {
      // The lone byte before the first block (StartNextBlock checks it): no piece reads it.
      crc_ = Crc32c(0, {&lone_byte_, 1});
      crc_at_ = kHeaderSize + 1;
    }
    seal_at_end_ = false;
    return error_;
  }
  // No block of the range holds words: the first range may hold the lone 0 byte before the
  // next range's first block, and nothing else.
  at_end_ = true;
  const std::int64_t bytes = range_end_ - range_start_;
  if (bytes > (first_block == 0 ? 1 : 0)) {
    Damaged(Damage::Unreached, range_start_ + (first_block == 0 ? 1 : 0));
    error_.end = range_end_ - 1;
  } else if (bytes == 1) {
    if (lone_byte_ != 0) {
      Damaged(Damage::LoneByte, kHeaderSize);
    } else {
      crc_ = Crc32c(0, {&lone_byte_, 1});
      crc_at_ = range_end_;
    }
  }
  return error_;
}

bool RecordCursor::ReadPiece(std::int64_t at) {
  const files::FileResult got = file_->Read({piece_, static_cast<std::size_t>(kPiece)});
  if (got.error != 0) return ReadFailed(got.error);
  piece_at_ = at;
  piece_count_ = static_cast<int>(got.count);
  pos_ = 0;
  // Each byte once into the CRC: a block's piece is read again from its offset, which lies
  // inside the piece before (blocks start where the block before ended).
  const std::int64_t through = std::min(at + piece_count_, crc_end_);
  if (at <= crc_at_ && through > crc_at_) {
    crc_ = Crc32c(crc_, {piece_ + (crc_at_ - at), static_cast<std::size_t>(through - crc_at_)});
    crc_at_ = through;
  }
  return true;
}

// After the last block: nothing but its 0 byte may follow it, and a sealed file's bytes must give
// its seal.
bool RecordCursor::EndOfFile() {
  at_end_ = true;
  need_block_ = true;
  const std::int64_t end = expected_start_;  // the byte after the last block's 0 byte
  if (ranged_) {
    // The next range starts right after this one's last block (and the pieces reached it).
    if (end < range_end_) {
      Damaged(Damage::Unreached, end);
      error_.end = range_end_ - 1;
    } else if (end > range_end_) {
      Damaged(Damage::BlockOverlap, range_end_);
      error_.end = end - 1;
    } else if (crc_at_ != range_end_) {
      Damaged(Damage::FileShrank, crc_at_);
    }
    return false;
  }
  if (end < file_size_) {
    Damaged(Damage::Unreached, end);
    error_.end = file_size_ - 1;
    return false;
  }
  if (sealed_ && seal_at_end_) {
    // The bytes after the last block's end that the pieces did not reach (none, in a file that
    // ends there).
    if (crc_at_ != file_size_ || crc_ != seal_) return Damaged(Damage::SealBroken, kSealFrom);
  }
  return false;
}

bool RecordCursor::StartNextBlock() {
  if (any_block_) expected_start_ = block_end_ + 1;
  do {
    ++block_;
  } while (block_ < kBlockCount && header_.BlockOffset(block_) == 0);
  if (block_ >= end_block_) return EndOfFile();
  const std::int32_t offset = header_.BlockOffset(block_);
  // The blocks lie one after another: the first from 3976 (block 0) or after the lone 0 byte
  // there (any other, which may also start at 3976 itself: a foreign writer that leaves the
  // byte out), each later one right after the 0 byte that ends the block before it.
  if (!any_block_) {
    if (block_ != 0 && offset == kHeaderSize + 1 && lone_byte_ != 0) {
      return Damaged(Damage::LoneByte, kHeaderSize);
    }
    expected_start_ = block_ == 0 || offset == kHeaderSize ? kHeaderSize : kHeaderSize + 1;
    any_block_ = true;
  }
  if (offset < expected_start_) {
    Damaged(Damage::BlockOverlap, offset);
    error_.end = expected_start_ - 1;
    return false;
  }
  if (offset > expected_start_) {
    const std::int64_t from = expected_start_;
    Damaged(Damage::Unreached, from);
    error_.end = offset - 1;
    return false;
  }
  if (const int error = file_->Seek(offset); error != 0) return ReadFailed(error);
  if (!ReadPiece(offset)) return false;
  // Offsets were checked against the file's size: no byte here means it shrank under us.
  if (piece_count_ == 0) return Damaged(Damage::FileShrank, offset);
  need_block_ = false;
  length_ = 0;
  word_[0] = 0;
  first_ = true;
  block_start_ = offset;
  block_end_ = 0;
  block_counted_ = count_;
  block_rank_ = BlockKeyRank(block_);
  below_rank_ = block_ == 0 ? 0 : BlockKeyRank(block_ - 1);
  return true;
}

// Everything but the usual record: a block start, a record crossing the end of the piece, pairs,
// more than seven suffix bytes, a count of 14 or 15, a record of a count alone, and damage.
bool RecordCursor::NextInGeneral() {
  if (at_end_) return false;
  bool first = false;
  if (need_block_) {
    if (!StartNextBlock()) return false;
    first = true;
  }
  // The record's bytes, up to its count: in the piece where they lie whole with the byte after
  // them, else collected across pieces.
  record_at_ = piece_at_ + pos_;
  std::size_t length = 0;
  const std::uint8_t* record = piece_ + pos_;
  bool collected = false;
  const int before_last = std::min(piece_count_ - pos_ - 1, kMaxRecordBytes);
  int end = 0;
  // Eight at a time: loads stop short of the piece's last byte plus the room after it.
  while (end < before_last) {
    const std::size_t at =
        strutil::FirstByteBelow(strutil::LoadChunk(record + end), kFirstCharCode);
    if (at < 8) {
      end += static_cast<int>(at);
      break;
    }
    end += 8;
  }
  if (end < before_last) {
    length = static_cast<std::size_t>(end) + 1;
    pos_ += end + 1;
  } else if (before_last == kMaxRecordBytes) {
    return Damaged(Damage::RecordTooLong, record_at_);
  } else {
    collected = true;
    for (;;) {
      if (pos_ >= piece_count_) {
        if (!ReadPiece(piece_at_ + piece_count_)) return false;
        if (piece_count_ == 0) return Damaged(Damage::RecordCut, record_at_);
      }
      const std::uint8_t b = piece_[pos_++];
      if (length == static_cast<std::size_t>(kMaxRecordBytes)) {
        return Damaged(Damage::RecordTooLong, record_at_);
      }
      collected_[length++] = b;
      if (b < kFirstCharCode) break;
    }
    record = collected_;
  }

  // Decoded beside the word before, which the checks of order and coding still need.
  char word[kDecodeRoom];
  DecodedRecord decoded;
  switch (DecodeRecordInto({record, length}, {word_, length_}, word, kMaxWordLength, decoded)) {
    case DecodeStatus::Ok:
      break;
    case DecodeStatus::SharedTooLong:
      return Damaged(Damage::SharedTooLong, record_at_);
    case DecodeStatus::WordTooLong:
      return Damaged(Damage::WordTooLong, record_at_);
    default:  // the bytes above end at the first count and hold at most 50
      return Damaged(Damage::RecordTooLong, record_at_);
  }
  const std::size_t shared = record[length - 1];
  const std::size_t size = decoded.length;
  if (decoded.bad_character) return Damaged(Damage::BadCharacter, record_at_);
  // An empty word can only come from a block offset that points at a 0 byte: no writer puts
  // one there, and taking it for the end would drop every word after it.
  if (size == 0) return Damaged(Damage::EmptyWord, record_at_);

  // Strictly after the word before (the first of a block has none): a word again, or one that
  // sorts lower, is damage, whatever a merge would do with it.
  const char* const own = word + shared;
  const std::size_t n = size - shared;
  const Verdict verdict =
      Judge(shared, strutil::FirstBytes(strutil::LoadChunk(own), n),
            n > 8 ? strutil::FirstBytes(strutil::LoadChunk(own + 8), n - 8) : 0, own + 16, n,
            decoded.paired_as_written && shared <= kMaxSharedCount, length_);
  if ((verdict & kAscending) == 0) {
    // Told as the merge told it before the cursor judged order: the front ends name the word.
    Damaged(Damage::NotAscending, record_at_);
    error_.kind = ErrorKind::OutOfOrder;
    error_.word.assign(word, size);
    error_.other.assign(word_, length_);
    return false;
  }
  if ((verdict & kInBlock) == 0) {
    Damaged(Damage::Misplaced, record_at_);
    error_.word.assign(word, size);
    return false;
  }
  canonical_ = (verdict & kAsWritten) != 0;

  // Chunks of eight: both have the room past the word.
  for (std::size_t i = 0; i < size; i += 8) std::memcpy(word_ + i, word + i, 8);
  word_[size] = 0;
  length_ = size;
  shared_ = shared;
  record_ = record;
  record_length_ = length;
  first_ = first;
  ++count_;

  // The byte after the record: a 0 ends the block, and so does the end of the file (the last
  // block of a file need not carry its 0 byte).
  if (pos_ >= piece_count_) {
    if (!collected) {
      // The next piece overwrites the record's bytes: keep them.
      std::memcpy(collected_, record, length);
      record_ = collected_;
    }
    if (!ReadPiece(piece_at_ + piece_count_)) return false;
  }
  last_ = piece_count_ == 0 || piece_[pos_] == 0;
  if (last_) {
    need_block_ = true;
    block_end_ = piece_at_ + pos_;
  }
  return true;
}

bool RecordCursor::VerifySeal() {
  if (Failed()) return false;
  if (!sealed_ || file_ == nullptr || empty_) return true;
  // Pieces of the file layer's window: each read is one system call and one copy.
  constexpr std::size_t kSealPiece = 64 * 1024;
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kSealPiece);
  if (const int error = file_->Seek(kSealFrom); error != 0) return ReadFailed(error);
  std::uint32_t crc = 0;
  std::int64_t at = kSealFrom;
  for (;;) {
    const files::FileResult got = file_->Read({piece.get(), kSealPiece});
    if (got.error != 0) return ReadFailed(got.error);
    if (got.count == 0) break;
    crc = Crc32c(crc, {piece.get(), static_cast<std::size_t>(got.count)});
    at += got.count;
  }
  if (at != file_size_ || crc != seal_) return Damaged(Damage::SealBroken, kSealFrom);
  seal_at_end_ = false;
  need_block_ = true;  // the next block is read from its offset
  return true;
}

bool RecordCursor::StartAtBlock(int block) {
  if (Failed() || file_ == nullptr || empty_) return false;
  const std::int32_t offset = header_.BlockOffset(block);
  if (offset == 0) return false;
  // As if the block before it had ended right before its offset: StartNextBlock steps on to it
  // and reads it from there.
  block_ = block - 1;
  any_block_ = true;
  block_end_ = offset - 1;
  need_block_ = true;
  at_end_ = false;
  last_ = false;
  stopped_ = false;
  seal_at_end_ = false;
  return true;
}

bool RecordCursor::SealedDamage(Damage damage, std::int64_t offset) {
  // A range's seal is the caller's to check.
  if (ranged_) return Damaged(damage, offset);
  while (piece_count_ > 0 && ReadPiece(piece_at_ + piece_count_)) {
  }
  if (Failed()) return false;
  if (crc_at_ != file_size_ || crc_ != seal_) return Damaged(Damage::SealBroken, kSealFrom);
  return Damaged(damage, offset);
}

bool RecordCursor::SealHoldsToTheEnd() {
  if (!sealed_ || !seal_at_end_ || file_ == nullptr || empty_) return true;
  if (error_.damage == Damage::SealBroken) return false;
  if (error_.kind == ErrorKind::ReadError) return true;
  // The pieces from the first byte the CRC has not taken, wherever the cursor stopped.
  if (const int error = file_->Seek(crc_at_); error != 0) return ReadFailed(error);
  while (crc_at_ < file_size_) {
    if (!ReadPiece(crc_at_)) return false;
    if (piece_count_ == 0) break;
  }
  if (crc_at_ != file_size_ || crc_ != seal_) return Damaged(Damage::SealBroken, kSealFrom);
  return true;
}

bool RecordCursor::MovedBlockEnd(std::int64_t& end) {
  int next = block_ + 1;
  while (next < kBlockCount && header_.BlockOffset(next) == 0) ++next;
  end = next < kBlockCount ? header_.BlockOffset(next) - 1 : file_size_ - 1;
  // The record at hand did not end the block, so its 0 byte lies further on.
  if (end <= piece_at_ + pos_) return SealedDamage(Damage::BlockOverlap, end + 1);
  return true;
}

bool RecordCursor::EndMovedBlock(std::int64_t end, std::int64_t records, std::uint8_t last) {
  if (piece_[pos_] != 0 || last >= kFirstCharCode) {
    return SealedDamage(Damage::BlockOverlap, end + 1);
  }
  count_ += records;
  moved_records_ = records + 1;
  length_ = 0;
  word_[0] = 0;
  shared_ = 0;
  record_ = piece_ + pos_;
  record_length_ = 0;
  record_at_ = end;
  first_ = false;
  canonical_ = true;
  stopped_ = false;
  last_ = true;
  need_block_ = true;
  block_end_ = end;
  return true;
}

bool RecordCursor::MovedWord(std::int64_t block_start, std::int64_t index, std::string& word) {
  if (!error_.ok() || !at_end_ || file_ == nullptr || index < 1) return false;
  if (file_->Seek(block_start) != 0) return false;
  // The writer's records, read back byte by byte: a suffix is kept until its count comes, then
  // set after the characters the word before shares.
  std::uint8_t piece[kPiece];
  char now[kMaxWordLength + 1] = {};
  std::size_t length = 0;
  std::uint8_t suffix[kMaxRecordBytes];
  std::size_t suffix_length = 0;
  std::int64_t records = 0;
  for (;;) {
    const files::FileResult got = file_->Read({piece, sizeof piece});
    if (got.error != 0 || got.count == 0) return false;
    for (std::int64_t i = 0; i < got.count; ++i) {
      const std::uint8_t b = piece[i];
      if (b >= kFirstCharCode) {
        if (suffix_length == static_cast<std::size_t>(kMaxRecordBytes)) return false;
        suffix[suffix_length++] = b;
        continue;
      }
      if (b > length) return false;
      length = b;
      for (std::size_t k = 0; k < suffix_length; ++k) {
        const std::size_t n = suffix[k] & kPairBit ? 2 : 1;
        if (length + n > static_cast<std::size_t>(kMaxWordLength)) return false;
        now[length] = static_cast<char>(suffix[k] & ~kPairBit);
        now[length + n - 1] = now[length];
        length += n;
      }
      suffix_length = 0;
      if (++records == index) {
        word.assign(now, length);
        return true;
      }
    }
  }
}

}  // namespace kv::dictfile
