// Any bytes as an old dictionary, read by the record cursor: it delivers words of 1 to 50
// characters in index order of their blocks and ends, or stops with an error value naming the
// damage. It never crashes, hangs or reads out of bounds, and what it says of a record's coding
// is what the writer's coder says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dictfile/format.h"
#include "dictfile/record_cursor.h"
#include "files/file.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  fuzz::PutInput(data, size);
  files::ClearFileFaults();
  files::File file;
  if (file.OpenRead(fuzz::InputPath()) != 0) std::abort();
  dictfile::RecordCursor cursor;
  const dictfile::EngineError opened = cursor.Open(file, "KV_MAIN.DIC");
  // Blocks may overlap, but each of the 481 is read once, a byte at least per word.
  const std::size_t most_words = dictfile::kBlockCount * (size + 1);
  std::size_t words = 0;
  std::string previous;
  std::string last;
  int block = -1;
  while (opened.ok() && cursor.Next()) {
    const std::string_view word = cursor.Word();
    if (word.empty() || word.size() > dictfile::kMaxWordLength) std::abort();
    if (++words > most_words) std::abort();
    if (cursor.Block() < block || (cursor.Block() != block) != cursor.FirstInBlock()) std::abort();
    if (cursor.Block() != block) previous.clear();
    block = cursor.Block();
    // Canonical exactly when the writer codes these bytes for this word after the one before.
    const dictfile::WordRecord coded = dictfile::EncodeRecord(word, previous);
    const auto record = cursor.Record();
    const bool same = coded.size == record.size() &&
                      std::memcmp(coded.bytes.data(), record.data(), record.size()) == 0;
    if (same != cursor.Canonical()) std::abort();
    // Every word delivered sorts after the one before, across blocks too, and lies in its block.
    if (dictfile::CompareWords(word, last) <= 0) std::abort();
    if (dictfile::BlockFor(word) != cursor.Block()) std::abort();
    previous = word;
    last = word;
  }
  if (opened.ok() && !cursor.Failed() && !cursor.AtEnd()) std::abort();
  if (static_cast<std::size_t>(cursor.Count()) != words) std::abort();
  if (cursor.Failed() && cursor.Error().kind == dictfile::ErrorKind::None) std::abort();
  return 0;
}
