/*
 * Feeds the words of a change file to the merge and reports, with their line numbers, lines that
 * are cut or refused. ChangeInput hands words on in file order, while SortedChangeInput pulls them
 * through SortableWords into a sorter, so its Prepare must run before the first Next. Both write
 * to a RejectReport the caller owns, and both remember the line handed on last, because Skipped
 * may come without one.
 */
#include "cli/change_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "cli/reports.h"
#include "dictfile/format.h"
#include "strutil/strutil.h"

namespace kv::cli {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

// The word of the line just taken (empty for a line cut to nothing), its cut reported with the
// word that is left of it.
std::string_view LineWord(const ChangeLineReader& reader, run::ChangeLine got,
                          RejectReport& report) {
  const std::string_view word = got == run::ChangeLine::CutEmpty ? "" : reader.word();
  if (reader.cut()) {
    report.Report(reader.line(), word,
                  word.empty() ? "longer than 50 characters; nothing is left of it in the first 50"
                               : "longer than 50 characters, cut to its first 50");
  }
  return word;
}

// `fd` points to an int; it is not the descriptor itself. A read interrupted by a signal is
// retried, so {0, 0} means the end of the input and {0, errno} a failure.
files::FileResult ReadDescriptor(void* fd, std::span<std::uint8_t> piece) {
  for (;;) {
    const ssize_t got = ::read(*static_cast<const int*>(fd), piece.data(), piece.size());
    if (got >= 0) return {got, 0};
    if (errno != EINTR) return {0, errno};
  }
}

}  // namespace

ChangeLineReader::ChangeLineReader(int fd)
    : fd_(fd), reader_(ReadDescriptor, &fd_, {.piece = kPiece, .tell_passed_over = true}) {}

RejectReport::RejectReport(int fd, std::string change_name)
    : out_(fd), change_name_(std::move(change_name)) {}

void RejectReport::Report(std::int64_t line, std::string_view word, std::string_view reason) {
  ++count_;
  out_.Append(change_name_);
  out_.Append(':');
  out_.Append(std::to_string(line));
  out_.Append(": ");
  out_.Append(word);
  out_.Append(": ");
  out_.Append(reason);
  out_.Append('\n');
}

std::string SkipText(dictfile::SkipReason reason, std::string_view word, std::string_view before) {
  using dictfile::SkipReason;
  switch (reason) {
    case SkipReason::Repeat:
      return "a repeat of the word before it";
    case SkipReason::OutOfOrder:
      return "out of order: not after \"" + std::string(before) + "\", the word taken before it";
    case SkipReason::AfterEndMarker:
      return "sorts after \"~\"";
    case SkipReason::NotStorable:
      // Names the first byte outside 10h to 7Fh: "caf" followed by E9h gives "above 7Fh". A word
      // without such a byte is put down to the length of its record, after the loop.
      for (const char ch : word) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b > 0x7F) return "not storable: the byte " + Hex(b) + " is above 7Fh";
        if (b < dictfile::kFirstCharCode)
          return "not storable: the byte " + Hex(b) + " is below 10h";
      }
      return "not storable: its record after the word before it would pass 50 bytes";
    case SkipReason::TooLong:
      return "longer than 50 characters";
  }
  return "skipped";
}

bool ChangeInput::Next(dictfile::ChangeItem& item) {
  if (ended_) return false;
  // Whether the merge took a word shows only at the next call, when no Skipped has come for it, so
  // last_ moves to taken_ here, before it is overwritten below. With b, a, c: b is taken, a is
  // reported as not after "b", and taken_ is still "b" when c is handed on.
  if (any_ && last_taken_) taken_ = last_;
  for (;;) {
    const run::ChangeLine got = reader_.Next();
    if (got == run::ChangeLine::End) return false;
    const std::int64_t line = reader_.line();
    const std::string_view word = LineWord(reader_, got, report_);
    if (got == run::ChangeLine::CutEmpty) continue;
    if (got == run::ChangeLine::Repeat) {
      // The form's reader passes over a direct repeat without a word; here it is reported.
      report_.Report(line, word, SkipText(dictfile::SkipReason::Repeat, word, {}));
      continue;
    }
    if (word == dictfile::kEndMarker) {
      // As in the form: a line "~", the old reader's end marker, ends the change words.
      ++words_;
      // The marker counts as a word although it is not handed on.
      report_.Report(line, word, "ends the change words: the lines after it are not read");
      ended_ = true;
      return false;
    }
    last_.assign(word);
    last_line_ = line;
    last_taken_ = true;
    any_ = true;
    ++words_;
    item.word = last_;
    item.line = line;
    return true;
  }
}

std::string ChangeInput::ReadError() const {
  return reader_.error() != 0 ? std::string("cannot read: ") + std::strerror(reader_.error())
                              : std::string();
}

void ChangeInput::Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason) {
  // A word the merge took and then could not write comes without its line: it is the word
  // handed on last, and it stays the one the next must sort after.
  const std::int64_t line = item.line != 0 ? item.line : last_line_;
  if (item.line != 0) last_taken_ = false;
  if (reason == dictfile::SkipReason::OutOfOrder) report_.CountOutOfOrder();
  report_.Report(line, item.word, SkipText(reason, item.word, taken_));
}

bool SortedChangeInput::SortableWords::Next(dictfile::ChangeItem& item) {
  for (run::ChangeLine got; (got = reader_.Next()) != run::ChangeLine::End;) {
    const std::int64_t line = reader_.line();
    const std::string_view word = LineWord(reader_, got, report_);
    if (got == run::ChangeLine::CutEmpty) continue;
    // Progress is told at every 65536th line, leaving out lines cut to nothing.
    if ((++lines_ & 0xFFFF) == 0 && progress != nullptr) progress(context, reader_.bytes_read());
    // A direct repeat is taken as any other line: the sorter drops it with the others.
    dictfile::SkipReason reason;
    // Where char is signed, E9h would be negative without the cast and miss this test. Words
    // starting with 7Fh or above are thus reported as sorting after "~", not as unstorable. Unlike
    // in ChangeInput, a lone "~" does not end the reading.
    if (static_cast<std::uint8_t>(word[0]) >= '~') {
      reason = dictfile::SkipReason::AfterEndMarker;
    } else if (!dictfile::StorableWord(word)) {
      reason = dictfile::SkipReason::NotStorable;
    } else {
      item.word = word;
      item.line = line;
      return true;
    }
    ++reported_;
    report_.Report(line, word, SkipText(reason, word, {}));
  }
  return false;
}

std::string SortedChangeInput::Prepare(void (*progress)(void*, std::int64_t), void* context) {
  lines_.progress = progress;
  lines_.context = context;
  const std::string error = sorted_.Prepare();
  // SortableWords::Next returns false for a failed read just as at the end of the file, so the
  // reader's error is asked for here and goes before the sorter's.
  if (lines_.error() != 0) return std::string("cannot read: ") + std::strerror(lines_.error());
  return error;
}

bool SortedChangeInput::Next(dictfile::ChangeItem& item) {
  if (!sorted_.Next(item)) return false;
  last_line_ = item.line;
  ++words_;
  return true;
}

// Covers the sorter's errors only; a failed read of the change file is returned by Prepare.
std::string SortedChangeInput::ReadError() const {
  return sorted_.error().empty() ? std::string() : "cannot sort: " + sorted_.error();
}

void SortedChangeInput::Skipped(const dictfile::ChangeItem& item, dictfile::SkipReason reason) {
  const std::int64_t line = item.line != 0 ? item.line : last_line_;
  report_.Report(line, item.word, SkipText(reason, item.word, {}));
}

}  // namespace kv::cli
