// The change-file reader: the user's plain-text list of words, one per line, turned into the
// word stream that the merge consumes. The form and the command line both read through it.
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

#include "dictfile/merge.h"
#include "files/file.h"
#include "strutil/short_string.h"

namespace kv::run {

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
  friend void ReadChangeWord();
  friend class FormChangeSource;
  enum class Common : std::uint8_t { Word, Repeat, Other };
  // The common line, taken with no call and no loop: Word, Repeat (the line is taken), or Other
  // for every other line, which is left for NextFully. Defined inline in change_reader.cpp,
  // whose ReadChangeWord uses it too.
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

// The form's reader, on the run state.
//
// The bytes it asks of each read of the change file (4096: 512 cost 3% more of a run that builds
// a dictionary of 6 M words from empty).
inline constexpr std::size_t kFormPiece = 4096;

// Starts reading Run().ChangeFile, which the caller has just opened, from its first byte, in
// pieces of `piece` bytes (tests ask for smaller ones, to meet more piece ends).
void StartChangeReader(std::size_t piece = kFormPiece);

// Sets Run().ChangeWord to the next word, counting it in Run().InputCount, or to the end marker
// "~" at the end of the text (from then on at every call). A read error stops the run with
// "IO error " N " on file " ChangeName, so that a partly read change file never replaces the
// dictionary.
void ReadChangeWord();

// The change words of the form's change file, as ReadChangeWord reads them: the end of its text,
// or a line "~", ends them. Line numbers are not kept. With `to_the_end` (for sorting, /S) every
// line is read: a "~" then takes its place in the order, after every word the dictionary can
// hold.
class FormChangeSource final : public dictfile::ChangeSource {
 public:
  explicit FormChangeSource(bool to_the_end = false) : to_the_end_(to_the_end) {}
  bool Next(dictfile::ChangeItem& item) override;
  bool PaddedWords() const override { return true; }  // a ShortString's storage

 private:
  bool to_the_end_;
};

}  // namespace kv::run
