// kvmaint add and kvmaint delete: the steps of the one update run (update/update_run.h), with
// what the form shows on its screen written to standard output as plain lines, every change
// word left out to standard error (or the --rejects file) with its line, and the exit code
// telling how it went. The skipped words are all written before the finish; after it, only the
// summary can fail.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/messages.h"
#include "cli/process.h"
#include "cli/progress.h"
#include "cli/subcommands.h"
#include "dictfile/merge.h"
#include "strutil/terminal_text.h"
#include "update/messages.h"
#include "update/names.h"
#include "update/update_run.h"

namespace kv::cli {
namespace {

// Where the change words left out are reported: "CHANGE:LINE: WORD: reason", one a line, on
// standard error or in the --rejects file; also the lines cut at 50 bytes and a line "~" that
// ends the change words before others.
class RejectReport final : public update::ChangeNotes {
 public:
  RejectReport(int fd, std::string change_name)
      : out_(fd), fd_(fd), change_name_(std::move(change_name)) {}
  void Report(std::int64_t line, std::string_view word, std::string_view reason) {
    ++count_;
    std::string text = change_name_;
    text += ':';
    text += std::to_string(line);
    text += ": ";
    text += word;
    text += ": ";
    text += reason;
    out_.Append(ForDescriptor(fd_, text));
    out_.Append('\n');
  }
  void Cut(std::int64_t line, std::string_view word) override {
    Report(line, word,
           word.empty() ? "longer than 50 characters; nothing is left of it in the first 50"
                        : "longer than 50 characters, cut to its first 50");
  }
  void EndedEarly(std::int64_t line) override {
    Report(line, "~", "ends the change words: the lines after it are not read");
  }
  // Writes what is gathered; returns errno of a failed write, else 0.
  int Flush() { return out_.Flush(); }
  std::int64_t count() const { return count_; }

 private:
  OutputBuffer out_;
  int fd_;
  std::string change_name_;
  std::int64_t count_ = 0;
};

// The merge's reports: skipped words to the report, progress to the terminal.
class Listener final : public dictfile::MergeListener {
 public:
  Listener(RejectReport& report, const dictfile::RecordCursor& cursor, ProgressLine& progress,
           std::string_view dict_name, OutputBuffer* changes, char sign)
      : changes_(changes),
        changes_terminal_(IsTerminal(STDOUT_FILENO)),
        sign_(sign),
        report_(report),
        cursor_(cursor),
        progress_(progress),
        dict_name_(dict_name),
        start_(progress.Seconds()) {}

  void Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason,
               std::string_view taken_before) override {
    report_.Report(item.line, item.word, update::SkipText(reason, item.word, taken_before));
  }
  // A dry run's words: "+WORD" or "-WORD" on standard output.
  void Changed(std::string_view word) override {
    changes_->Append(sign_);
    if (changes_terminal_) {
      changes_->Append(strutil::EscapeForTerminal(word));
    } else {
      changes_->Append(word);
    }
    changes_->Append('\n');
  }
  void Progress(std::int64_t steps, std::int64_t written, std::string_view) override {
    // The clock only every kClockSteps steps (a report comes every few steps of the one merge,
    // after each part of a run in parts; a second pass counts from 0 again).
    if (steps < clocked_steps_) clocked_steps_ = steps;
    if (steps - clocked_steps_ < kClockSteps) return;
    clocked_steps_ = steps;
    if (!progress_.Due()) return;
    const double seconds = progress_.Seconds() - start_;
    const double rate = seconds > 0 ? static_cast<double>(written) / seconds : 0.0;
    char text[200];
    // A run in parts reads the old dictionary elsewhere: its cursor stays at the header.
    if (cursor_.Empty() || cursor_.Offset() < dictfile::kHeaderSize) {
      std::snprintf(text, sizeof text, "kvmaint: %lld words written (%.0f a second)",
                    static_cast<long long>(written), rate);
    } else {
      const double share =
          100.0 * static_cast<double>(cursor_.Offset()) / static_cast<double>(cursor_.FileSize());
      std::snprintf(text, sizeof text,
                    "kvmaint: %.0f%% of %.*s read, %lld words written (%.0f a second)", share,
                    static_cast<int>(dict_name_.size()), dict_name_.data(),
                    static_cast<long long>(written), rate);
    }
    progress_.Show(text);
  }

