// The update run's steps (update_run.h).
//
// The real paths that the names reach are worked out once, in ResolveNames, and kept in the
// run's state, so that the locks, the opens, the erasing and the renaming at the end touch
// exactly the files that were named. The new dictionary always goes through a work file beside
// the name it takes, under the run's lock (files/replace.h), whatever the names' bases.
#include "update/update_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "dictfile/format.h"
#include "files/paths.h"
#include "update/merge_in_parts.h"
#include "update/messages.h"
#include "update/names.h"
#include "update/word_sorter.h"

namespace kv::update {
namespace {

// DOS's "file not found" and "path not found": the dictionary does not exist.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;

// The bytes asked of each read of the change file (4096: 512 cost 3% more of a run that builds
// a dictionary of 6 M words from empty; more gains nothing measurable).
constexpr std::size_t kChangePiece = 4096;

constexpr const char* kStandardInput = "(standard input)";

}  // namespace

// Standard input as the change file: read() on descriptor 0, its errors as DOS numbers.
struct StandardInput {
  int sys_error = 0;
};

// Where the change words' bytes come from: the named file or standard input. Input in any order
// may have to be read twice (see Merge): a regular file is read again from where it began; any
// other input (a pipe, a FIFO) is copied as it is read to an unlinked temporary file, which the
// second reading takes first.
struct ChangeInput {
  files::File* file = nullptr;  // null: standard input
  void (*before_waiting)() = nullptr;
  StandardInput* standard_input = nullptr;
  bool seekable = false;
  std::int64_t start = 0;  // a regular standard input: the offset its bytes began at
  int tee_fd = -1;
  bool teeing = false;
  int tee_error = 0;  // errno of a failed copy (the second reading then cannot be made)
  std::int64_t teed = 0;
  bool replaying = false;
  std::int64_t replayed = 0;
  ~ChangeInput() {
    if (tee_fd >= 0) ::close(tee_fd);
  }
};

// The second pass's reports: what the first pass reported already (from lines before the
// first word out of order) is not reported again.
class LaterLines final : public dictfile::MergeListener, public ChangeNotes {
 public:
  LaterLines(dictfile::MergeListener* merge, ChangeNotes* notes, Counts& counts,
             std::int64_t first_line)
      : merge_(merge), notes_(notes), counts_(counts), first_line_(first_line) {}
  void Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason,
               std::string_view before) override {
    if (merge_ != nullptr && item.line >= first_line_) merge_->Skipped(item, reason, before);
  }
  void Progress(std::int64_t steps, std::int64_t written, std::string_view last) override {
    if (merge_ != nullptr) merge_->Progress(steps, written, last);
  }
  void Changed(std::string_view word) override {
    if (merge_ != nullptr) merge_->Changed(word);
  }
  void Cut(std::int64_t line, std::string_view word) override {
    ++counts_.cut;
    if (notes_ != nullptr && line > first_line_) notes_->Cut(line, word);
  }
  void EndedEarly(std::int64_t line) override {
    counts_.ended_early = 1;
    if (notes_ != nullptr && line > first_line_) notes_->EndedEarly(line);
  }

 private:
  dictfile::MergeListener* merge_;
  ChangeNotes* notes_;
  Counts& counts_;
  std::int64_t first_line_;
};

struct UpdateRun::State {
  // Real paths.
  std::string dict;
  std::string change;  // empty: standard input
  std::string target;  // the name the new dictionary takes
  std::string new_real;
  files::ReplaceNames names;
  bool began = false;
  bool committed = false;
  struct stat work_file_id {};  // the work file's device and inode, taken as Commit begins

  files::File dict_file;
  files::File change_file;
  files::File work_file;
  StandardInput standard_input;
  ChangeInput input;

  // The notes of the change words, counted here and passed on to the front end's.
  struct CountedNotes final : ChangeNotes {
    ChangeNotes* to = nullptr;
    Counts* counts = nullptr;
    void Cut(std::int64_t line, std::string_view word) override {
      ++counts->cut;
      if (to != nullptr) to->Cut(line, word);
    }
    void EndedEarly(std::int64_t line) override {
      counts->ended_early = 1;
      if (to != nullptr) to->EndedEarly(line);
    }
  } notes;
  std::optional<ChangeWords> words;
  std::optional<SortedChangeSource> sorted;
  std::optional<LaterLines> later;  // the second pass's reports (words, above, hears of it)
};

namespace {


// One read() of what is there: a pipe or FIFO gives the bytes it has, without waiting for a
// whole piece.
files::FileResult ReadDescriptor(int fd, StandardInput* in, std::span<std::uint8_t> piece) {
  for (;;) {
    // A Ctrl-C that came between two reads ends the words as one that cut a read short does.
    if (files::InterruptRequested()) return {0, files::DosErrorFromErrno(EINTR)};
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got >= 0) return {got, 0};
    if (errno == EINTR && !files::InterruptRequested()) continue;
    in->sys_error = errno;
    return {0, files::DosErrorFromErrno(errno)};
  }
}

