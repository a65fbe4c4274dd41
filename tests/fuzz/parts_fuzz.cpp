// Any bytes as an old dictionary, merged in parts (two threads, parts of a few bytes) and the one
// way, in both modes, with a fixed change list: the parts give the one merge's file and counts,
// or give up; never do they take a file the one merge stops on. So is the sealed file the
// writer makes of the input's words.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/parts_driver.h"

namespace {

void Compare(const kv::test_support::parts::Bytes& old, const std::string& change) {
  using namespace kv;
  for (const dictfile::MergeMode mode : {dictfile::MergeMode::Add, dictfile::MergeMode::Delete}) {
    const test_support::parts::Outcome o = test_support::parts::BothWays(old, change, mode, 2, 16);
    const std::string difference = test_support::parts::PartsDifference(o);
    if (!difference.empty()) {
      std::fprintf(stderr, "mode %c: %s\n", mode == dictfile::MergeMode::Add ? 'A' : 'D',
                   difference.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  // Change words around the block keys, ascending, one a line.
  static const std::string change =
      "a\naa\naaa\nab\nabbey\nabou\nabout\naboutz\nb\ncow\nfar\nm\nmm\nmmmmmmmmmmmmmmmmm\n"
      "mmmmmmmmmmmmmmmmmz\nz\nzeds\nzz\n";
  const test_support::parts::Bytes old(data, data + size);
  if (old.empty()) return 0;  // no old dictionary: the empty build, which the tests take
  Compare(old, change);
  // The sealed file the writer makes of the input's words (when they are a dictionary).
  const test_support::parts::Outcome rewritten =
      test_support::parts::BothWays(old, "", dictfile::MergeMode::Add, 2, 16);
  if (!rewritten.one_stopped && rewritten.one_file.size() > 3977) Compare(rewritten.one_file, change);
  return 0;
}
