// The verdict on a whole dictionary file: whether it is damaged is the cursor's answer (the same
// one that stops a merge), read to the end; beside it, what the cursor reads soundly but not as
// this program writes it, for a tool to note. `kvmaint check` reports this; nothing else decides.
#pragma once

#include <cstdint>

#include "dictfile/engine_error.h"
#include "dictfile/record_cursor.h"
#include "files/file.h"

namespace kv::dictfile {

struct FileVerdict {
  EngineError error;  // not ok: damaged (Damaged) or not readable to the end
  std::int64_t words = 0;
  int blocks = 0;
  std::int64_t bytes = 0;
  bool sealed = false;
  std::uint32_t seal = 0;
  // Sound, but not as this program writes it:
  std::int64_t foreign_records = 0;  // records not coded as the writer codes them
  std::int64_t first_foreign = -1;   // the first one's offset, and its block
  int first_foreign_block = -1;
  int foreign_key = -1;            // the first key-table entry that is not the built-in one
  bool banner_too_long = false;    // a banner length byte above 126
  bool banner_end_odd = false;     // byte 127 is not 1Ah
  bool no_final_zero = false;      // the last block ends with the file, without its 0 byte
  bool first_at_header = false;    // a first block other than 0 starts at 3976 (no lone 0 byte)
  int first_block = -1;

  // Damage, or a word out of order (the kind the front ends name the word for).
  bool damaged() const {
    return error.kind == ErrorKind::Damaged || error.kind == ErrorKind::OutOfOrder;
  }
};

// Reads every record of `cursor` (opened by RecordCursor::Open, whatever it answered) and judges
// the file. With `file` (the one the cursor is open on) and more than one thread, a large file's
// blocks are judged in ranges, a thread each (RecordCursor::OpenRange), the ranges' CRCs joined
// and held to the seal: the same verdict, notes and counts.
FileVerdict JudgeFile(RecordCursor& cursor, files::File* file = nullptr, unsigned threads = 1);

}  // namespace kv::dictfile