files::FileResult ReadChange(void* source, std::span<std::uint8_t> piece) {
  auto* in = static_cast<ChangeInput*>(source);
  if (in->replaying) {
    if (in->replayed < in->teed) {
      const std::size_t n =
          std::min<std::size_t>(piece.size(), static_cast<std::size_t>(in->teed - in->replayed));
      const ssize_t got = ::pread(in->tee_fd, piece.data(), n, in->replayed);
      if (got <= 0) return {0, files::DosErrorFromErrno(got < 0 ? errno : EIO)};
      in->replayed += got;
      return {got, 0};
    }
    in->replaying = false;
  }
  if (in->before_waiting != nullptr && !in->seekable) {
    pollfd p{in->file != nullptr ? in->file->descriptor() : STDIN_FILENO, POLLIN, 0};
    // Nothing to read yet: the read would wait.
    if (::poll(&p, 1, 0) == 0) in->before_waiting();
  }
  const int fd = in->file != nullptr ? in->file->descriptor() : STDIN_FILENO;
  const files::FileResult got = in->file != nullptr && in->seekable
                                    ? in->file->Read(piece)
                                    : ReadDescriptor(fd, in->standard_input, piece);
  if (in->teeing && got.count > 0 && in->tee_error == 0) {
    for (std::int64_t done = 0; done < got.count;) {
      const ssize_t put = ::write(in->tee_fd, piece.data() + done,
                                  static_cast<std::size_t>(got.count - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        in->tee_error = put < 0 ? errno : ENOSPC;
        break;
      }
      done += put;
    }
    in->teed += got.count;
  }
  return got;
}

// A temporary file with no name under $TMPDIR (else /tmp), open for reading and writing, or -1.
int TemporaryFile(std::string& error) {
  // A file that never has a name where the file system allows it; else one unlinked at once.
  if (const int fd = ::open(TemporaryDirectory().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      fd >= 0) {
    return fd;
  }
  std::string path = TemporaryDirectory() + "/kvmaint-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file in " + TemporaryDirectory() + ": " + std::strerror(errno);
    return -1;
  }
  ::unlink(path.c_str());
  return fd;
}

}  // namespace

UpdateRun::UpdateRun(Request request, dictfile::RecordCursor& old_words,
                     dictfile::RecordSink& new_words)
    : request_(std::move(request)),
      state_(std::make_unique<State>()),
      old_words_(old_words),
      new_words_(new_words) {
  report_.mode = request_.mode;
  state_->notes.counts = &report_.counts;
}

UpdateRun::UpdateRun(Request request)
    : request_(std::move(request)),
      state_(std::make_unique<State>()),
      own_cursor_(std::make_unique<dictfile::RecordCursor>()),
      own_sink_(std::make_unique<dictfile::RecordSink>()),
      old_words_(*own_cursor_),
      new_words_(*own_sink_) {
  report_.mode = request_.mode;
  state_->notes.counts = &report_.counts;
}

UpdateRun::~UpdateRun() { Abandon(); }

void UpdateRun::Abandon() {
  if (state_->began && !state_->committed) files::AbandonReplacement();
  state_->began = false;
}

Stop UpdateRun::Failed(std::string text) const { return {Stop::Kind::Failed, std::move(text)}; }

// ---- Names ----------------------------------------------------------------------------------

Stop UpdateRun::ResolveNames() {
  return request_.rules == NameRules::Form ? FormNames() : CommandNames();
}

Stop UpdateRun::FormNames() {
  State& s = *state_;
  Names& n = report_.names;
  // Each name as its upper-cased full path with an extension dot. A full path that does not fit
  // is refused before any file is touched: cut, it could lose its extension and make the work
  // or backup name the dictionary's own.
  struct Typed {
    const std::string& typed;
    std::string& shown;
  } typed[] = {{request_.dict, n.dict}, {request_.change, n.change}, {request_.new_name, n.target}};
  for (auto& [name, shown] : typed) {
    std::string full = files::FullPathName(name);
    if (full.empty()) return Failed("The current directory of " + name + " cannot be found");
    full = files::WithExtensionDot(full);
    if (full.size() > files::kMaxPathLength) {
      return Failed("Full path of " + name + " is longer than " +
                    std::to_string(files::kMaxPathLength) + " characters");
    }
    shown = full;
  }
  const std::string new_shown = n.target;
  // A work or backup name that does not fit or would be the old dictionary's own name.
  const std::string base(files::PathBase(new_shown));
  const struct {
    const char* what;
    std::string name;
  } derived[] = {{"Work file ", base + ".$$$"}, {"Backup file ", base + ".BAK"}};
  for (const auto& [what, name] : derived) {
    if (name.size() > files::kMaxPathLength) {
      return Failed("Full path of " + name + " is longer than " +
                    std::to_string(files::kMaxPathLength) + " characters");
    }
    // Named as what it is: with X.BAK as both names, the backup's name is the clash.
    if (name == n.dict) return Failed(what + name + " would overwrite dictionary " + n.dict);
  }
  // The real paths of the names as typed; two entries that both match one ignoring case are
  // refused.
  struct Real {
    const std::string& typed;
    const std::string& shown;
    std::string& real;
  } reals[] = {{request_.dict, n.dict, s.dict},
               {request_.change, n.change, s.change},
               {request_.new_name, new_shown, s.new_real}};
  for (auto& [name, shown, real] : reals) {
    files::RealPath path = files::ResolveTypedName(name);
    if (!path.ok()) {
      return Failed("Name " + shown + " is ambiguous: " + path.ambiguous[0] + " and " +
                    path.ambiguous[1]);
    }
    if (path.path.empty()) return Failed("The current directory of " + shown + " cannot be found");
    real = path.path;
  }
  report_.replaces_dict = files::PathBase(new_shown) == files::PathBase(n.dict);
  if (report_.replaces_dict) {
    // Same base: the new dictionary takes the old one's name (and extension).
    n.target = base + "." + std::string(files::PathExtension(n.dict));
    s.target = s.dict;
  } else {
    n.backup = n.dict;
    s.target = s.new_real;
  }
  n.given_dict = n.dict;
  n.given_change = n.change;
  return {};
}

