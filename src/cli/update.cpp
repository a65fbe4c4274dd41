// kvmaint add and kvmaint delete: the form's run without a screen. The same engine (the record
// cursor, the one merge loop, the record sink) and the same safe replacement (locks, work file,
// backup by hard link, then one rename), so the files come out byte for byte as the form writes
// them; what the form shows on its screen goes to standard output as plain lines, every change
// word left out to standard error with its line, and the exit code tells how it went.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/change_input.h"
#include "cli/dictionary_input.h"
#include "cli/interrupts.h"
#include "cli/messages.h"
#include "cli/names.h"
#include "cli/progress.h"
#include "cli/reports.h"
#include "cli/subcommands.h"
#include "dictfile/merge.h"
#include "dictfile/record_sink.h"
#include "files/paths.h"
#include "files/replace.h"

namespace kv::cli {
namespace {

constexpr std::string_view kSummaryIndent = "                        ";  // 24 blanks

// A descriptor closed when the object goes (standard input is left open).
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ > STDERR_FILENO) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void Reset(int fd) {
    if (fd_ > STDERR_FILENO) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// `path` with the links, "." and ".." of its directories resolved; the file itself need not
// exist. Empty when its directory cannot be found. (Not std::filesystem, which brings a
// megabyte of locale code into the static program.)
std::string ResolvedName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real) == nullptr) return {};
  std::string resolved = real;
  if (resolved != "/") resolved += '/';
  return resolved + base;
}

// The same existing file, or the same name once the links among its directories are followed
// (a file that does not exist yet).
bool SameFileOrName(const std::string& a, const std::string& b) {
  if (SameExistingFile(a, b)) return true;
  const std::string ra = ResolvedName(a);
  return !ra.empty() && ra == ResolvedName(b);
}

// The merge's reports: skipped words to the change input, progress to the terminal.
class Listener : public dictfile::MergeListener {
 public:
  Listener(ReportedChangeSource& input, const dictfile::RecordCursor& cursor,
           ProgressLine& progress, std::string_view dict_name)
      : input_(input),
        cursor_(cursor),
        progress_(progress),
        dict_name_(dict_name),
        start_(progress.Seconds()) {}

