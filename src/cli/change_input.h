// The change file as the command line reads it: the form's change-file reader (run/change_reader.h)
// with the number of the line each word stood on, so that every change word left out can be
// reported where the user will find it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/messages.h"
#include "cli/word_sorter.h"
#include "dictfile/format.h"
#include "dictfile/merge.h"
#include "run/change_reader.h"
#include "strutil/short_string.h"

namespace kv::cli {

// The form's change-file reader on a file descriptor (a file, a pipe, a FIFO), read in large
// pieces, telling the lines it passes over (repeats, lines cut to nothing) so that they can be
// reported with their line numbers.
class ChangeLineReader {
 public:
  explicit ChangeLineReader(int fd);
  ChangeLineReader(const ChangeLineReader&) = delete;  // the reader reads through &fd_
  ChangeLineReader& operator=(const ChangeLineReader&) = delete;
  // See run::ChangeReader::Next; the word is word().
  run::ChangeLine Next() { return reader_.Next(word_); }
  std::string_view word() const { return word_.view(); }
  std::int64_t line() const { return reader_.line(); }
  bool cut() const { return reader_.cut(); }
  int error() const { return reader_.error(); }  // errno of a failed read, else 0
  std::int64_t bytes_read() const { return reader_.bytes_read(); }

 private:
  int fd_;
  strutil::ShortString word_{dictfile::kMaxWordLength};
  run::ChangeReader reader_;
};

// Where the skipped change words are reported: "CHANGE:LINE: WORD: reason", one a line, on
// standard error or in the --rejects file.
class RejectReport {
 public:
  RejectReport(int fd, std::string change_name);
  void Report(std::int64_t line, std::string_view word, std::string_view reason);
  // Writes what is gathered; returns errno of a failed write, else 0.
  int Flush() { return out_.Flush(); }
  std::int64_t count() const { return count_; }
  std::int64_t out_of_order() const { return out_of_order_; }
  void CountOutOfOrder() { ++out_of_order_; }

 private:
  OutputBuffer out_;
  std::string change_name_;
  std::int64_t count_ = 0;
  std::int64_t out_of_order_ = 0;
};

// The reason text of a change word the merge left out (`before`: the change word taken before
// it, for words out of order).
std::string SkipText(dictfile::SkipReason reason, std::string_view word, std::string_view before);

// A source of change words for the merge that hears of the words the merge leaves out.
class ReportedChangeSource : public dictfile::ChangeSource {
 public:
  // Called by the merge's listener for every word it leaves out.
  virtual void Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason) = 0;
  // The words handed on (the form's "Input file ... contained N words").
  virtual std::int64_t words() const = 0;
  // Empty, or why the words ended early (a read that failed): the merge must not be used then.
  virtual std::string ReadError() const = 0;
};

// The change words in the file's order, for the merge. A direct repeat of the word handed on
// before is passed over as the form's reader passes it over, and reported; a line "~" ends the
// words, as in the form, and is reported too. The merge's own
// reports reach the RejectReport through Listener().
class ChangeInput : public ReportedChangeSource {
 public:
  ChangeInput(int fd, RejectReport& report) : reader_(fd), report_(report) {}
  bool Next(dictfile::ChangeItem& item) override;
  void Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason) override;
  std::int64_t words() const override { return words_; }
  std::string ReadError() const override;

 private:
  ChangeLineReader reader_;
  RejectReport& report_;
  std::string last_;  // the word handed on last
  std::int64_t last_line_ = 0;
  bool last_taken_ = false;  // the merge took it (so far: no Skipped for it)
  std::string taken_;        // the word the merge took last, which the next must sort after
  bool any_ = false;
  bool ended_ = false;
  std::int64_t words_ = 0;
};

// The change words sorted: every line read first, the words that the merge would leave out
// whatever their order (not storable, from "~" on) reported on the way, the others sorted in
// bounded memory with repeats dropped silently.
class SortedChangeInput : public ReportedChangeSource {
 public:
  SortedChangeInput(int fd, RejectReport& report, std::size_t budget, std::string directory)
      : report_(report), lines_(fd, report), sorted_(lines_, budget, std::move(directory)) {}
  // Reads and sorts the whole change file. `progress` is called now and then with the bytes
  // read so far. Returns an empty text, or what failed (a read, the temporary files).
  std::string Prepare(void (*progress)(void*, std::int64_t), void* context);
  bool Next(dictfile::ChangeItem& item) override;
  void Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason) override;
  std::int64_t words() const override { return lines_.reported() + words_; }
  std::string ReadError() const override;

 private:
  // The change file's words for the sorter; those the merge would leave out whatever their
  // order are reported on the way, in the order of the lines.
  class SortableWords : public dictfile::ChangeSource {
   public:
    SortableWords(int fd, RejectReport& report) : reader_(fd), report_(report) {}
    bool Next(dictfile::ChangeItem& item) override;
    std::int64_t reported() const { return reported_; }
    int error() const { return reader_.error(); }

    void (*progress)(void*, std::int64_t) = nullptr;
    void* context = nullptr;

   private:
    ChangeLineReader reader_;
    RejectReport& report_;
    std::int64_t lines_ = 0;
    std::int64_t reported_ = 0;
  };

  RejectReport& report_;
  SortableWords lines_;
  SortedChangeSource sorted_;
  std::int64_t words_ = 0;
  std::int64_t last_line_ = 0;
};

}  // namespace kv::cli
