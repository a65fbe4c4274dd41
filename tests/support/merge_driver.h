// The update run's merge loop, driven on the headless PC from a list of change words, with the
// merge steps of the dictionary file (MergeSteps) or with the general reader and writer alone,
// one word at a time. Tests and fuzz targets compare the two.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dictfile/format.h"
#include "dictfile/merge_steps.h"
#include "dictfile/reader.h"
#include "dictfile/run_state.h"
#include "dictfile/writer.h"
#include "files/file.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/console.h"
#include "screen/video.h"
#include "support/fresh_run.h"

namespace kv::test_support {

struct MergeProgress {
  int step = 0;
  std::int32_t written = 0;
  std::string last;
  bool operator==(const MergeProgress&) const = default;
};

struct MergeResult {
  bool stopped = false;  // the run stopped (a damaged dictionary, an error)
  std::string screen;    // the whole screen at the end
  std::vector<std::uint8_t> file;
  std::vector<MergeProgress> progress;  // the run's state at every progress line
  std::int32_t written = 0;
  std::int32_t old_count = 0;
  std::int32_t refused = 0;
  std::int32_t changed = 0;
};

namespace merge_driver_detail {

inline std::vector<MergeProgress>*& ProgressLines() {
  static std::vector<MergeProgress>* lines = nullptr;
  return lines;
}

inline void NoteProgress() {
  const dictfile::RunState& run = dictfile::Run();
  ProgressLines()->push_back({run.StepCount, run.WrittenCount, run.LastWritten.str()});
}

struct ChangeList {
  const std::vector<std::string>* words;
  std::size_t next = 0;
  void Read() {
    dictfile::Run().ChangeWord =
        next < words->size() ? (*words)[next++] : std::string(dictfile::kEndMarker);
  }
};

// The merge as MergeWords takes it, the order found in full at every general step.
inline void MergeLoop(std::vector<std::string> const& change, bool adding, bool fast) {
  using namespace dictfile;
  RunState& run = Run();
  ChangeList list{&change};
  list.Read();
  NextDictionaryWord();
  MergeOrder order;
  const auto ended = [](const strutil::ShortString& w) { return w.view() == kEndMarker; };
  MergeHooks hooks;
  hooks.adding = adding;
  hooks.next_change = [](void* l) { static_cast<ChangeList*>(l)->Read(); };
  hooks.progress = [](void*) { NoteProgress(); };
  hooks.context = &list;
  while (!(ended(run.ChangeWord) && ended(run.DictWord))) {
    if (fast && MergeSteps(order, hooks) > 0) continue;
    ++run.StepCount;
    int o;
    if (ended(run.DictWord) || ended(run.ChangeWord)) {
      o = static_cast<int>(ended(run.DictWord)) - static_cast<int>(ended(run.ChangeWord));
      order = {};
    } else {
      o = CompareWords(run.DictWord, run.ChangeWord);
      order = {o < 0, CommonPrefixLength(run.DictWord, run.ChangeWord)};
    }
    if (o < 0) {
      EmitWord(run.DictWord);
      NextDictionaryWord();
    } else if (o == 0) {
      if (adding) {
        EmitWord(run.DictWord);
      } else {
        ++run.ChangedCount;
      }
      NextDictionaryWord();
      list.Read();
    } else {
      if (adding) {
        const std::int32_t refused = run.RefusedCount;
        EmitWord(run.ChangeWord);
        if (run.RefusedCount == refused) ++run.ChangedCount;
      }
      list.Read();
    }
    if (run.StepCount % 32 == 0) NoteProgress();
  }
  EndWriting();
}

}  // namespace merge_driver_detail

// Merges the dictionary at `dictionary_path` with `change` (ascending words below "~") into a
// new dictionary at `new_path`, in mode A (`adding`) or D, with the merge steps (`fast`) or
// without. A stop is caught (its wait answered with Enter) and reported.
inline MergeResult RunMerge(const std::string& dictionary_path, const std::string& new_path,
                            const std::vector<std::string>& change, bool adding, bool fast) {
  using namespace dictfile;
  StartFreshRun();
  MergeResult result;
  merge_driver_detail::ProgressLines() = &result.progress;
  RunState& run = Run();
  run.DictName = dictionary_path;
  run.NewName = new_path;
  platform::PushText("\r");
  try {
    if (run.DictFile.OpenRead(dictionary_path) != 0) std::abort();
    LoadOldHeader();
    if (run.NewFile.Create(new_path) != 0) std::abort();
    SetUpHeaders();
    merge_driver_detail::MergeLoop(change, adding, fast);
    if (run.NewFile.Close() != 0) std::abort();
  } catch (const platform::ProgramEnded&) {
    result.stopped = true;
  }
  merge_driver_detail::ProgressLines() = nullptr;
  for (int row = 1; row <= platform::VideoRows(); ++row) result.screen += platform::ScreenText(row);
  if (!result.stopped) {
    std::ifstream in(new_path, std::ios::binary);
    result.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  result.written = run.WrittenCount;
  result.old_count = run.OldCount;
  result.refused = run.RefusedCount;
  result.changed = run.ChangedCount;
  ResetRunState();
  return result;
}

// The first place where two results of the same merge differ, as text (empty when they agree).
inline std::string MergeDifference(const MergeResult& a, const MergeResult& b) {
  if (a.stopped != b.stopped)
    return a.stopped ? "only the first stopped" : "only the second stopped";
  if (a.screen != b.screen) return "screens differ";
  if (a.file != b.file) {
    std::size_t at = 0;
    while (at < a.file.size() && at < b.file.size() && a.file[at] == b.file[at]) ++at;
    return "files of " + std::to_string(a.file.size()) + " and " + std::to_string(b.file.size()) +
           " bytes differ from offset " + std::to_string(at);
  }
  for (std::size_t i = 0; i < a.progress.size() || i < b.progress.size(); ++i) {
    const auto line = [&](const std::vector<MergeProgress>& v) {
      return i < v.size()
                 ? std::to_string(v[i].step) + " " + std::to_string(v[i].written) + " " + v[i].last
                 : std::string("none");
    };
    if (line(a.progress) != line(b.progress)) {
      return "progress line " + std::to_string(i) + ": " + line(a.progress) + " / " +
             line(b.progress);
    }
  }
  if (a.written != b.written || a.old_count != b.old_count || a.refused != b.refused ||
      a.changed != b.changed) {
    return "counts differ";
  }
  return "";
}

}  // namespace kv::test_support
