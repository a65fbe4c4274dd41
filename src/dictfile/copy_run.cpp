// CopyWordsBelow: the reader's in-buffer decoding, the merge's order and the writer's copy-through
// in one loop over the common record, with the positions and lengths in locals that are written
// back when it ends. Each part mirrors its general form: DecodeInBuffer (reader.cpp),
// CompareStreams (update_run.cpp) and EmitWord (writer.cpp); any record outside their common
// case is left to those.
#include "dictfile/copy_run.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dictfile/format.h"
#include "dictfile/reader.h"
#include "dictfile/run_state.h"
#include "dictfile/writer.h"

namespace kv::dictfile {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = kOnes * kPairBit;

std::uint32_t LoadRank(const std::uint8_t* word) {
  std::uint32_t rank;
  std::memcpy(&rank, word, 4);
  return __builtin_bswap32(rank);
}

// A record outside the common case, decoded by the reader's byte loop: pairs, more than seven
// suffix bytes, or too near the end of the buffer for eight bytes at once.
struct OtherRecord {
  bool ok = false;        // decoded: whole before the last byte of the buffer, undamaged
  bool as_coded = false;  // its suffix is what EncodeSuffix makes of the characters
  std::uint8_t before_char = 0;
  std::size_t shared = 0;
  std::size_t length = 0;  // of the word
  std::size_t record_length = 0;
};

// Decodes the record at `next` behind the characters it shares with `dict` (`dict_length`
// of them). Its count must come before `in_last`. Not ok, and `dict` as it was, when it does
// not or the record is damaged (the general reader then stops on it). The suffix is as coded
// when no pair stands for a character below 10h and no single character is followed by the
// same one (EncodeSuffix would have paired the two; one after a pair is three in a row).
[[gnu::noinline]] OtherRecord DecodeOther(const std::uint8_t* next, const std::uint8_t* in_last,
                                          std::uint8_t* dict, std::size_t dict_length) {
  OtherRecord rec;
  const std::uint8_t* count = next;
  while (count < in_last && count - next < kMaxRecordBytes && *count >= kFirstCharCode) ++count;
  // A count alone (a prefix or a repeat of the word before) is left to the general path too.
  if (count == next || count >= in_last || count - next >= kMaxRecordBytes ||
      *count > dict_length) {
    return rec;
  }
  const auto end = static_cast<std::size_t>(count - next);
  const std::size_t shared = *count;
  std::size_t length = shared;
  bool as_coded = true;
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t b = next[i];
    if (b >= kPairBit) {
      length += 2;
      if (b - kPairBit < kFirstCharCode) as_coded = false;
    } else {
      ++length;
      if (i + 1 < end && (next[i + 1] & ~kPairBit) == b) as_coded = false;
    }
  }
  if (length > static_cast<std::size_t>(kMaxWordLength)) return rec;
  rec.before_char = dict[shared];
  std::uint8_t* to = dict + shared;
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t b = next[i];
    if (b >= kPairBit) {
      to[0] = static_cast<std::uint8_t>(b - kPairBit);
      to[1] = to[0];
      to += 2;
    } else {
      *to++ = b;
    }
  }
  rec.ok = true;
  rec.as_coded = as_coded;
  rec.shared = shared;
  rec.length = length;
  rec.record_length = end + 1;
  return rec;
}

// Whether `word`, sharing its first 14 characters (or more) with `last`, sorts after it: the
// record's count of 14 is then what the writer codes.
[[gnu::noinline]] bool AscendsPastFourteen(const std::uint8_t* word, std::size_t word_length,
                                           const std::uint8_t* last, std::size_t last_length) {
  constexpr auto kFrom = static_cast<std::size_t>(kMaxSharedCount);
  if (last_length < kFrom || word_length < kFrom) return false;
  const std::size_t common =
      kFrom +
      CommonPrefixLength({reinterpret_cast<const char*>(word) + kFrom, word_length - kFrom},
                         {reinterpret_cast<const char*>(last) + kFrom, last_length - kFrom});
  return common < word_length && (common == last_length || word[common] > last[common]);
}

// The order of a dictionary word against the change word, as CompareStreams finds it after the
// word before sorted below the change word, sharing `common` characters with it: whether the word
// (`length` characters, the first `shared` of them the word before's, at least one of its own)
// sorts below too, and the two words' common prefix then. kChangeEnded: the change file has
// ended, and every word but "~" sorts below the end marker.
template <bool kChangeEnded>
[[gnu::always_inline]] inline bool SortsBelow(const std::uint8_t* word, std::size_t length,
                                              std::size_t shared, const std::uint8_t* change,
                                              std::size_t change_length, std::size_t& common) {
  if constexpr (kChangeEnded) {
    return !(length == 1 && word[0] == static_cast<std::uint8_t>(kEndMarker[0]));
  } else {
    if (shared > common) return true;
    // The word's first own character decides, unless it equals the change word's there.
    if (shared == change_length) return false;
    const std::uint8_t first = word[shared];
    if (first > change[shared]) return false;
    if (first < change[shared]) {
      common = shared;
      return true;
    }
    if (shared < common) return false;
    const std::size_t from = shared + 1;
    const std::size_t now_common =
        from +
        CommonPrefixLength({reinterpret_cast<const char*>(word) + from, length - from},
                           {reinterpret_cast<const char*>(change) + from, change_length - from});
    if (now_common == change_length) return false;
    if (now_common < length && word[now_common] > change[now_common]) return false;
    common = now_common;
    return true;
  }
}

