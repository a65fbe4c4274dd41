// The update run: set-up, the merge of the two word streams, the finish and the summary.
//
// The run names (DictName, NewName, ...) are the upper-cased full paths that the user sees; the
// real paths that they reach on disk are worked out once, in set-up, and kept in this file's
// state, so that erasing and renaming at the end touch exactly the files that were opened.
#include "run/update_run.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dictfile/format.h"
#include "dictfile/merge.h"
#include "files/file.h"
#include "files/paths.h"
#include "platform/pc.h"
#include "platform/printer.h"
#include "run/change_reader.h"
#include "run/parameter_form.h"
#include "run/run_state.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/keyboard.h"
#include "strutil/strutil.h"
#include "windows/windows.h"

namespace kv::run {
namespace {

using strutil::ShortString;

constexpr std::string_view kTitle = " SPELL KORVO - Word Korvo Main Dictionary Maintenance 1.6C ";
constexpr std::string_view kSummaryIndent = "                        ";  // 24 blanks
constexpr int kProgressRow = 8;

// DOS's "file not found" and "path not found": the dictionary does not exist.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;

struct RunFiles {
  std::string dict;  // real paths of the run's names
  std::string change;
  std::string fresh;  // where NewFile is created: the new name or the work name
  std::string backup;
  std::string final_name;
  bool replacing = false;  // same base: work file, backup, rename
  bool created = false;    // the create prompt made the dictionary
  std::vector<std::string> finish_problems;
};

RunFiles& Files() {
  static RunFiles files;
  return files;
}

[[noreturn]] void EndRun() {
  windows::CloseWindow(Run().MainWindow);
  screen::ShowInsertState();
  platform::EndProgram(0);
}

[[noreturn]] void OpenErrorStop(int error, const ShortString& name) {
  StopRun("IO error " + std::to_string(error) + " on file " + name.str());
}

// Switches "/I" and "/O": their upper-case text anywhere in any argument.
void ReadSwitches() {
  for (int i = 1; i <= platform::ArgumentCount(); ++i) {
    std::string_view arg = platform::Argument(i);
    if (arg.find("/I") != std::string_view::npos) Run().EchoInput = true;
    if (arg.find("/O") != std::string_view::npos) Run().EchoOutput = true;
  }
}

// Replaces `name` by its full path with an extension dot. A full path that does not fit the
// name is refused before any file is touched: cut, it could lose its extension and make the
// work or backup name the dictionary's own.
void Normalise(ShortString& name) {
  std::string full = files::FullPathName(name);
  if (full.empty()) {
    StopRun("The current directory of " + name.str() + " cannot be found");
  }
  full = files::WithExtensionDot(full);
  if (full.size() > name.max_length()) {
    StopRun("Full path of " + name.str() + " is longer than " +
                      std::to_string(name.max_length()) + " characters");
  }
  name = full;
}

// Refuses, before any file is opened, a name whose work or backup name does not fit or would
// be the old dictionary's own name.
void CheckReplaceNames() {
  RunState& run = Run();
  if (files::PathBase(run.NewName) != files::PathBase(run.DictName)) return;
  std::string base(files::PathBase(run.DictName));
  std::string work = base + ".$$$";
  std::string backup = base + ".BAK";
  for (const std::string& name : {work, backup}) {
    if (name.size() > run.NewName.max_length()) {
      StopRun("Full path of " + name + " is longer than " +
                        std::to_string(run.NewName.max_length()) + " characters");
    }
    if (name == run.DictName.view()) {
      StopRun("File " + name + " would overwrite dictionary " + run.DictName.str());
    }
  }
}

// The create prompt: true for "Y", ends the program for "N". The end of the keyboard's input
// answers "N".
void CreatePrompt() {
  screen::ShowInsertState();
  screen::GoToXY(5, 6);
  screen::WriteText("Dictionary not found - Create: (Y/N)");
  char answer = 0;
  while (answer == 0) {
    ShortString line = screen::ReadLine();
    for (std::size_t i = 0; i < line.size() && answer == 0; ++i) {
      char c = strutil::UpperChar(line[i]);
      if (c == 'Y' || c == 'N') answer = c;
    }
    if (answer == 0 && platform::KeyboardInputEnded()) answer = 'N';
  }
  screen::WriteLineEnd();
  screen::SetCursorShape(screen::HiddenShape);
  if (answer == 'N') EndRun();
}

void OpenDictionary() {
  RunState& run = Run();
  RunFiles& files = Files();
  int error = run.DictFile.OpenRead(files.dict);
  if (error == 0) return;
  // Only a dictionary that does not exist may be created: one that merely cannot be read
  // would be emptied by "Y".
  bool missing = error == kFileNotFound || error == kPathNotFound;
  if (run.Mode != "A" || !missing) OpenErrorStop(error, run.DictName);
  CreatePrompt();
  run.OldExhausted = true;
  files.created = true;
  run.DictFile.Create(files.dict);
}

// A dictionary reached through a symbolic link stays a link: the work file, the backup and the
// final rename go to the file it points to, beside it in its own directory.
void FollowDictionaryLink() {
  RunState& run = Run();
  RunFiles& files = Files();
  std::string target = files::LinkTarget(files.dict);
  if (target == files.dict) return;
  std::string base(files::PathBase(target));
  files.dict = target;
  files.final_name = target;
  files.fresh = base + ".$$$";
  files.backup = base + ".BAK";
  for (const std::string& name : {files.fresh, files.backup}) {
    if (name == target) {
      StopRun("File " + name + " would overwrite dictionary " + run.DictName.str());
    }
  }
  run.NewName = files.fresh;
  run.BackupName = files.backup;
}

// NewFile must not be created over a file that the run reads.
void CheckNewFileIsNoInput() {
  RunState& run = Run();
  const std::string& fresh = Files().fresh;
  if (files::IsFileOf(run.ChangeFile.descriptor(), fresh)) {
    StopRun("File " + run.NewName.str() + " would overwrite change file " +
                      run.ChangeName.str());
  }
  if (files::IsFileOf(run.DictFile.descriptor(), fresh)) {
    StopRun("File " + run.NewName.str() + " would overwrite dictionary " +
                      run.DictName.str());
  }
  // The finish erases an existing backup: it must not be the change file.
  if (Files().replacing && files::IsFileOf(run.ChangeFile.descriptor(), Files().backup)) {
    StopRun("File " + run.BackupName.str() + " would overwrite change file " +
                      run.ChangeName.str());
  }
}

// The change words of the form's change file (ReadChangeWord): the end of its text, or a line
// "~", ends them. Line numbers are not kept.
class FormChangeSource final : public dictfile::ChangeSource {
 public:
  bool Next(dictfile::ChangeItem& item) override {
    ReadChangeWord();
    const ShortString& word = run_.ChangeWord;
    if (word.size() == 1 && word[0] == '~') return false;
    item.word = word.view();
    return true;
  }

