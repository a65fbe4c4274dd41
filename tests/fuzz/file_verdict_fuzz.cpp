// Any bytes as a dictionary, the sealed file the writer makes of their words (as it is and with
// a bit changed), and the bytes under a seal reckoned for them: the merge (both modes, copying
// and coding) stops as on damage exactly when the file verdict that check reports calls the file
// damaged, and never stops on a word out of order in a file the verdict calls sound; of the
// forged seal, only the merge that codes every word is held to that.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dictfile/crc32c.h"
#include "dictfile/file_verdict.h"
#include "fuzz/fuzz_input.h"
#include "support/merge_driver.h"

namespace {

bool Damaged(const kv::dictfile::EngineError& e) {
  return e.kind == kv::dictfile::ErrorKind::Damaged || e.kind == kv::dictfile::ErrorKind::OutOfOrder;
}

const std::vector<std::string>& ChangeWords() {
  static const std::vector<std::string> change = {"a", "ab", "abou", "b", "cow", "m", "z", "zz"};
  return change;
}

// `forged`: a seal reckoned here over bytes no writer wrote. Such a file is taken for the
// writer's where its blocks are moved as they lie, so the merge that moves them only never
// stops where check finds no damage; coding every word, it stops exactly where check does.
void HoldsToTheVerdict(const std::string& path, bool forged) {
  using namespace kv;
  files::File file;
  if (file.OpenRead(path) != 0) std::abort();
  dictfile::RecordCursor cursor;
  cursor.Open(file, path);
  const dictfile::FileVerdict verdict = dictfile::JudgeFile(cursor);
  const std::string out = path + ".new";
  for (const bool adding : {true, false}) {
    for (const bool fast : {true, false}) {
      const test_support::MergeResult r =
          test_support::RunMerge(path, out, ChangeWords(), adding, fast);
      if (r.error.kind == dictfile::ErrorKind::ReadError) std::abort();
      if (forged && fast && r.sealed) {
        if (Damaged(r.error) && !verdict.damaged()) std::abort();
      } else if (Damaged(r.error) != verdict.damaged()) {
        std::abort();
      }
    }
  }
  std::remove(out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::dictfile;
  const std::string& path = kv::fuzz::InputPath();
  kv::fuzz::PutInput(data, size);
  HoldsToTheVerdict(path, false);
  // What the writer makes of the input's words (when they read): a sealed file, as it is and
  // with one bit changed where the input says.
  const kv::test_support::MergeResult written =
      kv::test_support::RunMerge(path, path + ".w", ChangeWords(), true, false);
  std::remove((path + ".w").c_str());
  if (!written.stopped) {
    std::vector<std::uint8_t> sealed = written.file;
    kv::fuzz::PutInput(sealed.data(), sealed.size());
    HoldsToTheVerdict(path, false);
    std::size_t hash = size;
    for (std::size_t i = 0; i < size; ++i) hash = hash * 31 + data[i];
    const std::size_t at = kSealFrom + hash % (sealed.size() - kSealFrom);
    sealed[at] ^= static_cast<std::uint8_t>(1u << (hash / 7 % 8));
    kv::fuzz::PutInput(sealed.data(), sealed.size());
    HoldsToTheVerdict(path, false);
  }
  if (size >= static_cast<std::size_t>(kHeaderSize)) {
    // The input's bytes under a seal that holds.
    std::vector<std::uint8_t> sealed(data, data + size);
    DictionaryHeader header;
    std::copy(sealed.begin(), sealed.begin() + kHeaderSize, header.bytes.begin());
    SealHeader(header, Crc32c(0, {sealed.data() + kSealFrom, sealed.size() - kSealFrom}));
    std::copy(header.bytes.begin(), header.bytes.begin() + kBannerSize, sealed.begin());
    kv::fuzz::PutInput(sealed.data(), sealed.size());
    HoldsToTheVerdict(path, true);
  }
  return 0;
}
