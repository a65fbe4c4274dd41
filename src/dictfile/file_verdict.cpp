#include "dictfile/file_verdict.h"

#include <cstring>

namespace kv::dictfile {

FileVerdict JudgeFile(RecordCursor& cursor) {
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
  while (cursor.Next()) {
    if (cursor.FirstInBlock()) {
      if (v.blocks++ == 0) {
        v.first_block = cursor.Block();
        v.first_at_header = cursor.Block() != 0 && cursor.BlockStart() == kHeaderSize;
      }
    }
    if (!cursor.Canonical() && v.foreign_records++ == 0) {
      v.first_foreign = cursor.Offset();
      v.first_foreign_block = cursor.Block();
    }
    if (cursor.LastInBlock()) v.no_final_zero = cursor.BlockEnd() == v.bytes;
  }
  v.words = cursor.Count();
  if (cursor.Failed()) v.error = cursor.Error();
  return v;
}

}  // namespace kv::dictfile
