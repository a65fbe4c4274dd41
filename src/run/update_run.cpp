// The update run as the form makes it: the form, then the steps of the one update run
// (update/update_run.h) with the create prompt between them, the progress line while it merges,
// and the summary below the form. A step that fails ends the run with its message on the
// screen (StopRun).
#include "run/update_run.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictfile/format.h"
#include "dictfile/merge.h"
#include "files/replace.h"
#include "platform/interrupt.h"
#include "platform/pc.h"
#include "platform/printer.h"
#include "run/parameter_form.h"
#include "run/run_screen.h"
#include "run/run_state.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/keyboard.h"
#include "strutil/strutil.h"
#include "update/update_run.h"
#include "windows/windows.h"

namespace kv::run {
namespace {

using strutil::ShortString;

constexpr std::string_view kTitle = " SPELL KORVO - Word Korvo Main Dictionary Maintenance 1.6C ";
constexpr int kProgressRow = kSummaryRow;

// The run under way, from the end of the form to the summary.
std::optional<update::UpdateRun> update_run;
// Set once the new dictionary has its name (the run object may be gone when memory runs out).
std::string replaced_name;

[[noreturn]] void EndRun() {
  windows::CloseWindow(Run().MainWindow);
  screen::ShowInsertState();
  platform::EndProgram(0);
}

// A step that failed ends the run with its message.
void StopUnlessOk(const update::Stop& stop) {
  if (!stop.ok()) StopRun(stop.text);
}

// Switches "/I", "/O" and "/S", in arguments made of switches only.
void ReadSwitches() {
  if (platform::SwitchGiven('I')) Run().EchoInput = true;
  if (platform::SwitchGiven('O')) Run().EchoOutput = true;
  if (platform::SwitchGiven('S')) Run().SortChanges = true;
}

// The create prompt: returns for "Y", ends the program for "N". The end of the keyboard's input
// answers "N".
void CreatePrompt() {
  screen::ShowInsertState();
  screen::GoToXY(5, 6);
  screen::WriteText("Dictionary not found - Create: (Y/N)");
  char answer = 0;
  while (answer == 0) {
    ShortString line = screen::ReadLine();
    // Ctrl-C or Ctrl-Break at the prompt answers "N": nothing is created.
    if (screen::LineInterrupted()) answer = 'N';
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

// Interrupts as the form has them: a Ctrl-C typed while the run works, held from the first
// rename on.
class FormInterrupts final : public update::Interrupts {
 public:
  bool Requested() override { return platform::RunInterrupted(); }
  void Hold() override { platform::HoldInterrupts(); }
  void Release() override { platform::ReleaseInterrupts(); }
};

// The run's counts in the run state, under the names the form's parts know them by.
void TakeCounts(const update::Counts& counts) {
  RunState& run = Run();
  run.WrittenCount = counts.written;
  run.OldCount = counts.old;
  run.InputCount = counts.contained;
  run.ChangedCount = counts.changed;
  run.RefusedCount = counts.skipped;
}

}  // namespace

void OpenPrinterChannel() {
  Run().Printer = platform::PrinterWrite;
  platform::AtProgramEnd(platform::ClosePrinter);
}

void SetUpRun() {
  RunState& run = Run();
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
  update::Request request;
  request.rules = update::NameRules::Form;
  request.mode = run.Mode == "A" ? update::Mode::Add : update::Mode::Delete;
  request.dict = run.DictName.str();
  request.new_name = run.NewName.str();
  request.change = run.ChangeName.str();
  request.sort = run.SortChanges;
  request.list_input = run.EchoInput;
  request.list_output = run.EchoOutput;
  // A run that waits on its change file shows the screen first: the progress line is in view.
  request.before_waiting = platform::FlushScreen;
  update::UpdateRun& u = update_run.emplace(std::move(request), run.OldWords, run.NewWords);

  StopUnlessOk(u.ResolveNames());
  const update::Names& names = u.report().names;
  run.DictName = names.dict;
  run.ChangeName = names.change;
  run.NewName = names.target;
  run.FinalName = names.target;
  run.BackupName = names.backup;
  // Every way out of the program gives up a replacement that was not committed, and ends the
  // run while the file layer is still there.
  platform::AtProgramEnd([] { update_run.reset(); });
  StopUnlessOk(u.TakeLocks());
  run.NewName = names.work;
  run.BackupName = names.backup;
  StopUnlessOk(u.OpenChangeFile(nullptr));
  bool exists = false;
  StopUnlessOk(u.ExamineDictionary(exists));
  if (exists) {
    StopUnlessOk(u.OpenDictionary());
  } else {
    CreatePrompt();
    run.OldExhausted = true;
    u.StartEmpty();
  }
  StopUnlessOk(u.SortChangeWords());
  StopUnlessOk(u.CreateWorkFile());

  TakeCounts(update::Counts{});
  run.LastWritten.clear();
}

void MergeWords() {
  RunState& run = Run();
  FormListener listener;
  run.StepCount = 0;
  pending_progress = PendingProgress{};
  SetPendingProgressHook(ShowProgressNow);
  platform::SetBeforeScreenShown(ShowProgressNow);
  update::UpdateRun& u = *update_run;
  const update::Stop stop = u.Merge(&listener);
  TakeCounts(u.report().counts);
  run.LastWritten = u.new_words().LastWritten();
  run.OldExhausted = u.old_words().AtEnd();
  StopUnlessOk(stop);
}

void ReportOutOfMemory() {
  if (replaced_name.empty() && update_run && update_run->NewDictionaryInPlace()) {
    replaced_name = update_run->report().names.named;
  }
  if (!replaced_name.empty()) {
    StopRun("Not enough memory - dictionary " + replaced_name + " was written in full");
  }
  const std::string dict = Run().DictName.str();  // empty before the form
  StopRun(dict.empty() ? std::string("Not enough memory - no file was changed")
                       : "Not enough memory - dictionary " + dict + " left unchanged");
}

void FinishRun() {
  RunState& run = Run();
  update::UpdateRun& u = *update_run;
  FormInterrupts interrupts;
  StopUnlessOk(u.Commit(interrupts));
  platform::EndRunWork();
  const update::Report& report = u.report();
  if (report.renamed) replaced_name = report.names.named;
  run.FinalName = report.names.target;
  run.BackupName = report.names.backup;

  // The summary and every line after it below the form, over whatever the run wrote there
  // (the progress line, the create prompt and its answer).
  ShowProgressNow();
  std::vector<std::string> lines = update::SummaryLines(report, false);
  for (const std::string& problem : report.finish_problems) lines.push_back(problem);
  ShowBelowForm(lines, kSummaryRow, kFirstRowBelowForm);
  // A signal held since the first rename ends the program now, with the summary in view.
  platform::FlushScreen();
  interrupts.Release();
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
  FinishRun();
}

}  // namespace kv::run
