// The merge in parts (merge_in_parts.h).
//
// The plan: the blocks are cut into ranges of about equal work, the old dictionary's bytes of a
// block known from its offsets and the change file's from samples of it; where each range's
// change words begin is found by a binary search over the change file's lines (the words
// ascend). The plan is only a guess: each part checks that every change word it reads falls
// into its blocks and that its bytes hold nothing but plain lines, so a wrong guess, like any
// word the one merge would report, only makes the run merge the one way.
//
// The parts are merged by a few threads, each taking the next part not yet taken into a
// temporary file of its own. The thread that ends the part next in line joins the parts that
// have ended, in order: their bytes copied into the new dictionary, their counts summed, their
// progress told; the calling thread meanwhile hands the joined bytes to the write-back. Only
// when every part has ended well and the old dictionary's seal holds over the ranges' CRCs are
// the bytes the new dictionary's; else the run empties it and merges the one way.
#include "update/merge_in_parts.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dictfile/crc32c.h"
#include "dictfile/format.h"
#include "update/change_reader.h"

namespace kv::update {
namespace {

using dictfile::kBlockCount;

// What the threads read and write through: windows and pieces of this many bytes in all, so
// that a run's memory stays flat (each thread's from 16 to 64 KiB, in whole pages: with four
// threads the pieces of 32 KiB are 5 % faster than of 16 KiB).
constexpr std::size_t kBufferBudget = 128 << 10;
std::size_t PieceFor(unsigned threads) {
  const std::size_t share = kBufferBudget / std::max(threads, 1U) / 4096 * 4096;
  return std::clamp<std::size_t>(share, 16 << 10, 64 << 10);
}
// The most threads a run uses (eight were 0.91 of the time of a 10 % merge on eight CPUs, but
// up to 2 MiB of memory), and parts per thread (parts of unequal cost even out).
constexpr unsigned kMostThreads = 6;
constexpr int kPartsPerThread = 4;
// Samples of the change file taken to weigh its blocks.
constexpr int kSamples = 64;
// What a byte of the old dictionary weighs against a byte of the change file (a word takes
// about 3.5 bytes there and 13 here).
constexpr std::int64_t kOldByteWork = 4;
// The new file's bytes handed to the write-back at a time.
constexpr std::int64_t kWriteBackStretch = 512 << 10;

// The bytes of a change file's range, read with pread; a Ctrl-Z among them ends the text for
// the reader, which the one merge must see.
struct RangeBytes {
  int fd = -1;
  std::int64_t at = 0;
  std::int64_t end = 0;
  bool control_z = false;
  static files::FileResult Read(void* self, std::span<std::uint8_t> piece) {
    auto* r = static_cast<RangeBytes*>(self);
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(r->end - r->at, piece.size()));
    if (want == 0) return {0, 0};
    for (;;) {
      const ssize_t got = ::pread(r->fd, piece.data(), want, r->at);
      if (got < 0 && errno == EINTR && !files::InterruptRequested()) continue;
      if (got < 0) return {0, files::DosErrorFromErrno(errno)};
      if (got == 0) return {0, files::DosErrorFromErrno(EIO)};  // the file shrank
      if (std::memchr(piece.data(), 26, static_cast<std::size_t>(got)) != nullptr) {
        r->control_z = true;
      }
      r->at += got;
      return {got, 0};
    }
  }
};

// A part gives up at anything the one merge would report.
struct GiveUp final : dictfile::MergeListener, ChangeNotes {
  bool given_up = false;
  void Skipped(const dictfile::ChangeItem&, dictfile::SkipReason, std::string_view) override {
    given_up = true;
  }
  void Cut(std::int64_t, std::string_view) override { given_up = true; }
  void EndedEarly(std::int64_t) override { given_up = true; }
};

// The change words of a part: each must fall into the part's blocks. They ascend (a word that
// does not ends the part), so the first is held to the blocks' start here, and the last to their
// end when the part has ended (InRange).
class PartWords final : public dictfile::ChangeSource {
 public:
  PartWords(ChangeWords& words, int first_block, int end_block)
      : words_(words),
        below_(first_block == 0 ? 0 : dictfile::BlockKeyRank(first_block - 1)),
        top_(end_block == kBlockCount ? ~std::uint32_t{0}
                                      : dictfile::BlockKeyRank(end_block - 1)),
        from_zero_(first_block == 0) {}
  bool Next(dictfile::ChangeItem& item) override {
    if (!words_.Next(item)) return false;
    if (!any_) {
      any_ = true;
      if (!from_zero_ && dictfile::WordKeyRank(item.word) <= below_) {
        outside_ = true;
        return false;
      }
    }
    return true;
  }
  bool PaddedWords() const override { return words_.PaddedWords(); }
  // Whether every word delivered fell into the part's blocks (after the last).
  bool InRange() const {
    return !outside_ && (!any_ || dictfile::WordKeyRank(words_.last_word()) <= top_);
  }

