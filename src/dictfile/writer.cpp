// Writes the new dictionary in the layout described at the top of format.cpp.
//
// Words arrive in ascending order and go into blocks of ascending index, so the placement search
// only ever moves forward and the file grows from front to back; only the header, written first
// as a placeholder, is written again at the end, with the offsets of the blocks.

#include "dictfile/writer.h"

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
  platform::FileResult put = Run().NewFile.Write(bytes);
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
  run.LastWritten.clear();
}

void EmitWord(std::string_view word) {
  WriterState& w = State();
  RunState& run = Run();
  if (run.EchoOutput) PrintListingLine(word, " - Output");
  // LastWritten is the last word of the whole file so far (it is emptied only at a block start,
  // and set again by the word that starts the block). A word not after it would break the file's
  // order, and with it every later merge that reads this file; a direct repeat is skipped.
  const int order = CompareWords(word, run.LastWritten.view());
  if (order <= 0) {
    if (order < 0) ++run.RefusedCount;
    return;
  }
  // The search goes forward from where it stopped: for ascending words, the placement rule.
  const int block = BlockFrom(word, w.SearchIndex);
  const bool new_block = block != w.WriteBlock;
  WordRecord record;
  const bool storable =
      EncodeStorableRecord(word, new_block ? std::string_view() : run.LastWritten.view(), record);
  if (!storable || record.size > kMaxRecordBytes) {
    ++run.RefusedCount;
    return;
  }
  // Only an accepted word moves the search: a refused one must not carry later words past
  // their blocks.
  w.SearchIndex = static_cast<std::int16_t>(block);
  ++run.WrittenCount;
  if (new_block) {
    run.LastWritten.clear();
    // The end of the block before; before the first block in the file, unless it is block 0,
    // the lone 0 byte at offset 3976.
    if (block != 0) PutByte(0);
    if (w.WriteCount > 0) FlushWrites();
    platform::FileResult at = run.NewFile.Position();
    if (at.error != 0) WriteErrorStop(at.error);
    w.NewHeader.SetBlockOffset(block, static_cast<std::int32_t>(at.count));
  }
  if (w.WriteCount + record.size < kWritePiece) {
    // The record fits with room to spare: the buffer is not full after it.
    std::memcpy(w.WriteBuffer.data() + w.WriteCount, record.bytes.data(), record.size);
    w.WriteCount = static_cast<std::int16_t>(w.WriteCount + record.size);
  } else {
    for (std::uint8_t b : record.view()) PutByte(b);
  }
  run.LastWritten = word;
  w.WriteBlock = static_cast<std::int16_t>(block);
}

void EndWriting() {
  WriterState& w = State();
  PutByte(0);
  if (w.WriteCount > 0) FlushWrites();
  if (int error = Run().NewFile.Seek(0); error != 0) WriteErrorStop(error);
  WriteAll(w.NewHeader.bytes);
}

}  // namespace kv::dictfile
