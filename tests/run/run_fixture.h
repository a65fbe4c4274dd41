// Helpers for the update-run tests: a temporary working directory, files as strings, whole runs
// on the headless PC, and the main window's rows read back as text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "dictfile/format.h"
#include "files/file.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "platform/printer.h"
#include "run/run_state.h"
#include "run/update_run.h"
#include "screen/console.h"
#include "screen/video.h"
#include "support/scratch.h"
#include "windows/windows.h"

namespace kv::run::testing {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::WriteFile;

// A fresh directory that is the current directory while the object lives.
class WorkDir : public test_support::ScratchHere {
 public:
  WorkDir() : ScratchHere("run") {}

  std::string Path(std::string_view name) const { return (path() / name).string(); }
  // The upper-cased full path that the run shows for `name` in this directory.
  std::string Shown(std::string_view name) const {
    std::string full;
    for (char c : Path(name)) full += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return full;
  }
};

// PATH holding only `bin`, with an `lpr` there that keeps what it reads in `caught`; or, with
// `install` false, no lpr at all.
class FakeSpooler {
 public:
  FakeSpooler(const fs::path& bin, const fs::path& caught, bool install = true) {
    fs::create_directories(bin);
    if (install) {
      std::ofstream(bin / "lpr") << "#!/bin/sh\n/bin/cat > '" << caught.string() << "'\n";
      fs::permissions(bin / "lpr", fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    previous_ = path ? path : "";
    ::setenv("PATH", bin.c_str(), 1);
  }
  ~FakeSpooler() { ::setenv("PATH", previous_.c_str(), 1); }
  FakeSpooler(const FakeSpooler&) = delete;
  FakeSpooler& operator=(const FakeSpooler&) = delete;

 private:
  std::string previous_;
};

// The words of the dictionary at `path`, read through the dictionary reader (a reader that
// never ends fails the test).
inline std::vector<std::string> DictionaryWords(const std::string& path) {
  run::ResetRunState();
  run::RunState& run = run::Run();
  std::vector<std::string> words;
  if (run.DictFile.OpenRead(path) != 0) {
    ADD_FAILURE() << "no dictionary " << path;
    return words;
  }
  run::LoadOldHeader();
  for (int guard = 0; guard < 100000; ++guard) {
    run::NextDictionaryWord();
    if (run.OldExhausted) break;  // a word "~" is a word like any other
    words.push_back(run.DictWord.str());
  }
  run::ResetRunState();
  return words;
}

// A dictionary holding `words` (ascending, storable) at `path`, written by the writer.
inline void MakeDictionary(const std::string& path, const std::vector<std::string>& words) {
  run::ResetRunState();
  run::RunState& run = run::Run();
  ASSERT_EQ(run.NewFile.Create(path), 0);
  run.OldExhausted = true;
  run::SetUpHeaders();
  for (const std::string& word : words) run::EmitWord(word);
  run::EndWriting();
  ASSERT_EQ(run.NewFile.Close(), 0);
  run::ResetRunState();
}

// Row `row` of the main window's interior (76 columns from screen column 2, row 8 + row),
// without trailing blanks.
inline std::string WindowRow(int row) {
  std::string text = platform::ScreenText(8 + row).substr(1, 76);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The interior's rows from `first` on, up to the last row that holds text.
inline std::vector<std::string> WindowRows(int first) {
  std::vector<std::string> rows;
  for (int row = first; row <= 13; ++row) rows.push_back(WindowRow(row));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Everything on the screen, row after row.
inline std::string AllScreenText() {
  std::string all;
  for (int row = 1; row <= platform::VideoRows(); ++row) all += platform::ScreenText(row);
  return all;
}

struct Stopped {
  bool stopped = false;
  int exit_code = -1;
};

// Runs `step` with Enter waiting on the keyboard (for a stop's wait); tells whether the
// program ended.
template <typename Step>
Stopped CatchStop(Step step) {
  platform::PushText("\r");
  try {
    step();
  } catch (const platform::ProgramEnded& end) {
    return {true, end.exit_code};
  }
  return {};
}

// A fresh PC started as the program starts it, with `args` on the command line.
inline void StartProgram(std::vector<std::string> args = {}) {
  platform::StartHeadless();
  files::ClearFileFaults();
  platform::ResetPrinter();
  run::ResetRunState();
  platform::SetArguments(std::move(args));
  screen::ConsoleStart();
  screen::ScreenSetup();
  windows::WindowSetup();
  OpenPrinterChannel();
  screen::ClearWindow();
}

struct RunOutcome {
  bool ended = false;  // the program ended before the summary (Esc, "N", a stop)
  int exit_code = -1;
};

// Runs the update run with the keys already pushed; ends the program as main does.
inline RunOutcome RunWithKeys() {
  try {
    UpdateRun();
  } catch (const platform::ProgramEnded& end) {
    return {true, end.exit_code};
  }
  try {
    platform::EndProgram(0);
  } catch (const platform::ProgramEnded& end) {
    return {false, end.exit_code};
  }
  return {};
}

// A whole run: start-up, `keys` typed (each byte a key; "\r" is Enter), the run.
inline RunOutcome WholeRun(std::string_view keys, std::vector<std::string> args = {}) {
  StartProgram(std::move(args));
  platform::PushText(keys);
  return RunWithKeys();
}

}  // namespace kv::run::testing
