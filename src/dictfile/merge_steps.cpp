// MergeSteps: the merge's steps with the reader's in-buffer decoding, the order of the two words
// and the writer's coding in one loop, the positions and lengths in locals that are written back
// when it ends. Each part mirrors its general form: DecodeInBuffer (reader.cpp), CompareStreams
// and MergeWords (update_run.cpp), EmitWord (writer.cpp); anything outside their usual case is
// left to those.
#include "dictfile/merge_steps.h"

#include <algorithm>
#include <array>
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

// Copies `n` bytes eight at a time, past the end up to the next eight: both places have the room.
void CopyChunks(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, from + i, 8);
    std::memcpy(to + i, &chunk, 8);
  }
}

// Whether the suffix bytes of a record (`end` of them, all 10h or above) are what EncodeSuffix
// makes of the characters they stand for: no pair stands for a character below 10h, and no
// single character is followed by the same character (EncodeSuffix would have paired the two;
// a character twice after a pair is what it writes for three in a row).
bool SuffixAsCoded(const std::uint8_t* suffix, int end) {
  for (int i = 0; i < end; ++i) {
    const std::uint8_t b = suffix[i];
    if (b >= kPairBit) {
      if (b - kPairBit < kFirstCharCode) return false;
    } else if (i + 1 < end && (suffix[i + 1] & ~kPairBit) == b) {
      return false;
    }
  }
  return true;
}

// A record outside the common case, decoded by the reader's byte loop: pairs, more than seven
// suffix bytes, or too near the end of the buffer for eight bytes at once.
struct OtherRecord {
  bool ok = false;        // decoded: whole before the last byte of the buffer, undamaged
  bool as_coded = false;  // its suffix is what EncodeSuffix makes of the characters
  std::size_t shared = 0;
  std::size_t length = 0;  // of the word
  std::size_t record_length = 0;
};

