// Writes a dictionary in the layout described at the top of format.cpp.
//
// Words arrive in ascending order and go into blocks of ascending index, so the placement search
// only ever moves forward and the file grows from front to back; only the header, written first
// as a placeholder, is written again at the end, with the offsets of the blocks.
#include "dictfile/record_sink.h"

#include <algorithm>
#include <array>

#include "dictfile/crc32c.h"

namespace kv::dictfile {

void RecordSink::WriteAll(std::span<const std::uint8_t> bytes) {
  if (!error_.ok()) return;
  const files::FileResult put = file_->Write(bytes);
  if (put.error != 0 || put.count < static_cast<std::int64_t>(bytes.size())) {
    // A disk that took only part of the bytes reports no error: DOS's error 0.
    error_.kind = ErrorKind::WriteError;
    error_.dos_error = put.error;
    error_.sys_error = put.error != 0 ? files::LastSystemError() : 0;
    error_.file = name_;
    error_.block = block_;
  }
}

void RecordSink::Flush() {
  // The seal's CRC as the bytes go out (the header's tables are added at the end).
  body_crc_ = Crc32c(body_crc_, {buffer_, static_cast<std::size_t>(buffered_)});
  WriteAll({buffer_, static_cast<std::size_t>(buffered_)});
  flushed_ += buffered_;
  buffered_ = 0;
}

void RecordSink::FlushPiece() {
  const int rest = buffered_ - kPiece;
  buffered_ = kPiece;
  Flush();
  std::memmove(buffer_, buffer_ + kPiece, static_cast<std::size_t>(rest));
  buffered_ = rest;
}

void RecordSink::PutByte(std::uint8_t b) {
  buffer_[buffered_++] = b;
  if (buffered_ == kPiece) Flush();
}

EngineError RecordSink::Start(files::File& file, std::string_view name) {
  const std::int64_t limit = offset_limit_;
  *this = RecordSink{};
  offset_limit_ = limit;
  file_ = &file;
  name_ = name;
  header_ = BuildNewHeader();
  WriteAll(header_.bytes);
  flushed_ = kHeaderSize;
  if (error_.ok()) {
    if (const int error = file.Flush(); error != 0) {
      error_.kind = ErrorKind::WriteError;
      error_.dos_error = error;
      error_.sys_error = files::LastSystemError();
      error_.file = name_;
    }
  }
  search_rank_ = BlockKeyRank(0);
  return error_;
}

// Block `block` starts at `offset` of the file, or the file is too large (the sink's error).
bool RecordSink::SetOffset(int block, std::int64_t offset) {
  if (offset > offset_limit_) {
    error_.kind = ErrorKind::TooLarge;
    error_.file = name_;
    error_.offset = offset;
    error_.block = block;
    return false;
  }
  header_.SetBlockOffset(block, static_cast<std::int32_t>(offset));
  return true;
}

// A block begins: the end of the block before (before the first block in the file, unless it
// is block 0, the lone 0 byte at offset 3976), the buffer written out, the offset taken.
bool RecordSink::BeginBlock(int block) {
  if (block != 0) PutByte(0);
  if (buffered_ > 0) Flush();
  if (!error_.ok()) return false;
  if (!SetOffset(block, flushed_)) return false;
  block_ = block;
  last_length_ = 0;
  last_known_ = true;
  return true;
}

// PutWord for an ascending word of at most 50 characters, `common` of them shared with the last,
// that starts a block, may move the search on, or comes when the buffer is nearly full.
PutResult RecordSink::PutElsewhere(std::string_view word, std::size_t common) {
  if (!error_.ok()) return PutResult::Failed;
  // After a block moved as it lay, the search starts past it: a word that belongs there would
  // have to be coded after a word not known.
  if (!last_known_ && WordKeyRank(word) <= BlockKeyRank(block_)) return PutResult::OutOfOrder;
  // The search goes forward from where it stopped: for ascending words, the placement rule.
  const int block = BlockFrom(word, search_);
  const bool new_block = block != block_;
  const std::size_t shared = new_block ? 0 : std::min(common, std::size_t{kMaxSharedCount});
  // Only the characters from `shared` on are checked (at a block start, all of them).
  std::array<std::uint8_t, kMaxWordLength + 1> record;
  const SuffixCoding coded = EncodeSuffix(word, shared, record.data());
  if (!coded.storable || coded.size > static_cast<std::size_t>(kMaxRecordBytes)) {
    return PutResult::NotStorable;
  }
  // Only an accepted word moves the search: a refused one must not carry later words past
  // their blocks.
  if (block != search_) {
    search_ = block;
    search_rank_ = BlockKeyRank(block);
  }
  if (new_block && !BeginBlock(block)) return PutResult::Failed;
  if (buffered_ + static_cast<int>(coded.size) < kPiece) {
    std::memcpy(buffer_ + buffered_, record.data(), coded.size);
    buffered_ += static_cast<int>(coded.size);
  } else {
    AppendBytes({record.data(), coded.size});
  }
  SetLast(word, new_block ? 0 : common);
  ++written_;
  return error_.ok() ? PutResult::Written : PutResult::Failed;
}

bool RecordSink::StartBlock(int block) {
  if (!error_.ok()) return false;
  search_ = block;
  search_rank_ = BlockKeyRank(block);
  return BeginBlock(block);
}

void RecordSink::AppendAcross(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // As PutByte one at a time: the buffer is written out the moment it is full.
    const std::size_t room = static_cast<std::size_t>(kPiece - buffered_);
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(buffer_ + buffered_, bytes.data(), n);
    buffered_ += static_cast<int>(n);
    bytes = bytes.subspan(n);
    if (buffered_ == kPiece) Flush();
  }
}

