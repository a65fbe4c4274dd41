// The merge in parts: a large run's blocks split into ranges, each merged on a thread of its own
// (its old blocks, the change words that fall into them, its new blocks written to a temporary
// file without a name), then joined into the new dictionary in order. Every block of the format
// is read and written on its own, so the parts give exactly the bytes, counts and verdicts of
// the one merge — but only for the plain case: a change file of ascending words, each storable
// and outside "~", no line cut, no Ctrl-Z, an old dictionary that is sound. The moment a part
// meets anything else the parts give up (NotTaken, or Abandoned when some were written into the
// new dictionary already: the caller empties it), and the run takes the one merge
// (dictfile::MergeWords), which reports it as ever. Nothing here writes to a screen.
#pragma once

#include <cstdint>
#include <string>

#include "dictfile/merge.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "files/file.h"

namespace kv::update {

struct PartsRequest {
  // The old dictionary: its cursor, opened (Open or OpenEmpty), and its file (null when the
  // run starts from no words). Each part reads the file through a descriptor of its own.
  const dictfile::RecordCursor* old_words = nullptr;
  files::File* old_file = nullptr;
  std::string old_name;  // the name errors carry
  // The change words: bytes `change_begin` to `change_end` of the regular file open on
  // `change_fd`.
  int change_fd = -1;
  std::int64_t change_begin = 0;
  std::int64_t change_end = 0;
  // Where the parts' temporary files go (the new dictionary's folder, one file system).
  std::string temporary_folder;
  dictfile::MergeMode mode = dictfile::MergeMode::Add;
  unsigned threads = 0;  // 0: PartsThreads()
  // Parts of about this much work at least (old dictionary bytes count 4, change bytes 1);
  // a smaller run is not split (0: the default, kMinimumPartWork).
  std::int64_t minimum_part_work = 0;
  dictfile::MergeListener* listener = nullptr;  // progress as the parts join; may be null
  // The new dictionary's file (the sink's): the calling thread starts its write-back as the
  // parts join, beside the copying (null: the copying does).
  const files::File* work_file = nullptr;
};

inline constexpr std::int64_t kMinimumPartWork = 256 << 10;

struct PartsResult {
  enum class Outcome : std::uint8_t {
    NotTaken,   // nothing was written: merge the one way
    Abandoned,  // the parts gave up after some were written: start the sink again, merge the
                // one way
    Done,       // the new dictionary's blocks are written (RecordSink::Finish is left to do)
  };
  Outcome outcome = Outcome::NotTaken;
  dictfile::MergeCounts counts;
  std::int64_t delivered = 0;  // change words delivered (ChangeWords::delivered)
  int parts = 0;
};

// The threads a run in parts uses on this machine: 1 (no parts) where it has one processor.
unsigned PartsThreads();

// Merges in parts into `out` (started, nothing written), or says NotTaken or Abandoned.
PartsResult MergeInParts(const PartsRequest& request, dictfile::RecordSink& out);

}  // namespace kv::update