Stop UpdateRun::CommandNames() {
  State& s = *state_;
  Names& n = report_.names;
  n.given_dict = request_.dict;
  const GivenName dict = ResolveGivenName(request_.dict);
  if (!dict.error.empty()) return Failed(dict.error);
  s.dict = dict.path;
  if (request_.new_name.empty()) {
    s.target = dict.path;
  } else {
    const GivenName target = ResolveGivenName(request_.new_name);
    if (!target.error.empty()) return Failed(target.error);
    s.target = target.path;
  }
  report_.replaces_dict = request_.new_name.empty() || s.target == s.dict ||
                          files::SameFile(s.dict, s.target);
  if (report_.replaces_dict) s.target = s.dict;
  n.given_change = request_.change;
  if (request_.change == "-") {
    n.change = kStandardInput;
  } else {
    const GivenName change = ResolveGivenName(request_.change);
    if (!change.error.empty()) return Failed(change.error);
    s.change = change.path;
    n.change = change.path;
  }
  n.dict = s.dict;
  n.target = s.target;
  n.backup = s.dict;
  return {};
}

// The name the user sees for a real path of the run.
std::string UpdateRun::Shown(const std::string& real) const {
  const State& s = *state_;
  const Names& n = report_.names;
  if (request_.rules == NameRules::Command) return real;
  if (real == s.names.work) return n.work;
  if (real == s.names.backup) return n.kept_as;
  if (real == s.names.target) return n.target;
  if (real == s.dict) return n.dict;
  if (real == s.change) return n.change;
  return real;
}

// ---- Locks and files ------------------------------------------------------------------------

// A refused replacement, in the user's names.
Stop UpdateRun::ReplaceStop(const files::ReplaceError& e) const {
  const Stop::Kind kind =
      e.problem == files::ReplaceProblem::Busy ? Stop::Kind::Busy : Stop::Kind::Failed;
  if (request_.rules == NameRules::Command) return {kind, DescribeReplaceError(e)};
  const State& s = *state_;
  const Names& n = report_.names;
  switch (e.problem) {
    case files::ReplaceProblem::Busy:
      return {kind, "Another run is updating " + Shown(e.path)};
    case files::ReplaceProblem::NotRegular:
      return Failed("File " + Shown(e.path) + " is not a regular file");
    case files::ReplaceProblem::Overwrites:
      if (e.other == "/dev/stdin") return Failed("File " + Shown(e.path) + " is standard input");
      if (!s.change.empty() && files::SameFile(e.other, s.change)) {
        return Failed("File " + Shown(e.path) + " would overwrite change file " + n.change);
      }
      return Failed("File " + Shown(e.path) + " would overwrite dictionary " + n.dict);
    case files::ReplaceProblem::Ambiguous:
      return Failed("Name " + Shown(e.path) + " is ambiguous: " + e.path + " and " + e.other);
    case files::ReplaceProblem::Io:
    case files::ReplaceProblem::None:
      break;
  }
  if (e.kept) {
    return Failed("File " + Shown(e.path) + " holds a new dictionary that an earlier run kept - " +
                  "rename it or remove it");
  }
  return Failed(IoErrorText(e.error, e.sys_error, "on", Shown(e.path)));
}

// A failed open of a file the run reads.
Stop UpdateRun::OpenStop(int error, int sys_error, const std::string& shown,
                         const std::string& given, const char* doing) const {
  if (request_.rules == NameRules::Form) return Failed(IoErrorText(error, sys_error, "on", shown));
  return Failed(given + ": " + doing + ": " + DescribeFileError(error, sys_error));
}

