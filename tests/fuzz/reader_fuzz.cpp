// Any bytes as an old dictionary: the reader delivers words of at most 50 characters and ends,
// or stops the run with a message. It never crashes, hangs or reads out of bounds.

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
#include "screen/console.h"

namespace {

using namespace kv;

using fuzz::InputPath;
using fuzz::PutInput;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PutInput(data, size);
  platform::StartHeadless();
  files::ClearFileFaults();
  screen::ConsoleStart();
  run::ResetRunState();
  run::RunState& run = run::Run();
  run.DictName = "KV_MAIN.DIC";
  if (run.DictFile.OpenRead(InputPath()) != 0) std::abort();
  // Blocks may overlap, but each of the 481 is read once, a byte at least per word.
  const std::size_t most_words = dictfile::kBlockCount * (size + 1);
  try {
    run::LoadOldHeader();
    std::size_t words = 0;
    for (;;) {
      run::NextDictionaryWord();
      if (run.DictWord.size() > dictfile::kMaxWordLength) std::abort();
      if (run.OldExhausted) break;
      if (run.DictWord.empty() || ++words > most_words) std::abort();
    }
    if (run.DictWord != dictfile::kEndMarker) std::abort();
    if (static_cast<std::size_t>(run.OldCount) != words) std::abort();
  } catch (const platform::ProgramEnded& ended) {
    if (ended.exit_code != 0) std::abort();
  }
  run.DictFile.Close();
  return 0;
}