// The loop of CopyWordsBelow. An inner loop takes the common record (up to seven suffix bytes
// without a pair, a count below 14), whose bytes it handles eight at a time; the outer one
// takes any other record and the progress line, at the cost of a call or two.
template <bool kChangeEnded>
void CopyLoop(MergeOrder& order, void (*progress)(), RunState& run, ReaderState& r,
              WriterState& w) {
  const std::uint8_t* const in = r.ReadBuffer.data();
  // A record's count must come before the last byte read, which is looked at after it. The
  // common record is decoded from eight bytes loaded at once, all of them before that byte.
  const std::uint8_t* const in_last = in + r.ReadCount - 1;
  const std::uint8_t* const in_common_end = in + std::min(kReadPiece, r.ReadCount - 1) - 8;
  std::uint8_t* const out = w.WriteBuffer.data();
  // Eight bytes are stored for a common record, up to 50 for another, and the buffer must not
  // be full after it.
  const std::uint8_t* const out_store_end = out + kWritePiece - 9;
  const std::uint8_t* const out_other_end = out + kWritePiece - 1 - kMaxRecordBytes;
  auto* const dict = reinterpret_cast<std::uint8_t*>(run.DictWord.data());
  auto* const last = reinterpret_cast<std::uint8_t*>(run.LastWritten.data());
  const auto* const change = reinterpret_cast<const std::uint8_t*>(run.ChangeWord.data());
  const std::size_t change_length = run.ChangeWord.size();
  const std::uint32_t search_rank = w.SearchRank;

  const std::uint8_t* next = in + r.ReadPos;  // the reader's next byte
  std::size_t dict_length = run.DictWord.size();
  std::uint8_t* write_at = out + w.WriteCount;
  std::size_t common = order.common;
  // Words read here; the first completes the caller's step, which wrote the word before it, and
  // each step of the loop writes a word and is complete with the next read. The progress line
  // follows the read that completes every 32nd step.
  int reads = 0;
  int progress_at = 1 + (32 - run.StepCount % 32) % 32;
  // The word read last: its record's length and count, the length of the word before it.
  std::size_t record_length = 0;
  std::size_t shared = 0;
  std::size_t before_length = 0;
  bool plain = false;  // the common record

  for (;;) {
    bool as_coded = false;
    std::uint8_t before_char = 0;
    for (;;) {
      if (*next == 0 || write_at > out_store_end) goto read_elsewhere;
      if (next > in_common_end) break;
      std::uint64_t bytes;
      std::memcpy(&bytes, next, 8);
      const std::uint64_t counts = (bytes - kOnes * kFirstCharCode) & ~bytes & kHighBits;
      // The count's mark; above 80h: a count, with suffix bytes below it.
      const std::uint64_t count_mark = counts & (~counts + 1);
      const std::uint64_t suffix = bytes & ((count_mark >> 7) - 1);
      const auto end = static_cast<std::size_t>(std::countr_zero(counts) / 8);
      if (count_mark <= kPairBit || (suffix & kHighBits) != 0 || next[end] > dict_length) break;
      // The record's bytes go to the write buffer at once; they count only when written.
      std::memcpy(write_at, &bytes, 8);
      before_length = dict_length;
      shared = next[end];
      before_char = dict[shared];
      std::memcpy(dict + shared, &suffix, 8);
      dict_length = shared + end;
      record_length = end + 1;
      // No suffix character followed by the same one: the lowest 0 byte of `same` (found
      // exactly by the borrow) is the one at the count, where the suffix ends.
      const std::uint64_t same = suffix ^ (suffix >> 8);
      as_coded = ((same - kOnes) & ~same & kHighBits & (count_mark - 1)) == 0;
      next += record_length;
      plain = true;
      if (++reads == progress_at || shared >= static_cast<std::size_t>(kMaxSharedCount)) {
        goto read_one;
      }
      // Copied through when EmitWord would write the same bytes: the record is coded as the
      // writer codes (its count is the common prefix with the word before, which it follows;
      // its suffix as EncodeSuffix codes), the word stays in the block being written (a word
      // sharing four characters with the one before has its key).
      if (!SortsBelow<kChangeEnded>(dict, dict_length, shared, change, change_length, common) ||
          (shared < before_length && dict[shared] <= before_char) || !as_coded ||
          (shared < 4 && (dict_length < 4 || LoadRank(dict) > search_rank))) {
        goto stop;
      }
      write_at += record_length;
      std::memcpy(last + shared, dict + shared, 8);
    }
    {
      // Another record, by the reader's byte loop.
      const OtherRecord other = DecodeOther(next, in_last, dict, dict_length);
      if (!other.ok) goto read_elsewhere;
      before_length = dict_length;
      shared = other.shared;
      before_char = other.before_char;
      dict_length = other.length;
      record_length = other.record_length;
      as_coded = other.as_coded;
      next += record_length;
      plain = false;
      ++reads;
    }
  read_one:
    // A word read and not yet looked at, whatever its record.
    if (reads == progress_at) {
      // The step that wrote the word before, with this word read, is a 32nd.
      run.StepCount = static_cast<std::uint8_t>(run.StepCount + reads - 1);
      run.WrittenCount += reads - 1;
      run.LastWritten.SetLength(before_length);
      progress();
      run.StepCount = static_cast<std::uint8_t>(run.StepCount - (reads - 1));
      run.WrittenCount -= reads - 1;
      progress_at += 32;
    }
    if (!SortsBelow<kChangeEnded>(dict, dict_length, shared, change, change_length, common)) {
      goto stop;
    }
    if (shared < static_cast<std::size_t>(kMaxSharedCount)) {
      if (shared < before_length && dict[shared] <= before_char) goto stop;
    } else if (shared > static_cast<std::size_t>(kMaxSharedCount) ||
               !AscendsPastFourteen(dict, dict_length, last, before_length)) {
      goto stop;
    }
    if (!as_coded || (shared < 4 && (dict_length < 4 || LoadRank(dict) > search_rank)) ||
        write_at > out_other_end) {
      goto stop;
    }
    std::memcpy(write_at, next - record_length, record_length);
    write_at += record_length;
    std::memcpy(last + shared, dict + shared, dict_length - shared);
  }

stop:
  // The loop ends on a word it read and did not write: the reader's word, as DecodeInBuffer
  // leaves it, directly after LastWritten. Every read but this one completed a step.
  run.StepCount = static_cast<std::uint8_t>(run.StepCount + reads - 1);
  run.WrittenCount += reads - 1;
  run.OldCount += reads;
  w.WriteCount = static_cast<std::int16_t>(write_at - out);
  order.common = common;
  r.ReadPos = static_cast<std::int16_t>(next - in);
  r.NeedBlock = *next == 0;
  r.CopyAt = static_cast<std::int16_t>(next - record_length - in);
  r.BufferedLength = static_cast<std::uint8_t>(record_length);
  // The reader's CopyLength: set for the common record only.
  r.CopyLength = static_cast<std::uint8_t>(plain ? record_length : 0);
  r.SharedCount = static_cast<std::uint8_t>(shared);
  run.DictWord.SetLength(dict_length);
  run.LastWritten.SetLength(before_length);
  w.ChainedOldCount = run.OldCount;
  return;

read_elsewhere:
  // The word written last is the reader's; the next is left to the general reader, and with it
  // the progress line if its read completes the step.
  run.StepCount = static_cast<std::uint8_t>(run.StepCount + reads);
  run.WrittenCount += reads;
  run.OldCount += reads;
  w.WriteCount = static_cast<std::int16_t>(write_at - out);
  order.common = common;
  r.ReadPos = static_cast<std::int16_t>(next - in);
  r.NeedBlock = *next == 0;
  run.DictWord.SetLength(dict_length);
  run.LastWritten.SetLength(dict_length);
  w.ChainedOldCount = run.OldCount + 1;
  NextDictionaryWord();
  if (reads + 1 == progress_at) progress();
}

}  // namespace

void CopyWordsBelow(MergeOrder& order, void (*progress)()) {
  RunState& run = Run();
  ReaderState& r = Reader();
  WriterState& w = Writer();
  const bool change_ended = run.ChangeWord.view() == kEndMarker;
  // DictWord was just written as the word after LastWritten in its old block, into the block
  // being written, with a key not above the block's; it lies in the buffer.
  if (std::endian::native != std::endian::little || run.EchoInput || run.EchoOutput ||
      run.OldExhausted || r.NeedBlock || r.ReadPos >= r.ReadCount ||
      w.ChainedOldCount != run.OldCount + 1 || w.SearchIndex != w.WriteBlock ||
      WordKeyRank(run.LastWritten.view()) > w.SearchRank || (!change_ended && !order.dict_below)) {
    NextDictionaryWord();
    if (run.StepCount % 32 == 0) progress();
    return;
  }
  if (change_ended) {
    CopyLoop<true>(order, progress, run, r, w);
  } else {
    CopyLoop<false>(order, progress, run, r, w);
  }
}

}  // namespace kv::dictfile