 private:
  ChangeWords& words_;
  std::uint32_t below_;
  std::uint32_t top_;
  bool from_zero_;
  bool any_ = false;
  bool outside_ = false;
};

// A descriptor closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

struct Part {
  int first_block = 0;
  int end_block = 0;
  std::int64_t change_begin = 0;
  std::int64_t change_end = 0;
  // Filled by the thread that merged it.
  bool ok = false;
  dictfile::MergeCounts counts;
  std::int64_t delivered = 0;
  std::uint32_t range_crc = 0;
  std::int64_t range_bytes = 0;
  Descriptor output;  // the temporary file holding its new blocks
  dictfile::RecordSink::Part written;
};

// The first line at or after `pos` that holds a word, and the block its word goes into
// (kBlockCount at the end of the text). Reads the bytes around it with pread.
struct LineProbe {
  std::int64_t line = 0;
  int block = kBlockCount;
};

class ChangeText {
 public:
  ChangeText(int fd, std::int64_t begin, std::int64_t end) : fd_(fd), begin_(begin), end_(end) {}

  LineProbe At(std::int64_t pos) const {
    std::uint8_t buffer[512];
    std::int64_t at = pos;
    // The line start: `pos` itself when the byte before ends a line (an LF, or a CR not
    // followed by an LF), else after the next line end.
    bool line_start = pos == begin_;
    if (!line_start) {
      std::uint8_t two[2] = {0, 0};
      const ssize_t got = ::pread(fd_, two, 2, pos - 1);
      if (got < 1) return {end_, kBlockCount};
      line_start = two[0] == '\n' || (two[0] == '\r' && (got < 2 || two[1] != '\n'));
    }
    bool skipping = !line_start;
    std::int64_t line = at;
    char key[4];
    int key_n = 0;
    std::int64_t line_bytes = 0;
    while (at < end_) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end_ - at, sizeof buffer));
      const ssize_t got = ::pread(fd_, buffer, want, at);
      if (got <= 0) return {end_, kBlockCount};
      for (ssize_t i = 0; i < got; ++i) {
        const std::uint8_t b = buffer[i];
        if (b == '\n' || b == '\r') {
          const bool crlf = b == '\r' && (i + 1 < got ? buffer[i + 1] == '\n' : false);
          const std::int64_t next = at + i + 1 + (crlf ? 1 : 0);
          if (crlf) ++i;
          if (!skipping && key_n > 0) return {line, BlockOfKey(key, key_n)};
          skipping = false;
          line = next;
          key_n = 0;
          line_bytes = 0;
          continue;
        }
        if (skipping) continue;
        // The reader takes a word from a line's first 50 bytes: only the key is wanted here.
        if (line_bytes++ < dictfile::kMaxWordLength && b > ' ' && key_n < 4) {
          key[key_n++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        }
      }
      at += got;
    }
    if (!skipping && key_n > 0) return {line, BlockOfKey(key, key_n)};
    return {end_, kBlockCount};
  }

  // The first line that holds a word of block `block` or later (the words ascending).
  std::int64_t FirstOfBlock(int block, std::int64_t low, std::int64_t high) const {
    // The smallest position whose first line with a word is in `block` or later.
    while (low < high) {
      const std::int64_t mid = low + (high - low) / 2;
      if (At(mid).block >= block) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low >= end_ ? end_ : At(low).line;
  }

 private:
  static int BlockOfKey(const char* key, int n) {
    return dictfile::BlockFrom({key, static_cast<std::size_t>(n)}, 0);
  }
  int fd_;
  std::int64_t begin_;
  std::int64_t end_;
};

