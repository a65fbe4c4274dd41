// The change-file reader: the user's plain-text list of words, one per line, turned into the
// word stream that the merge consumes. Every change source of the program reads through it.
//
// A line ends at CR LF, at CR alone or at LF alone; Ctrl-Z (26) or the physical end of the file
// ends the text, and the last line needs no line end. A word is taken from the first 50 bytes of
// a line, stripped of every byte of value 32 or less and lower-cased (A to Z only); empty words
// and a word equal to the one delivered last are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dictfile/merge.h"
#include "files/file.h"
#include "strutil/short_string.h"

namespace kv::update {

// The word of a line as the reader takes it, but whole: every byte of value 32 or less left out,
// A to Z lower-cased (the reader keeps what the line's first 50 bytes give). Lookups take
// words so, a word longer than 50 characters staying one.
std::string NormalisedWord(std::string_view line);

// What ChangeReader::Next found.
enum class ChangeLine : std::uint8_t {
  Word,      // a word, stored in the caller's word
  Repeat,    // a line whose word is the one delivered before (the word is left as it was)
  CutEmpty,  // a line with nothing above the blank in its first 50 bytes, but more after them
  End,       // the end of the text, or a read that failed (error()); so at every later call
};

// Where a reader's bytes come from: reads up to piece.size() bytes into `piece` and returns the
// count (0 at the end of the file) or an error number, as files::File::Read does.
using ChangeBytes = files::FileResult (*)(void* source, std::span<std::uint8_t> piece);

class ChangeReader {
 public:
  struct Options {
    std::size_t piece = 512;  // the bytes asked of each read
    // Whether Next answers Repeat and CutEmpty; without it those lines are passed over.
    bool tell_passed_over = false;
  };

  ChangeReader(ChangeBytes read, void* source, Options options);
  ChangeReader(ChangeReader&&) = default;
  ChangeReader& operator=(ChangeReader&&) = default;

  // Takes lines up to the next word or the end of the text. `word` is also the word delivered
  // before, which a repeat is compared with: it must be the same object at every call, and is
  // changed only by Word. REQUIRES: word.max_length() == 50.
  ChangeLine Next(strutil::ShortString& word);

  // The number of the last line taken (from 1), the line of the word just delivered.
  std::int64_t line() const { return lines_; }
  // Whether that line went on past its first 50 bytes with bytes above the blank.
  bool cut() const { return cut_line_ == lines_; }
  // The error number of the read that failed, else 0.
  int error() const { return error_; }
  std::int64_t bytes_read() const { return bytes_read_; }

 private:
  friend class ChangeWords;
  enum class Common : std::uint8_t { Word, Repeat, Other };
  // The common line, taken with no call and no loop: Word, Repeat (the line is taken), or Other
  // for every other line, which is left for NextFully. Defined inline in change_reader.cpp,
  // whose ChangeWords uses it too.
  inline Common TakeCommonLine(strutil::ShortString& word);
  ChangeLine NextFully(strutil::ShortString& word);
  std::optional<ChangeLine> TakeOtherLine(strutil::ShortString& word, std::size_t previous_size);
  std::size_t TakeLineByBytes(char* word);
  void SkipRestOfLine();
  int Peek();
  bool ReadPiece();

  ChangeBytes read_;
  void* source_;
  Options options_;
  // The carried start of a line, the piece read last, then room for the chunk loads of a line
  // that starts near its end (see change_reader.cpp).
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t pos_;  // the bytes not taken yet are [pos_, end_)
  std::size_t end_;
  bool file_ended_ = false;  // a read found no more bytes, or failed
  int error_ = 0;
  std::int64_t lines_ = 0;
  std::int64_t cut_line_ = -1;
  std::int64_t bytes_read_ = 0;
};

// What a change source tells of the lines it passes over, for the command line's reports.
class ChangeNotes {
 public:
  virtual ~ChangeNotes() = default;
  // Line `line` went on past its first 50 bytes; `word` is what is left of it (empty: nothing,
  // and the line gives no word).
  virtual void Cut(std::int64_t line, std::string_view word) = 0;
  // Line `line` ("~") ended the change words, and more lines with words follow it.
  virtual void EndedEarly(std::int64_t line) = 0;
};

// The change words of a change file, as every front end takes them: a word a line, normalised
// by the reader, a direct repeat of the word before it passed over, and a line "~" ending them
// (counted as a word, as the reader's end marker always was). The one end rule of the program.
class ChangeWords final : public dictfile::ChangeSource {
 public:
  // `notes` may be null. `piece`: the bytes asked of each read.
  ChangeWords(ChangeBytes read, void* source, std::size_t piece, ChangeNotes* notes);
  bool Next(dictfile::ChangeItem& item) override;
  bool PaddedWords() const override { return true; }  // a ShortString's storage

  // The words delivered so far, the line "~" included ("Input file ... contained N words").
  std::int64_t delivered() const { return delivered_; }
  // The error number of a read that failed (which ended the words), else 0.
  int error() const { return reader_.error(); }
  std::int64_t bytes_read() const { return reader_.bytes_read(); }
  // Whether a line "~" ended the words.
  bool ended_by_marker() const { return marker_; }
  // The word delivered last (when any was); still that word once the words have ended.
  std::string_view last_word() const { return word_.view(); }

 private:
  bool NextFully(dictfile::ChangeItem& item);
  bool Deliver(dictfile::ChangeItem& item);
  void EndHere();

  ChangeReader reader_;
  strutil::ShortString word_{dictfile::kMaxWordLength};
  ChangeNotes* notes_;
  std::int64_t delivered_ = 0;
  bool ended_ = false;
  bool marker_ = false;
};

}  // namespace kv::update