Stop UpdateRun::TakeLocks() {
  State& s = *state_;
  Names& n = report_.names;
  if (const files::ReplaceError e = files::CheckRegularFile(s.dict, true); !e.ok()) {
    return ReplaceStop(e);
  }
  files::ReplacePlan plan;
  plan.target = s.target;
  plan.source = s.dict;
  if (!s.change.empty()) plan.inputs.push_back(s.change);
  // The file behind standard input is an input like the others, read or not: no file the run
  // replaces may be it.
  struct stat in;
  if (::fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode)) plan.inputs.push_back("/dev/stdin");
  if (!report_.replaces_dict) plan.inputs.push_back(s.dict);
  plan.backup = request_.backup;
  const std::string shown_base(files::PathBase(n.target));
  n.work = shown_base + ".$$$";
  n.kept_as = shown_base + ".BAK";
  if (request_.dry_run) {
    // No lock and no work file: the run only reads. The names are what a real run would use.
    n.work.clear();
    n.named = n.target;
    if (report_.replaces_dict) n.backup = n.kept_as;
    return {};
  }
  files::ReplaceError e = files::BeginReplacement(plan, s.names);
  if (request_.rules == NameRules::Command || s.names.target_is_link_target ||
      request_.backup != files::BackupKind::Simple) {
    // A dictionary (or new name) that is a symbolic link stays a link: the work file, the backup
    // and the final rename go to the file it leads to, and the user sees those names.
    n.work = s.names.work;
    n.kept_as = s.names.backup;
    if (report_.replaces_dict && s.names.target_is_link_target) s.dict = s.names.target;
  }
  if (report_.replaces_dict) n.backup = n.kept_as;
  n.named = n.target;
  if (!e.ok()) return ReplaceStop(e);
  s.began = true;
  return {};
}

Stop UpdateRun::OpenChangeFile(ChangeNotes* notes) {
  State& s = *state_;
  s.notes.to = notes;
  ChangeInput& in = s.input;
  in.standard_input = &s.standard_input;
  in.before_waiting = request_.before_waiting;
  if (s.change.empty()) return StartChangeWords();
  // A FIFO blocks here until a writer opens it, as reading from it would.
  if (const int error = s.change_file.OpenRead(s.change); error != 0) {
    const int sys_error = files::LastSystemError();
    if (request_.rules == NameRules::Command && (error == kFileNotFound || error == kPathNotFound)) {
      return Failed(report_.names.given_change + ": no such file");
    }
    return OpenStop(error, sys_error, report_.names.change, report_.names.given_change,
                    "cannot open");
  }
  in.file = &s.change_file;
  return StartChangeWords();
}

Stop UpdateRun::StartChangeWords() {
  State& s = *state_;
  ChangeInput& in = s.input;
  const int fd = in.file != nullptr ? in.file->descriptor() : STDIN_FILENO;
  struct stat st {};
  in.seekable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (in.seekable && in.file == nullptr) in.start = ::lseek(fd, 0, SEEK_CUR);
  if (in.seekable && in.start < 0) in.seekable = false;
  if (request_.any_order && !request_.sort && !in.seekable) {
    std::string error;
    in.tee_fd = TemporaryFile(error);
    if (in.tee_fd < 0) return SortStop(error);
    in.teeing = true;
  }
  s.words.emplace(ReadChange, &in, kChangePiece, &s.notes);
  return {};
}

Stop UpdateRun::ExamineDictionary(bool& exists) {
  State& s = *state_;
  const Names& n = report_.names;
  exists = false;
  const int error = s.dict_file.OpenReadRegular(s.dict);
  if (error == 0) {
    exists = true;
    return {};
  }
  const int sys_error = files::LastSystemError();
  // Only a dictionary that does not exist may be created: one that merely cannot be read would
  // be emptied.
  const bool missing = error == kFileNotFound || error == kPathNotFound;
  if (request_.rules == NameRules::Form) {
    if (request_.mode == Mode::Add && missing) return {};
    return OpenStop(error, sys_error, n.dict, n.given_dict, "cannot open");
  }
  if (!missing) return OpenStop(error, sys_error, n.dict, n.given_dict, "cannot open");
  if (request_.mode == Mode::Add && request_.create) return {};
  return {Stop::Kind::NoDictionary,
          n.given_dict + ": no such dictionary" +
              (request_.mode == Mode::Add ? " (--create starts a new one)" : "")};
}

Stop UpdateRun::OpenDictionary() {
  const dictfile::EngineError error =
      old_words_.Open(state_->dict_file, report_.names.given_dict);
  if (error.ok()) return {};
  if (request_.rules == NameRules::Form) return Failed(FormEngineText(error));
  return Failed(DescribeEngineError(error) + "; nothing was replaced");
}

void UpdateRun::StartEmpty() {
  report_.created = true;
  old_words_.OpenEmpty();
}

Stop UpdateRun::CreateWorkFile() {
  State& s = *state_;
  const Names& n = report_.names;
  if (request_.dry_run) {
    if (const int error = s.work_file.Create("/dev/null"); error != 0) {
      return Failed("/dev/null: cannot open: " + DescribeFileError(error, files::LastSystemError()));
    }
  } else if (const files::ReplaceError e = files::CreateWorkFile(s.work_file); !e.ok()) {
    // Reported with the create's own error number, as the write error it would become.
    if (request_.rules == NameRules::Form) {
      return Failed(IoErrorText(e.error, e.sys_error, "writing", n.work));
    }
    return Failed(DescribeReplaceError(e));
  }
  return StartNewDictionary();
}