// The plan: ranges of blocks of about equal work, and where their change words begin.
std::vector<Part> Plan(const PartsRequest& r, unsigned threads) {
  std::vector<std::int64_t> work(kBlockCount, 0);
  const dictfile::RecordCursor& old = *r.old_words;
  std::int64_t total = 0;
  if (!old.Empty()) {
    const dictfile::DictionaryHeader& h = old.Header();
    std::int64_t next = old.FileSize();
    for (int b = kBlockCount - 1; b >= 0; --b) {
      const std::int32_t offset = h.BlockOffset(b);
      if (offset == 0) continue;
      work[b] = std::max<std::int64_t>(0, next - offset) * kOldByteWork;
      next = offset;
    }
  }
  const ChangeText text(r.change_fd, r.change_begin, r.change_end);
  const std::int64_t length = r.change_end - r.change_begin;
  if (length > 0) {
    const std::int64_t share = std::max<std::int64_t>(1, length / kSamples);
    for (int i = 0; i < kSamples; ++i) {
      const LineProbe p = text.At(r.change_begin + length * i / kSamples);
      if (p.block < kBlockCount) work[p.block] += share;
    }
  }
  for (const std::int64_t w : work) total += w;
  const std::int64_t minimum = r.minimum_part_work > 0 ? r.minimum_part_work : kMinimumPartWork;
  const std::int64_t wanted = std::min<std::int64_t>(
      static_cast<std::int64_t>(threads) * kPartsPerThread, total / minimum);
  std::vector<Part> parts;
  if (wanted < 2) return parts;
  const std::int64_t each = total / wanted;
  std::int64_t sum = 0;
  int first = 0;
  for (int b = 0; b < kBlockCount; ++b) {
    sum += work[b];
    if (sum >= each && b + 1 < kBlockCount &&
        static_cast<std::int64_t>(parts.size()) + 1 < wanted) {
      Part p;
      p.first_block = first;
      p.end_block = b + 1;
      parts.push_back(std::move(p));
      first = b + 1;
      sum = 0;
    }
  }
  Part last;
  last.first_block = first;
  last.end_block = kBlockCount;
  parts.push_back(std::move(last));
  // Where each part's change words begin: searched for from where the part before's began.
  std::int64_t low = r.change_begin;
  parts.front().change_begin = r.change_begin;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    low = text.FirstOfBlock(parts[i].first_block, low, r.change_end);
    parts[i].change_begin = low;
    parts[i - 1].change_end = low;
  }
  parts.back().change_end = r.change_end;
  return parts;
}

// What one thread keeps from part to part.
struct Worker {
  std::size_t piece = 0;  // its windows' and pieces' size
  files::File old_file;
  dictfile::RecordCursor cursor;
  dictfile::RecordSink sink;
};

