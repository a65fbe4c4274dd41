// The merge in parts against the one merge, on the same old dictionary and change file: for the
// tests and the fuzz target that hold the parts to the one merge.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dictfile/merge.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "files/file.h"
#include "update/change_reader.h"
#include "update/merge_in_parts.h"

namespace kv::test_support::parts {

using Bytes = std::vector<std::uint8_t>;

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_parts_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void Write(const std::string& path, const Bytes& bytes) {
  Write(path, std::string(bytes.begin(), bytes.end()));
}

inline files::FileResult ReadFile(void* source, std::span<std::uint8_t> piece) {
  return static_cast<files::File*>(source)->Read(piece);
}

struct Outcome {
  update::PartsResult::Outcome parts = update::PartsResult::Outcome::NotTaken;
  int part_count = 0;
  Bytes parts_file;  // when Done
  dictfile::MergeCounts parts_counts;
  std::int64_t parts_delivered = 0;
  Bytes one_file;  // the one merge's (empty when it stopped)
  dictfile::MergeCounts one_counts;
  std::int64_t one_delivered = 0;
  bool one_stopped = false;
};

// What the set-up of a run needs (a folder's file made, written, read): else the test stops.
inline void Require(bool done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "parts driver: %s failed\n", what);
    std::abort();
  }
}

// Both ways over `old` (empty: no old dictionary) and `change`; a header the cursor refuses is a
// stop of the one merge (and no run in parts).
inline Outcome BothWays(const Bytes& old, const std::string& change, dictfile::MergeMode mode,
                        unsigned threads = 3, std::int64_t minimum_part_work = 256) {
  Folder folder;
  const std::string old_path = folder.Path("OLD.DIC");
  const std::string change_path = folder.Path("CHANGE.TXT");
  Write(change_path, change);
  if (!old.empty()) Write(old_path, old);
  Outcome o;
  // The old dictionary's cursor; false when its header is damage.
  auto open_old = [&](files::File& file, dictfile::RecordCursor& cursor) {
    if (old.empty()) {
      cursor.OpenEmpty();
      return true;
    }
    Require(file.OpenRead(old_path) == 0, "opening the old dictionary");
    return cursor.Open(file, old_path).ok();
  };
  // The one merge.
  {
    files::File old_file;
    files::File change_file;
    files::File out_file;
    dictfile::RecordCursor cursor;
    if (!open_old(old_file, cursor)) {
      o.one_stopped = true;
      return o;
    }
    Require(change_file.OpenRead(change_path) == 0, "opening the change file");
    update::ChangeWords words(&ReadFile, &change_file, 4096, nullptr);
    Require(out_file.Create(folder.Path("ONE.DIC")) == 0, "creating the new dictionary");
    dictfile::RecordSink sink;
    Require(sink.Start(out_file, "ONE.DIC").ok(), "starting the new dictionary");
    dictfile::MergeOptions options;
    options.mode = mode;
    const dictfile::MergeResult result = dictfile::MergeWords(cursor, words, sink, options);
    o.one_stopped = !result.error.ok();
    if (!o.one_stopped) {
      Require(sink.Finish().ok() && out_file.Close() == 0, "finishing the new dictionary");
      o.one_file = Read(folder.Path("ONE.DIC"));
    }
    o.one_counts = result.counts;
    o.one_delivered = words.delivered();
  }
  // In parts.
  {
    files::File old_file;
    files::File change_file;
    files::File out_file;
    dictfile::RecordCursor cursor;
    if (!open_old(old_file, cursor)) return o;
    Require(change_file.OpenRead(change_path) == 0, "opening the change file");
    Require(out_file.Create(folder.Path("PARTS.DIC")) == 0, "creating the new dictionary");
    dictfile::RecordSink sink;
    Require(sink.Start(out_file, "PARTS.DIC").ok(), "starting the new dictionary");
    update::PartsRequest request;
    request.old_words = &cursor;
    request.old_file = old.empty() ? nullptr : &old_file;
    request.old_name = old_path;
    request.change_fd = change_file.descriptor();
    request.change_begin = 0;
    request.change_end = static_cast<std::int64_t>(change.size());
    request.temporary_folder = folder.path();
    request.mode = mode;
    request.threads = threads;
    request.minimum_part_work = minimum_part_work;
    const update::PartsResult result = update::MergeInParts(request, sink);
    o.parts = result.outcome;
    o.part_count = result.parts;
    if (result.outcome == update::PartsResult::Outcome::Done) {
      Require(sink.Finish().ok() && out_file.Close() == 0, "finishing the new dictionary");
      o.parts_file = Read(folder.Path("PARTS.DIC"));
      o.parts_counts = result.counts;
      o.parts_delivered = result.delivered;
    }
  }
  return o;
}

// What must hold between the two: the parts give the one merge's file and counts, or they give
// up; never do they take a file the one merge stops on.
// Empty when it holds, else what differs.
inline std::string PartsDifference(const Outcome& o) {
  if (o.parts != update::PartsResult::Outcome::Done) return {};
  if (o.one_stopped) return "the parts took a file the one merge stops on";
  if (o.parts_file != o.one_file) return "the files differ";
  if (o.parts_counts.written != o.one_counts.written || o.parts_counts.old != o.one_counts.old ||
      o.parts_counts.changed != o.one_counts.changed ||
      o.parts_counts.taken != o.one_counts.taken || o.parts_delivered != o.one_delivered) {
    return "the counts differ";
  }
  return {};
}

}  // namespace kv::test_support::parts