  void Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason) override {
    input_.Skipped(item, reason);
  }
  void Progress(std::int64_t, std::int64_t written, std::string_view) override {
    // Every 32 steps: the clock only every 8192.
    if ((++calls_ & 0xFF) != 0 || !progress_.Due()) return;
    const double seconds = progress_.Seconds() - start_;
    const double rate = seconds > 0 ? static_cast<double>(written) / seconds : 0.0;
    char text[200];
    if (cursor_.Empty()) {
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
  ReportedChangeSource& input_;
  const dictfile::RecordCursor& cursor_;
  ProgressLine& progress_;
  std::string_view dict_name_;
  double start_;  // when the merge began
  std::uint64_t calls_ = 0;
};

class Update {
 public:
  explicit Update(const Options& options)
      : o_(options),
        adding_(options.command == Command::Add),
        command_(adding_ ? "add" : "delete") {}
  int Run();

 private:
  int Fail(std::string_view message) {
    progress_.Clear();
    if (began_) files::AbandonReplacement();
    Complain(command_ + ": " + std::string(message));
    if (report_) report_->Flush();
    return kExitFailed;
  }
  std::optional<int> ResolveNames();
  std::optional<int> OpenChange();
  std::optional<int> OpenRejects();
  int Merge(ReportedChangeSource& input);
  void WriteSummary(const dictfile::MergeCounts& counts, std::int64_t input_words, bool backed_up);

  const Options& o_;
  const bool adding_;
  const std::string command_;
  ProgressLine progress_;
  GivenName dict_;
  GivenName target_;
  std::string change_shown_;  // the change file's name in reports: as given
  std::string change_path_;   // its real path ("" for standard input)
  Descriptor change_fd_;
  Descriptor rejects_fd_;
  std::optional<RejectReport> report_;
  files::ReplaceNames names_;
  bool began_ = false;
  DictionaryInput dictionary_;
};

std::optional<int> Update::ResolveNames() {
  dict_ = ResolveGivenName(o_.dict);
  if (!dict_.error.empty()) return Fail(dict_.error);
  if (!dict_.exists && !(adding_ && o_.create)) {
    return Fail(o_.dict + ": no such dictionary" +
                (adding_ ? std::string(" (--create starts a new one)") : std::string()));
  }
  if (dict_.exists && !dict_.regular) return Fail(o_.dict + ": not a regular file");
  if (o_.new_name.empty()) {
    target_ = dict_;
  } else {
    target_ = ResolveGivenName(o_.new_name);
    if (!target_.error.empty()) return Fail(target_.error);
  }
  return std::nullopt;
}

std::optional<int> Update::OpenChange() {
  const std::string& given = o_.operands[0];
  change_shown_ = given;
  if (given == "-") {
    change_fd_.Reset(STDIN_FILENO);
    return std::nullopt;
  }
  const GivenName change = ResolveGivenName(given);
  if (!change.error.empty()) return Fail(change.error);
  if (!change.exists) return Fail(given + ": no such file");
  struct stat st;
  if (::stat(change.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(given + ": a directory, not a change file");
  }
  change_path_ = change.path;
  // A FIFO blocks here until a writer opens it, as reading from it would.
  const int fd = ::open(change.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(given + ": cannot open: " + std::strerror(errno));
  change_fd_.Reset(fd);
  return std::nullopt;
}

std::optional<int> Update::OpenRejects() {
  if (o_.rejects.empty()) {
    report_.emplace(STDERR_FILENO, change_shown_);
    return std::nullopt;
  }
  // The rejects file is truncated: never one of the files this run reads or writes, nor its
  // work file or backup, which would be renamed over it. It is opened only once the lock is
  // held, so that a run refused because another holds it leaves the file as it was.
  const std::string rejects = ResolveGivenName(o_.rejects).path;
  for (const std::string& other : {dict_.path, target_.path, change_path_}) {
    if (!other.empty() && SameExistingFile(rejects, other)) {
      return Fail(o_.rejects + ": is " + other + ", which this run reads or writes");
    }
  }
  for (const std::string& other : {names_.work, names_.backup}) {
    if (SameFileOrName(rejects, other)) {
      return Fail(o_.rejects + ": is " + other + ", which this run writes");
    }
  }
  const int fd = ::open(rejects.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(o_.rejects + ": cannot create: " + std::strerror(errno));
  rejects_fd_.Reset(fd);
  report_.emplace(fd, change_shown_);
  return std::nullopt;
}

void Update::WriteSummary(const dictfile::MergeCounts& counts, std::int64_t input_words,
                          bool backed_up) {
  const bool replacing = o_.new_name.empty() || SameExistingFile(dict_.path, target_.path);
  std::string text =
      "Dictionary " + target_.path + " written with " + std::to_string(counts.written) + " words\n";
  if (counts.old > 0) {
    const std::string& saved = replacing && backed_up ? names_.backup : dict_.path;
    text +=
        "Old dictionary saved as " + saved + " contains " + std::to_string(counts.old) + " words\n";
  }
  text += "Input file " + (change_path_.empty() ? std::string("(standard input)") : change_path_) +
          " contained " + std::to_string(input_words) + " words\n";
  text += std::string(kSummaryIndent) + std::to_string(counts.changed) + " words " +
          (adding_ ? "added" : "deleted") + "\n";
  if (counts.skipped != 0) {
    text += std::string(kSummaryIndent) + std::to_string(counts.skipped) +
            " words skipped: out of order or not storable\n";
  }
  if (!replacing && backed_up) {
    text += "Previous " + target_.path + " saved as " + names_.backup + "\n";
  }
  if (!adding_) {
    const std::int64_t absent =
        std::max<std::int64_t>(0, input_words - counts.changed - counts.skipped);
    text += std::string(kSummaryIndent) + std::to_string(absent) + " words not in the dictionary\n";
  }
  WriteAll(STDOUT_FILENO, text);
}

int Update::Merge(ReportedChangeSource& input) {
  dictfile::RecordCursor& cursor = dictionary_.cursor;
  files::File work;
  if (const files::ReplaceError e = files::CreateWorkFile(work); !e.ok()) {
    return Fail(DescribeReplaceError(e));
  }
  dictfile::RecordSink sink;
  if (const dictfile::EngineError e = sink.Start(work, names_.work); !e.ok()) {
    return Fail(DescribeEngineError(e) + "; nothing was replaced");
  }
  Listener listener(input, cursor, progress_, o_.dict);
  dictfile::MergeOptions options;
  options.mode = adding_ ? dictfile::MergeMode::Add : dictfile::MergeMode::Delete;
  options.listener = &listener;
  const dictfile::MergeResult merged = dictfile::MergeWords(cursor, input, sink, options);
  if (!merged.error.ok()) {
    dictfile::EngineError error = merged.error;
    // A word of the old dictionary the merge could not keep: the merge names no file for it.
    if (error.file.empty()) error.file = o_.dict;
    return Fail(DescribeEngineError(error) + "; nothing was replaced");
  }
  if (const std::string error = input.ReadError(); !error.empty()) {
    return Fail(change_shown_ + ": " + error + "; nothing was replaced");
  }
  if (const dictfile::EngineError e = sink.Finish(); !e.ok()) {
    return Fail(DescribeEngineError(e) + "; nothing was replaced");
  }
  if (const int error = work.Sync(); error != 0) {
    return Fail(names_.work + ": cannot write: " +
                DescribeFileError(error, files::LastSystemError()) + "; nothing was replaced");
  }
  if (const int error = work.Close(); error != 0) {
    return Fail(names_.work + ": cannot write: " +
                DescribeFileError(error, files::LastSystemError()) + "; nothing was replaced");
  }
  progress_.Clear();

  // The old dictionary held no words: nothing to keep of it (the form erases it too).
  const bool replacing_dict =
      dict_.exists && (o_.new_name.empty() || SameExistingFile(dict_.path, target_.path));
  const bool keep = !(replacing_dict && cursor.Empty());
  HoldInterrupts();
  const files::CommitResult commit = files::CommitReplacement(keep);
  for (const files::ReplaceError& problem : commit.problems) {
    Complain(command_ + ": " + DescribeReplaceError(problem));
  }
  if (!commit.renamed) {
    files::EndReplacement();
    report_->Flush();
    Complain(command_ + ": the new dictionary was left as " + names_.work + "; " + target_.path +
             " is as it was");
    return kExitFailed;
  }
  files::EndReplacement();
  if (HeldInterrupt() != 0) {
    Complain(command_ +
             ": interrupted while the new dictionary took its name; the run was "
             "completed first");
  }
  if (!o_.quiet) WriteSummary(merged.counts, input.words(), commit.backed_up);
  if (const int error = report_->Flush(); error != 0) {
    Complain(command_ + ": cannot write the skipped words: " + std::strerror(error));
  }
  if (report_->out_of_order() != 0 && !o_.sort) {
    Complain(command_ + ": " + std::to_string(report_->out_of_order()) +
             (report_->out_of_order() == 1 ? " word was" : " words were") +
             " skipped as out of order; with --sort the change file may be in any order");
  }
  return report_->count() != 0 ? kExitSkipped : kExitDone;
}

int Update::Run() {
  if (auto stop = ResolveNames()) return *stop;
  CatchInterrupts();
  if (auto stop = OpenChange()) return *stop;

  files::ReplacePlan plan;
  plan.target = target_.path;
  if (dict_.exists) plan.source = dict_.path;
  if (!change_path_.empty()) plan.inputs.push_back(change_path_);
  struct stat in;
  if (change_path_.empty() && ::fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode)) {
    plan.inputs.push_back("/dev/stdin");  // a file given as standard input is read too
  }
  if (const files::ReplaceError e = files::BeginReplacement(plan, names_); !e.ok()) {
    return Fail(DescribeReplaceError(e));
  }
  began_ = true;
  if (auto stop = OpenRejects()) return *stop;

  if (dict_.exists) {
    if (const std::string error = OpenDictionaryInput(o_.dict, dictionary_); !error.empty()) {
      return Fail(error + "; nothing was replaced");
    }
  } else {
    dictionary_.cursor.OpenEmpty();
  }

  if (!o_.sort) {
    ChangeInput input(change_fd_.get(), *report_);
    return Merge(input);
  }
  SortedChangeInput input(change_fd_.get(), *report_, SortBudget(), TemporaryDirectory());
  struct SortProgress {
    ProgressLine* line;
    static void Show(void* context, std::int64_t bytes) {
      auto* self = static_cast<SortProgress*>(context);
      if (!self->line->Due()) return;
      self->line->Show("kvmaint: sorting the change words: " + std::to_string(bytes >> 20) +
                       " MiB read");
    }
  } sort_progress{&progress_};
  if (const std::string error = input.Prepare(&SortProgress::Show, &sort_progress);
      !error.empty()) {
    return Fail(change_shown_ + ": " + error + "; nothing was replaced");
  }
  return Merge(input);
}

}  // namespace

int RunUpdate(const Options& options) {
  Update update(options);
  return update.Run();
}

}  // namespace kv::cli
