// Writes the new dictionary in the layout described at the top of format.cpp.
//
// Words arrive in ascending order and go into blocks of ascending index, so the placement search
// only ever moves forward and the file grows from front to back; only the header, written first
// as a placeholder, is written again at the end, with the offsets of the blocks.

#include "dictfile/writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "dictfile/reader.h"
#include "dictfile/run_state.h"

namespace kv::dictfile {
namespace {

// At namespace scope, not in a function: the accessor then inlines to the object's address.
WriterState writer_state;
WriterState& State() { return writer_state; }

// Writes the bytes at the file's position; anything less than all of them is a write error
// (error 0 for a disk that took only part of them).
void WriteAll(std::span<const std::uint8_t> bytes) {
  files::FileResult put = Run().NewFile.Write(bytes);
  if (put.error != 0 || put.count < static_cast<std::int64_t>(bytes.size())) {
    WriteErrorStop(put.error);
  }
}

// Writes what the file layer holds in memory.
void FlushFile() {
  if (int error = Run().NewFile.Flush(); error != 0) WriteErrorStop(error);
}

void FlushWrites() {
  WriterState& w = State();
  WriteAll({w.WriteBuffer.data(), static_cast<std::size_t>(w.WriteCount)});
  w.WriteCount = 0;
}

void PutByte(std::uint8_t b) {
  WriterState& w = State();
  w.WriteBuffer[static_cast<std::size_t>(w.WriteCount++)] = b;
  if (w.WriteCount == kWritePiece) FlushWrites();
}

// LastWritten becomes `word`, whose first `common` characters it holds already.
// The copy takes a few loads and stores that may overlap instead of a library call for a few
// characters. REQUIRES: common < word.size() <= 50.
void SetLastWritten(RunState& run, std::string_view word, std::size_t common) {
  const std::size_t n = word.size() - common;
  const char* const from = word.data() + common;
  char* const to = run.LastWritten.data() + common;
  const auto copy = [&](std::size_t at, auto chunk) {
    std::memcpy(&chunk, from + at, sizeof chunk);
    std::memcpy(to + at, &chunk, sizeof chunk);
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) copy(i, std::uint64_t{});
    copy(n - 8, std::uint64_t{});
  } else if (n >= 4) {
    copy(0, std::uint32_t{});
    copy(n - 4, std::uint32_t{});
  } else {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
  run.LastWritten.SetLength(word.size());
}

// EmitWord for an ascending word of at most 50 characters, `common` of them shared with
// LastWritten, that starts a block, may move the search on, or comes when the buffer is nearly
// full. Kept out of line, so that the usual word saves no registers for the calls made here.
[[gnu::noinline]] void EmitWordElsewhere(std::string_view word, std::size_t common) {
  WriterState& w = State();
  RunState& run = Run();
  // The search goes forward from where it stopped: for ascending words, the placement rule.
  const int block = BlockFrom(word, w.SearchIndex);
  const bool new_block = block != w.WriteBlock;
  const std::size_t shared = new_block ? 0 : std::min(common, std::size_t{kMaxSharedCount});
  // A block start first ends the block before and flushes, so the record is coded aside. Only
  // the characters from `shared` on are checked (at a block start, all of them).
  std::array<std::uint8_t, kMaxWordLength + 1> record;
  const SuffixCoding coded = EncodeSuffix(word, shared, record.data());
  if (!coded.storable || coded.size > static_cast<std::size_t>(kMaxRecordBytes)) {
    ++run.RefusedCount;
    return;
  }
  // Only an accepted word moves the search: a refused one must not carry later words past
  // their blocks.
  if (block != w.SearchIndex) {
    w.SearchIndex = static_cast<std::int16_t>(block);
    w.SearchRank = BlockKeyRank(block);
  }
  ++run.WrittenCount;
  if (new_block) {
    // The end of the block before; before the first block in the file, unless it is block 0,
    // the lone 0 byte at offset 3976.
    if (block != 0) PutByte(0);
    if (w.WriteCount > 0) FlushWrites();
    files::FileResult at = run.NewFile.Position();
    if (at.error != 0) WriteErrorStop(at.error);
    w.NewHeader.SetBlockOffset(block, static_cast<std::int32_t>(at.count));
  }
  if (w.WriteCount + coded.size < static_cast<std::size_t>(kWritePiece)) {
    // The record fits with room to spare: the buffer is not full after it.
    std::memcpy(w.WriteBuffer.data() + w.WriteCount, record.data(), coded.size);
    w.WriteCount = static_cast<std::int16_t>(w.WriteCount + coded.size);
  } else {
    for (std::size_t i = 0; i < coded.size; ++i) PutByte(record[i]);
  }
  SetLastWritten(run, word, common);
  w.WriteBlock = static_cast<std::int16_t>(block);
  w.ChainedOldCount = word.data() == run.DictWord.data() ? run.OldCount + 1 : 0;
}

// EmitWord for every word but one whose record is copied through. Kept out of line, so that
// the copy saves no registers for the coding.
[[gnu::noinline]] void EmitCodedWord(std::string_view word) {
  WriterState& w = State();
  RunState& run = Run();
  if (run.EchoOutput) PrintListingLine(word, " - Output");
  // LastWritten is the last word of the whole file so far (it is emptied only at a block start,
  // and set again by the word that starts the block). A word not after it would break the file's
  // order, and with it every later merge that reads this file; a direct repeat is skipped.
  // The first difference from it gives the order and the characters the record may share.
  const std::string_view last = run.LastWritten.view();
  const std::size_t common = CommonPrefixLength(word, last);
  const bool ascending =
      common < word.size() &&
      (common == last.size() ||
       static_cast<std::uint8_t>(word[common]) > static_cast<std::uint8_t>(last[common]));
  if (!ascending) {
    if (common != word.size() || word.size() != last.size()) ++run.RefusedCount;
    return;
  }
  if (word.size() > static_cast<std::size_t>(kMaxWordLength)) {
    ++run.RefusedCount;
    return;
  }
  // The usual word stays in the block being written, whose key is not below its own, and its
  // record fits into the buffer with a byte to spare: it is coded straight into the buffer and
  // kept there only if the word is accepted.
  if (WordKeyRank(word) <= w.SearchRank && w.SearchIndex == w.WriteBlock &&
      w.WriteCount + kMaxWordLength + 1 < kWritePiece) {
    // Only the characters from `shared` on are checked: the shared ones are LastWritten's, which
    // were checked when it was written.
    const SuffixCoding coded = EncodeSuffix(word, std::min(common, std::size_t{kMaxSharedCount}),
                                            w.WriteBuffer.data() + w.WriteCount);
    if (!coded.storable || coded.size > static_cast<std::size_t>(kMaxRecordBytes)) {
      ++run.RefusedCount;
      return;
    }
    ++run.WrittenCount;
    w.WriteCount = static_cast<std::int16_t>(w.WriteCount + coded.size);
    SetLastWritten(run, word, common);
    w.ChainedOldCount = word.data() == run.DictWord.data() ? run.OldCount + 1 : 0;
    return;
  }
  EmitWordElsewhere(word, common);
}

}  // namespace

WriterState& Writer() { return State(); }

void WriteErrorStop(int error_number) {
  StopRun("IO error " + std::to_string(error_number) + " writing file " + Run().NewName.str());
}

void SetUpHeaders() {
  WriterState& w = State();
  RunState& run = Run();
  w.WriteCount = 0;
  LoadOldHeader();
  w.NewHeader = BuildNewHeader();
  WriteAll(w.NewHeader.bytes);
  // The placeholder goes to the disk at once: a run that stops later leaves a work file that
  // reads as a dictionary without words.
  FlushFile();
  w.WriteBlock = -1;
  w.SearchIndex = 0;
  w.SearchRank = BlockKeyRank(0);
  w.ChainedOldCount = 0;
  run.LastWritten.clear();
}

void EmitWord(std::string_view word) {
  WriterState& w = State();
  RunState& run = Run();
  // Copy-through, the usual dictionary word in a merge: the word follows LastWritten directly in
  // its old block, and LastWritten is the dictionary word read before it, so the old record was
  // coded against the same word as the new one would be. It is copied as it lies when the word
  // goes into the block being written (no block start), the record fits into the buffer with a
  // byte to spare, no listing is asked for, and the record is coded as this writer codes. The
  // word is then ascending and storable and shares the record's count with LastWritten. Any
  // other word is coded from its characters: a change word, the first after a word inserted or
  // deleted, a block start, a record crossing a piece or with a pair, one coded otherwise.
  const ReaderState& r = Reader();
  if (word.data() == run.DictWord.data() && r.CopyLength != 0 &&
      w.ChainedOldCount == run.OldCount && w.SearchIndex == w.WriteBlock &&
      WordKeyRank(word) <= w.SearchRank && w.WriteCount + kMaxWordLength + 1 < kWritePiece &&
      !run.EchoOutput) {
    const std::uint8_t* const record = r.ReadBuffer.data() + r.CopyAt;
    if (CodedAsWritten(record, r.CopyLength, word, run.LastWritten.view())) {
      // Eight bytes each, past the ends: the buffer has the room, ReadBuffer the bytes (see
      // ReaderState::CopyAt), and both words' storage 255 characters.
      std::uint64_t chunk;
      std::memcpy(&chunk, record, 8);
      std::memcpy(w.WriteBuffer.data() + w.WriteCount, &chunk, 8);
      w.WriteCount = static_cast<std::int16_t>(w.WriteCount + r.CopyLength);
      ++run.WrittenCount;
      const std::size_t shared = record[r.CopyLength - 1];
      std::memcpy(&chunk, word.data() + shared, 8);
      std::memcpy(run.LastWritten.data() + shared, &chunk, 8);
      run.LastWritten.SetLength(word.size());
      w.ChainedOldCount = run.OldCount + 1;
      return;
    }
  }
  EmitCodedWord(word);
}

void PutBytes(std::span<const std::uint8_t> bytes) {
  WriterState& w = State();
  while (!bytes.empty()) {
    // As PutByte one at a time: the buffer is written out the moment it is full.
    const std::size_t room = static_cast<std::size_t>(kWritePiece - w.WriteCount);
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(w.WriteBuffer.data() + w.WriteCount, bytes.data(), n);
    w.WriteCount = static_cast<std::int16_t>(w.WriteCount + n);
    bytes = bytes.subspan(n);
    if (w.WriteCount == kWritePiece) FlushWrites();
  }
}

void EndWriting() {
  WriterState& w = State();
  PutByte(0);
  if (w.WriteCount > 0) FlushWrites();
  if (int error = Run().NewFile.Seek(0); error != 0) WriteErrorStop(error);
  WriteAll(w.NewHeader.bytes);
}

}  // namespace kv::dictfile