void MergePart(const PartsRequest& r, Worker& w, Part& part) {
  const dictfile::RecordCursor& old = *r.old_words;
  if (old.Empty()) {
    w.cursor.OpenEmpty();
  } else if (!w.cursor.OpenRange(w.old_file, r.old_name, part.first_block, part.end_block).ok()) {
    return;
  }
  files::File output;
  if (output.OpenTemporaryIn(r.temporary_folder, w.piece) != 0) return;
  if (!w.sink.StartPart(output, r.old_name).ok()) return;
  RangeBytes bytes{r.change_fd, part.change_begin, part.change_end};
  GiveUp give_up;
  ChangeWords words(&RangeBytes::Read, &bytes, w.piece, &give_up);
  PartWords source(words, part.first_block, part.end_block);
  dictfile::MergeOptions options;
  options.mode = r.mode;
  options.end_at_out_of_order = true;
  options.listener = &give_up;
  const dictfile::MergeResult result = dictfile::MergeWords(w.cursor, source, w.sink, options);
  if (!result.error.ok() || result.diverted_line != 0 || give_up.given_up || !source.InRange() ||
      words.error() != 0 || words.ended_by_marker() || bytes.control_z ||
      bytes.at != part.change_end) {
    return;
  }
  if (!old.Empty() && (!w.cursor.AtEnd() || w.cursor.Failed())) return;
  if (!w.sink.FinishPart(part.written).ok()) return;
  // The file kept by a descriptor of its own, its window (memory) let go.
  part.output = Descriptor(::fcntl(output.descriptor(), F_DUPFD_CLOEXEC, 0));
  if (output.Close() != 0 || part.output.get() < 0) return;
  part.counts = result.counts;
  part.delivered = words.delivered();
  if (!old.Empty()) {
    part.range_crc = w.cursor.RangeCrc();
    part.range_bytes = w.cursor.RangeEnd() - w.cursor.RangeStart();
  }
  part.ok = true;
}

// Whether the old dictionary's seal holds over the ranges' CRCs (true for a file without one).
bool SealHolds(const dictfile::RecordCursor& old, const std::vector<Part>& parts) {
  if (old.Empty() || !old.Sealed()) return true;
  const auto& bytes = old.Header().bytes;
  std::uint32_t crc = dictfile::Crc32c(
      0, {bytes.data() + dictfile::kSealFrom,
          static_cast<std::size_t>(dictfile::kHeaderSize - dictfile::kSealFrom)});
  std::int64_t covered = dictfile::kHeaderSize;
  for (const Part& p : parts) {
    crc = dictfile::Crc32cCombine(crc, p.range_crc, static_cast<std::uint64_t>(p.range_bytes));
    covered += p.range_bytes;
  }
  return covered == old.FileSize() && crc == old.Seal();
}

}  // namespace

unsigned PartsThreads() {
  // The processors this process may run on (a run bound to one takes no parts).
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::min(n == 0 ? 1U : n, kMostThreads);
}

