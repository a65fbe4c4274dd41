// The merge: the old dictionary's words and the change words, both ascending, walked together
// into a new dictionary. Mode A adds the change words the old dictionary lacks, mode D leaves out
// the old words the change words name. The one loop for every caller (the update run, the
// command line, the tests); what it cannot do is returned as an error value, before anything
// has been renamed, and the new dictionary is then not to be used.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dictfile/engine_error.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"

namespace kv::dictfile {

// A progress report after every this many steps (a step: one comparison of the two streams).
inline constexpr int kProgressInterval = 32;

enum class MergeMode : std::uint8_t { Add, Delete };

// What the merge makes of a change word: the one classification of the program. A word is
// taken, or left out for one of these reasons and the merge goes on without it. A repeat of the
// change word right before it is dropped silently: neither counted nor reported. Every other
// reason counts the word as skipped and reports it to the listener.
enum class SkipReason : std::uint8_t {
  Repeat,          // the change word right before it, again (silent)
  OutOfOrder,      // does not sort after the change word taken before
  AfterEndMarker,  // sorts from "~" on
  NotStorable,     // a character below 10h or above 7Fh, or a record the format cannot hold
  TooLong,         // more than 50 characters
};
// "repeat", "out of order", "sorts after ~", "not storable", "longer than 50 characters".
std::string_view SkipReasonText(SkipReason reason);

// Why a change word can go into no dictionary, whatever the words around it: TooLong,
// AfterEndMarker or NotStorable (a character below 10h or above 7Fh, or no character at all);
// nothing when it can (its record may still need 51 bytes beside the word before it in its
// block). The merge asks it of every change word it does not skip for its order; lookups tell
// the same of a word.
inline std::optional<SkipReason> ChangeWordVerdict(std::string_view word) {
  if (word.size() > static_cast<std::size_t>(kMaxWordLength)) return SkipReason::TooLong;
  // Every word from "~" on: the old reader's end marker, kept out of the dictionary.
  if (!word.empty() && static_cast<std::uint8_t>(word[0]) >= '~') return SkipReason::AfterEndMarker;
  if (!StorableWord(word)) return SkipReason::NotStorable;
  return std::nullopt;
}

struct ChangeItem {
  std::string_view word;  // valid until the next call of Next
  std::int64_t line = 0;  // where it came from, for reports (0: not known)
};

// Where the change words come from: the change file's words (update/change_reader.h), sorted
// or as they stand. A source never delivers the word it delivered just before (the reader and
// the sorter drop such a repeat); the merge drops one all the same.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // The next change word, or false when there are no more.
  virtual bool Next(ChangeItem& item) = 0;
  // Whether the eight bytes after every word it delivers may be read (its storage goes on, as a
  // ShortString's does).
  virtual bool PaddedWords() const { return false; }
};

// What the merge reports as it goes; every call may be left out.
class MergeListener {
 public:
  virtual ~MergeListener() = default;
  // A change word left out (never for SkipReason::Repeat); `taken_before` is the change word
  // taken before it, which an out-of-order word does not sort after.
  virtual void Skipped(const ChangeItem& /*item*/, SkipReason /*reason*/,
                       std::string_view /*taken_before*/) {}
  // After every kProgressInterval-th step: the steps taken, the words written and the last one.
  virtual void Progress(std::int64_t /*steps*/, std::int64_t /*written*/,
                        std::string_view /*last_written*/) {}
  // With MergeOptions::list_input, every old word read; with list_output, every word handed
  // to the writer (before a repeat is skipped).
  virtual void Input(std::string_view /*word*/) {}
  virtual void Output(std::string_view /*word*/) {}
  // With MergeOptions::list_changes, every word added (mode A) or deleted (mode D).
  virtual void Changed(std::string_view /*word*/) {}
};

struct MergeOptions {
  MergeMode mode = MergeMode::Add;
  bool list_input = false;
  bool list_output = false;
  bool list_changes = false;
  // The first change word out of order ends the change words (MergeResult::diverted_line),
  // instead of being skipped: the merge goes on with the old words alone.
  bool end_at_out_of_order = false;
  MergeListener* listener = nullptr;  // may be null
};

struct MergeCounts {
  std::int64_t written = 0;  // words in the new dictionary
  std::int64_t old = 0;      // words read from the old one
  std::int64_t changed = 0;  // added (mode A) or deleted (mode D)
  std::int64_t taken = 0;    // change words taken (neither skipped nor repeats)
  std::int64_t skipped = 0;  // change words left out (repeats are not counted)
  std::int64_t steps = 0;
};

struct MergeResult {
  MergeCounts counts;
  // With MergeOptions::end_at_out_of_order: the line of the change word out of order that ended
  // the change words (0: none did).
  std::int64_t diverted_line = 0;
  EngineError error;  // not ok: the merge stopped; the new dictionary is incomplete
};

// Merges `old` (opened, before its first record) and `change` into `out` (started, nothing
// written). Does not finish `out` (RecordSink::Finish). An old word that would have to be left
// out (out of order in the old file, or not storable after its neighbour is deleted) stops the
// merge with an OutOfOrder or Unstorable error; a repeat of the old word before it is skipped.
MergeResult MergeWords(RecordCursor& old, ChangeSource& change, RecordSink& out,
                       const MergeOptions& options);

}  // namespace kv::dictfile
