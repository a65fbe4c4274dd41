// The dictionary file, byte for byte. The reader (reader.cpp) and the writer (writer.cpp) follow
// this layout; docs/format.md describes it for users. Numbers are little-endian; characters are
// single bytes compared as unsigned values, a proper prefix sorting first.
//
//   offset  size  content
//   0       1     banner length n (at most 126)          \  BannerField: a length-prefixed text,
//   1       n     banner text                             |  blanks (20h) to byte 126,
//   1+n     126-n blanks                                  |  byte 127 always 1Ah
//   127     1     1Ah                                    /
//   128     1924  BlockOffsetTable: 481 x int32, entry i at 128 + 4i; the file offset of block i,
//                 or 0 when the block holds no words (never below 3976 otherwise)
//   2052    1924  BlockKeyTable: 481 x 4 characters, entry i at 2052 + 4i (the built-in keys below)
//   3976    ...   the word blocks, in ascending block order
//
// Blocks. A block is one or more records followed by a 0 byte, the block end. A 0 byte precedes
// every block but block 0: for every block after the first in the file it is the end of the block
// before; when the first block in the file is not block 0, it is a lone 0 byte at 3976 that no
// offset points to. Nothing follows the last block end; a file without words is the header and
// that lone 0 byte, 3977 bytes.
//
// Records (WordRecord). A word is 1 to 50 characters of 10h to 7Fh, placed in the first block whose
// key is not below the word's first four characters (blank-padded), else block 480.
//
//   suffix      0+ bytes  the characters after the shared ones: 10h-7Fh each, or 80h + c for two
//                         equal adjacent characters c (paired left to right, suffix only)
//   SharedCount 1 byte    leading characters shared with the previous word of the block, at most
//                         14 when written, 0 for the first word of a block; any byte below 10h
//
// So the first byte below 10h ends a record; after it, a 0 byte ends the block and any other byte
// starts the next record. A record holds at most 50 bytes, SharedCount included.
#include "dictfile/format.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kv::dictfile {
namespace {

constexpr char kKeyText[kBlockCount][5] = {
    "abou", "acad", "accu", "acti", "adju", "adve", "affr", "aimi", "algo", "alph",  // 0
    "amin", "anch", "annu", "anti", "appe", "arab", "arou", "asph", "astr", "audi",  // 10
    "avoc", "back", "ball", "banz", "bart", "batt", "beck", "begg", "belo", "best",  // 20
    "bigh", "bish", "blat", "bloo", "boat", "bond", "bord", "bowi", "bray", "brie",  // 30
    "brot", "bugg", "buny", "bust", "cabo", "call", "cand", "capr", "carn", "cass",  // 40
    "cate", "cele", "chaf", "char", "chec", "chil", "chom", "chur", "cive", "clay",  // 50
    "clog", "coal", "coef", "coll", "comb", "comm", "comp", "conc", "cond", "cong",  // 60
    "conr", "cons", "cont", "conv", "coqu", "corr", "coun", "cow ", "craw", "crim",  // 70
    "cros", "crux", "cupr", "cutt", "damn", "daun", "debi", "deci", "decr", "defl",  // 80
    "deli", "demi", "dene", "depl", "dero", "desp", "detr", "diag", "diff", "ding",  // 90
    "disa", "disc", "dise", "disj", "disp", "diss", "dist", "divi", "dole", "dorm",  // 100
    "down", "draw", "drop", "duke", "dyke", "ecce", "effe", "elas", "eluc", "embr",  // 110
    "empr", "ency", "engr", "ente", "envy", "eras", "esta", "evap", "exce", "exem",  // 120
    "expe", "exte", "eyeb", "fair", "far-", "faul", "fela", "feti", "fili", "fire",  // 130
    "flak", "fled", "floo", "fly ", "foot", "fore", "form", "fowl", "free", "fris",  // 140
    "fudd", "furi", "gain", "garb", "gauz", "genu", "gild", "glim", "gnom", "good",  // 150
    "grad", "grau", "gril", "grov", "guil", "guzz", "hair", "hand", "hapt", "harv",  // 160
    "head", "heav", "hell", "hero", "high", "hitc", "home", "hoop", "host", "huma",  // 170
    "hurt", "hype", "icon", "ill-", "imma", "impa", "impl", "impr", "inca", "inco",  // 180
    "inde", "indo", "inex", "info", "inim", "inqu", "inso", "insu", "intd", "inte",  // 190
    "into", "inva", "ioni", "irre", "issu", "jams", "jewe", "jour", "juri", "keru",  // 200
    "kiss", "kung", "laic", "lank", "laug", "lear", "legi", "liai", "lika", "lips",  // 210
    "livi", "logi", "loot", "lowb", "lunc", "maca", "magn", "male", "mang", "mara",  // 220
    "mart", "mate", "meal", "medi", "meng", "mesm", "meth", "mida", "mill", "mino",  // 230
    "mise", "mist", "mode", "mona", "mono", "mora", "moth", "move", "mull", "musc",  // 240
    "myoc", "narr", "near", "neig", "new ", "nigh", "nodd", "none", "note", "numb",  // 250
    "obei", "obse", "ochl", "offe", "olfa", "opal", "opti", "orga", "osse", "outf",  // 260
    "outs", "oveq", "over", "oxta", "page", "palp", "pant", "para", "parl", "pass",  // 270
    "patr", "peac", "peen", "penn", "pere", "perm", "pers", "petr", "phil", "phys",  // 280
    "pigm", "pini", "pitf", "plan", "plen", "plut", "poli", "ponc", "porr", "post",  // 290
    "powe", "prec", "pref", "prep", "pres", "prie", "priz", "prof", "prom", "prop",  // 300
    "prot", "publ", "pump", "purr", "quac", "quar", "quic", "rabi", "rago", "rang",  // 310
    "rati", "re-e", "reap", "rece", "reco", "red-", "refe", "refu", "regu", "rela",  // 320
    "remi", "repa", "repr", "resa", "reso", "resu", "retr", "reve", "rheu", "rigm",  // 330
    "rive", "roll", "rose", "roya", "runi", "sadd", "sale", "sand", "sata", "sawn",  // 340
    "scar", "scie", "scra", "scru", "seal", "secu", "sele", "self", "sent", "serp",  // 350
    "shad", "shar", "shil", "shog", "shre", "side", "silt", "sint", "ski-", "skyi",  // 360
    "slee", "sloe", "smal", "snai", "snor", "soci", "solf", "soot", "sous", "spat",  // 370
    "spee", "spin", "splu", "spra", "spur", "squi", "stal", "star", "stea", "ster",  // 380
    "stin", "ston", "stra", "stre", "stru", "styp", "subl", "subs", "suff", "summ",  // 390
    "supe", "supp", "surr", "swat", "swiv", "sync", "tabl", "talk", "tape", "tatt",  // 400
    "teas", "tele", "tend", "term", "text", "ther", "thin", "thro", "tidi", "ting",  // 410
    "titt", "tomb", "topo", "toti", "trac", "tram", "tran", "trap", "trek", "trie",  // 420
    "triu", "true", "tumb", "turr", "two-", "umbi", "unbl", "unco", "unde", "undi",  // 430
    "unfa", "unho", "univ", "unne", "unre", "unso", "unvo", "upri", "user", "vala",  // 440
    "vapo", "velv", "veri", "viab", "vigi", "vire", "vita", "vodk", "vote", "waff",  // 450
    "wand", "wart", "wate", "waxe", "wedg", "well", "whee", "whir", "wick", "winc",  // 460
    "wins", "witt", "wool", "wran", "x-ra", "yell", "zeds", "~~~~", "~~~~", "~~~~",  // 470
    "~~~~",                                                                          // 480
};

constexpr BlockKeyTable MakeKeyTable() {
  BlockKeyTable table{};
  for (int i = 0; i < kBlockCount; ++i) {
    for (int j = 0; j < 4; ++j) table[i][j] = kKeyText[i][j];
  }
  return table;
}

constexpr BlockKeyTable kBlockKeys = MakeKeyTable();
static_assert(sizeof kBlockKeys == 4 * kBlockCount,
              "the key table is copied into the header whole");

// A key as a big-endian number, so that keys compare as unsigned 4-byte strings with one `<`.
constexpr std::uint32_t KeyRank(const BlockKeyBytes& key) {
  std::uint32_t head = 0;
  for (int i = 0; i < 4; ++i) head |= std::uint32_t{static_cast<std::uint8_t>(key[i])} << (8 * i);
  return KeyRankOfHead(head, 4);
}

constexpr std::array<std::uint32_t, kBlockCount> MakeKeyRanks() {
  std::array<std::uint32_t, kBlockCount> ranks{};
  for (int i = 0; i < kBlockCount; ++i) ranks[i] = KeyRank(kBlockKeys[i]);
  return ranks;
}

constexpr std::array<std::uint32_t, kBlockCount> kKeyRanks = MakeKeyRanks();

constexpr bool KeyTableIsSound() {
  for (int i = 1; i < 477; ++i) {
    if (kKeyRanks[i - 1] >= kKeyRanks[i]) return false;
  }
  for (int i = 477; i < kBlockCount; ++i) {
    if (kKeyRanks[i] != KeyRank({'~', '~', '~', '~'})) return false;
  }
  return true;
}
static_assert(KeyTableIsSound(), "keys 0-476 must ascend strictly and 477-480 be \"~~~~\"");

constexpr std::string_view kBanner = "Word Korvo main dictionary - kvmaint";
constexpr std::string_view kSealMark = " crc32c=";
constexpr std::size_t kSealSize = 8 + 8;  // the mark and eight hex digits
static_assert(kBanner.size() + kSealSize <= 126);

void PutBanner(DictionaryHeader& header, std::string_view text) {
  std::uint8_t* banner = header.bytes.data();
  std::memset(banner, ' ', kBannerSize - 1);
  banner[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(banner + 1, text.data(), text.size());
  banner[kBannerSize - 1] = 0x1A;
}

}  // namespace

const BlockKeyTable& BuiltInBlockKeyTable() { return kBlockKeys; }

std::int32_t DictionaryHeader::BlockOffset(int i) const {
  assert(i >= 0 && i < kBlockCount);
  if (i < 0 || i >= kBlockCount) return 0;
  const std::uint8_t* p = bytes.data() + kOffsetTableAt + 4 * i;
  const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                          std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return static_cast<std::int32_t>(v);
}

void DictionaryHeader::SetBlockOffset(int i, std::int32_t offset) {
  assert(i >= 0 && i < kBlockCount);
  if (i < 0 || i >= kBlockCount) return;
  std::uint8_t* p = bytes.data() + kOffsetTableAt + 4 * i;
  const auto v = static_cast<std::uint32_t>(offset);
  for (int b = 0; b < 4; ++b) p[b] = static_cast<std::uint8_t>(v >> (8 * b));
}

BlockKeyBytes BlockKey(std::string_view word) {
  BlockKeyBytes key{' ', ' ', ' ', ' '};
  std::memcpy(key.data(), word.data(), std::min<std::size_t>(word.size(), 4));
  return key;
}

int CompareKeys(const BlockKeyBytes& a, const BlockKeyBytes& b) {
  const std::uint32_t ra = KeyRank(a);
  const std::uint32_t rb = KeyRank(b);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

int BlockFor(std::string_view word) {
  const std::uint32_t rank = WordKeyRank(word);
  const auto it = std::lower_bound(kKeyRanks.begin(), kKeyRanks.end(), rank);
  return it == kKeyRanks.end() ? kBlockCount - 1 : static_cast<int>(it - kKeyRanks.begin());
}

int BlockFrom(std::string_view word, int from) {
  const std::uint32_t rank = WordKeyRank(word);
  int i = from;
  while (i < kBlockCount && rank > kKeyRanks[static_cast<std::size_t>(i)]) ++i;
  return i < kBlockCount ? i : kBlockCount - 1;
}

std::uint32_t BlockKeyRank(int block) {
  assert(block >= 0 && block < kBlockCount);
  if (block >= kBlockCount - 1) return ~std::uint32_t{0};
  return kKeyRanks[static_cast<std::size_t>(std::max(block, 0))];
}

bool EncodeStorableRecord(std::string_view word, std::string_view previous, WordRecord& record) {
  // A longer word is not storable; it is coded cut, so that the record is never overrun.
  const bool fits = word.size() <= static_cast<std::size_t>(kMaxWordLength);
  word = word.substr(0, kMaxWordLength);
  const std::size_t shared =
      std::min(CommonPrefixLength(word, previous), static_cast<std::size_t>(kMaxSharedCount));
  const SuffixCoding coded = EncodeSuffix(word, shared, record.bytes.data());
  record.size = static_cast<std::uint8_t>(coded.size);
  return fits && !word.empty() && coded.storable &&
         (shared == 0 || StorableWord(word.substr(0, shared)));
}

WordRecord EncodeRecord(std::string_view word, std::string_view previous) {
  assert(word.size() <= static_cast<std::size_t>(kMaxWordLength));
  WordRecord record;
  EncodeStorableRecord(word, previous, record);
  return record;
}

DecodeStatus DecodeRecordInto(std::span<const std::uint8_t> record, std::string_view previous,
                              char* out, std::size_t room, DecodedRecord& decoded) {
  if (record.empty()) return DecodeStatus::Empty;
  if (record.size() > static_cast<std::size_t>(kMaxRecordBytes)) {
    return DecodeStatus::RecordTooLong;
  }
  const std::size_t shared = record.back();
  if (shared >= kFirstCharCode) return DecodeStatus::NoSharedCount;
  if (shared > previous.size()) return DecodeStatus::SharedTooLong;
  // At most 15 characters: two chunks of eight (the previous word's storage has the room).
  strutil::StoreChunk(out, strutil::LoadChunk(previous.data()));
  strutil::StoreChunk(out + 8, strutil::LoadChunk(previous.data() + 8));
  // Without a branch on the pairs: each byte's character is stored twice and kept once or
  // twice. A single character is checked against the next byte's, which after the last one is
  // the count, below 10h and so never equal.
  char* to = out + shared;
  const std::size_t end = record.size() - 1;
  unsigned count_inside = 0;
  unsigned otherwise = 0;
  unsigned bad = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t b = record[i];
    const auto c = static_cast<std::uint8_t>(b & ~kPairBit);
    const unsigned pair = b >> 7;
    count_inside |= static_cast<unsigned>(b < kFirstCharCode);
    bad |= pair & static_cast<unsigned>(c < kFirstCharCode);
    otherwise |= (pair ^ 1u) & static_cast<unsigned>((record[i + 1] & ~kPairBit) == c);
    to[0] = static_cast<char>(c);
    to[1] = static_cast<char>(c);
    to += 1 + pair;
  }
  if (count_inside != 0) return DecodeStatus::NoSharedCount;
  const auto length = static_cast<std::size_t>(to - out);
  if (length > std::min<std::size_t>(kMaxWordLength, room)) return DecodeStatus::WordTooLong;
  decoded.length = length;
  decoded.paired_as_written = otherwise == 0;
  decoded.bad_character = bad != 0;
  return DecodeStatus::Ok;
}

DecodeStatus DecodeRecord(std::span<const std::uint8_t> record, strutil::ShortString& word) {
  // DecodeRecordInto reads 16 bytes of the previous word's storage.
  static_assert(strutil::ShortString::kLimit >= 16);
  // Decoded aside: the word's storage may hold less than the 100 characters written.
  char out[kDecodeRoom];
  DecodedRecord decoded;
  const DecodeStatus status =
      DecodeRecordInto(record, word.view(), out, word.max_length(), decoded);
  if (status == DecodeStatus::Ok) {
    std::memcpy(word.data(), out, decoded.length);
    word.SetLength(decoded.length);
  }
  return status;
}

DictionaryHeader BuildNewHeader() {
  DictionaryHeader header;
  PutBanner(header, kBanner);
  // The offset table stays all 0: value-initialised bytes.
  std::memcpy(header.bytes.data() + kKeyTableAt, kBlockKeys.data(), sizeof kBlockKeys);
  return header;
}

void SealHeader(DictionaryHeader& header, std::uint32_t crc) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  char text[kBanner.size() + kSealSize];
  std::memcpy(text, kBanner.data(), kBanner.size());
  std::memcpy(text + kBanner.size(), kSealMark.data(), kSealMark.size());
  for (int i = 0; i < 8; ++i) text[kBanner.size() + kSealMark.size() + i] = kDigits[(crc >> (28 - 4 * i)) & 0xF];
  PutBanner(header, {text, sizeof text});
}

bool HeaderSeal(const DictionaryHeader& header, std::uint32_t& crc) {
  const std::size_t n = header.bytes[0];
  if (n < kSealSize || n > kBannerSize - 2) return false;
  const char* const text = reinterpret_cast<const char*>(header.bytes.data()) + 1 + n - kSealSize;
  if (std::string_view(text, kSealMark.size()) != kSealMark) return false;
  std::uint32_t value = 0;
  for (std::size_t i = kSealMark.size(); i < kSealSize; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  crc = value;
  return true;
}

}  // namespace kv::dictfile
