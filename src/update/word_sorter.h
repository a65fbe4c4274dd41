// Change words in any order, handed on in ascending byte order with repeats dropped, in bounded
// memory: words are gathered and sorted in memory up to a budget, beyond it written as sorted
// runs to temporary files, which are merged as the words are taken.
//
// A temporary file is created with mkstemp under $TMPDIR (else /tmp) and unlinked at once, so
// that it lives only as long as its open descriptor: nothing is left behind by any way out of
// the program, a stop, an interrupt or a kill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictfile/merge.h"

namespace kv::update {

inline constexpr std::size_t kDefaultSortBudget = 32u << 20;

// The budget in bytes: KVMAINT_SORT_BUDGET when set to a number (tests lower it), else
// kDefaultSortBudget. At least 4 KiB.
std::size_t SortBudget();
// $TMPDIR when set and not empty, else /tmp.
std::string TemporaryDirectory();

// What the sorter hands on for the words it was given, each with a number (`line` below).
enum class SortKind : std::uint8_t {
  // Each word once, in ascending byte order, with the lowest number it came with (its first line).
  FirstLine,
  // Each word once, in ascending byte order, with the sum of the numbers it came with (a count).
  // Repeats are added up as they come, in a table beside the words, so that a text of many
  // repeats takes memory for its distinct words only.
  Counted,
  // Words given once each, the highest number first, equal numbers in ascending byte order.
  HighestFirst,
};

class WordSorter {
 public:
  WordSorter(std::size_t budget, std::string temporary_directory,
             SortKind kind = SortKind::FirstLine);
  ~WordSorter();
  WordSorter(const WordSorter&) = delete;
  WordSorter& operator=(const WordSorter&) = delete;

  // Takes one word and the line it stood on (its number, as the kind says). REQUIRES: 1 to 50
  // bytes, none of them 0; not after Finish. Returns false after a failure (see error()); the
  // sorter is then of no more use.
  bool Add(std::string_view word, std::uint64_t line);
  // Ends the input. Returns false after a failure.
  bool Finish();
  // After Finish: the next word in the kind's order, each word once, with its number. Returns
  // false at the end or after a failure (then error() is not empty).
  bool Next(std::string_view& word, std::uint64_t& line);

  // What went wrong, as a sentence naming the directory and the system's reason; else empty.
  const std::string& error() const { return error_; }
  // How many sorted runs went to temporary files so far.
  std::size_t spilled_runs() const { return spilled_; }

  class Run;

 private:
  struct Entry;
  // A run on a new temporary file, or null (error()) when none could be made.
  std::unique_ptr<Run> NewRun();
  bool SpillRun();
  bool MergeDownTo(std::size_t runs);
  bool Fail(std::string_view doing, int error_number);
  // The entry's word, put together in `word` (room for 50).
  std::string_view EntryWord(const Entry& e, char* word) const;
  void SortEntries();
  // A new entry for the word whose characters 1 to 16 are `key`; spills a run first when the
  // memory is full.
  bool AddEntry(std::string_view word, const std::uint64_t key[2], std::uint64_t line);
  // Counted: a word waits in a short queue while the memory its slot and its entry lie in is
  // fetched, and is counted in when it leaves (CountOldest).
  struct Pending;
  bool AddCounted(std::string_view word, std::uint64_t line);
  bool CountOldest();
  bool CountWord(std::string_view word, const std::uint64_t key[2], std::uint64_t hash,
                 std::uint64_t line);
  // Whether run a's word goes before run b's, in the kind's order.
  bool RunBefore(const Run& a, const Run& b) const;
  // The heap's order over run indices: the run to hand on first at the front.
  struct HeapAbove;
  bool NextCounted(std::string_view& word, std::uint64_t& line);
  // The heap of the runs (run indices, the one to hand on first at the front) made.
  bool StartHeap();
  // The run at the heap's front moves on to its next word.
  bool AdvanceFront();

  std::size_t budget_;
  std::string directory_;
  SortKind kind_;
  std::size_t arena_size_;
  std::size_t entry_limit_;
  std::size_t buffer_size_;
  std::unique_ptr<std::uint8_t[]> arena_;
  std::unique_ptr<Entry[]> entries_;
  // Counted: open addressing over the entries in memory (index + 1; 0 is a free slot).
  std::unique_ptr<std::uint32_t[]> slots_;
  std::size_t slot_mask_ = 0;
  std::unique_ptr<Pending[]> pending_;
  std::size_t pending_first_ = 0;
  std::size_t pending_count_ = 0;
  std::size_t arena_used_ = 0;
  std::size_t count_ = 0;
  std::vector<std::unique_ptr<Run>> runs_;
  std::size_t spilled_ = 0;
  bool finished_ = false;
  // Taking the words: from memory (next_entry_) or from the runs through a heap.
  std::size_t next_entry_ = 0;
  std::vector<std::size_t> heap_;
  bool heap_started_ = false;
  // Handing on from memory: the word handed on last lies in one of the two, the next goes into
  // the other.
  char taken_[2][50] = {};
  std::string_view last_;
  // From the runs: a copy of the word handed on last.
  std::string last_run_word_;
  bool any_ = false;
  std::string error_;
};

// Any source of change words, sorted: --sort and the form's switch /S put it before the merge.
class SortedChangeSource : public dictfile::ChangeSource {
 public:
  SortedChangeSource(dictfile::ChangeSource& words, std::size_t budget, std::string directory)
      : words_(words), sorter_(budget, std::move(directory)) {}
  // Takes every word of `words` (each 1 to 50 bytes, none of them 0; others are passed over)
  // and sorts them; `tick` (may be null) is called after every 65536 words. Returns an empty
  // text, or what failed.
  std::string Prepare(void (*tick)(void*) = nullptr, void* context = nullptr);
  // The words in ascending byte order, each once. After the end, error() tells whether the
  // temporary files failed on the way.
  bool Next(dictfile::ChangeItem& item) override;
  const std::string& error() const { return sorter_.error(); }
  // The words handed on so far.
  std::int64_t delivered() const { return delivered_; }

 private:
  dictfile::ChangeSource& words_;
  WordSorter sorter_;
  std::int64_t delivered_ = 0;
};

}  // namespace kv::update
