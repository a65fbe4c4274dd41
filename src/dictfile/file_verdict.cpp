#include "dictfile/file_verdict.h"


#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "dictfile/crc32c.h"

namespace kv::dictfile {
namespace {

// Ranges of at least this many bytes, a few a thread, through windows this small.
constexpr std::int64_t kMinimumRange = 256 << 10;
constexpr int kRangesPerThread = 2;
constexpr std::size_t kRangeWindow = 16 * 1024;

// What the records of one range tell, as the loop below reads them.
struct RangeVerdict {
  int first_block = 0;
  int end_block = 0;
  bool read = false;  // the range was read (its thread could be set up)
  EngineError error;
  std::int64_t words = 0;
  int blocks = 0;
  int first_used = -1;
  bool first_at_header = false;
  std::int64_t foreign_records = 0;
  std::int64_t first_foreign = -1;
  int first_foreign_block = -1;
  bool last_seen = false;
  bool no_final_zero = false;
  std::uint32_t crc = 0;
  std::int64_t bytes = 0;
};

// Reads the cursor's records to its end into `r` (the fields that the whole file's verdict
// takes from them).
void ReadRecords(RecordCursor& cursor, std::int64_t file_size, RangeVerdict& r) {
  while (cursor.Next()) {
    if (cursor.FirstInBlock()) {
      if (r.blocks++ == 0) {
        r.first_used = cursor.Block();
        r.first_at_header = cursor.Block() != 0 && cursor.BlockStart() == kHeaderSize;
      }
    }
    if (!cursor.Canonical() && r.foreign_records++ == 0) {
      r.first_foreign = cursor.Offset();
      r.first_foreign_block = cursor.Block();
    }
    if (cursor.LastInBlock()) {
      r.last_seen = true;
      r.no_final_zero = cursor.BlockEnd() == file_size;
    }
  }
  r.words = cursor.Count();
  if (cursor.Failed()) r.error = cursor.Error();
}

// Adds what a range's records tell to the verdict of the ranges before it; false when the range
// ends in damage (the file's verdict then).
bool AddRange(FileVerdict& v, const RangeVerdict& r) {
  v.words += r.words;
  if (r.blocks > 0 && v.blocks == 0) {
    v.first_block = r.first_used;
    v.first_at_header = r.first_at_header;
  }
  v.blocks += r.blocks;
  if (r.foreign_records > 0 && v.foreign_records == 0) {
    v.first_foreign = r.first_foreign;
    v.first_foreign_block = r.first_foreign_block;
  }
  v.foreign_records += r.foreign_records;
  if (r.last_seen) v.no_final_zero = r.no_final_zero;
  if (r.error.ok()) return true;
  v.error = r.error;
  return false;
}

// The ranges: blocks cut where the bytes before reach each share.
std::vector<RangeVerdict> Ranges(const RecordCursor& cursor, unsigned threads) {
  std::vector<RangeVerdict> ranges;
  const std::int64_t body = cursor.FileSize() - kHeaderSize;
  const std::int64_t wanted =
      std::min<std::int64_t>(static_cast<std::int64_t>(threads) * kRangesPerThread,
                             body / kMinimumRange);
  if (wanted < 2) return ranges;
  const DictionaryHeader& h = cursor.Header();
  auto add = [&](int first_block, int end_block) {
    RangeVerdict r;
    r.first_block = first_block;
    r.end_block = end_block;
    ranges.push_back(r);
  };
  int first = 0;
  for (int b = 0; b < kBlockCount; ++b) {
    const std::int32_t offset = h.BlockOffset(b);
    const auto k = static_cast<std::int64_t>(ranges.size()) + 1;
    if (offset != 0 && b > first && offset - kHeaderSize >= body * k / wanted && k < wanted) {
      add(first, b);
      first = b;
    }
  }
  add(first, kBlockCount);
  return ranges;
}

// The verdict from ranges read on threads; false when they could not be set up (then the one
// loop reads the file).
bool JudgeInRanges(RecordCursor& cursor, files::File& file, unsigned threads, FileVerdict& v) {
  std::vector<RangeVerdict> ranges;
  std::vector<std::thread> pool;
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    auto reader = std::make_unique<RecordCursor>();
    files::File mine;
    if (mine.OpenDuplicate(file, kRangeWindow) != 0) return;
    for (std::size_t i; (i = next.fetch_add(1)) < ranges.size();) {
      RangeVerdict& r = ranges[i];
      r.read = true;
      r.error = reader->OpenRange(mine, cursor.Name(), r.first_block, r.end_block);
      if (r.error.ok()) ReadRecords(*reader, v.bytes, r);
      r.crc = reader->RangeCrc();
      r.bytes = reader->RangeEnd() - reader->RangeStart();
    }
  };
  try {
    ranges = Ranges(cursor, threads);
    if (ranges.size() < 2) return false;
    // The threads take no signals: the program's handlers run on this one.
    const files::SignalsWait signals_wait;
    const unsigned used = std::min<unsigned>(threads, static_cast<unsigned>(ranges.size()));
    try {
      for (unsigned i = 0; i < used; ++i) pool.emplace_back(run);
    } catch (const std::exception&) {
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::thread& t : pool) t.join();
  if (pool.empty() ||
      !std::all_of(ranges.begin(), ranges.end(), [](const RangeVerdict& r) { return r.read; })) {
    return false;
  }
  // Joined in order, as the one loop would have met them: the first damage ends the file.
  std::uint32_t crc = Crc32c(
      0, {cursor.Header().bytes.data() + kSealFrom, static_cast<std::size_t>(kHeaderSize - kSealFrom)});
  for (const RangeVerdict& r : ranges) {
    if (!AddRange(v, r)) return true;
    crc = Crc32cCombine(crc, r.crc, static_cast<std::uint64_t>(r.bytes));
  }
  if (cursor.Sealed() && crc != cursor.Seal()) {
    v.error.kind = ErrorKind::Damaged;
    v.error.damage = Damage::SealBroken;
    v.error.file = cursor.Name();
    v.error.offset = kSealFrom;
    v.error.block = -1;
  }
  return true;
}

}  // namespace

FileVerdict JudgeFile(RecordCursor& cursor, files::File* file, unsigned threads) {
  FileVerdict v;
  v.bytes = cursor.FileSize();
  v.sealed = cursor.Sealed();
  const DictionaryHeader& header = cursor.Header();
  if (cursor.Failed()) {
    v.error = cursor.Error();
    return v;
  }
  if (v.bytes == 0) return v;  // no header at all: a dictionary without words
  const BlockKeyTable& keys = BuiltInBlockKeyTable();
  for (int i = 0; i < kBlockCount && v.foreign_key < 0; ++i) {
    if (std::memcmp(header.bytes.data() + kKeyTableAt + 4 * i, keys[i].data(), 4) != 0) {
      v.foreign_key = i;
    }
  }
  v.seal = 0;
  HeaderSeal(header, v.seal);
  v.banner_too_long = header.bytes[0] > kBannerSize - 2;
  v.banner_end_odd = header.bytes[kBannerSize - 1] != 0x1A;
  if (file != nullptr && threads >= 2 && !cursor.Empty() && !files::FileFaultsArmed() &&
      JudgeInRanges(cursor, *file, threads, v)) {
    return v;
  }
  RangeVerdict all;
  ReadRecords(cursor, v.bytes, all);
  AddRange(v, all);
  return v;
}

}  // namespace kv::dictfile