Stop UpdateRun::StartNewDictionary() {
  if (const dictfile::EngineError e = new_words_.Start(state_->work_file, report_.names.work);
      !e.ok()) {
    if (request_.rules == NameRules::Form) return Failed(FormEngineText(e));
    return Failed(DescribeEngineError(e) + "; nothing was replaced");
  }
  return {};
}

namespace {

// `path` with the links, "." and ".." of its directories resolved; the file itself need not
// exist. Empty when its directory cannot be found.
std::string ResolvedName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = files::ParentOf(path);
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
  if (files::SameFile(a, b)) return true;
  const std::string ra = ResolvedName(a);
  return !ra.empty() && ra == ResolvedName(b);
}

}  // namespace

Stop UpdateRun::CheckOutputFile(const std::string& path, const std::string& given) const {
  const State& s = *state_;
  std::vector<std::string> read_or_written = {s.dict, s.target};
  if (!s.change.empty()) read_or_written.push_back(s.change);
  // Standard input's file, by any name: a regular file would be truncated, and a pipe would
  // fill with what nobody reads.
  struct stat in;
  if (::fstat(STDIN_FILENO, &in) == 0 && (S_ISREG(in.st_mode) || S_ISFIFO(in.st_mode))) {
    read_or_written.push_back("/dev/stdin");
  }
  for (const std::string& other : read_or_written) {
    if (files::SameFile(path, other)) {
      return Failed(given + ": is " + (other == "/dev/stdin" ? "standard input" : other) +
                    ", which this run reads or writes");
    }
  }
  for (const std::string& other : {s.names.work, s.names.backup}) {
    if (!other.empty() && SameFileOrName(path, other)) return Failed(given + ": is " + other + ", which this run writes");
  }
  return {};
}

// ---- The merge ------------------------------------------------------------------------------

Stop UpdateRun::SortStop(const std::string& error) const {
  const Names& n = report_.names;
  return request_.rules == NameRules::Form
             ? Failed("Change file " + n.change + " cannot be sorted: " + error)
             : Failed(n.given_change + ": cannot sort: " + error + "; nothing was replaced");
}

Stop UpdateRun::SortChangeWords(SortProgress progress, void* context) {
  State& s = *state_;
  if (!request_.sort) return {};
  s.sorted.emplace(*s.words, SortBudget(), TemporaryDirectory());
  struct Tick {
    SortProgress progress;
    void* context;
    const ChangeWords* words;
    static void Call(void* self) {
      auto* t = static_cast<Tick*>(self);
      if (t->progress != nullptr) t->progress(t->context, t->words->bytes_read());
    }
  } tick{progress, context, &*s.words};
  if (const std::string error = s.sorted->Prepare(&Tick::Call, &tick); !error.empty()) {
    return SortStop(error);
  }
  return {};
}

Stop UpdateRun::ChangeReadStop() const {
  const State& s = *state_;
  const Names& n = report_.names;
  const int error = s.words->error();
  const int sys_error = s.change.empty() ? s.standard_input.sys_error : files::LastSystemError();
  return request_.rules == NameRules::Form
             ? Failed(IoErrorText(error, sys_error, "on", n.change))
             : Failed(n.given_change + ": cannot read: " + DescribeFileError(error, sys_error) +
                      "; nothing was replaced");
}

// Ends the new dictionary in the work file: the header, then flushed to disk and closed.
Stop UpdateRun::EndNewDictionary(bool to_disk) {
  State& s = *state_;
  const Names& n = report_.names;
  const bool form = request_.rules == NameRules::Form;
  if (const dictfile::EngineError e = new_words_.Finish(); !e.ok()) {
    return form ? Failed(FormEngineText(e))
                : Failed(DescribeEngineError(e) + "; nothing was replaced");
  }
  // The new dictionary is on disk before any name changes. A failed flush may have lost written
  // data: it stops the run as a write error would, before the new file can take a name.
  for (const bool closing : {false, true}) {
    if (request_.dry_run) break;
    if (!closing && !to_disk) continue;
    const int error = closing ? s.work_file.Close() : s.work_file.Sync();
    if (error != 0) {
      const int sys_error = files::LastSystemError();
      return form ? Failed(IoErrorText(error, sys_error, "writing", n.work))
                  : Failed(n.work + ": cannot write: " + DescribeFileError(error, sys_error) +
                           "; nothing was replaced");
    }
  }
  return {};
}

Stop UpdateRun::MergeStop(const dictfile::MergeResult& result) const {
  dictfile::EngineError error = result.error;
  // A word of the old dictionary the merge could not keep: the merge names no file for it.
  if (error.file.empty()) error.file = report_.names.given_dict;
  return request_.rules == NameRules::Form
             ? Failed(FormEngineText(error))
             : Failed(DescribeEngineError(error) + "; nothing was replaced");
}

