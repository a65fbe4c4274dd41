// Any bytes as a change file: the reader delivers words that the merge can compare (not empty,
// at most 50 bytes, no byte of value 32 or less, no upper-case letter, never the word delivered
// just before), counts exactly those, and ends with the end marker, from then on at every call.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "dictfile/format.h"
#include "fuzz/fuzz_input.h"
#include "run/run_state.h"
#include "files/file.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "run/change_reader.h"
#include "screen/console.h"

namespace {

using namespace kv;

using fuzz::InputPath;
using fuzz::PutInput;

bool Comparable(const strutil::ShortString& word) {
  if (word.empty() || word.size() > dictfile::kMaxWordLength) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c <= 32 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PutInput(data, size);
  platform::StartHeadless();
  files::ClearFileFaults();
  screen::ConsoleStart();
  run::ResetRunState();
  run::RunState& run = run::Run();
  run.ChangeName = "KV_AUX.DIC";
  if (run.ChangeFile.OpenRead(InputPath()) != 0) std::abort();
  run::StartChangeReader();
  try {
    // A word takes a byte and a line end at least.
    const std::size_t most_words = size / 2 + 1;
    strutil::ShortString previous(dictfile::kMaxWordLength);
    for (std::size_t calls = 0;; ++calls) {
      if (calls > most_words) std::abort();
      const std::int32_t counted = run.InputCount;
      run::ReadChangeWord();
      if (run.InputCount == counted) {
        if (run.ChangeWord != dictfile::kEndMarker) std::abort();
        run::ReadChangeWord();
        if (run.ChangeWord != dictfile::kEndMarker || run.InputCount != counted) std::abort();
        break;
      }
      if (run.InputCount != counted + 1 || !Comparable(run.ChangeWord)) std::abort();
      if (run.ChangeWord == previous) std::abort();
      previous = run.ChangeWord;
    }
  } catch (const platform::ProgramEnded&) {
    // Only a read error stops the run, and no read fails here.
    std::abort();
  }
  run.ChangeFile.Close();
  return 0;
}
