#include "run/run_state.h"

#include <string>

#include "files/file.h"
#include "files/replace.h"
#include "platform/interrupt.h"
#include "platform/pc.h"
#include "run/run_screen.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "update/messages.h"

namespace kv::run {
namespace {

constexpr std::size_t kListingField = 51;

RunState run_state;
// Kept outside RunState, so ResetRunState leaves the hook in place.
void (*pending_progress)() = nullptr;

}  // namespace

RunState& Run() { return run_state; }

void ResetRunState() { run_state = RunState{}; }

void PrintListingLine(std::string_view word, std::string_view tag) {
  PrinterSink printer = run_state.Printer;
  if (printer == nullptr) return;
  std::string line(word);
  // "CAT" gets 48 blanks, so its tag starts in column 52; a word of 51 or more characters gets
  // none and pushes its tag right.
  if (line.size() < kListingField) line.append(kListingField - line.size(), ' ');
  line.append(tag);
  line.append("\r\n");
  printer(line);
}

void SetPendingProgressHook(void (*hook)()) { pending_progress = hook; }

void ShowPendingProgress() {
  if (pending_progress != nullptr) pending_progress();
}

void StopRun(std::string_view message) {
  // The postponed progress line is drawn first, so that the stop message is written after it and
  // not before.
  ShowPendingProgress();
  // A stop removes its own work file; one that a typed Ctrl-C caused (an open or read it cut
  // short, or the run noticing it) says so, whatever failed on the way.
  files::AbandonReplacement();
  // An interrupt replaces the caller's message altogether, which lets StopIfInterrupted pass an
  // empty one.
  const bool interrupted = files::InterruptRequested();
  platform::EndRunWork();
  ShowStopMessage(interrupted ? "Run interrupted - dictionary " + run_state.DictName.str() +
                                    " left unchanged"
                              : std::string(message));
  WaitForEnter();
  platform::EndProgram(0);
}

std::string StopText(const dictfile::EngineError& error) { return update::FormEngineText(error); }

void StopOnError(const dictfile::EngineError& error) { StopRun(StopText(error)); }

// Once BeginReplacement has run, NewName holds the work file's shown name, so the message names
// that file and not the final dictionary.
void WriteErrorStop(int error_number, int sys_error) {
  StopRun(IoErrorText(error_number, sys_error, "writing", run_state.NewName.view()));
}

void LoadOldHeader() {
  RunState& run = run_state;
  // A dictionary just created for this run is never read (its creation was not examined).
  if (run.OldExhausted) {
    run.OldWords.OpenEmpty();
    return;
  }
  const dictfile::EngineError error = run.OldWords.Open(run.DictFile, run.DictName);
  if (!error.ok()) StopOnError(error);
}

void SetUpHeaders() {
  RunState& run = run_state;
  LoadOldHeader();
  const dictfile::EngineError error = run.NewWords.Start(run.NewFile, run.NewName);
  if (!error.ok()) StopOnError(error);
  run.LastWritten.clear();
}

void NextDictionaryWord() {
  RunState& run = run_state;
  if (!run.OldExhausted && run.OldWords.Next()) {
    run.DictWord = run.OldWords.Word();
    if (run.EchoInput) PrintListingLine(run.DictWord, " - input");
    ++run.OldCount;
    return;
  }
  // Next returns false at a failure as well as at the end, so the failure is ruled out before the
  // words count as used up.
  if (run.OldWords.Failed()) StopOnError(run.OldWords.Error());
  run.OldExhausted = true;
  // "~" sorts after ASCII letters and digits, so it can stand as an end mark; it is not added to
  // OldCount.
  run.DictWord = "~";
}

void EmitWord(std::string_view word) {
  RunState& run = run_state;
  // Listed before the sink decides, so repeated and refused words appear in the listing too.
  if (run.EchoOutput) PrintListingLine(word, " - Output");
  switch (run.NewWords.PutWord(word)) {
    case dictfile::PutResult::Written:
      ++run.WrittenCount;
      run.LastWritten = run.NewWords.LastWritten();
      return;
    case dictfile::PutResult::Repeat:
      return;
    case dictfile::PutResult::OutOfOrder:
    case dictfile::PutResult::NotStorable:
      ++run.RefusedCount;
      return;
    case dictfile::PutResult::Failed:
      StopOnError(run.NewWords.Error());
  }
}

void EndWriting() {
  const dictfile::EngineError error = run_state.NewWords.Finish();
  if (!error.ok()) StopOnError(error);
}

}  // namespace kv::run
