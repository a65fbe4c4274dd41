// What went wrong in the dictionary engine, as a value for the caller to report: the engine
// itself never writes to a screen or ends the program. The update run turns these into its
// stop messages; a command-line tool into a line on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::dictfile {

enum class ErrorKind : std::uint8_t {
  None,
  ReadError,   // reading the old dictionary failed (dos_error, sys_error)
  WriteError,  // writing the new dictionary failed (dos_error 0: the disk took only part)
  Damaged,     // the old dictionary is not one this format can hold (damage, offset)
  TooLarge,    // the new dictionary's offsets would pass the limit of the offset table
  OutOfOrder,  // an old dictionary word does not sort after the word before it (word)
  Unstorable,  // an old dictionary word cannot be written (word; other: the word deleted
               // before it, whose removal made it so, or empty)
};

// The kinds of damage an old dictionary can have; each names what the offset points at.
enum class Damage : std::uint8_t {
  None,
  ShortHeader,          // the file ends inside the header (offset: its size)
  OffsetOutsideFile,    // a block offset below the header or at or past the end (offset: the entry)
  OffsetsWithoutWords,  // every offset 0, yet more than a header and a 0 byte (offset: 3976)
  RecordTooLong,        // no count within 50 bytes (offset: the record)
  RecordCut,            // the file ends inside a record (offset: the record)
  SharedTooLong,        // a count above the length of the word before it (offset: the record)
  WordTooLong,          // a word of more than 50 characters (offset: the record)
  EmptyWord,            // a block offset at a block end: a record of no characters
  BadCharacter,         // a pair byte for a character below 10h (offset: the record)
  FileShrank,           // the file ended before a block it holds an offset for
  NotAscending,         // a word that does not sort after the word before it (offset: the
                        // record; word: it, other: the word before), with the kind OutOfOrder
  Misplaced,            // a word whose key puts it in another block (offset: the record; word)
  BlockOverlap,         // a block that starts before the block before it ended (offset: its
                        // start; end: where it had to start)
  Unreached,            // bytes that no block holds (offset to end, both included): a zeroed or
                        // wrong offset, or bytes after the last block
  LoneByte,             // the byte at 3976 before a first block that is not block 0 is not 0
  SealBroken,           // the file's bytes differ from its seal: changed after it was written
};

struct EngineError {
  ErrorKind kind = ErrorKind::None;
  Damage damage = Damage::None;
  int dos_error = 0;         // the DOS error number of a failed read or write
  int sys_error = 0;         // the system's errno for it (0 when not known)
  std::string file;          // the name the caller gave for the file
  std::int64_t offset = -1;  // the file offset of the damage
  std::int64_t end = -1;     // Unreached, BlockOverlap: the last offset of the range concerned
  int block = -1;            // the block it lies in (-1: none, the header)
  std::string word;          // OutOfOrder, Unstorable, NotAscending, Misplaced: the old word
  std::string other;         // Unstorable: the deleted word before it (may be empty);
                             // NotAscending: the word before it

  bool ok() const { return kind == ErrorKind::None; }
};

// A short English name of the damage ("record longer than 50 bytes", ...), for tools that list
// it; the update run does not show it.
std::string_view DamageText(Damage damage);

}  // namespace kv::dictfile