Stop UpdateRun::Merge(dictfile::MergeListener* listener) {
  State& s = *state_;
  std::optional<SortedChangeSource>& sorted = s.sorted;
  dictfile::ChangeSource* change = sorted ? static_cast<dictfile::ChangeSource*>(&*sorted)
                                          : static_cast<dictfile::ChangeSource*>(&*s.words);
  if (!sorted && !request_.list_input && !request_.list_output && !request_.dry_run) {
    if (std::optional<Stop> stop = MergeInParts(listener)) return *stop;
  }
  dictfile::MergeOptions options = MergeOptionsFor(listener);
  // In any order: the first word out of order ends the first pass.
  options.end_at_out_of_order = request_.any_order && !sorted;
  const dictfile::MergeResult result = dictfile::MergeWords(old_words_, *change, new_words_, options);
  // The words delivered: with sorting, each word once; the ending "~" counts as a word.
  TakeCounts(result.counts, sorted ? sorted->delivered() + (s.words->ended_by_marker() ? 1 : 0)
                                   : s.words->delivered());
  // A change file read only in part never replaces the dictionary.
  if (s.words->error() != 0) return ChangeReadStop();
  // Sorted words that could not be read back from the temporary files ended the merge early.
  if (sorted && !sorted->error().empty()) return SortStop(sorted->error());
  if (!result.error.ok()) return MergeStop(result);
  if (result.diverted_line != 0) {
    if (Stop stop = SecondPass(listener, result.diverted_line, result.counts); !stop.ok()) {
      return stop;
    }
  }
  if (Stop stop = EndNewDictionary(); !stop.ok()) return stop;
  s.change_file.Close();
  s.dict_file.Close();
  return {};
}

// A large run from a regular change file, merged in parts on several threads; nothing when the
// parts gave up (nothing written: the one merge follows).
std::optional<Stop> UpdateRun::MergeInParts(dictfile::MergeListener* listener) {
  State& s = *state_;
  const ChangeInput& in = s.input;
  if (!in.seekable || in.teeing || in.replaying || s.words->delivered() != 0 ||
      s.words->bytes_read() != 0) {
    return std::nullopt;
  }
  PartsRequest parts;
  parts.old_words = &old_words_;
  parts.old_file = s.dict_file.IsOpen() ? &s.dict_file : nullptr;
  parts.old_name = report_.names.given_dict;
  parts.change_fd = in.file != nullptr ? in.file->descriptor() : STDIN_FILENO;
  parts.change_begin = in.file != nullptr ? 0 : in.start;
  struct stat st {};
  if (::fstat(parts.change_fd, &st) != 0) return std::nullopt;
  parts.change_end = st.st_size;
  if (parts.change_end < parts.change_begin) return std::nullopt;
  parts.temporary_folder = files::ParentOf(s.work_file.path());
  parts.mode = request_.mode == Mode::Add ? dictfile::MergeMode::Add : dictfile::MergeMode::Delete;
  parts.listener = listener;
  parts.work_file = &s.work_file;
  const PartsResult result = update::MergeInParts(parts, new_words_);
  if (result.outcome == PartsResult::Outcome::NotTaken) return std::nullopt;
  if (result.outcome == PartsResult::Outcome::Abandoned) {
    // The work file written in part: emptied and started again for the one merge.
    if (::ftruncate(s.work_file.descriptor(), 0) != 0 || s.work_file.Seek(0) != 0) {
      return Failed(IoErrorText(files::DosErrorFromErrno(errno), errno, "writing",
                                report_.names.work));
    }
    if (Stop stop = StartNewDictionary(); !stop.ok()) return stop;
    return std::nullopt;
  }
  TakeCounts(result.counts, result.delivered);
  old_words_.EndAsReadInRanges(result.counts.old);
  if (Stop stop = EndNewDictionary(); !stop.ok()) return stop;
  s.change_file.Close();
  s.dict_file.Close();
  return Stop{};
}

// The report's counts from a merge's, and the change words delivered (`contained`).
void UpdateRun::TakeCounts(const dictfile::MergeCounts& merged, std::int64_t contained) {
  Counts& counts = report_.counts;
  counts.written = merged.written;
  counts.old = merged.old;
  counts.changed = merged.changed;
  counts.skipped = merged.skipped;
  counts.absent = request_.mode == Mode::Delete ? merged.taken - merged.changed : 0;
  counts.contained = contained;
}

dictfile::MergeOptions UpdateRun::MergeOptionsFor(dictfile::MergeListener* listener) const {
  dictfile::MergeOptions options;
  options.mode = request_.mode == Mode::Add ? dictfile::MergeMode::Add : dictfile::MergeMode::Delete;
  options.list_input = request_.list_input;
  options.list_output = request_.list_output;
  options.list_changes = request_.dry_run;
  options.listener = listener;
  return options;
}

namespace {


// Copies the whole of the file at `from` into the descriptor `to`. Returns errno, or 0.
int CopyInto(const std::string& from, int to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int error = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) error = put < 0 ? errno : ENOSPC;
      if (put > 0) done += put;
    }
    if (error != 0) break;
  }
  ::close(in);
  return error;
}

}  // namespace

