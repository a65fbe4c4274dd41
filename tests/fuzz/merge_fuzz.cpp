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
  std::remove(out.c_str());
  return 0;
}