 private:
  RunState& run_ = Run();
};

// "Processed " N " words ->" LastWritten, then blanks to the end of the row: 51 columns after
// the arrow, as long as the 76 columns of the window's interior hold them. From seven digits on
// that is fewer blanks, and a word that still does not fit is cut, so the line never wraps into
// the row below.
void WriteProgressLine(std::int64_t written, std::string_view word) {
  constexpr std::string_view kBefore = "Processed ";
  constexpr std::string_view kAfter = " words ->";
  constexpr std::size_t kWidth = 76;
  std::array<char, kBefore.size() + 20 + kAfter.size() + dictfile::kMaxWordLength + kWidth> line;
  char* out = std::copy(kBefore.begin(), kBefore.end(), line.data());
  out = std::to_chars(out, line.data() + line.size(), written).ptr;
  out = std::copy(kAfter.begin(), kAfter.end(), out);
  word = word.substr(0, dictfile::kMaxWordLength);
  out = std::copy(word.begin(), word.end(), out);
  std::fill(out, line.data() + line.size(), ' ');
  screen::GoToXY(1, kProgressRow);
  screen::WriteText({line.data(), kWidth});
}

// The progress line is put together only when someone is about to see it: the merge notes its
// state every kProgressInterval steps (cheap), and the screen's readers and the run's own
// messages call ShowPendingProgress first.
struct PendingProgress {
  bool pending = false;
  std::int64_t written = 0;
  char word[dictfile::kMaxWordLength] = {};
  std::size_t length = 0;
};
PendingProgress pending_progress;

void ShowProgressNow() {
  PendingProgress& p = pending_progress;
  if (!p.pending) return;
  p.pending = false;
  WriteProgressLine(p.written, {p.word, p.length});
}

// What the merge reports, as the form's run shows it: the listing lines, the progress line;
// skipped change words are only counted.
class FormListener final : public dictfile::MergeListener {
 public:
  void Progress(std::int64_t steps, std::int64_t written, std::string_view last) override {
    Run().StepCount = static_cast<std::uint8_t>(steps);
    PendingProgress& p = pending_progress;
    p.written = written;
    std::memcpy(p.word, last.data(), last.size());
    p.length = last.size();
    p.pending = true;
    // The terminal shows the screen now and then while the run works.
    platform::ScreenWritten();
  }
  void Input(std::string_view word) override { PrintListingLine(word, " - input"); }
  void Output(std::string_view word) override { PrintListingLine(word, " - Output"); }
};

// True when the old dictionary held no words at all, rather than words that could not be
// read: only such a file may be erased at the end.
bool OldDictionaryEmpty() { return Files().created || Run().OldWords.Empty(); }

void NoteProblem(int error, std::string_view what, std::string_view name,
                 std::string_view other = {}) {
  if (error == 0) return;
  std::string line =
      "IO error " + std::to_string(error) + " " + std::string(what) + " file " + std::string(name);
  if (!other.empty()) line += " to " + std::string(other);
  Files().finish_problems.push_back(line);
}

// Keeps the old dictionary as the backup: a second name for it first, so that the dictionary's
// own name never goes missing; a plain rename where the file system has no hard links. Returns
// false when no backup could be made.
bool MakeBackup() {
  RunFiles& files = Files();
  RunState& run = Run();
  files::File existing;
  if (existing.OpenRead(files.backup) == 0) {
    existing.Close();
    NoteProblem(files::EraseFile(files.backup), "erasing", run.BackupName);
  }
  if (files::LinkFile(files.dict, files.backup) == 0) return true;
  int error = files::RenameFile(files.dict, files.backup);
  NoteProblem(error, "renaming", run.DictName, run.BackupName);
  return error == 0;
}

void WriteSummary() {
  RunState& run = Run();
  // The summary is written over the progress line, whose end stays beside it.
  ShowProgressNow();
  screen::GoToXY(1, kProgressRow);
  screen::WriteText("Dictionary ");
  screen::WriteText(run.FinalName);
  screen::WriteText(" written with ");
  screen::WriteNumber(run.WrittenCount);
  screen::WriteText(" words");
  screen::WriteLineEnd();
  if (run.OldCount > 0) {
    screen::WriteText("Old dictionary saved as ");
    screen::WriteText(run.BackupName);
    screen::WriteText(" contains ");
    screen::WriteNumber(run.OldCount);
    screen::WriteText(" words");
    screen::WriteLineEnd();
  }
  screen::WriteText("Input file ");
  screen::WriteText(run.ChangeName);
  screen::WriteText(" contained ");
  screen::WriteNumber(run.InputCount);
  screen::WriteText(" words");
  screen::WriteLineEnd();
  screen::WriteText(kSummaryIndent);
  screen::WriteNumber(run.ChangedCount);
  screen::WriteText(" words ");
  screen::WriteText(run.Mode == "A" ? "added" : "deleted");
  screen::WriteLineEnd();
  if (run.RefusedCount != 0) {
    screen::WriteText(kSummaryIndent);
    screen::WriteNumber(run.RefusedCount);
    screen::WriteText(" words skipped: out of order or not storable");
    screen::WriteLineEnd();
  }
}

void WriteLine(std::string_view text) {
  if (text.empty()) return;
  screen::WriteText(text);
  screen::WriteLineEnd();
}

}  // namespace

void OpenPrinterChannel() {
  Run().Printer = platform::PrinterWrite;
  platform::AtProgramEnd(platform::ClosePrinter);
}

void SetUpRun() {
  RunState& run = Run();
  RunFiles& files = Files();
  files = RunFiles{};
  ReadSwitches();
  run.OldExhausted = false;
  run.DictName = "KV_MAIN.DIC";
  run.NewName = run.DictName;
  run.ChangeName = "KV_AUX.DIC";
  run.Mode = "A";
  ParameterForm();
  screen::SetCursorShape(screen::HiddenShape);
  if (screen::LastKey() == screen::keys::Esc) EndRun();

  Normalise(run.DictName);
  Normalise(run.ChangeName);
  Normalise(run.NewName);
  CheckReplaceNames();
  files.dict = files::ResolvePath(run.DictName);
  files.change = files::ResolvePath(run.ChangeName);

  int error = run.ChangeFile.OpenRead(files.change);
  if (error != 0) OpenErrorStop(error, run.ChangeName);
  StartChangeReader();
  OpenDictionary();

  files.replacing = files::PathBase(run.NewName) == files::PathBase(run.DictName);
  if (files.replacing) {
    std::string base(files::PathBase(run.NewName));
    run.NewName = base + ".$$$";
    run.BackupName = std::string(files::PathBase(run.DictName)) + ".BAK";
    run.FinalName = base + "." + std::string(files::PathExtension(run.DictName));
    files.backup = files::ResolvePath(run.BackupName);
    files.final_name = files::ResolvePath(run.FinalName);
  } else {
    run.BackupName = run.DictName;
    run.FinalName = run.NewName;
  }
  files.fresh = files::ResolvePath(run.NewName);
  if (files.replacing) FollowDictionaryLink();
  CheckNewFileIsNoInput();
  // A stale work file is the run's own to replace: erased first, a link left under its name is
  // never written through.
  if (files.replacing) files::EraseFile(files.fresh);
  error = run.NewFile.Create(files.fresh);
  // Reported now, with the create's own error number, as the write error it would become.
  if (error != 0) WriteErrorStop(error);

  run.InputCount = 0;
  run.WrittenCount = 0;
  run.OldCount = 0;
  run.ChangedCount = 0;
  run.RefusedCount = 0;
  SetUpHeaders();
}

void MergeWords() {
  RunState& run = Run();
  FormChangeSource change;
  FormListener listener;
  dictfile::MergeOptions options;
  options.mode = run.Mode == "A" ? dictfile::MergeMode::Add : dictfile::MergeMode::Delete;
  options.list_input = run.EchoInput;
  options.list_output = run.EchoOutput;
  options.listener = &listener;
  run.StepCount = 0;
  pending_progress = PendingProgress{};
  SetPendingProgressHook(ShowProgressNow);
  platform::SetBeforeScreenShown(ShowProgressNow);
  const dictfile::MergeResult result =
      dictfile::MergeWords(run.OldWords, change, run.NewWords, options);
  run.WrittenCount = result.counts.written;
  run.OldCount = result.counts.old;
  run.ChangedCount = result.counts.changed;
  run.RefusedCount = result.counts.skipped;
  run.LastWritten = run.NewWords.LastWritten();
  run.OldExhausted = run.OldWords.AtEnd();
  if (!result.error.ok()) StopOnError(result.error);
}

void FinishRun() {
  RunState& run = Run();
  RunFiles& files = Files();
  // The new dictionary is on disk, with the old one's permission bits, before any name changes.
  // A failed flush may have lost written data: it stops the run as a write error would, before
  // the new file can take the old one's name.
  if (int error = run.NewFile.Sync(); error != 0) WriteErrorStop(error);
  if (files.replacing && run.DictFile.IsOpen()) {
    NoteProblem(files::CopyPermissions(run.DictFile.descriptor(), run.NewFile.descriptor()),
                "writing", run.NewName);
  }
  run.ChangeFile.Close();
  run.DictFile.Close();
  if (int error = run.NewFile.Close(); error != 0) WriteErrorStop(error);

  const bool old_empty = run.OldCount == 0 && OldDictionaryEmpty();
  if (files.replacing) {
    // An empty old dictionary is simply replaced by the rename below, which is the same end
    // state as erasing it first, without a moment in which the name is missing.
    bool backed_up = old_empty || MakeBackup();
    if (backed_up) {
      NoteProblem(files::RenameFile(files.fresh, files.final_name), "renaming", run.NewName,
                  run.FinalName);
    }
    NoteProblem(files::SyncDirectoryOf(files.final_name), "writing", run.FinalName);
  } else {
    if (old_empty) NoteProblem(files::EraseFile(files.dict), "erasing", run.DictName);
    NoteProblem(files::SyncDirectoryOf(files.fresh), "writing", run.NewName);
  }

  WriteSummary();
  for (const std::string& problem : files.finish_problems) WriteLine(problem);
  platform::ClosePrinter();
  WriteLine(platform::PrinterNote());
  screen::ShowInsertState();
}

void UpdateRun() {
  RunState& run = Run();
  run.MainWindow = windows::OpenWindow(kTitle, 1, 8, 78, 15, windows::WindowHighlight(),
                                       screen::FrameStyles[screen::FrameDouble], false);
  screen::ShowInsertState();
  SetUpRun();
  MergeWords();
  EndWriting();
  FinishRun();
}

}  // namespace kv::run
