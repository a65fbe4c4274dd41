// Reads dictionary bytes through the program's own reader on the headless PC: the words it
// delivers, or the message with which it stopped the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dictfile/format.h"
#include "files/file.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "reliability/program_run.h"
#include "run/run_state.h"
#include "screen/console.h"

namespace kv::reliability {

struct ReadResult {
  bool stopped = false;  // the reader ended the run
  int exit_code = 0;
  std::string message;  // the screen's rows that hold text when it stopped, joined
  std::vector<std::string> words;
  bool endless = false;  // more words than the file could hold
};

inline ReadResult ReadDictionaryAt(const fs::path& path) {
  ReadResult result;
  platform::StartHeadless();
  files::ClearFileFaults();
  screen::ConsoleStart();
  run::ResetRunState();
  run::RunState& run = run::Run();
  run.DictName = "KV_MAIN.DIC";
  if (run.DictFile.OpenRead(path.string()) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return result;
  }
  const std::size_t size = fs::file_size(path);
  // Every word takes one byte of a block at least, and each of the 481 blocks is read once.
  const std::size_t most_words = dictfile::kBlockCount * (size + 1);
  try {
    run::LoadOldHeader();
    for (;;) {
      run::NextDictionaryWord();
      if (run.DictWord == dictfile::kEndMarker && run.OldExhausted) break;
      result.words.push_back(run.DictWord.str());
      if (result.words.size() > most_words) {
        result.endless = true;
        break;
      }
    }
  } catch (const platform::ProgramEnded& ended) {
    result.stopped = true;
    result.exit_code = ended.exit_code;
    for (int row = 1; row <= platform::VideoRows(); ++row) {
      std::string text = platform::ScreenText(row);
      text.erase(text.find_last_not_of(' ') + 1);
      if (!text.empty()) result.message += (result.message.empty() ? "" : " ") + text;
    }
  }
  run.DictFile.Close();
  return result;
}

// Through one file, rewritten for every call: sweeps read thousands of inputs. In memory where
// there is a memory file system: a disk file truncated and closed so often is flushed each time.
inline ReadResult ReadDictionary(const std::string& bytes) {
  static const Scratch scratch(fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                            : fs::temp_directory_path());
  const fs::path path = scratch / "read.dic";
  WriteFile(path, bytes);
  return ReadDictionaryAt(path);
}

}  // namespace kv::reliability
