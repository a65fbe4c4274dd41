// The update run: set-up, the merge of the two word streams, the finish and the summary.
//
// The run names (DictName, NewName, ...) are the upper-cased full paths that the user sees; the
// real paths that they reach on disk are worked out once, in set-up, from what the user typed,
// and kept in this file's state, so that erasing and renaming at the end touch exactly the
// files that were opened. The new dictionary always goes through a work file beside the name
// it takes, under the run's lock (files/replace.h), whatever the names' bases.
#include "run/update_run.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/word_sorter.h"
#include "dictfile/format.h"
#include "dictfile/merge.h"
#include "files/file.h"
#include "files/paths.h"
#include "files/replace.h"
#include "platform/interrupt.h"
#include "platform/pc.h"
#include "platform/printer.h"
#include "run/change_reader.h"
#include "run/parameter_form.h"
#include "run/run_screen.h"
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
constexpr int kProgressRow = kSummaryRow;

// DOS's "file not found" and "path not found": the dictionary does not exist.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;

struct RunFiles {
  std::string dict;  // real paths of the run's names
  std::string change;
  std::string target;      // the name the new dictionary takes
  bool same_base = false;  // the new dictionary replaces the old one
  bool created = false;    // the create prompt made the dictionary
  files::ReplaceNames names;
  std::string shown_work;  // the names the user sees for the work file and the backup
  std::string shown_backup;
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

// Right after the failed open: the file layer still has its errno.
[[noreturn]] void OpenErrorStop(int error, const ShortString& name) {
  StopRun(IoErrorText(error, files::LastSystemError(), "on", name.view()));
}

// Switches "/I", "/O" and "/S": their upper-case text anywhere in any argument.
void ReadSwitches() {
  for (int i = 1; i <= platform::ArgumentCount(); ++i) {
    std::string_view arg = platform::Argument(i);
    if (arg.find("/I") != std::string_view::npos) Run().EchoInput = true;
    if (arg.find("/O") != std::string_view::npos) Run().EchoOutput = true;
    if (arg.find("/S") != std::string_view::npos) Run().SortChanges = true;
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
    StopRun("Full path of " + name.str() + " is longer than " + std::to_string(name.max_length()) +
            " characters");
  }
  name = full;
}

// Refuses, before any file is opened, a name whose work or backup name does not fit or would
// be the old dictionary's own name.
void CheckReplaceNames() {
  RunState& run = Run();
  std::string base(files::PathBase(run.NewName));
  const struct {
    const char* what;
    std::string name;
  } names[] = {{"Work file ", base + ".$$$"}, {"Backup file ", base + ".BAK"}};
  for (const auto& [what, name] : names) {
    if (name.size() > run.NewName.max_length()) {
      StopRun("Full path of " + name + " is longer than " +
              std::to_string(run.NewName.max_length()) + " characters");
    }
    // Named as what it is: with X.BAK as both names, the backup's name is the clash.
    if (name == run.DictName.view()) {
      StopRun(what + name + " would overwrite dictionary " + run.DictName.str());
    }
  }
}

// The real path of a name as typed; two entries that both match it ignoring case are refused.
std::string RealPathOf(std::string_view typed, const ShortString& shown) {
  files::RealPath real = files::ResolveTypedName(typed);
  if (!real.ok()) {
    StopRun("Name " + shown.str() + " is ambiguous: " + real.ambiguous[0] + " and " +
            real.ambiguous[1]);
  }
  if (real.path.empty()) {
    StopRun("The current directory of " + shown.str() + " cannot be found");
  }
  return real.path;
}

// The name the user sees for a real path of the replacement.
std::string Shown(const std::string& real) {
  RunState& run = Run();
  const RunFiles& files = Files();
  if (real == files.names.work) return files.shown_work;
  if (real == files.names.backup) return files.shown_backup;
  if (real == files.names.target) return run.FinalName.str();
  if (real == files.dict) return run.DictName.str();
  if (real == files.change) return run.ChangeName.str();
  return real;
}

// A refused replacement, said in the user's names; ends the run.
[[noreturn]] void ReplaceStop(const files::ReplaceError& e) {
  RunState& run = Run();
  const RunFiles& files = Files();
  switch (e.problem) {
    case files::ReplaceProblem::Busy:
      StopRun("Another run is updating " + Shown(e.path));
    case files::ReplaceProblem::NotRegular:
      StopRun("File " + Shown(e.path) + " is not a regular file");
    case files::ReplaceProblem::Overwrites:
      if (files::SameFile(e.other, files.change)) {
        StopRun("File " + Shown(e.path) + " would overwrite change file " + run.ChangeName.str());
      }
      StopRun("File " + Shown(e.path) + " would overwrite dictionary " + run.DictName.str());
    case files::ReplaceProblem::Ambiguous:
      StopRun("Name " + Shown(e.path) + " is ambiguous: " + e.path + " and " + e.other);
    case files::ReplaceProblem::Io:
    case files::ReplaceProblem::None:
      break;
  }
  StopRun(IoErrorText(e.error, e.sys_error, "on", Shown(e.path)));
}

// Takes the run's locks and creates the work file beside the name the new dictionary takes.
// A dictionary (or new name) that is a symbolic link stays a link: the work file, the backup
// and the final rename go to the file it leads to, and the user sees those names.
void BeginReplacement() {
  RunState& run = Run();
  RunFiles& files = Files();
  if (files::ReplaceError e = files::CheckRegularFile(files.dict, true); !e.ok()) ReplaceStop(e);
  files::ReplacePlan plan;
  plan.target = files.target;
  plan.source = files.dict;
  plan.inputs.push_back(files.change);
  if (!files.same_base) plan.inputs.push_back(files.dict);
  const std::string shown_base(files::PathBase(run.FinalName));
  files.shown_work = shown_base + ".$$$";
  files.shown_backup = shown_base + ".BAK";
  // Every way out of the program gives up a replacement that was not committed.
  platform::AtProgramEnd(files::AbandonReplacement);
  files::ReplaceError e = files::BeginReplacement(plan, files.names);
  if (files.names.target_is_link_target) {
    files.shown_work = files.names.work;
    files.shown_backup = files.names.backup;
    if (files.same_base) files.dict = files.names.target;
  }
  if (!e.ok()) ReplaceStop(e);
  run.NewName = files.shown_work;
  if (files.same_base) run.BackupName = files.shown_backup;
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

// A dictionary that the create prompt made goes again when the run ends before its finish (a
// stop, an interrupt): the directory is left as it was. The finish closes it, and then
// replaces or erases it itself.
void EraseUnusedCreatedDictionary() {
  RunState& run = Run();
  if (!Files().created || !run.DictFile.IsOpen()) return;
  if (run.DictFile.Size().count == 0 && files::IsFileOf(run.DictFile.descriptor(), Files().dict)) {
    files::EraseFile(Files().dict);
  }
}

void OpenDictionary() {
  RunState& run = Run();
  RunFiles& files = Files();
  int error = run.DictFile.OpenReadRegular(files.dict);
  if (error == 0) return;
  // Only a dictionary that does not exist may be created: one that merely cannot be read
  // would be emptied by "Y".
  bool missing = error == kFileNotFound || error == kPathNotFound;
  if (run.Mode != "A" || !missing) OpenErrorStop(error, run.DictName);
  CreatePrompt();
  run.OldExhausted = true;
  files.created = true;
  run.DictFile.CreateNew(files.dict);
  platform::AtProgramEnd(EraseUnusedCreatedDictionary);
}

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

void NoteProblem(int error, int sys_error, std::string_view what, std::string_view name,
                 std::string_view other = {}) {
  if (error == 0) return;
  std::string names(name);
  if (!other.empty()) names += " to " + std::string(other);
  Files().finish_problems.push_back(IoErrorText(error, sys_error, what, names));
}

// The summary's line for a file that had the new dictionary's name and was kept, when that
// name is not the old dictionary's (whose backup the second line reports).
std::string KeptFileLine() {
  return "Previous " + Run().FinalName.str() + " saved as " + Files().shown_backup;
}

// A stop for a Ctrl-C typed while the run works: the stop says that it was interrupted.
void StopIfInterrupted() {
  if (platform::RunInterrupted()) StopRun("");
}

// The summary's lines, in their order; those after it follow.
std::vector<std::string> SummaryLines() {
  const RunState& run = Run();
  std::vector<std::string> lines;
  lines.push_back("Dictionary " + run.FinalName.str() + " written with " +
                  std::to_string(run.WrittenCount) + " words");
  if (run.OldCount > 0) {
    lines.push_back("Old dictionary saved as " + run.BackupName.str() + " contains " +
                    std::to_string(run.OldCount) + " words");
  }
  lines.push_back("Input file " + run.ChangeName.str() + " contained " +
                  std::to_string(run.InputCount) + " words");
  lines.push_back(std::string(kSummaryIndent) + std::to_string(run.ChangedCount) + " words " +
                  (run.Mode == "A" ? "added" : "deleted"));
  if (run.RefusedCount != 0) {
    lines.push_back(std::string(kSummaryIndent) + std::to_string(run.RefusedCount) +
                    " words skipped: out of order or not storable");
  }
  return lines;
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

  platform::StartRunWork();

  const std::string typed_dict = run.DictName.str();
  const std::string typed_change = run.ChangeName.str();
  const std::string typed_new = run.NewName.str();
  Normalise(run.DictName);
  Normalise(run.ChangeName);
  Normalise(run.NewName);
  CheckReplaceNames();
  files.dict = RealPathOf(typed_dict, run.DictName);
  files.change = RealPathOf(typed_change, run.ChangeName);
  const std::string real_new = RealPathOf(typed_new, run.NewName);
  files.same_base = files::PathBase(run.NewName) == files::PathBase(run.DictName);
  if (files.same_base) {
    // Same base: the new dictionary takes the old one's name (and extension).
    run.FinalName = std::string(files::PathBase(run.NewName)) + "." +
                    std::string(files::PathExtension(run.DictName));
    files.target = files.dict;
  } else {
    run.BackupName = run.DictName;
    run.FinalName = run.NewName;
    files.target = real_new;
  }
  BeginReplacement();

  int error = run.ChangeFile.OpenRead(files.change);
  if (error != 0) OpenErrorStop(error, run.ChangeName);
  StartChangeReader();
  OpenDictionary();
  if (files::ReplaceError e = files::CreateWorkFile(run.NewFile); !e.ok()) {
    // Reported now, with the create's own error number, as the write error it would become.
    WriteErrorStop(e.error, e.sys_error);
  }

  run.InputCount = 0;
  run.WrittenCount = 0;
  run.OldCount = 0;
  run.ChangedCount = 0;
  run.RefusedCount = 0;
  SetUpHeaders();
}

void MergeWords() {
  RunState& run = Run();
  FormChangeSource in_file_order(run.SortChanges);
  std::optional<cli::SortedChangeSource> sorted;
  dictfile::ChangeSource* change = &in_file_order;
  if (run.SortChanges) {
    sorted.emplace(in_file_order, cli::SortBudget(), cli::TemporaryDirectory());
    if (const std::string error = sorted->Prepare(); !error.empty()) {
      StopRun("Change file " + run.ChangeName.str() + " cannot be sorted: " + error);
    }
    change = &*sorted;
  }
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
      dictfile::MergeWords(run.OldWords, *change, run.NewWords, options);
  // Sorted words that could not be read back from the temporary files ended the merge early.
  if (sorted && !sorted->error().empty()) {
    StopRun("Change file " + run.ChangeName.str() + " cannot be sorted: " + sorted->error());
  }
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
  StopIfInterrupted();
  // The new dictionary is on disk before any name changes. A failed flush may have lost written
  // data: it stops the run as a write error would, before the new file can take a name.
  if (int error = run.NewFile.Sync(); error != 0) WriteErrorStop(error, files::LastSystemError());
  run.ChangeFile.Close();
  run.DictFile.Close();
  if (int error = run.NewFile.Close(); error != 0) {
    WriteErrorStop(error, files::LastSystemError());
  }
  const bool old_empty = run.OldCount == 0 && OldDictionaryEmpty();

  // From the first rename on, an interrupt waits until the names are complete.
  platform::HoldInterrupts();
  if (platform::RunInterrupted()) {
    platform::ReleaseInterrupts();
    StopIfInterrupted();
  }
  // An empty old dictionary is simply replaced by the rename, which is the same end state as
  // erasing it first, without a moment in which the name is missing.
  const files::CommitResult done = files::CommitReplacement(!(files.same_base && old_empty));
  for (const files::ReplaceError& e : done.problems) {
    if (e.problem == files::ReplaceProblem::NotRegular) {
      files.finish_problems.push_back("File " + Shown(e.path) + " is not a regular file");
    } else {
      const char* what = e.op == files::FileOp::Rename  ? "renaming"
                         : e.op == files::FileOp::Erase ? "erasing"
                                                        : "writing";
      NoteProblem(e.error, e.sys_error, what, Shown(e.path), e.other.empty() ? "" : Shown(e.other));
    }
  }
  // The summary names the files as they are: where the new dictionary is, and the old one
  // where no backup could be made.
  if (!done.renamed) run.FinalName = files.shown_work;
  if (files.same_base && !done.backed_up) run.BackupName = run.DictName;
  if (!files.same_base && old_empty && done.renamed) {
    const int error = files::EraseFile(files.dict);
    NoteProblem(error, files::LastSystemError(), "erasing", run.DictName.view());
  }
  files::EndReplacement();
  platform::ReleaseInterrupts();
  platform::EndRunWork();

  // The summary and every line after it below the form, over whatever the run wrote there
  // (the progress line, the create prompt and its answer).
  ShowProgressNow();
  std::vector<std::string> lines = SummaryLines();
  if (!files.same_base && done.backed_up) lines.push_back(KeptFileLine());
  for (const std::string& problem : files.finish_problems) lines.push_back(problem);
  ShowBelowForm(lines, kSummaryRow, kFirstRowBelowForm);
  // The spooler may take a moment to finish: the summary is in view meanwhile, and its note
  // where the listing went follows.
  platform::ClosePrinter();
  if (std::string note = platform::PrinterNote(); !note.empty()) {
    lines.push_back(note);
    ShowBelowForm(lines, kSummaryRow, kFirstRowBelowForm);
  }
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