// Decodes the record at `next` behind the characters it shares with `dict` (`dict_length` of
// them). Its count must come before `in_last`; the read buffer ends at `in_end`. Not ok when it
// does not or the record is damaged (the general reader then stops on it, reading it again);
// `dict` keeps its first characters up to the count. The suffix is as coded when no pair stands
// for a character below 10h and no single character is followed by the same one (EncodeSuffix
// would have paired the two; one after a pair is three in a row).
[[gnu::noinline]] OtherRecord DecodeOther(const std::uint8_t* next, const std::uint8_t* in_last,
                                          const std::uint8_t* in_end, std::uint8_t* dict,
                                          std::size_t dict_length) {
  OtherRecord rec;
  // The count, the first byte below 10h: eight bytes at a time where eight lie in the buffer
  // (as in DecodePlain), then one at a time. It must come before `limit`.
  const std::uint8_t* const limit = std::min(in_last, next + kMaxRecordBytes);
  const std::uint8_t* count = next;
  for (;;) {
    if (count + 8 <= in_end) {
      std::uint64_t bytes;
      std::memcpy(&bytes, count, 8);
      const std::uint64_t counts = (bytes - kOnes * kFirstCharCode) & ~bytes & kHighBits;
      if (counts != 0) {
        count += std::countr_zero(counts) / 8;
        break;
      }
      count += 8;
    } else {
      while (count < limit && *count >= kFirstCharCode) ++count;
      break;
    }
    if (count >= limit) break;
  }
  // A count alone (a prefix or a repeat of the word before) is left to the general path too.
  if (count == next || count >= limit || *count > dict_length) return rec;
  const std::size_t shared = *count;
  // The word's storage holds 255 characters, more than 14 shared and 49 suffix bytes can give.
  // Without a branch on the pairs: each byte's character is stored twice and kept once or
  // twice. A single character is checked against the next byte's, which after the last one is
  // the count, below 10h and so never equal.
  std::uint8_t* to = dict + shared;
  unsigned coded_otherwise = 0;
  for (const std::uint8_t* b = next; b < count; ++b) {
    const auto c = static_cast<std::uint8_t>(*b & ~kPairBit);
    const unsigned pair = *b >> 7;
    to[0] = c;
    to[1] = c;
    to += 1 + pair;
    coded_otherwise |= pair ? static_cast<unsigned>(c < kFirstCharCode)
                            : static_cast<unsigned>((b[1] & ~kPairBit) == c);
  }
  const bool as_coded = coded_otherwise == 0;
  const auto length = static_cast<std::size_t>(to - dict);
  if (length > static_cast<std::size_t>(kMaxWordLength)) return rec;
  rec.ok = true;
  rec.as_coded = as_coded;
  rec.shared = shared;
  rec.length = length;
  rec.record_length = static_cast<std::size_t>(count - next) + 1;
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

// The common record, up to seven suffix bytes without a pair, decoded as DecodeInBuffer decodes
// it from the eight bytes at `next` (all before the buffer's last byte) into `dict` behind the
// characters it shares with the word there (`dict_length` of them): true with the word's count,
// length and record length set, and whether the suffix is coded as EncodeSuffix codes. False,
// with nothing changed, for any other record.
[[gnu::always_inline]] inline bool DecodePlain(const std::uint8_t* next, std::uint8_t* dict,
                                               std::size_t& dict_length, std::size_t& shared,
                                               std::size_t& record_length, bool& as_coded) {
  std::uint64_t bytes;
  std::memcpy(&bytes, next, 8);
  const std::uint64_t counts = (bytes - kOnes * kFirstCharCode) & ~bytes & kHighBits;
  // The count's mark; above 80h: a count, with suffix bytes below it.
  const std::uint64_t count_mark = counts & (~counts + 1);
  const std::uint64_t suffix = bytes & ((count_mark >> 7) - 1);
  const auto end = static_cast<std::size_t>(std::countr_zero(counts) / 8);
  if (count_mark <= kPairBit || (suffix & kHighBits) != 0 || next[end] > dict_length) {
    return false;
  }
  shared = next[end];
  std::memcpy(dict + shared, &suffix, 8);
  dict_length = shared + end;
  record_length = end + 1;
  // No suffix character followed by the same one: the lowest 0 byte of `same` (found exactly
  // by the borrow) is the one at the count, where the suffix ends.
  const std::uint64_t same = suffix ^ (suffix >> 8);
  as_coded = ((same - kOnes) & ~same & kHighBits & (count_mark - 1)) == 0;
  return true;
}

// The order of two words (<0, 0, >0) and their common prefix.
[[gnu::always_inline]] inline int FullOrder(const std::uint8_t* a, std::size_t a_length,
                                            const std::uint8_t* b, std::size_t b_length,
                                            std::size_t& common) {
  common = CommonPrefixLength({reinterpret_cast<const char*>(a), a_length},
                              {reinterpret_cast<const char*>(b), b_length});
  if (common < a_length && common < b_length) return a[common] < b[common] ? -1 : 1;
  return a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
}

// The order of the dictionary word at hand against the change word when the word before sorted
// below the change word, sharing `common` characters with it, and this one shares `shared` (at
// least one character of its own follows): CompareStreams' shortcut. -1 or 1, with `common` the
// two words' common prefix now; 0 when the shortcut does not decide (the full order does, and
// tells equal words).
[[gnu::always_inline]] inline int OrderAfterBelow(const std::uint8_t* word, std::size_t length,
                                                  std::size_t shared, const std::uint8_t* change,
                                                  std::size_t change_length, std::size_t& common) {
  if (shared > common) return -1;
  // The word's first own character decides, unless it equals the change word's there.
  if (shared == change_length) {
    common = shared;
    return 1;
  }
  const std::uint8_t first = word[shared];
  if (first != change[shared]) {
    common = shared;
    return first < change[shared] ? -1 : 1;
  }
  if (shared < common) return 0;
  const std::size_t from = shared + 1;
  const std::size_t now_common =
      from +
      CommonPrefixLength({reinterpret_cast<const char*>(word) + from, length - from},
                         {reinterpret_cast<const char*>(change) + from, change_length - from});
  // The change word a prefix of the word, or the word itself: the full order tells which.
  if (now_common == change_length) return 0;
  common = now_common;
  return now_common < length && word[now_common] > change[now_common] ? 1 : -1;
}

constexpr std::size_t kUnknown = ~std::size_t{0};

// Writes `word` coded as EmitWord codes it, when EmitWord would write it into the block being
// written without further ado: it sorts after LastWritten (`last`), its key is not above the
// block's, it is storable. False, with nothing written, for any other word (a block start, a
// repeat, a word out of order or not storable), which the general writer then takes. `known` is
// the word's common prefix with LastWritten when the caller knows it, else kUnknown.
[[gnu::noinline]] bool EmitCoded(const std::uint8_t* word, std::size_t length, std::size_t known,
                                 std::uint8_t* last, std::size_t& last_length,
                                 std::uint8_t*& write_at, std::uint32_t search_rank) {
  const std::size_t common =
      known != kUnknown ? known
                        : CommonPrefixLength({reinterpret_cast<const char*>(word), length},
                                             {reinterpret_cast<const char*>(last), last_length});
  // A word sharing four characters with LastWritten has its key, which is not above the block's.
  if (common >= length || (common < last_length && word[common] < last[common]) ||
      length > static_cast<std::size_t>(kMaxWordLength) ||
      (common < 4 && WordKeyRank({reinterpret_cast<const char*>(word), length}) > search_rank)) {
    return false;
  }
  const std::string_view text{reinterpret_cast<const char*>(word), length};
  const std::size_t shared = std::min(common, std::size_t{kMaxSharedCount});
  WriterState& w = Writer();
  std::uint8_t* const out = w.WriteBuffer.data();
  if (write_at + kMaxWordLength + 1 < out + kWritePiece) {
    // Room for any record with a byte to spare: coded where it goes, kept if it is storable.
    const SuffixCoding coded = EncodeSuffix(text, shared, write_at);
    if (!coded.storable || coded.size > static_cast<std::size_t>(kMaxRecordBytes)) return false;
    write_at += coded.size;
  } else {
    std::array<std::uint8_t, kMaxWordLength + 1> record;
    const SuffixCoding coded = EncodeSuffix(text, shared, record.data());
    if (!coded.storable || coded.size > static_cast<std::size_t>(kMaxRecordBytes)) return false;
    w.WriteCount = static_cast<std::int16_t>(write_at - out);
    PutBytes({record.data(), coded.size});
    write_at = out + w.WriteCount;
  }
  // Both words' storage holds 255 characters.
  CopyChunks(last + common, word + common, length - common);
  last_length = length;
  return true;
}

// The state of the usual steps, which CopySteps keeps in registers: the reader's next byte, the
// word at hand and its record, the order against the change word, LastWritten's length, the
// write position, the counts.
struct CopyCursor {
  const std::uint8_t* next;  // the byte after the record of the word at hand
  std::size_t record_length;
  std::size_t shared;
  std::size_t dict_length;
  std::size_t common;
  std::size_t last_length;
  std::uint8_t* write_at;
  std::size_t change_length;
  std::size_t common_with_last;
  // Steps taken; of them, change words written or dictionary words deleted (one more when
  // ending at Deleted), and change words passed over (mode D). A step writes a word or deletes
  // one, and reads the next from the stream it took it from.
  int steps;
  std::int32_t changed;
  std::int32_t skipped;
  bool as_coded;
  bool plain;  // the common record: its eight bytes lie in the read buffer
  bool chained;
  bool below;
  bool change_ended;
};
struct CopyLimits {
  const std::uint8_t* in_common_end;  // the last place of a common record in the read buffer
  const std::uint8_t* in_last;        // the last byte read, which no record's count can be
  const std::uint8_t* in_end;         // the end of the read buffer
  const std::uint8_t* out_end;        // the end of the write buffer
  const std::uint8_t* out_store_end;  // the last place to store eight bytes at in the write buffer
  const std::uint8_t* out_code_end;   // the last place to code any record at
  std::uint8_t* dict;
  std::uint8_t* last;
  const std::uint8_t* change;
  std::uint32_t search_rank;
  bool adding;
  const MergeHooks* hooks;
  RunState* run;
};
enum class CopyEnd {
  Word,      // at a word read that is not taken here: the general step takes it
  Read,      // after a word written, at a record for the byte loop or the reader, its step to be
             // completed with that read
  Deleted,   // likewise after a word deleted in mode D: the next change word follows the read
  Progress,  // after `limit` steps, for the progress line
};

// The next word for the usual steps, as DecodeInBuffer reads it: the common record eight
// bytes at a time, another by the byte loop; `next` moves past it. False, with nothing read,
// at the block's end (a 0 byte), for a record not whole in the buffer and for a damaged one,
// which are the general reader's.
[[gnu::always_inline]] inline bool ReadNext(const CopyLimits& limits, const std::uint8_t*& next,
                                            std::uint8_t* dict, std::size_t& dict_length,
                                            std::size_t& shared, std::size_t& record_length,
                                            bool& as_coded, bool& plain) {
  if (next <= limits.in_common_end &&
      DecodePlain(next, dict, dict_length, shared, record_length, as_coded)) {
    plain = true;
  } else {
    const OtherRecord other = DecodeOther(next, limits.in_last, limits.in_end, dict, dict_length);
    if (!other.ok) return false;
    shared = other.shared;
    dict_length = other.length;
    record_length = other.record_length;
    as_coded = other.as_coded;
    plain = false;
  }
  next += record_length;
  return true;
}

// The usual steps: the word at hand, with the common record, is compared with the change word
// (by the shortcut after a word below it); a word below it is copied through where the writer
// would write the same bytes, else coded, and the next word read eight bytes at a time; in mode
// A a change word below the word at hand is coded in before it, in mode D an equal one deletes
// it. Takes such steps until one is not of this kind or `limit` are taken. Its state is kept in
// locals of its own, copied in and out, so that it can stay in registers while the rest of the
// merge step keeps its own.
[[gnu::always_inline]] inline CopyEnd CopySteps(CopyCursor& cursor, const CopyLimits& limits,
                                                int limit) {
  auto next = cursor.next;
  auto record_length = cursor.record_length;
  auto shared = cursor.shared;
  auto dict_length = cursor.dict_length;
  auto common = cursor.common;
  auto last_length = cursor.last_length;
  auto write_at = cursor.write_at;
  const std::uint8_t* const change = limits.change;
  auto change_length = cursor.change_length;
  auto common_with_last = cursor.common_with_last;
  auto steps = cursor.steps;
  auto changed = cursor.changed;
  auto skipped = cursor.skipped;
  auto as_coded = cursor.as_coded;
  auto plain = cursor.plain;
  auto chained = cursor.chained;
  auto below = cursor.below;
  auto change_ended = cursor.change_ended;
  std::uint8_t* const dict = limits.dict;
  std::uint8_t* const last = limits.last;
  const auto as_text = [](const std::uint8_t* chars, std::size_t length) {
    return std::string_view(reinterpret_cast<const char*>(chars), length);
  };
  CopyEnd how = CopyEnd::Word;
  for (;;) {
    std::size_t now_common = common;
    int o = -1;
    if (change_ended) {
      if (dict_length == 1 && dict[0] == static_cast<std::uint8_t>(kEndMarker[0])) break;
    } else if (below) {
      o = OrderAfterBelow(dict, dict_length, shared, change, change_length, now_common);
      if (o == 0) o = FullOrder(dict, dict_length, change, change_length, now_common);
    } else {
      o = FullOrder(dict, dict_length, change, change_length, now_common);
    }

    if (o < 0) {
      if (chained) {
        // Copied through when the writer would code it the same way.
        if (!as_coded) break;
        if (shared < std::size_t{kMaxSharedCount}) {
          if (shared < last_length && dict[shared] <= last[shared]) break;
        } else if (shared > std::size_t{kMaxSharedCount} ||
                   !AscendsPastFourteen(dict, dict_length, last, last_length)) {
          break;
        }
        if (shared < 4 && (dict_length < 4 || LoadRank(dict) > limits.search_rank)) break;
        const std::uint8_t* const record = next - record_length;
        if (plain) {
          if (write_at > limits.out_store_end) break;
          std::uint64_t bytes;
          std::memcpy(&bytes, record, 8);
          std::memcpy(write_at, &bytes, 8);
          std::memcpy(&bytes, dict + shared, 8);
          std::memcpy(last + shared, &bytes, 8);
        } else {
          if (write_at > limits.out_code_end) break;
          if (record + record_length + 8 <= limits.in_end &&
              write_at + record_length + 8 <= limits.out_end) {
            CopyChunks(write_at, record, record_length);
          } else {
            std::memcpy(write_at, record, record_length);
          }
          CopyChunks(last + shared, dict + shared, dict_length - shared);
        }
        write_at += record_length;
      } else {
        // After a change word written or a word deleted: coded against LastWritten, which it
        // must follow, in the block being written.
        const std::size_t known =
            common_with_last != kUnknown
                ? common_with_last
                : CommonPrefixLength(as_text(dict, dict_length), as_text(last, last_length));
        if (known >= dict_length || (known < last_length && dict[known] < last[known]) ||
            write_at > limits.out_code_end ||
            (known < 4 && WordKeyRank(as_text(dict, dict_length)) > limits.search_rank)) {
          break;
        }
        const SuffixCoding coded = EncodeSuffix(
            as_text(dict, dict_length), std::min(known, std::size_t{kMaxSharedCount}), write_at);
        if (!coded.storable || coded.size > static_cast<std::size_t>(kMaxRecordBytes)) break;
        write_at += coded.size;
        CopyChunks(last + known, dict + known, dict_length - known);
      }
      last_length = dict_length;
      common = now_common;
      below = true;
      chained = true;
    } else if (o > 0) {
      // A change word below the word at hand.
      if (limits.adding) {
        // Mode A: coded in after LastWritten, the word before, with which it shares `common`.
        if (!chained || !below || write_at > limits.out_code_end ||
            (common < 4 && WordKeyRank(as_text(change, change_length)) > limits.search_rank)) {
          break;
        }
        const SuffixCoding coded =
            EncodeSuffix(as_text(change, change_length),
                         std::min(common, std::size_t{kMaxSharedCount}), write_at);
        if (!coded.storable || coded.size > static_cast<std::size_t>(kMaxRecordBytes)) break;
        write_at += coded.size;
        CopyChunks(last + common, change + common, change_length - common);
        last_length = change_length;
        ++changed;
        chained = false;
        common_with_last = now_common;
      } else {
        // Mode D: a change word not in the dictionary; the word at hand waits for the next one.
        ++skipped;
      }
      goto next_change;
    } else {
      // Equal: mode A's is the general step's; mode D deletes the word at hand. The next word
      // was coded against it, not against LastWritten.
      if (limits.adding) break;
      ++changed;
      chained = false;
      below = false;
      common_with_last = kUnknown;
      if (!ReadNext(limits, next, dict, dict_length, shared, record_length, as_coded, plain)) {
        how = CopyEnd::Deleted;
        goto end;
      }
      goto next_change;
    }

    // The next word.
    common_with_last = kUnknown;
    if (!ReadNext(limits, next, dict, dict_length, shared, record_length, as_coded, plain)) {
      how = CopyEnd::Read;
      goto end;
    }
    ++steps;
    if (steps == limit) {
      how = CopyEnd::Progress;
      goto end;
    }
    continue;

  next_change:
    limits.hooks->next_change(limits.hooks->context);
    change_length = limits.run->ChangeWord.size();
    change_ended = limits.run->ChangeWord.view() == kEndMarker;
    below = false;
    ++steps;
    if (steps == limit) {
      how = CopyEnd::Progress;
      goto end;
    }
  }
end:
  cursor.next = next;
  cursor.record_length = record_length;
  cursor.shared = shared;
  cursor.dict_length = dict_length;
  cursor.common = common;
  cursor.last_length = last_length;
  cursor.write_at = write_at;
  cursor.change_length = change_length;
  cursor.common_with_last = common_with_last;
  cursor.steps = steps;
  cursor.changed = changed;
  cursor.skipped = skipped;
  cursor.as_coded = as_coded;
  cursor.plain = plain;
  cursor.chained = chained;
  cursor.below = below;
  cursor.change_ended = change_ended;
  return how;
}

}  // namespace

