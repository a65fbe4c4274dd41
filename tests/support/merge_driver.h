// The merge (dictfile::MergeWords) run on files from a list of change words, for the tests and
// fuzz targets that merge: set-up of the cursor, the sink and a change list around the one loop,
// and what came out. With `fast` off, every word is listed on output, which makes the merge code
// every word from its characters instead of copying old records and blocks through: the two
// must agree.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dictfile/engine_error.h"
#include "dictfile/merge.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "files/file.h"

namespace kv::test_support {

struct MergeProgress {
  int step = 0;  // modulo 256, as the update run keeps its step count
  std::int64_t written = 0;
  std::string last;
  bool operator==(const MergeProgress&) const = default;
};

struct MergeResult {
  bool stopped = false;  // the merge returned an error (a damaged dictionary, ...)
  bool sealed = false;   // the old dictionary is sealed (its blocks may be moved as they lie)
  dictfile::EngineError error;
  std::vector<std::uint8_t> file;       // the new dictionary, when not stopped
  std::vector<MergeProgress> progress;  // every progress report
  std::vector<std::string> skipped;     // "WORD: reason" for every change word left out
  std::vector<std::string> input;       // old words read (listing)
  std::int64_t written = 0;
  std::int64_t old_count = 0;
  std::int64_t refused = 0;
  std::int64_t changed = 0;
};

namespace merge_driver_detail {

class ListSource final : public dictfile::ChangeSource {
 public:
  explicit ListSource(const std::vector<std::string>& words) : words_(words) {}
  bool Next(dictfile::ChangeItem& item) override {
    if (next_ >= words_.size()) return false;
    item.word = words_[next_];
    item.line = static_cast<std::int64_t>(++next_);
    return true;
  }

 private:
  const std::vector<std::string>& words_;
  std::size_t next_ = 0;
};

class Recorder final : public dictfile::MergeListener {
 public:
  explicit Recorder(MergeResult& result) : result_(result) {}
  void Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason,
               std::string_view) override {
    result_.skipped.push_back(std::string(item.word) + ": " +
                              std::string(dictfile::SkipReasonText(reason)));
  }
  void Progress(std::int64_t steps, std::int64_t written, std::string_view last) override {
    result_.progress.push_back({static_cast<int>(steps % 256), written, std::string(last)});
  }
  void Input(std::string_view word) override { result_.input.emplace_back(word); }

 private:
  MergeResult& result_;
};

}  // namespace merge_driver_detail

// Merges the dictionary at `dictionary_path` (empty: none, as a dictionary just created) with
// `change` into a new dictionary at `new_path`, in mode A (`adding`) or D; `fast` as above.
// `offset_limit` lowers the sink's limit for the block offsets.
inline MergeResult RunMerge(const std::string& dictionary_path, const std::string& new_path,
                            const std::vector<std::string>& change, bool adding, bool fast,
                            std::int64_t offset_limit = dictfile::RecordSink::kOffsetLimit) {
  files::ClearFileFaults();
  MergeResult result;
  files::File old_file;
  files::File new_file;
  dictfile::RecordCursor cursor;
  dictfile::RecordSink sink;
  sink.SetOffsetLimit(offset_limit);
  if (dictionary_path.empty()) {
    cursor.OpenEmpty();
  } else {
    if (old_file.OpenRead(dictionary_path) != 0) std::abort();
    result.error = cursor.Open(old_file, dictionary_path);
    result.sealed = cursor.Sealed();
  }
  if (new_file.Create(new_path) != 0) std::abort();
  if (result.error.ok()) result.error = sink.Start(new_file, new_path);
  if (result.error.ok()) {
    merge_driver_detail::ListSource source(change);
    merge_driver_detail::Recorder recorder(result);
    dictfile::MergeOptions options;
    options.mode = adding ? dictfile::MergeMode::Add : dictfile::MergeMode::Delete;
    options.list_output = !fast;
    options.listener = &recorder;
    const dictfile::MergeResult merged = dictfile::MergeWords(cursor, source, sink, options);
    result.error = merged.error;
    result.written = merged.counts.written;
    result.old_count = merged.counts.old;
    result.refused = merged.counts.skipped;
    result.changed = merged.counts.changed;
    if (result.error.ok()) result.error = sink.Finish();
  }
  if (new_file.Close() != 0 && result.error.ok()) std::abort();
  result.stopped = !result.error.ok();
  if (!result.stopped) {
    std::ifstream in(new_path, std::ios::binary);
    result.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return result;
}

// Whether the progress reports `got` are those of `all` but for some held back: a report due
// inside a block of a sealed file moved as it lay is made only when it is the last one. So
// `got` is `all` with some left out, in order, and ends with the same report.
inline bool ReportsHeldBack(const std::vector<MergeProgress>& got,
                            const std::vector<MergeProgress>& all) {
  if (got.empty() || all.empty()) return got.empty() && all.empty();
  if (!(got.back() == all.back())) return false;
  std::size_t k = 0;
  for (const MergeProgress& p : all) {
    if (k < got.size() && got[k] == p) ++k;
  }
  return k == got.size();
}

// The first place where two results of the same merge differ, as text (empty when they agree).
// `a` may have moved blocks of a sealed file as they lay (see ReportsHeldBack).
inline std::string MergeDifference(const MergeResult& a, const MergeResult& b) {
  if (a.stopped != b.stopped) {
    return a.stopped ? "only the first stopped" : "only the second stopped";
  }
  // A sealed file whose damage lies in a block the fast way moved as it lies is answered for by
  // the seal at the end ("changed after it was written"); the other way names the record.
  const bool seal_answered = a.stopped && a.sealed &&
                             (a.error.damage == dictfile::Damage::SealBroken ||
                              b.error.damage == dictfile::Damage::SealBroken);
  // Both stopped there, nothing is written: how far each read before it stopped may differ.
  if (seal_answered) return "";
  if (a.stopped && (a.error.kind != b.error.kind || a.error.offset != b.error.offset ||
                    a.error.word != b.error.word)) {
    return "the stops differ";
  }
  if (a.file != b.file) {
    std::size_t at = 0;
    while (at < a.file.size() && at < b.file.size() && a.file[at] == b.file[at]) ++at;
    return "files of " + std::to_string(a.file.size()) + " and " + std::to_string(b.file.size()) +
           " bytes differ from offset " + std::to_string(at);
  }
  if (a.progress != b.progress && !(a.sealed && ReportsHeldBack(a.progress, b.progress))) {
    return "progress reports differ";
  }
  if (a.skipped != b.skipped) return "skipped change words differ";
  if (a.written != b.written || a.old_count != b.old_count || a.refused != b.refused ||
      a.changed != b.changed) {
    return "counts differ";
  }
  return "";
}

}  // namespace kv::test_support