void RecordSink::EndBytes(std::string_view last, std::int64_t words) {
  SetLast(last, 0);
  written_ += words;
}

void RecordSink::EndMovedBytes(std::int64_t words) {
  written_ += words;
  last_length_ = 0;
  last_known_ = false;
  search_ = block_ + 1;
}

EngineError RecordSink::StartPart(files::File& file, std::string_view name) {
  const std::int64_t limit = offset_limit_;
  *this = RecordSink{};
  offset_limit_ = limit;
  file_ = &file;
  name_ = name;
  flushed_ = kHeaderSize;
  search_rank_ = BlockKeyRank(0);
  return error_;
}

EngineError RecordSink::FinishPart(Part& part) {
  if (buffered_ > 0) Flush();
  int first = 0;
  while (first < kBlockCount && header_.BlockOffset(first) == 0) ++first;
  part.offsets_from = first;
  part.offsets.clear();
  for (int i = first; i <= block_ && i < kBlockCount; ++i) {
    part.offsets.push_back(header_.BlockOffset(i));
  }
  part.crc = body_crc_;
  part.bytes = flushed_ - kHeaderSize;
  part.written = written_;
  part.block = block_;
  part.search = search_;
  part.search_rank = search_rank_;
  part.last.assign(last_, last_length_);
  part.last_known = last_known_;
  return error_;
}

bool RecordSink::AppendPart(const Part& part, int part_fd, bool write_back) {
  if (buffered_ > 0) Flush();
  if (!error_.ok()) return false;
  const std::int64_t bytes = part.bytes;
  if (bytes == 0) return true;
  const std::int64_t shift = flushed_ - kHeaderSize;
  for (std::size_t n = 0; n < part.offsets.size(); ++n) {
    const std::int32_t offset = part.offsets[n];
    const int i = part.offsets_from + static_cast<int>(n);
    if (offset == 0) continue;
    if (!SetOffset(i, offset + shift)) return false;
  }
  if (const int error = file_->AppendFrom(part_fd, 0, bytes, write_back); error != 0) {
    error_.kind = ErrorKind::WriteError;
    error_.dos_error = error;
    error_.sys_error = files::LastSystemError();
    error_.file = name_;
    error_.block = part.block;
    return false;
  }
  body_crc_ = Crc32cCombine(body_crc_, part.crc, static_cast<std::uint64_t>(bytes));
  flushed_ += bytes;
  written_ += part.written;
  block_ = part.block;
  search_ = part.search;
  search_rank_ = part.search_rank;
  SetLast(part.last, 0);
  last_known_ = part.last_known;
  return true;
}

EngineError RecordSink::Finish() {
  PutByte(0);
  if (buffered_ > 0) Flush();
  if (!error_.ok()) return error_;
  if (const int error = file_->Seek(0); error != 0) {
    error_.kind = ErrorKind::WriteError;
    error_.dos_error = error;
    error_.sys_error = files::LastSystemError();
    error_.file = name_;
    return error_;
  }
  // The seal: the CRC of the offset and key tables, followed by the blocks' CRC, combined
  // without reading anything back.
  const std::uint32_t tables =
      Crc32c(0, {header_.bytes.data() + kSealFrom, static_cast<std::size_t>(kHeaderSize - kSealFrom)});
  seal_ = Crc32cCombine(tables, body_crc_, static_cast<std::uint64_t>(flushed_ - kHeaderSize));
  SealHeader(header_, seal_);
  WriteAll(header_.bytes);
  return error_;
}

}  // namespace kv::dictfile