// A word came out of order: the first pass merged the words before it. The work file now holds
// the old dictionary with them; it becomes the old dictionary of a second pass, which merges
// every change word, read again from the start and sorted. So the result and the counts are
// those of a sorted run: the words the first pass added are found there, those it deleted are
// gone, and each word counts once.
Stop UpdateRun::SecondPass(dictfile::MergeListener* listener, std::int64_t first_line,
                           const dictfile::MergeCounts& first) {
  State& s = *state_;
  ChangeInput& in = s.input;
  Counts& counts = report_.counts;
  if (in.tee_error != 0) {
    return SortStop(std::string("cannot keep a copy of the change words in ") +
                    TemporaryDirectory() + ": " + std::strerror(in.tee_error));
  }
  // The first pass's dictionary is only read again: ended and closed, not flushed to disk.
  if (Stop stop = EndNewDictionary(false); !stop.ok()) return stop;
  // The first pass's dictionary, moved to a temporary file the second pass reads. The file has
  // no name from the moment it is made (it is opened again through its descriptor), so no way
  // out of the program can leave it behind.
  std::string error_text;
  const int temp_fd = TemporaryFile(error_text);
  if (temp_fd < 0) return SortStop(error_text);
  const int copy_error = CopyInto(s.names.work, temp_fd);
  files::File first_file;
  const int open_error =
      copy_error == 0 ? first_file.OpenRead("/proc/self/fd/" + std::to_string(temp_fd)) : 0;
  ::close(temp_fd);
  if (copy_error != 0 || open_error != 0) {
    return SortStop("cannot write a temporary file in " + TemporaryDirectory() + ": " +
                    std::strerror(copy_error != 0 ? copy_error : files::LastSystemError()));
  }
  dictfile::RecordCursor first_words;
  if (const dictfile::EngineError e = first_words.Open(first_file, report_.names.work); !e.ok()) {
    dictfile::MergeResult stopped;
    stopped.error = e;
    return MergeStop(stopped);
  }

  // Every change word again, from the start.
  in.teeing = false;
  if (in.seekable) {
    if (in.file != nullptr) {
      in.file->Close();
      if (const int error = in.file->OpenRead(s.change); error != 0) {
        return OpenStop(error, files::LastSystemError(), report_.names.change,
                        report_.names.given_change, "cannot open again");
      }
    } else if (::lseek(STDIN_FILENO, in.start, SEEK_SET) < 0) {
      return Failed(report_.names.given_change + ": cannot read again: " + std::strerror(errno));
    }
  } else {
    in.replaying = true;
    in.replayed = 0;
  }
  counts.cut = 0;
  LaterLines& later = s.later.emplace(listener, s.notes.to, counts, first_line);
  s.words.emplace(ReadChange, &in, kChangePiece, &later);
  SortedChangeSource& sorted = s.sorted.emplace(*s.words, SortBudget(), TemporaryDirectory());
  if (const std::string error = sorted.Prepare(); !error.empty()) return SortStop(error);
  if (s.words->error() != 0) return ChangeReadStop();

  if (Stop stop = CreateWorkFile(); !stop.ok()) return stop;
  const dictfile::MergeResult second =
      dictfile::MergeWords(first_words, sorted, new_words_, MergeOptionsFor(&later));
  if (!sorted.error().empty()) return SortStop(sorted.error());
  if (!second.error.ok()) return MergeStop(second);
  counts.written = second.counts.written;
  counts.changed = first.changed + second.counts.changed;
  counts.skipped = second.counts.skipped;
  counts.absent = request_.mode == Mode::Delete ? second.counts.taken - counts.changed : 0;
  counts.contained = sorted.delivered() + (s.words->ended_by_marker() ? 1 : 0);
  return {};
}

// ---- The finish -----------------------------------------------------------------------------

void UpdateRun::NoteProblem(const files::ReplaceError& e) {
  if (request_.rules == NameRules::Command) {
    report_.finish_problems.push_back(DescribeReplaceError(e));
    return;
  }
  if (e.problem == files::ReplaceProblem::NotRegular) {
    report_.finish_problems.push_back("File " + Shown(e.path) + " is not a regular file");
    return;
  }
  if (e.error == 0) return;
  const char* what = e.op == files::FileOp::Rename  ? "renaming"
                     : e.op == files::FileOp::Erase ? "erasing"
                                                    : "writing";
  std::string names = Shown(e.path);
  if (!e.other.empty()) names += " to " + Shown(e.other);
  report_.finish_problems.push_back(IoErrorText(e.error, e.sys_error, what, names));
}

