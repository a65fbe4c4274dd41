// Reads the old dictionary in the layout described at the top of format.cpp.
//
// Every count and offset taken from the file is checked before it is used: the header's offsets
// against the file's size, a record against its 50 bytes, a shared count against the word before
// it, a word against its 50 characters. A file that breaks any of these is not a dictionary this
// program wrote, and merging it would silently shorten or garble the words that replace the old
// dictionary, so the run stops and names the offset of the damage instead.

#include "dictfile/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "dictfile/run_state.h"

namespace kv::dictfile {
namespace {

constexpr int kBannerEndAt = kBannerSize - 1;
constexpr std::uint8_t kBannerEnd = 0x1A;

// At namespace scope, not in a function: the accessor then inlines to the object's address.
ReaderState reader_state;
ReaderState& State() { return reader_state; }

[[noreturn]] void ReadErrorStop(int error) {
  StopRun("IO error " + std::to_string(error) + " on file " + Run().DictName.str());
}

[[noreturn]] void DamagedStop(std::int64_t offset) {
  StopRun("Damaged dictionary " + Run().DictName.str() + " at offset " + std::to_string(offset) +
          " - left unchanged");
}

// Reads the piece of up to 512 bytes at the current file position, which is `at`.
void ReadPiece(std::int64_t at) {
  ReaderState& r = State();
  files::FileResult got = Run().DictFile.Read(r.ReadBuffer);
  if (got.error != 0) ReadErrorStop(got.error);
  r.PieceAt = at;
  r.ReadCount = static_cast<std::int16_t>(got.count);
  r.ReadPos = 0;
}

void ReadNextPiece() {
  ReaderState& r = State();
  ReadPiece(r.PieceAt + r.ReadCount);
}

void TheEnd() {
  ReaderState& r = State();
  Run().OldExhausted = true;
  r.NeedBlock = true;
  r.RecordDone = true;
}

// Collects one byte of the record under way, then looks at the byte after it.
void ReadRecordByte() {
  ReaderState& r = State();
  RunState& run = Run();
  if (run.OldExhausted) return;
  if (r.NeedBlock) {
    r.NeedBlock = false;
    do {
      ++r.ReadBlock;
    } while (r.ReadBlock < kBlockCount && r.OldHeader.BlockOffset(r.ReadBlock) == 0);
    if (r.ReadBlock >= kBlockCount) {
      TheEnd();
      return;
    }
    std::int32_t offset = r.OldHeader.BlockOffset(r.ReadBlock);
    if (int error = run.DictFile.Seek(offset); error != 0) ReadErrorStop(error);
    ReadPiece(offset);
  } else if (r.ReadPos >= r.ReadCount) {
    ReadNextPiece();
  }
  // Offsets were checked against the file's size and a record's end is looked for below, so
  // running out of bytes here means the file shrank under us or a record lost its count.
  if (r.ReadCount == 0) DamagedStop(r.PieceAt);

  std::uint8_t b = r.ReadBuffer[static_cast<std::size_t>(r.ReadPos)];
  if (r.RecordLength == 0) r.RecordAt = r.PieceAt + r.ReadPos;
  if (r.RecordLength == kMaxRecordBytes) DamagedStop(r.RecordAt);
  r.RecordBytes[r.RecordLength++] = b;
  if (b < kFirstCharCode) r.RecordDone = true;

  ++r.ReadPos;
  if (r.ReadPos >= r.ReadCount) {
    ReadNextPiece();
    if (r.ReadCount == 0) {
      // The file ends here. After a whole record that is the end of its block (the last block
      // of a file need not carry its 0 byte); in the middle of a record it is damage.
      if (!r.RecordDone) DamagedStop(r.RecordAt);
      r.NeedBlock = true;
      return;
    }
  }
  if (r.RecordDone && r.ReadBuffer[static_cast<std::size_t>(r.ReadPos)] == 0) r.NeedBlock = true;
}

// Ends a record of `end` bytes and its count `shared` decoded in the buffer into a word of
// `length`.
bool FinishInBuffer(RunState& run, std::size_t shared, std::size_t length, int end) {
  ReaderState& r = State();
  r.SharedCount = static_cast<std::uint8_t>(shared);
  run.DictWord.SetLength(length);
  r.ReadPos = static_cast<std::int16_t>(r.ReadPos + end + 1);
  if (r.ReadBuffer[static_cast<std::size_t>(r.ReadPos)] == 0) r.NeedBlock = true;
  if (run.EchoInput) PrintListingLine(run.DictWord, " - input");
  ++run.OldCount;
  return true;
}

// The common case of NextDictionaryWord: the whole record and the byte after it lie in the
// buffer, so the record is decoded where it lies, straight into DictWord behind the characters
// it shares with the word before. False (nothing read) when the record crosses the end of the
// piece; the byte path then takes it.
bool DecodeInBuffer(RunState& run) {
  ReaderState& r = State();
  const std::uint8_t* const record = r.ReadBuffer.data() + r.ReadPos;
  // The record's last byte must come before the last byte of the piece, which is looked at.
  const int limit = std::min<int>(r.ReadCount - r.ReadPos - 1, kMaxRecordBytes);
  char* const word = run.DictWord.data();
  if constexpr (std::endian::native == std::endian::little) {
    // Most records are a few bytes without a pair: eight bytes at once find the count (the
    // lowest byte below 10h: the borrow of subtracting 10h from each byte reaches its high bit
    // only then, and no false mark lies below the first true one), and the suffix goes into
    // the word in one store. The bytes stored past the word's end lie in its storage of 255.
    if (r.ReadPos + 8 <= kReadPiece) {
      constexpr std::uint64_t kOnes = 0x0101010101010101;
      constexpr std::uint64_t kHighBits = kOnes * kPairBit;
      std::uint64_t bytes;
      std::memcpy(&bytes, record, 8);
      const std::uint64_t counts = (bytes - kOnes * kFirstCharCode) & ~bytes & kHighBits;
      const int end = std::countr_zero(counts) / 8;
      // The suffix: the bytes below the count's, from the count's lowest mark moved to bit 0.
      const std::uint64_t suffix = bytes & (((counts & (~counts + 1)) >> 7) - 1);
      if (counts != 0 && end < limit && (suffix & kHighBits) == 0) {
        const std::size_t shared = record[end];
        const std::size_t length = shared + static_cast<std::size_t>(end);
        if (shared > run.DictWord.size() || length == 0) DamagedStop(r.PieceAt + r.ReadPos);
        std::memcpy(word + shared, &suffix, 8);
        r.CopyAt = r.ReadPos;
        r.CopyLength = static_cast<std::uint8_t>(end + 1);
        r.BufferedLength = r.CopyLength;
        return FinishInBuffer(run, shared, length, end);
      }
    }
  }
  r.CopyLength = 0;
  int end = 0;
  while (end < limit && record[end] >= kFirstCharCode) ++end;
  if (end >= limit) {
    // A record of more than 50 bytes is damage whichever path finds it.
    return false;
  }
  r.RecordAt = r.PieceAt + r.ReadPos;
  const std::size_t shared = record[end];
  if (shared > run.DictWord.size()) DamagedStop(r.RecordAt);
  r.CopyAt = r.ReadPos;
  r.BufferedLength = static_cast<std::uint8_t>(end + 1);
  // The word's storage holds 255 characters, more than 14 shared and 49 suffix bytes can give;
  // the length is checked before it is set.
  char* out = word + shared;
  for (int i = 0; i < end; ++i) {
    const std::uint8_t b = record[i];
    if (b >= kPairBit) {
      const auto c = static_cast<char>(b - kPairBit);
      out[0] = c;
      out[1] = c;
      out += 2;
    } else {
      *out++ = static_cast<char>(b);
    }
  }
  const auto length = static_cast<std::size_t>(out - word);
  // An empty word can only come from a block whose offset points at a 0 byte (see below).
  if (length > kMaxWordLength || length == 0) DamagedStop(r.RecordAt);
  return FinishInBuffer(run, shared, length, end);
}

// NextDictionaryWord for all but the common case: at the end, at a block start, and for a
// record that crosses the end of the piece. Kept out of line, so that the common case saves
// no registers for the calls made here.
[[gnu::noinline]] void NextWordByBytes(RunState& run) {
  ReaderState& r = State();
  r.CopyLength = 0;
  r.BufferedLength = 0;
  if (run.OldExhausted) {
    run.DictWord = kEndMarker;
    return;
  }
  r.RecordDone = false;
  r.RecordLength = 0;
  while (!r.RecordDone) ReadRecordByte();
  if (r.RecordLength == 0) {
    run.DictWord = kEndMarker;
    return;
  }
  // The word delivered last is the previous word of the record: DecodeRecord keeps its shared
  // characters where they are and writes only the suffix behind them.
  DecodeStatus status = DecodeRecord({r.RecordBytes.data(), r.RecordLength}, run.DictWord);
  // An empty word can only come from a block whose offset points at a 0 byte: no writer puts one
  // there, and taking it for the end would drop every word after it.
  if (status != DecodeStatus::Ok || run.DictWord.empty()) DamagedStop(r.RecordAt);
  r.SharedCount = r.RecordBytes[r.RecordLength - 1];
  if (run.EchoInput) PrintListingLine(run.DictWord, " - input");
  ++run.OldCount;
}

}  // namespace

ReaderState& Reader() { return State(); }

void LoadOldHeader() {
  ReaderState& r = State();
  RunState& run = Run();
  r = ReaderState{};
  // A dictionary just created for this run is never read (its creation was not examined).
  if (run.OldExhausted) return;
  files::FileResult size = run.DictFile.Size();
  if (size.error != 0) ReadErrorStop(size.error);
  if (size.count > 0) {
    if (int error = run.DictFile.Seek(0); error != 0) ReadErrorStop(error);
    files::FileResult got = run.DictFile.Read(r.OldHeader.bytes);
    if (got.error != 0) ReadErrorStop(got.error);
    if (got.count < kHeaderSize) DamagedStop(got.count);
    if (r.OldHeader.bytes[kBannerEndAt] != kBannerEnd) DamagedStop(kBannerEndAt);
    for (int i = 0; i < kBlockCount; ++i) {
      std::int32_t offset = r.OldHeader.BlockOffset(i);
      if (offset != 0 && (offset < kHeaderSize || offset >= size.count)) {
        DamagedStop(kOffsetTableAt + 4 * i);
      }
    }
  }
  // A file of size 0 is a dictionary without words: the header's offsets all stay 0. The fresh
  // state starts before the first block (ReadBlock -1, NeedBlock, RecordDone, no bytes).
}

void NextDictionaryWord() {
  RunState& run = Run();
  if (!run.OldExhausted && !State().NeedBlock && DecodeInBuffer(run)) return;
  NextWordByBytes(run);
}

}  // namespace kv::dictfile
