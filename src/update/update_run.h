// The update run, below both front ends: the form (src/run) and the command line's add and
// delete (src/cli) call these steps in order and render the one report value they give back.
// Every rule of a run lives here: how names are resolved and checked, that the locks are taken
// before anything else is decided, that whether the dictionary exists is decided under them, how
// the change words are read and sorted, what every count means, and how the new dictionary
// takes its name. The front ends only ask (the form's create prompt), draw and print.
//
//   ResolveNames -> TakeLocks -> OpenChangeFile -> ExamineDictionary -> OpenDictionary or
//   StartEmpty -> SortChangeWords -> CreateWorkFile -> Merge -> Commit
//
// A step that fails answers a Stop, with its text in the words of the request's rules, and
// nothing has been replaced; the run's work file goes when the run object goes (or at once, by
// Abandon). The run holds the old dictionary's cursor, the new one's sink and the three files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictfile/merge.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "files/file.h"
#include "files/replace.h"
#include "update/change_reader.h"

namespace kv::update {

enum class Mode : std::uint8_t { Add, Delete };

// How the names of a request are taken, and in whose words the texts are.
enum class NameRules : std::uint8_t {
  // The form's: each name expanded to its upper-cased full path (the name the user sees), which
  // reaches its file ignoring case in what was typed; a new name with the old dictionary's base
  // replaces the old dictionary (and takes its extension).
  Form,
  // The command line's: names exactly as the shell gives them (where none exists, found
  // ignoring case); no new name, or one that is the dictionary's own file, replaces it; "-" as
  // the change file is standard input.
  Command,
};

struct Request {
  NameRules rules = NameRules::Command;
  Mode mode = Mode::Add;
  std::string dict;      // as typed or given
  std::string new_name;  // the form's New Dictry field; the command's --new (empty: dict)
  std::string change;
  bool create = false;  // the command line's --create: a missing dictionary may be started
  bool sort = false;    // the change words in any order: sorted before the merge
  // The change words in any order, sorted only from the first one out of order on (the command
  // line's default): in order they stream into the merge; else the run reads them all again,
  // sorted, and merges them in a second pass over the work file. The counts are the sorted run's.
  bool any_order = false;
  bool list_input = false;
  bool list_output = false;
  // What is kept of the file the new dictionary replaces.
  files::BackupKind backup = files::BackupKind::Simple;
  // The run as it would go, with no lock and no file created, changed or renamed: the new
  // dictionary is written to nowhere, and the listener hears of every word that would change.
  bool dry_run = false;
  // Called before a read of the change words that would wait (a pipe or FIFO with nothing to
  // read yet): the form shows its screen then, so that the progress line is in view while the
  // run waits. May be null.
  void (*before_waiting)() = nullptr;
};

// The names of a run as the user sees them: the form's upper-cased full paths, the command
// line's absolute paths. `given_*` are the names as given, which the command line's messages
// carry (the form's are the shown ones).
struct Names {
  std::string dict;
  std::string change;  // "(standard input)" for "-"
  std::string target;  // where the new dictionary is at the end (the work file if not renamed)
  std::string named;   // the name it was to take
  std::string work;
  std::string backup;   // where the old dictionary is at the end
  std::string kept_as;  // the backup of a file that had the new name (also the old dictionary)
  std::string given_dict;
  std::string given_change;
};

// The counts of a run, one meaning in every front end.
struct Counts {
  std::int64_t written = 0;    // words in the new dictionary
  std::int64_t old = 0;        // words of the old dictionary
  std::int64_t contained = 0;  // change words delivered (the ending line "~" included)
  std::int64_t changed = 0;    // added or deleted
  std::int64_t skipped = 0;    // left out and reported: out of order, from "~" on, not storable
  std::int64_t absent = 0;     // mode D: taken and not in the old dictionary
  std::int64_t cut = 0;        // lines longer than 50 bytes (taken cut, or giving no word)
  std::int64_t ended_early = 0;  // 1 when a line "~" ended the change words before more lines
};

// The end of a run that replaced nothing, with its message.
struct Stop {
  enum class Kind : std::uint8_t {
    None,
    Busy,          // another run holds a lock: refused before any change word was read
    NoDictionary,  // the dictionary does not exist, and the run may not create it
    Failed,        // anything else
  };
  Kind kind = Kind::None;
  std::string text;
  bool ok() const { return kind == Kind::None; }
};

// What a run did, for the summary.
struct Report {
  Mode mode = Mode::Add;
  Counts counts;
  Names names;
  bool replaces_dict = false;  // the new dictionary takes the old one's name
  bool created = false;        // there was no old dictionary
  bool backed_up = false;      // the file that had the new name is kept as the backup
  bool renamed = false;        // the new dictionary has its name
  // The new dictionary would have held the old one's bytes (but for the banner): no file was
  // changed, and the old dictionary and its backup are as they were.
  bool unchanged = false;
  bool dry_run = false;  // nothing was written: the report says what would have been
  // Problems of the finish, each a line in the request's words.
  std::vector<std::string> finish_problems;
};

// What the front end does about interrupts: whether one came (the run then stops before the
// finish), and holding them from the first rename (Commit calls Hold) until the front end's
// summary is out (the front end calls Release; Commit only where it stops after Hold).
class Interrupts {
 public:
  virtual ~Interrupts() = default;
  virtual bool Requested() { return false; }
  virtual void Hold() {}
  virtual void Release() {}
};

// Called now and then while the change words are read for sorting, with the bytes read so far.
using SortProgress = void (*)(void* context, std::int64_t bytes);

class UpdateRun {
 public:
  explicit UpdateRun(Request request);
  // A run on the caller's cursor and sink (the form's run state holds them).
  UpdateRun(Request request, dictfile::RecordCursor& old_words, dictfile::RecordSink& new_words);
  ~UpdateRun();  // gives up a replacement that was not committed
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Resolves and checks every name; nothing is opened.
  Stop ResolveNames();
  // Takes the locks of the dictionary and of the name the new one takes, and creates the work
  // file. A run that cannot have them is refused at once (Stop::Kind::Busy).
  Stop TakeLocks();
  // Opens the change file (a FIFO waits here for its writer). `notes` (may be null) hears of
  // lines cut at 50 bytes and of a line "~" that ends the words early.
  Stop OpenChangeFile(ChangeNotes* notes);
  // Under the locks: whether the dictionary exists (Stop: it cannot be examined).
  Stop ExamineDictionary(bool& exists);
  // Opens the existing dictionary and reads its header.
  Stop OpenDictionary();
  // No old dictionary: the run starts from no words (the front end has agreed to create one).
  void StartEmpty();
  // Opens the work file for writing and starts the new dictionary in it.
  Stop CreateWorkFile();
  // With Request::sort: reads every change word and sorts them (`progress` may be null);
  // without, nothing.
  Stop SortChangeWords(SortProgress progress = nullptr, void* context = nullptr);
  // The change words merged with the old dictionary's words into the new dictionary, which is
  // then ended, flushed and closed. `listener` (may be null) hears of skipped words, progress
  // and the listing.
  Stop Merge(dictfile::MergeListener* listener);
  // Puts the new dictionary in place, keeping what had its name as the backup (an old
  // dictionary without words is not kept; one of another name is erased). An interrupt that
  // came before stops the run here; from the first rename on they are held, and the front end
  // releases them (Interrupts::Release) once its summary is out.
  Stop Commit(Interrupts& interrupts);
  // Whether the new dictionary has taken its name: for a report that may come in the middle of
  // Commit (running out of memory). Async-signal-safe and allocates nothing.
  bool NewDictionaryInPlace() const;
  // Gives up the replacement now: the work file goes, the locks are released.
  void Abandon();

