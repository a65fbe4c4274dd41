// The sorter keeps its words in two blocks taken once at the start and touched only as they
// fill: entries of 32 bytes, and an arena for the characters of long words. An entry holds a
// word's first sixteen characters as two big-endian numbers, its line and its length; only the
// characters from the 17th on lie in the arena. So most comparisons of the sort are integer
// comparisons, and most words are sorted and handed on without a look anywhere else: the
// sorted entries point all over the arena, and fetching a word from there for each was half the
// sort's time. Words hold no 0 byte, so a shorter word padded with zeros still sorts first.
// Equal words sort by line, so the first line a word stood on is the one handed on. Counting,
// a table of slots (a quarter of the entries' room, open addressing) finds the entry of a word
// given before, whose count then grows: only distinct words take entries.
//
// A record in a run file is
//
//   length (1 byte) | the word's bytes | line (8 bytes, little-endian)
#include "update/word_sorter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace kv::update {
namespace {

constexpr std::size_t kMinBudget = 4096;
constexpr std::size_t kMaxWord = 50;
constexpr std::size_t kMaxRecord = 1 + kMaxWord + 8;
constexpr std::size_t kFanIn = 16;  // runs merged at once
constexpr std::size_t kMaxBuffer = 64 * 1024;
constexpr std::size_t kMinBuffer = 512;

constexpr std::size_t kInEntry = 16;       // characters held in an entry
constexpr std::size_t kSlotsPerEntry = 2;  // counting: at most half the slots in use

// A word's place in the counting table, from its first sixteen characters (as the entry holds
// them, the first in the highest bits: a short word's low bits are zeros), its length and the
// characters after them, every bit mixed into the low ones (murmur3's finaliser).
std::uint64_t SlotHash(const std::uint64_t key[2], std::string_view word) {
  std::uint64_t h = key[0] ^ (key[1] * 0x9E3779B97F4A7C15ull) ^ word.size();
  for (std::size_t i = kInEntry; i < word.size(); ++i) {
    h = (h ^ static_cast<std::uint8_t>(word[i])) * 0x100000001B3ull;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Eight characters from `word` at `from` (fewer at its end, padded with zeros) as one number,
// the first character the most significant.
std::uint64_t KeyPart(std::string_view word, std::size_t from) {
  std::uint8_t bytes[8] = {};
  if (from < word.size()) {
    std::memcpy(bytes, word.data() + from, std::min<std::size_t>(8, word.size() - from));
  }
  std::uint64_t v;
  std::memcpy(&v, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

void PutKeyPart(char* to, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(to, &v, 8);
}

void PutLine(std::uint8_t* at, std::uint64_t line) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(line >> (8 * i));
}

std::uint64_t GetLine(const std::uint8_t* at) {
  std::uint64_t line = 0;
  for (int i = 0; i < 8; ++i) line |= std::uint64_t{at[i]} << (8 * i);
  return line;
}

}  // namespace

std::size_t SortBudget() {
  const char* text = std::getenv("KVMAINT_SORT_BUDGET");
  if (text == nullptr || *text == '\0') return kDefaultSortBudget;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return kDefaultSortBudget;
  return std::max<std::size_t>(kMinBudget, static_cast<std::size_t>(value));
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

struct WordSorter::Entry {
  std::uint64_t key[2];  // characters 1 to 8 and 9 to 16
  std::uint64_t line;
  std::uint32_t tail;  // where characters 17 on lie in the arena
  std::uint8_t size;
};

// A sorted run in an unlinked temporary file: written once, then read once from its start.
class WordSorter::Run {
 public:
  Run(int fd, std::size_t buffer_size)
      : fd_(fd),
        size_(buffer_size),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(size_)) {}
  ~Run() { ::close(fd_); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Writing. Each answers 0 or the errno of a failed write.
  int Put(std::string_view word, std::uint64_t line) {
    if (used_ + kMaxRecord > size_) {
      if (int error = Drain(); error != 0) return error;
    }
    buffer_[used_] = static_cast<std::uint8_t>(word.size());
    std::memcpy(&buffer_[used_ + 1], word.data(), word.size());
    PutLine(&buffer_[used_ + 1 + word.size()], line);
    used_ += 1 + word.size() + 8;
    return 0;
  }
  // Ends the writing and makes the run ready to be read from its first record.
  int StartReading() {
    if (int error = Drain(); error != 0) return error;
    if (::lseek(fd_, 0, SEEK_SET) < 0) return errno;
    used_ = 0;
    pos_ = 0;
    return 0;
  }
  // Reading: the next record into word() and line(). False at the end, or after a failed read
  // (error() then not 0) or a run that ends inside a record (which only a failing disk gives).
  bool Advance() {
    if (!Have(1)) return false;
    const std::size_t length = buffer_[pos_];
    if (length == 0 || length > 50 || !Have(1 + length + 8)) {
      if (error_ == 0) error_ = EIO;
      return false;
    }
    std::memcpy(word_, &buffer_[pos_ + 1], length);
    word_size_ = length;
    line_ = GetLine(&buffer_[pos_ + 1 + length]);
    pos_ += 1 + length + 8;
    return true;
  }
  std::string_view word() const { return {word_, word_size_}; }
  std::uint64_t line() const { return line_; }
  int error() const { return error_; }

 private:
  int Drain() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(fd_, &buffer_[done], used_ - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return 0;
  }
  // Whether `n` bytes from pos_ are in the buffer, reading more as needed.
  bool Have(std::size_t n) {
    if (used_ - pos_ >= n) return true;
    std::memmove(&buffer_[0], &buffer_[pos_], used_ - pos_);
    used_ -= pos_;
    pos_ = 0;
    while (used_ < n) {
      const ssize_t got = ::read(fd_, &buffer_[used_], size_ - used_);
      if (got < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      if (got == 0) {
        if (used_ != 0) error_ = EIO;
        return false;
      }
      used_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_;
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;  // bytes in the buffer
  std::size_t pos_ = 0;   // reading: the next record's first byte
  char word_[50];
  std::size_t word_size_ = 0;
  std::uint64_t line_ = 0;
  int error_ = 0;
};

// The queue's length: a slot is fetched when its word comes in, the entry the slot names half
// the queue later, and the word is counted at the end; without the queue, a word of a large
// text waited for two fetches from memory in turn (three quarters of `kvmaint unknown`).
constexpr std::size_t kPendingWords = 16;

struct WordSorter::Pending {
  std::uint64_t key[2];
  std::uint64_t hash;
  std::uint64_t line;
  std::size_t size;
  char word[kMaxWord];
};

WordSorter::WordSorter(std::size_t budget, std::string temporary_directory, SortKind kind)
    : budget_(std::max(budget, kMinBudget)),
      directory_(std::move(temporary_directory)),
      kind_(kind) {
  arena_size_ = std::min<std::size_t>(budget_ / 8, std::uint32_t{0xFFFFFFFF});
  const std::size_t room = budget_ - budget_ / 8;
  if (kind_ == SortKind::Counted) {
    const std::size_t per_entry = sizeof(Entry) + kSlotsPerEntry * sizeof(std::uint32_t);
    const std::size_t slots = std::bit_floor(kSlotsPerEntry * (room / per_entry));
    entry_limit_ = std::min<std::size_t>(slots / kSlotsPerEntry, std::uint32_t{0xFFFFFFFE});
    slot_mask_ = slots - 1;
    slots_ = std::make_unique<std::uint32_t[]>(slots);
    pending_ = std::make_unique<Pending[]>(kPendingWords);
  } else {
    entry_limit_ = room / sizeof(Entry);
  }
  buffer_size_ = std::clamp(budget_ / (kFanIn + 1), kMinBuffer, kMaxBuffer);
  // Not value-initialised: the pages are touched only as words arrive.
  arena_ = std::make_unique_for_overwrite<std::uint8_t[]>(arena_size_);
  entries_ = std::make_unique_for_overwrite<Entry[]>(entry_limit_);
}

WordSorter::~WordSorter() = default;

bool WordSorter::Fail(std::string_view doing, int error_number) {
  if (error_.empty()) {
    error_ = std::string(doing) + " in " + directory_ + ": " + std::strerror(error_number);
  }
  return false;
}

std::string_view WordSorter::EntryWord(const Entry& e, char* word) const {
  PutKeyPart(word, e.key[0]);
  PutKeyPart(word + 8, e.key[1]);
  if (e.size > kInEntry) std::memcpy(word + kInEntry, &arena_[e.tail], e.size - kInEntry);
  return {word, e.size};
}

bool WordSorter::Add(std::string_view word, std::uint64_t line) {
  if (!error_.empty()) return false;
  if (kind_ == SortKind::Counted) return AddCounted(word, line);
  const std::uint64_t key[2] = {KeyPart(word, 0), KeyPart(word, 8)};
  return AddEntry(word, key, line);
}

bool WordSorter::AddEntry(std::string_view word, const std::uint64_t key[2], std::uint64_t line) {
  const std::size_t tail = word.size() > kInEntry ? word.size() - kInEntry : 0;
  if (arena_used_ + tail > arena_size_ || count_ == entry_limit_) {
    if (!SpillRun()) return false;
  }
  Entry& e = entries_[count_++];
  e.key[0] = key[0];
  e.key[1] = key[1];
  e.line = line;
  e.tail = static_cast<std::uint32_t>(arena_used_);
  e.size = static_cast<std::uint8_t>(word.size());
  if (tail != 0) std::memcpy(&arena_[arena_used_], word.data() + kInEntry, tail);
  arena_used_ += tail;
  return true;
}

bool WordSorter::AddCounted(std::string_view word, std::uint64_t line) {
  Pending& p = pending_[(pending_first_ + pending_count_) % kPendingWords];
  p.key[0] = KeyPart(word, 0);
  p.key[1] = KeyPart(word, 8);
  p.hash = SlotHash(p.key, word);
  p.line = line;
  p.size = word.size();
  std::memcpy(p.word, word.data(), word.size());
  __builtin_prefetch(&slots_[p.hash & slot_mask_]);
  ++pending_count_;
  if (pending_count_ > kPendingWords / 2) {
    const Pending& middle =
        pending_[(pending_first_ + pending_count_ - 1 - kPendingWords / 2) % kPendingWords];
    if (const std::uint32_t slot = slots_[middle.hash & slot_mask_]; slot != 0) {
      __builtin_prefetch(&entries_[slot - 1]);
    }
  }
  return pending_count_ < kPendingWords || CountOldest();
}

bool WordSorter::CountOldest() {
  const Pending& p = pending_[pending_first_];
  pending_first_ = (pending_first_ + 1) % kPendingWords;
  --pending_count_;
  return CountWord({p.word, p.size}, p.key, p.hash, p.line);
}

bool WordSorter::CountWord(std::string_view word, const std::uint64_t key[2], std::uint64_t hash,
                           std::uint64_t line) {
  std::size_t i = hash & slot_mask_;
  for (; slots_[i] != 0; i = (i + 1) & slot_mask_) {
    Entry& e = entries_[slots_[i] - 1];
    if (e.key[0] == key[0] && e.key[1] == key[1] && e.size == word.size() &&
        (e.size <= kInEntry ||
         std::memcmp(&arena_[e.tail], word.data() + kInEntry, e.size - kInEntry) == 0)) {
      e.line += line;
      return true;
    }
  }
  const std::size_t runs = spilled_;
  if (!AddEntry(word, key, line)) return false;
  // A spill emptied the table: the word's slot is the first from its hash.
  if (spilled_ != runs) {
    i = hash & slot_mask_;
    while (slots_[i] != 0) i = (i + 1) & slot_mask_;
  }
  slots_[i] = static_cast<std::uint32_t>(count_);
  return true;
}

void WordSorter::SortEntries() {
  const std::uint8_t* arena = arena_.get();
  const bool highest_first = kind_ == SortKind::HighestFirst;
  std::sort(entries_.get(), entries_.get() + count_,
            [arena, highest_first](const Entry& a, const Entry& b) {
              if (highest_first && a.line != b.line) return a.line > b.line;
              if (a.key[0] != b.key[0]) return a.key[0] < b.key[0];
              if (a.key[1] != b.key[1]) return a.key[1] < b.key[1];
              if (a.size > kInEntry && b.size > kInEntry) {
                const int order = std::memcmp(arena + a.tail, arena + b.tail,
                                              std::min(a.size, b.size) - kInEntry);
                if (order != 0) return order < 0;
              }
              if (a.size != b.size) return a.size < b.size;
              return a.line < b.line;
            });
}

std::unique_ptr<WordSorter::Run> WordSorter::NewRun() {
  std::string path = directory_ + "/kvmaint-sort-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot create a temporary file", errno);
    return nullptr;
  }
  // Unlinked at once: nothing is left behind, whatever ends the run.
  ::unlink(path.c_str());
  return std::make_unique<Run>(fd, buffer_size_);
}

bool WordSorter::RunBefore(const Run& a, const Run& b) const {
  if (kind_ == SortKind::HighestFirst && a.line() != b.line()) return a.line() > b.line();
  const int order = a.word().compare(b.word());
  return order < 0 || (order == 0 && a.line() < b.line());
}

bool WordSorter::SpillRun() {
  SortEntries();
  std::unique_ptr<Run> run = NewRun();
  if (!run) return false;
  char words[2][kMaxWord];
  std::string_view last;
  for (std::size_t i = 0; i < count_; ++i) {
    // Into the buffer that does not hold the word written last.
    const std::string_view word =
        EntryWord(entries_[i], last.data() == words[0] ? words[1] : words[0]);
    // A repeat, after the first line it stood on (counting, the words in memory are distinct).
    if (i != 0 && word == last) continue;
    if (int error = run->Put(word, entries_[i].line); error != 0) {
      return Fail("cannot write the sorted change words", error);
    }
    last = word;
  }
  if (int error = run->StartReading(); error != 0) {
    return Fail("cannot write the sorted change words", error);
  }
  runs_.push_back(std::move(run));
  ++spilled_;
  count_ = 0;
  arena_used_ = 0;
  if (slots_) std::fill_n(slots_.get(), slot_mask_ + 1, 0u);
  return true;
}

// Merges the first kFanIn runs into one, again and again, until at most `runs` are left.
bool WordSorter::MergeDownTo(std::size_t runs) {
  while (runs_.size() > runs) {
    std::vector<std::unique_ptr<Run>> group;
    for (std::size_t i = 0; i < kFanIn && !runs_.empty(); ++i) {
      group.push_back(std::move(runs_.front()));
      runs_.erase(runs_.begin());
    }
    std::unique_ptr<Run> merged = NewRun();
    if (!merged) return false;
    std::vector<Run*> live;
    for (auto& r : group) {
      if (r->Advance()) {
        live.push_back(r.get());
      } else if (r->error() != 0) {
        return Fail("cannot read the sorted change words", r->error());
      }
    }
    // A word is written once the next one differs: the first line of its repeats, or their sum.
    std::string last;
    std::uint64_t last_line = 0;
    bool any = false;
    while (!live.empty()) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < live.size(); ++i) {
        if (RunBefore(*live[i], *live[best])) best = i;
      }
      Run* r = live[best];
      if (any && r->word() == last) {
        if (kind_ == SortKind::Counted) last_line += r->line();
      } else {
        if (any) {
          if (int error = merged->Put(last, last_line); error != 0) {
            return Fail("cannot write the sorted change words", error);
          }
        }
        last = r->word();
        last_line = r->line();
        any = true;
      }
      if (!r->Advance()) {
        if (r->error() != 0) return Fail("cannot read the sorted change words", r->error());
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(best));
      }
    }
    if (any) {
      if (int error = merged->Put(last, last_line); error != 0) {
        return Fail("cannot write the sorted change words", error);
      }
    }
    if (int error = merged->StartReading(); error != 0) {
      return Fail("cannot write the sorted change words", error);
    }
    runs_.push_back(std::move(merged));
    ++spilled_;
  }
  return true;
}

bool WordSorter::Finish() {
  while (error_.empty() && pending_count_ != 0) CountOldest();
  if (!error_.empty()) return false;
  finished_ = true;
  if (runs_.empty()) {
    SortEntries();
    return true;
  }
  if (count_ != 0 && !SpillRun()) return false;
  // The words are all in the runs now: the memory goes back before the merge takes its own.
  arena_.reset();
  entries_.reset();
  slots_.reset();
  return MergeDownTo(kFanIn);
}

bool WordSorter::Next(std::string_view& word, std::uint64_t& line) {
  if (!error_.empty() || !finished_) return false;
  if (runs_.empty()) {
    // All in memory: the sorted entries, each word once.
    while (next_entry_ < count_) {
      const Entry& e = entries_[next_entry_++];
      // Into the buffer that does not hold the word handed on last.
      char* const to = last_.data() == taken_[0] ? taken_[1] : taken_[0];
      const std::string_view w = EntryWord(e, to);
      if (any_ && w == std::string_view(last_)) continue;
      last_ = w;
      any_ = true;
      word = w;
      line = e.line;
      return true;
    }
    return false;
  }
  // From the runs: the run whose word goes first at the top of a heap; a word equal to the one
  // handed on last is passed over (counting, added to it before it is handed on).
  if (kind_ == SortKind::Counted) return NextCounted(word, line);
  if (!heap_started_) {
    if (!StartHeap()) return false;
  } else if (!heap_.empty()) {
    // The run whose word was handed on last moves on now, not before: that word lived in it.
    if (!AdvanceFront()) return false;
  }
  while (!heap_.empty()) {
    Run& top = *runs_[heap_.front()];
    if (!any_ || top.word() != last_run_word_) {
      last_run_word_.assign(top.word());
      any_ = true;
      word = last_run_word_;
      line = top.line();
      return true;
    }
    if (!AdvanceFront()) return false;
  }
  return false;
}

bool WordSorter::NextCounted(std::string_view& word, std::uint64_t& line) {
  if (!heap_started_ && !StartHeap()) return false;
  if (heap_.empty()) return false;
  last_run_word_.assign(runs_[heap_.front()]->word());
  std::uint64_t sum = 0;
  while (!heap_.empty() && runs_[heap_.front()]->word() == last_run_word_) {
    sum += runs_[heap_.front()]->line();
    if (!AdvanceFront()) return false;
  }
  word = last_run_word_;
  line = sum;
  return true;
}

struct WordSorter::HeapAbove {
  const WordSorter* sorter;
  bool operator()(std::size_t a, std::size_t b) const {
    return sorter->RunBefore(*sorter->runs_[b], *sorter->runs_[a]);
  }
};

bool WordSorter::StartHeap() {
  heap_started_ = true;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (runs_[i]->Advance()) {
      heap_.push_back(i);
    } else if (runs_[i]->error() != 0) {
      return Fail("cannot read the sorted change words", runs_[i]->error());
    }
  }
  std::make_heap(heap_.begin(), heap_.end(), HeapAbove{this});
  return true;
}

bool WordSorter::AdvanceFront() {
  std::pop_heap(heap_.begin(), heap_.end(), HeapAbove{this});
  Run& r = *runs_[heap_.back()];
  if (r.Advance()) {
    std::push_heap(heap_.begin(), heap_.end(), HeapAbove{this});
    return true;
  }
  if (r.error() != 0) return Fail("cannot read the sorted change words", r.error());
  heap_.pop_back();
  return true;
}

std::string SortedChangeSource::Prepare(void (*tick)(void*), void* context) {
  dictfile::ChangeItem item;
  for (std::uint64_t n = 1; words_.Next(item); ++n) {
    if ((n & 0xFFFF) == 0 && tick != nullptr) tick(context);
    if (item.word.empty() || item.word.size() > 50 ||
        item.word.find('\0') != std::string_view::npos) {
      continue;
    }
    if (!sorter_.Add(item.word, static_cast<std::uint64_t>(item.line))) return sorter_.error();
  }
  if (!sorter_.Finish()) return sorter_.error();
  return {};
}

bool SortedChangeSource::Next(dictfile::ChangeItem& item) {
  std::string_view word;
  std::uint64_t line = 0;
  if (!sorter_.Next(word, line)) return false;
  ++delivered_;
  item.word = word;
  item.line = static_cast<std::int64_t>(line);
  return true;
}

}  // namespace kv::update