int MergeSteps(MergeOrder& order, const MergeHooks& hooks) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  RunState& run = Run();
  ReaderState& r = Reader();
  WriterState& w = Writer();
  // The word at hand and the change word are compared next. Words are written into the block
  // being written only, with keys not above its key; the reader's word is a word.
  if (run.EchoInput || run.EchoOutput || run.OldExhausted || run.DictWord.view() == kEndMarker ||
      w.SearchIndex != w.WriteBlock || WordKeyRank(run.LastWritten.view()) > w.SearchRank) {
    return 0;
  }
  const bool adding = hooks.adding;
  const std::uint8_t* const in = r.ReadBuffer.data();
  std::uint8_t* const out = w.WriteBuffer.data();
  // Eight bytes are stored for a common record, and the buffer must not be full after it.
  const std::uint8_t* const out_store_end = out + kWritePiece - 9;
  auto* const dict = reinterpret_cast<std::uint8_t*>(run.DictWord.data());
  auto* const last = reinterpret_cast<std::uint8_t*>(run.LastWritten.data());
  const std::uint32_t search_rank = w.SearchRank;

  // The reader: its next byte, whether a new block is to be looked for there; a record's count
  // must come before the last byte read, which is looked at after it, and the common record is
  // decoded from eight bytes loaded at once, all of them before that byte.
  const std::uint8_t* next = in + r.ReadPos;
  bool need_block = r.NeedBlock || r.ReadPos >= r.ReadCount;
  const std::uint8_t* in_last = in + r.ReadCount - 1;
  const std::uint8_t* in_common_end = in + std::min(kReadPiece, r.ReadCount - 1) - 8;
  // The word at hand: its length and count, its record (when it lies in the buffer), whether
  // the record is the common one (up to seven suffix bytes without a pair) and is coded as
  // EncodeSuffix codes (a record without suffix bytes never is: its word repeats or precedes
  // the one before); chained: it follows LastWritten directly in its old block.
  std::size_t dict_length = run.DictWord.size();
  std::size_t shared = r.SharedCount;
  const std::uint8_t* record = in + r.CopyAt;
  std::size_t record_length = r.BufferedLength;
  bool plain = r.CopyLength != 0;
  bool as_coded = record_length > 1 && SuffixAsCoded(record, static_cast<int>(record_length) - 1);
  bool chained = w.ChainedOldCount == run.OldCount;
  // The change word; the order as MergeOrder keeps it.
  // (Its characters stay where they are: only their number changes from word to word.)
  const auto* const change = reinterpret_cast<const std::uint8_t*>(run.ChangeWord.data());
  std::size_t change_length = run.ChangeWord.size();
  bool change_ended = run.ChangeWord.view() == kEndMarker;
  bool below = order.dict_below;
  std::size_t common = order.common;
  // The writer.
  std::uint8_t* write_at = out + w.WriteCount;
  std::size_t last_length = run.LastWritten.size();
  // Counts, added to the run's when written back.
  int steps = 0;
  std::int32_t written = 0;
  std::int32_t reads = 0;
  std::int32_t changed = 0;
  int to_progress = 32 - run.StepCount % 32;
  int o = 0;
  std::size_t next_common = 0;  // the word at hand's common prefix with the change word
  // The word at hand's common prefix with LastWritten, when known.
  std::size_t common_with_last = kUnknown;

  // The run's state as the general merge keeps it, before a call that looks at it.
  const auto write_back = [&] {
    run.StepCount = static_cast<std::uint8_t>(run.StepCount + steps);
    run.WrittenCount += written;
    run.OldCount += reads;
    run.ChangedCount += changed;
    steps = written = reads = changed = 0;
    run.LastWritten.SetLength(last_length);
    run.DictWord.SetLength(dict_length);
    w.WriteCount = static_cast<std::int16_t>(write_at - out);
  };
  const auto write_back_reader = [&] {
    r.ReadPos = static_cast<std::int16_t>(next - in);
    r.NeedBlock = need_block;
    r.CopyAt = static_cast<std::int16_t>(record - in);
    r.BufferedLength = static_cast<std::uint8_t>(record_length);
    r.CopyLength = static_cast<std::uint8_t>(plain ? record_length : 0);
    r.SharedCount = static_cast<std::uint8_t>(shared);
  };
  int taken = 0;  // steps in all

  for (;;) {
    // The usual steps, many at a time: see CopySteps.
    {
      CopyCursor c{next,     record_length, shared,           dict_length, common,      last_length,
                   write_at, change_length, common_with_last, 0,           0,           0,
                   as_coded, plain,         chained,          below,       change_ended};
      const CopyLimits limits{in_common_end,
                              in_last,
                              in + kReadPiece,
                              out + kWritePiece,
                              out_store_end,
                              out + kWritePiece - 2 - kMaxWordLength,
                              dict,
                              last,
                              change,
                              search_rank,
                              adding,
                              &hooks,
                              &run};
      const CopyEnd how = CopySteps(c, limits, to_progress);
      if (c.next != next) need_block = *c.next == 0;
      next = c.next;
      record_length = c.record_length;
      record = next - record_length;
      shared = c.shared;
      dict_length = c.dict_length;
      common = c.common;
      last_length = c.last_length;
      write_at = c.write_at;
      change_length = c.change_length;
      change_ended = c.change_ended;
      common_with_last = c.common_with_last;
      as_coded = c.as_coded;
      plain = c.plain;
      chained = c.chained;
      below = c.below;
      // The counts from the kinds of step (see CopyCursor): each step writes a word but the
      // deletions and the change words passed over, and reads one but the change words written
      // and passed over; a word written or deleted at Read or Deleted awaits its read.
      const int deletions = adding ? 0 : c.changed - (how == CopyEnd::Deleted ? 1 : 0);
      steps += c.steps;
      taken += c.steps;
      to_progress -= c.steps;
      written += c.steps - deletions - c.skipped + (how == CopyEnd::Read ? 1 : 0);
      reads += c.steps - c.skipped - (adding ? c.changed : 0);
      changed += c.changed;
      if (how == CopyEnd::Progress) goto progress_line;
      if (how == CopyEnd::Read || how == CopyEnd::Deleted) {
        o = how == CopyEnd::Read ? -1 : 0;
        goto read_byte_loop;
      }
    }

    // Any other step, one at a time: the order first.
    if (change_ended) {
      if (dict_length == 1 && dict[0] == static_cast<std::uint8_t>(kEndMarker[0])) goto stop;
      o = -1;
    } else {
      o = 0;
      std::size_t now_common = common;
      if (below && shared < dict_length) {
        o = OrderAfterBelow(dict, dict_length, shared, change, change_length, now_common);
      }
      if (o == 0) o = FullOrder(dict, dict_length, change, change_length, now_common);
      next_common = now_common;
    }
    if (o < 0 || (o == 0 && adding)) {
      // The word at hand is written: copied through when the writer would write its record's
      // bytes, else coded.
      bool copy = chained && record_length != 0 && as_coded;
      if (copy) {
        if (shared < std::size_t{kMaxSharedCount}) {
          copy = !(shared < last_length && dict[shared] <= last[shared]);
        } else {
          copy = shared == std::size_t{kMaxSharedCount} &&
                 AscendsPastFourteen(dict, dict_length, last, last_length);
        }
        copy = copy && (shared >= 4 || (dict_length >= 4 && LoadRank(dict) <= search_rank));
      }
      if (copy) {
        if (write_at + record_length < out + kWritePiece) {
          std::memcpy(write_at, record, record_length);
          write_at += record_length;
        } else {
          w.WriteCount = static_cast<std::int16_t>(write_at - out);
          PutBytes({record, record_length});
          write_at = out + w.WriteCount;
        }
        std::memcpy(last + shared, dict + shared, dict_length - shared);
        last_length = dict_length;
      } else if (!EmitCoded(dict, dict_length, common_with_last, last, last_length, write_at,
                            search_rank)) {
        goto stop;
      }
      ++written;
      chained = true;
    } else if (o == 0) {
      // Deleted: the next word was coded against this one, not against LastWritten.
      ++changed;
      chained = false;
    } else {
      if (adding) {
        // After a word below it, written as the word before this one, the change word shares
        // `common` characters with LastWritten.
        if (!EmitCoded(change, change_length, below && chained ? common : kUnknown, last,
                       last_length, write_at, search_rank)) {
          goto stop;
        }
        ++written;
        ++changed;
        chained = false;
        // The word at hand and the change word written share next_common characters.
        common_with_last = next_common;
      }
      goto next_change;
    }
    below = o < 0;
    if (below) common = next_common;

    // The next word: a record in the buffer as above or by the reader's byte loop, any other by
    // the reader.
    if (!need_block && next <= in_common_end &&
        DecodePlain(next, dict, dict_length, shared, record_length, as_coded)) {
      record = next;
      plain = true;
      next += record_length;
      need_block = *next == 0;
      ++reads;
      goto word_read;
    }

  read_byte_loop:
    if (!need_block) {
      const OtherRecord other = DecodeOther(next, in_last, in + kReadPiece, dict, dict_length);
      if (other.ok) {
        shared = other.shared;
        dict_length = other.length;
        record = next;
        record_length = other.record_length;
        plain = false;
        as_coded = other.as_coded;
        next += record_length;
        need_block = *next == 0;
        ++reads;
        goto word_read;
      }
    }
    write_back();
    write_back_reader();
    w.ChainedOldCount = chained ? run.OldCount + 1 : 0;
    NextDictionaryWord();
    dict_length = run.DictWord.size();
    if (run.OldExhausted || run.DictWord.view() == kEndMarker) {
      // The reader has ended (or read a word "~"): the general merge goes on from here.
      ++steps;
      if (o == 0) {
        write_back();
        hooks.next_change(hooks.context);
      }
      write_back();
      if (--to_progress == 0) hooks.progress(hooks.context);
      order = {};
      return taken + 1;
    }
    next = in + r.ReadPos;
    need_block = r.NeedBlock || r.ReadPos >= r.ReadCount;
    in_last = in + r.ReadCount - 1;
    in_common_end = in + std::min(kReadPiece, r.ReadCount - 1) - 8;
    dict_length = run.DictWord.size();
    shared = r.SharedCount;
    record = in + r.CopyAt;
    record_length = r.BufferedLength;
    plain = r.CopyLength != 0;
    as_coded = record_length > 1 && SuffixAsCoded(record, static_cast<int>(record_length) - 1);

  word_read:
    common_with_last = kUnknown;
    if (o != 0) goto step_done;
    below = false;

  next_change:
    hooks.next_change(hooks.context);
    change_length = run.ChangeWord.size();
    change_ended = run.ChangeWord.view() == kEndMarker;
    below = false;

  step_done:
    ++taken;
    ++steps;
    if (--to_progress != 0) continue;

  progress_line:
    write_back();
    hooks.progress(hooks.context);
    to_progress = 32;
  }

stop:
  // Before a step that the general merge takes: the word at hand read and not yet compared.
  write_back();
  write_back_reader();
  w.ChainedOldCount = chained ? run.OldCount : 0;
  order = {below, common};
  return taken;
}

}  // namespace kv::dictfile