  // After TakeLocks: refuses `path` as a file the run writes beside the dictionary (the
  // command line's --rejects) when it is a file the run reads or writes, or the work file or a
  // backup, which would be renamed over it.
  Stop CheckOutputFile(const std::string& path, const std::string& given) const;

  const Request& request() const { return request_; }
  const Report& report() const { return report_; }
  // The old dictionary's cursor (how far the merge has read, for a progress line).
  const dictfile::RecordCursor& old_words() const { return old_words_; }
  const dictfile::RecordSink& new_words() const { return new_words_; }

 private:
  struct State;
  Stop FormNames();
  Stop CommandNames();
  Stop ReplaceStop(const files::ReplaceError& e) const;
  Stop OpenStop(int error, int sys_error, const std::string& shown, const std::string& given,
                const char* doing) const;
  Stop Failed(std::string text) const;
  Stop SortStop(const std::string& error) const;
  Stop StartChangeWords();
  Stop SecondPass(dictfile::MergeListener* listener, std::int64_t first_line,
                  const dictfile::MergeCounts& first);
  Stop ChangeReadStop() const;
  Stop EndNewDictionary(bool to_disk = true);
  Stop MergeStop(const dictfile::MergeResult& result) const;
  std::optional<Stop> MergeInParts(dictfile::MergeListener* listener);
  void TakeCounts(const dictfile::MergeCounts& merged, std::int64_t contained);
  Stop StartNewDictionary();
  dictfile::MergeOptions MergeOptionsFor(dictfile::MergeListener* listener) const;
  std::string Shown(const std::string& real) const;
  void NoteProblem(const files::ReplaceError& e);

  Request request_;
  Report report_;
  std::unique_ptr<State> state_;
  std::unique_ptr<dictfile::RecordCursor> own_cursor_;
  std::unique_ptr<dictfile::RecordSink> own_sink_;
  dictfile::RecordCursor& old_words_;
  dictfile::RecordSink& new_words_;
};

// The summary of a run that committed, in its order: what the new dictionary holds, the old
// one and where it was saved, the change file, the words added or deleted, then the skipped
// words, a kept file of the new name, and (the command line's, mode D) the words that were not
// in the dictionary. The form shows them below its fields; the command line prints them.
std::vector<std::string> SummaryLines(const Report& report, bool with_absent);

}  // namespace kv::update
