// Any bytes as a dictionary, and the same bytes sealed as the writer would seal them: the merge
// (both modes, copying and coding) stops as on damage exactly when the file verdict that check
// reports calls the file damaged, and never stops on a word out of order in a file the verdict
// calls sound.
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

void HoldsToTheVerdict(const std::string& path) {
  using namespace kv;
  files::File file;
  if (file.OpenRead(path) != 0) std::abort();
  dictfile::RecordCursor cursor;
  cursor.Open(file, path);
  const dictfile::FileVerdict verdict = dictfile::JudgeFile(cursor);
  static const std::vector<std::string> change = {"a", "ab", "abou", "b", "cow", "m", "z", "zz"};
  const std::string out = path + ".new";
  for (const bool adding : {true, false}) {
    for (const bool fast : {true, false}) {
      const test_support::MergeResult r = test_support::RunMerge(path, out, change, adding, fast);
      if (Damaged(r.error) != verdict.damaged()) std::abort();
      if (r.error.kind == dictfile::ErrorKind::ReadError) std::abort();
    }
  }
  std::remove(out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::dictfile;
  kv::fuzz::PutInput(data, size);
  HoldsToTheVerdict(kv::fuzz::InputPath());
  if (size >= static_cast<std::size_t>(kHeaderSize)) {
    // Sealed: the seal holds, so only what the bytes hold decides.
    std::vector<std::uint8_t> sealed(data, data + size);
    DictionaryHeader header;
    std::copy(sealed.begin(), sealed.begin() + kHeaderSize, header.bytes.begin());
    SealHeader(header, Crc32c(0, {sealed.data() + kSealFrom, sealed.size() - kSealFrom}));
    std::copy(header.bytes.begin(), header.bytes.begin() + kBannerSize, sealed.begin());
    kv::fuzz::PutInput(sealed.data(), sealed.size());
    HoldsToTheVerdict(kv::fuzz::InputPath());
  }
  return 0;
}