Stop UpdateRun::Commit(Interrupts& interrupts) {
  State& s = *state_;
  Names& n = report_.names;
  const Stop interrupted =
      Failed(request_.rules == NameRules::Form ? "" : "interrupted; nothing was replaced");
  if (interrupts.Requested()) return interrupted;
  // Only a dictionary without words is not kept: replaced by the rename where the new one takes
  // its name (the same end state as erasing it first, without a moment in which the name is
  // missing), erased after it where the new one has another name.
  const bool old_empty = report_.counts.old == 0 && (report_.created || old_words_.Empty());

  // The same words in the same bytes under the old dictionary's own name: nothing to replace,
  // and its only backup is kept as it is. The old file's seal held to its end, so its bytes
  // from the seal on are the writer's; the same size and seal say the new ones are the same.
  // (An unsealed or foreign-coded file is rewritten, and so gets its seal.)
  const bool same_bytes =
      report_.replaces_dict && !report_.created && report_.counts.changed == 0 &&
      old_words_.Sealed() && old_words_.AtEnd() && new_words_.Seal() == old_words_.Seal() &&
      new_words_.FileBytes() == old_words_.FileSize() &&
      old_words_.Header().bytes[dictfile::kBannerSize - 1] == 0x1A;
  if (request_.dry_run) {
    report_.dry_run = true;
    report_.unchanged = same_bytes;
    report_.renamed = !same_bytes;
    report_.backed_up = !same_bytes && report_.replaces_dict && !old_empty &&
                        request_.backup != files::BackupKind::None;
    s.work_file.Close();
    return {};
  }
  if (same_bytes) {
    Abandon();
    report_.unchanged = true;
    return {};
  }

  // From the first rename on, an interrupt waits until the names are complete.
  interrupts.Hold();
  if (interrupts.Requested()) {
    interrupts.Release();
    return interrupted;
  }
  s.committed = true;
  if (::stat(s.names.work.c_str(), &s.work_file_id) != 0) s.work_file_id = {};
  const files::CommitResult done = files::CommitReplacement(!(report_.replaces_dict && old_empty));
  for (const files::ReplaceError& e : done.problems) NoteProblem(e);
  report_.backed_up = done.backed_up;
  report_.renamed = done.renamed;
  // The report names the files as they are: where the new dictionary is, and the old one where
  // no backup could be made.
  if (!done.renamed) {
    // Kept where no later run takes it for a killed run's work file (or, failing that, under
    // the work name, which later runs then refuse to erase).
    n.target = done.kept.empty() || done.kept == s.names.work ? n.work
               : request_.rules == NameRules::Form ? files::FullPathName(done.kept)
                                                   : done.kept;
  }
  if (report_.replaces_dict && !done.backed_up) n.backup = n.dict;
  if (!report_.replaces_dict && old_empty && !report_.created && done.renamed) {
    if (const int error = files::EraseFile(s.dict); error != 0) {
      files::ReplaceError e;
      e.problem = files::ReplaceProblem::Io;
      e.op = files::FileOp::Erase;
      e.error = error;
      e.sys_error = files::LastSystemError();
      e.path = s.dict;
      NoteProblem(e);
    }
  }
  files::EndReplacement();
  return {};
}

bool UpdateRun::NewDictionaryInPlace() const {
  const State& s = *state_;
  struct stat now;
  return s.committed && s.work_file_id.st_ino != 0 && ::stat(s.names.target.c_str(), &now) == 0 &&
         now.st_dev == s.work_file_id.st_dev && now.st_ino == s.work_file_id.st_ino;
}

// ---- The summary ----------------------------------------------------------------------------

std::vector<std::string> SummaryLines(const Report& report, bool with_absent) {
  constexpr std::string_view kIndent = "                        ";  // 24 blanks
  const Counts& c = report.counts;
  const Names& n = report.names;
  // A dry run says what would be.
  const std::string would = report.dry_run ? "would be " : "";
  const std::string words = report.dry_run ? " words would be " : " words ";
  std::vector<std::string> lines;
  if (report.unchanged) {
    lines.push_back("Dictionary " + n.target + " " + (report.dry_run ? "would be " : "") +
                    "unchanged - it already holds these " + std::to_string(c.written) + " words");
  } else {
    lines.push_back("Dictionary " + n.target + " " + would + "written with " +
                    std::to_string(c.written) + " words");
  }
  if (c.old > 0 && !report.unchanged) {
    if (report.replaces_dict && !report.backed_up && report.renamed) {
      // --backup=none: nothing of it is kept.
      lines.push_back("Old dictionary " + std::string(report.dry_run ? "would not be" : "was not") +
                      " kept; it contained " + std::to_string(c.old) + " words");
    } else {
      lines.push_back("Old dictionary " + would + "saved as " + n.backup + " contains " +
                      std::to_string(c.old) + " words");
    }
  }
  lines.push_back("Input file " + n.change + " contained " + std::to_string(c.contained) +
                  " words");
  lines.push_back(std::string(kIndent) + std::to_string(c.changed) + words +
                  (report.mode == Mode::Add ? "added" : "deleted"));
  if (c.skipped != 0) {
    lines.push_back(std::string(kIndent) + std::to_string(c.skipped) + words +
                    "skipped: out of order or not storable");
  }
  if (!report.replaces_dict && report.backed_up) {
    lines.push_back("Previous " + n.target + " " + would + "saved as " + n.kept_as);
  }
  if (with_absent && report.mode == Mode::Delete) {
    lines.push_back(std::string(kIndent) + std::to_string(c.absent) +
                    " words not in the dictionary");
  }
  return lines;
}

}  // namespace kv::update