 private:
  static constexpr std::int64_t kClockSteps = 256 * dictfile::kProgressInterval;
  OutputBuffer* changes_;
  bool changes_terminal_;
  char sign_;
  RejectReport& report_;
  const dictfile::RecordCursor& cursor_;
  ProgressLine& progress_;
  std::string_view dict_name_;
  double start_;  // when the merge began
  std::int64_t clocked_steps_ = 0;
};

// Interrupts of the command line: a signal ends the run at once, so none is pending at the
// finish; from the first rename on they are held, until the summary is out.
class CommandInterrupts final : public update::Interrupts {
 public:
  void Hold() override { CurrentProcess().HoldInterrupts(); }
  void Release() override { CurrentProcess().ReleaseInterrupts(); }
};

// A descriptor closed when the object goes, unless Close came first.
class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void Reset(int fd) { fd_ = fd; }
  // 0, or the errno of a failed close (a delayed write error).
  int Close() {
    if (fd_ <= STDERR_FILENO) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

class Update {
 public:
  explicit Update(const Options& options) : o_(options), command_(Name()) {}
  ~Update() {
    const bool replaced = run_ && run_->report().renamed && !run_->report().dry_run;
    SetOutOfMemoryContext(Name(), nullptr, replaced);
  }
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;
  int Run();

 private:
  const char* Name() const { return o_.command == Command::Add ? "add" : "delete"; }
  int Fail(const update::Stop& stop) {
    progress_.Clear();
    if (run_) run_->Abandon();
    Complain(command_ + ": " + stop.text);
    if (report_) report_->Flush();
    return kExitFailed;
  }
  std::optional<update::Stop> OpenRejects();
  std::optional<update::Stop> EndRejects();
  int Summary();

  const Options& o_;
  const std::string command_;
  ProgressLine progress_;
  Descriptor rejects_fd_;
  std::optional<RejectReport> report_;
  std::optional<update::UpdateRun> run_;
};

std::optional<update::Stop> Update::OpenRejects() {
  const std::string& change_name = o_.operands[0];
  if (o_.rejects.empty() || o_.rejects == "-") {
    // "-": standard output, as for the other commands that name a file.
    report_.emplace(o_.rejects.empty() ? STDERR_FILENO : STDOUT_FILENO, change_name);
    return std::nullopt;
  }
  // The rejects file is truncated: never one of the files this run reads or writes. It is
  // opened only once the lock is held, so that a run refused because another holds it leaves
  // the file as it was.
  const std::string rejects = update::ResolveGivenName(o_.rejects).path;
  if (update::Stop stop = run_->CheckOutputFile(rejects, o_.rejects); !stop.ok()) return stop;
  const int fd = ::open(rejects.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return update::Stop{update::Stop::Kind::Failed,
                        o_.rejects + ": cannot create: " + std::strerror(errno)};
  }
  rejects_fd_.Reset(fd);
  report_.emplace(fd, change_name);
  return std::nullopt;
}

// The skipped words written out and their file closed, before the finish: a report that could
// not be written stops the run.
std::optional<update::Stop> Update::EndRejects() {
  int error = report_->Flush();
  if (const int close_error = rejects_fd_.Close(); error == 0) error = close_error;
  if (error == 0) return std::nullopt;
  if (o_.rejects == "-") CloseStandardOutput();  // reported here
  const std::string where = o_.rejects.empty()  ? "standard error"
                            : o_.rejects == "-" ? "standard output"
                                                : o_.rejects;
  return update::Stop{update::Stop::Kind::Failed, "cannot write the skipped words to " + where +
                                                      ": " + std::strerror(error) +
                                                      "; nothing was replaced"};
}

int Update::Run() {
  update::Request request;
  request.rules = update::NameRules::Command;
  request.mode = o_.command == Command::Add ? update::Mode::Add : update::Mode::Delete;
  request.dict = o_.dict;
  request.new_name = o_.new_name;
  request.change = o_.operands[0];
  request.create = o_.create;
  // Change words in any order: in order they stream into the merge; from the first one out of
  // order on, the run sorts. A dry run sorts from the start (the same words, counts and output).
  request.sort = o_.sort || o_.dry_run;
  request.any_order = !request.sort;
  request.dry_run = o_.dry_run;
  static_assert(static_cast<int>(BackupControl::Numbered) ==
                static_cast<int>(files::BackupKind::Numbered));
  request.backup = static_cast<files::BackupKind>(o_.backup);
  update::UpdateRun& run = run_.emplace(std::move(request));
  SetOutOfMemoryContext(Name(), &run);

  if (update::Stop stop = run.ResolveNames(); !stop.ok()) return Fail(stop);
  if (update::Stop stop = run.TakeLocks(); !stop.ok()) return Fail(stop);
  if (auto stop = OpenRejects()) return Fail(*stop);
  if (update::Stop stop = run.OpenChangeFile(&*report_); !stop.ok()) return Fail(stop);
  bool exists = false;
  if (update::Stop stop = run.ExamineDictionary(exists); !stop.ok()) return Fail(stop);
  if (exists) {
    if (update::Stop stop = run.OpenDictionary(); !stop.ok()) return Fail(stop);
  } else {
    run.StartEmpty();
  }
  struct SortProgress {
    ProgressLine* line;
    static void Show(void* context, std::int64_t bytes) {
      auto* self = static_cast<SortProgress*>(context);
      if (!self->line->Due()) return;
      self->line->Show("kvmaint: sorting the change words: " + std::to_string(bytes >> 20) +
                       " MiB read");
    }
  } sort_progress{&progress_};
  if (update::Stop stop = run.SortChangeWords(&SortProgress::Show, &sort_progress); !stop.ok()) {
    return Fail(stop);
  }
  if (update::Stop stop = run.CreateWorkFile(); !stop.ok()) return Fail(stop);
  OutputBuffer changes(STDOUT_FILENO);
  Listener listener(*report_, run.old_words(), progress_, o_.dict, &changes,
                    o_.command == Command::Add ? '+' : '-');
  if (update::Stop stop = run.Merge(&listener); !stop.ok()) return Fail(stop);
  progress_.Clear();
  // Everything but the summary is out before the finish.
  if (auto stop = EndRejects()) return Fail(*stop);
  if (const int error = changes.Flush(); error != 0) {
    CloseStandardOutput();  // reported here
    return Fail({update::Stop::Kind::Failed,
                 std::string("cannot write the words: ") + std::strerror(error)});
  }

  CommandInterrupts interrupts;
  if (update::Stop stop = run.Commit(interrupts); !stop.ok()) return Fail(stop);
  const int exit_code = Summary();
  // A signal held since the first rename ends the program now.
  interrupts.Release();
  return exit_code;
}

int Update::Summary() {
  const update::Report& report = run_->report();
  for (const std::string& problem : report.finish_problems) Complain(command_ + ": " + problem);
  if (!report.renamed && !report.unchanged) {
    Complain(command_ + ": the new dictionary was left as " + report.names.target + "; " +
             report.names.named + " is as it was");
    return kExitFailed;
  }
  if (CurrentProcess().HeldInterrupt() != 0) {
    Complain(command_ +
             ": interrupted while the new dictionary took its name; the run was "
             "completed first");
  }
  if (!o_.quiet) {
    std::string text;
    for (const std::string& line : update::SummaryLines(report, true)) text += line + "\n";
    // A dry run's standard output is its words; the summary goes with its reports.
    const int fd = o_.dry_run ? STDERR_FILENO : STDOUT_FILENO;
    WriteAll(fd, ForDescriptor(fd, text));
  }
  if (const int error = CloseStandardOutput(); error != 0) {
    const std::string reason = std::strerror(error);
    Complain(report.renamed && !report.dry_run
                 ? "the dictionary was replaced; the summary could not be written: " + reason
                 : command_ + ": cannot write standard output: " + reason);
    return kExitFailed;
  }
  return report_->count() != 0 ? kExitSkipped : kExitDone;
}

}  // namespace

int RunUpdate(const Options& options) {
  Update update(options);
  return update.Run();
}

}  // namespace kv::cli
