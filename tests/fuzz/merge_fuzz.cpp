// Any bytes as an old dictionary, merged with a fixed change list in both modes: the merge that
// copies old records and blocks through as they lie gives the same file, counts, progress
// reports and stops as the same merge coding every word from its characters (which listing the
// output forces). Never a crash or a read out of bounds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "support/merge_driver.h"

namespace {

// The input file merged both ways, in both modes: the same outcome.
void Compare(const std::vector<std::string>& change) {
  using namespace kv;
  static const std::string out = fuzz::InputPath() + ".new";
  for (const bool adding : {true, false}) {
    const test_support::MergeResult fast =
        test_support::RunMerge(fuzz::InputPath(), out, change, adding, true);
    const test_support::MergeResult one_by_one =
        test_support::RunMerge(fuzz::InputPath(), out, change, adding, false);
    const std::string difference = test_support::MergeDifference(fast, one_by_one);
    if (!difference.empty()) {
      std::fprintf(stderr, "mode %c: %s\n", adding ? 'A' : 'D', difference.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  // Change words around the block keys, with runs of equal letters and long shared prefixes.
  static const std::vector<std::string> change = {"a",
                                                  "aa",
                                                  "aaa",
                                                  "ab",
                                                  "abbey",
                                                  "abou",
                                                  "about",
                                                  "aboutz",
                                                  "b",
                                                  "cow",
                                                  "far",
                                                  "m",
                                                  "mm",
                                                  "mmmmmmmmmmmmmmmmm",
                                                  "mmmmmmmmmmmmmmmmmz",
                                                  "z",
                                                  "zeds",
                                                  "zz"};
  fuzz::PutInput(data, size);
  static const std::string out = fuzz::InputPath() + ".new";
  Compare(change);
  // The sealed file the writer makes of the input's words, merged again: its blocks that no
  // change word falls into are moved as they lie; with a bit changed, both ways stop.
  const test_support::MergeResult written =
      test_support::RunMerge(fuzz::InputPath(), out, change, true, false);
  if (!written.stopped) {
    std::vector<std::uint8_t> sealed = written.file;
    fuzz::PutInput(sealed.data(), sealed.size());
    Compare(change);
    std::size_t hash = size;
    for (std::size_t i = 0; i < size; ++i) hash = hash * 31 + data[i];
    const std::size_t at = dictfile::kSealFrom + hash % (sealed.size() - dictfile::kSealFrom);
    sealed[at] ^= static_cast<std::uint8_t>(1u << (hash / 7 % 8));
    fuzz::PutInput(sealed.data(), sealed.size());
    for (const bool adding : {true, false}) {
      if (!test_support::RunMerge(fuzz::InputPath(), out, change, adding, true).stopped ||
          !test_support::RunMerge(fuzz::InputPath(), out, change, adding, false).stopped) {
        std::fprintf(stderr, "mode %c: a changed bit of a sealed file went through\n",
                     adding ? 'A' : 'D');
        std::abort();
      }
    }
  }
  std::remove(out.c_str());
  return 0;
}
