#include "run/change_reader.h"

#include <optional>
#include <span>

#include "dictfile/format.h"
#include "files/file.h"
#include "run/run_state.h"

namespace kv::run {
namespace {

std::optional<ChangeReader> form_reader;

files::FileResult ReadChangeFile(void* file, std::span<std::uint8_t> piece) {
  return static_cast<files::File*>(file)->Read(piece);
}

}  // namespace

void StartChangeReader(std::size_t piece) {
  form_reader.emplace(ReadChangeFile, &Run().ChangeFile, ChangeReader::Options{.piece = piece});
}

void ReadChangeWord() {
  RunState& run = Run();
  if (form_reader->Next(run.ChangeWord) == ChangeLine::Word) {
    ++run.InputCount;
    return;
  }
  if (const int error = form_reader->error(); error != 0) {
    StopRun(IoErrorText(error, files::LastSystemError(), "on", run.ChangeName.view()));
  }
  run.ChangeWord = dictfile::kEndMarker;
}

}  // namespace kv::run