PartsResult MergeInParts(const PartsRequest& r, dictfile::RecordSink& out) {
  PartsResult result;
  const unsigned threads = r.threads != 0 ? r.threads : PartsThreads();
  if (threads < 2 || files::FileFaultsArmed() || r.old_words == nullptr ||
      (!r.old_words->Empty() && r.old_file == nullptr)) {
    return result;
  }
  std::vector<Part> parts;
  std::vector<std::unique_ptr<Worker>> workers;
  try {
    parts = Plan(r, threads);
    if (parts.size() < 2) return result;
    const unsigned used = std::min<unsigned>(threads, static_cast<unsigned>(parts.size()));
    for (unsigned i = 0; i < used; ++i) {
      auto w = std::make_unique<Worker>();
      w->piece = PieceFor(used);
      if (!r.old_words->Empty() && w->old_file.OpenDuplicate(*r.old_file, w->piece) != 0) {
        return result;
      }
      workers.push_back(std::move(w));
    }
  } catch (const std::bad_alloc&) {
    return result;
  }
  result.parts = static_cast<int>(parts.size());

  // The parts, in order as they end, are joined by whichever thread ends the one next in line
  // (one thread at a time, while the others merge the parts after them): their bytes copied
  // into the new dictionary, their counts summed, their progress told. Only when every part has
  // ended well and the seal holds over them all are those bytes the new dictionary's.
  std::mutex mutex;
  std::vector<bool> done(parts.size(), false);
  std::size_t joined = 0;   // the parts before this one are joined (under `mutex`)
  bool joining = false;     // a thread is joining parts (under `mutex`)
  std::int64_t joined_to = out.FileBytes();  // the new file's bytes so far (under `mutex`)
  std::condition_variable joined_more;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  dictfile::MergeCounts sum;
  std::int64_t delivered = 0;
  bool appended = false;
  // The progress to tell, from the parts joined last (under `mutex`): the calling thread tells
  // it, so that the front ends hear of the run on the thread they run on.
  struct Report {
    bool due = false;
    std::int64_t steps = 0;
    std::int64_t written = 0;
    std::string last;
  } report;
  auto join = [&](Part& part) {
    if (!part.ok || stop) {
      stop = true;
      return;
    }
    if (!out.AppendPart(part.written, part.output.get(), r.work_file == nullptr)) {
      // A write that failed (a full disk, say): the one merge meets it again and reports it.
      appended = true;
      stop = true;
      return;
    }
    appended = true;
    part.output.Close();
    sum.written += part.counts.written;
    sum.old += part.counts.old;
    sum.changed += part.counts.changed;
    sum.taken += part.counts.taken;
    sum.skipped += part.counts.skipped;
    sum.steps += part.counts.steps;
    delivered += part.delivered;
    if (part.written.last_known && !part.written.last.empty()) {
      const std::lock_guard<std::mutex> lock(mutex);
      report = {true, sum.steps, sum.written, part.written.last};
    }
  };
  auto run = [&](Worker& w) {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= parts.size()) return;
      if (!stop.load(std::memory_order_relaxed)) {
        try {
          MergePart(r, w, parts[i]);
        } catch (const std::bad_alloc&) {
          parts[i].ok = false;
        }
        if (!parts[i].ok) stop = true;
      }
      std::unique_lock<std::mutex> lock(mutex);
      done[i] = true;
      if (joining) continue;
      joining = true;
      while (joined < parts.size() && done[joined]) {
        Part& part = parts[joined];
        lock.unlock();
        join(part);
        lock.lock();
        ++joined;
        joined_to = out.FileBytes();
        joined_more.notify_one();
      }
      joining = false;
    }
  };
  std::vector<std::thread> pool;
  bool started = true;
  {
    // The threads take no signals: the program's handlers run on this one, which waits.
    const files::SignalsWait signals_wait;
    try {
      for (auto& w : workers) pool.emplace_back(run, std::ref(*w));
    } catch (const std::exception&) {
      started = false;
      stop = true;
    }
  }
  if (pool.empty()) return result;
  // Meanwhile the progress is told here, and the bytes joined are handed to the disk, so that
  // the thread copying them does not wait for that and the flush at the end has little left
  // (1 word into the large dictionary: 12 ms of copying and flushing in all, 9 ms so).
  {
    std::int64_t written_back = out.FileBytes();
    std::unique_lock<std::mutex> lock(mutex);
    while (joined < parts.size()) {
      joined_more.wait(lock, [&] {
        return joined == parts.size() || report.due ||
               (r.work_file != nullptr && joined_to - written_back >= kWriteBackStretch);
      });
      const std::int64_t to = joined_to;
      Report told = std::exchange(report, Report{});
      lock.unlock();
      if (told.due && r.listener != nullptr) {
        r.listener->Progress(told.steps, told.written, told.last);
      }
      if (r.work_file != nullptr && to - written_back >= kWriteBackStretch) {
        r.work_file->StartWriteBack(written_back, to);
        written_back = to / 4096 * 4096;
      }
      lock.lock();
    }
  }
  for (auto& t : pool) t.join();
  if (stop || !started || !SealHolds(*r.old_words, parts)) {
    result.outcome = appended ? PartsResult::Outcome::Abandoned : PartsResult::Outcome::NotTaken;
    return result;
  }
  result.outcome = PartsResult::Outcome::Done;
  result.counts = sum;
  result.delivered = delivered;
  return result;
}

}  // namespace kv::update
