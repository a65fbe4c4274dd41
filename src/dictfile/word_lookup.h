// Finding words in a dictionary without reading all of it. A word can lie only in the block its
// key gives (BlockFor: its key rank against the built-in keys), and the header's offset table
// says where that block starts, or that it holds no words; the record cursor then reads that
// block alone, from its start up to the word. Words asked in ascending order are found in one
// pass: the cursor goes on from where the word before left it, and jumps over the blocks that
// no word asked falls in.
//
// Only the header and the blocks read are judged (by the cursor, as every reader judges them);
// a sealed file's seal is the caller's to verify first (RecordCursor::VerifySeal), so that a
// file changed anywhere after it was written is refused all the same.
#pragma once

#include <string>
#include <string_view>

#include "dictfile/record_cursor.h"

namespace kv::dictfile {

class WordLookup {
 public:
  // `cursor` is opened (RecordCursor::Open answered no error) and stands before its first
  // record, its seal verified where it has one; the lookup moves it from then on.
  explicit WordLookup(RecordCursor& cursor) : cursor_(cursor) {}

  // Whether the dictionary holds `word`, which may be anything (a word no dictionary can hold
  // is not in it). False also when reading failed or met damage: then Failed(), and every
  // later call is false as well. Any order works; ascending order reads each block once.
  bool Find(std::string_view word);

  bool Failed() const { return cursor_.Failed(); }
  const EngineError& Error() const { return cursor_.Error(); }

 private:
  // Reads block `block` from its start up to `word`.
  bool FindFromBlockStart(int block, std::string_view word);
  // From the record at hand on (in the block of `word`), up to the first word not below it.
  bool FindOnward(std::string_view word);

  RecordCursor& cursor_;
  // The cursor stands at a record of block_: the first one not below `asked_`, the word asked
  // last, or the block's last record when every word of it is below.
  bool placed_ = false;
  int block_ = -1;
  std::string asked_;
};

}  // namespace kv::dictfile
