// The one merge loop (merge.h). Each step compares the old word at hand with the change word and
// writes the smaller one, drops an equal one in mode D, and reads on in the stream it took from.
// An old word is written the cheapest way that gives the writer's bytes: its record copied as it
// lies when the cursor found it coded as the sink would code it after the word written last, else
// coded from its characters. A block that no change word falls into starts as a copy of its
// first record and is copied on, record by record, without comparisons, as far as its records
// stay movable. In a sealed file such a block is moved as it lies, and so are the records after
// an old word written up to the next change word (the cursor tells them by their count bytes).
#include "dictfile/merge.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kv::dictfile {
namespace {

constexpr std::size_t kNotKnown = ~std::size_t{0};

// The order (<0, 0, >0) of two words that share their first `common` characters and no more.
int OrderAfter(std::string_view word, std::string_view other, std::size_t common) {
  if (common < word.size() && common < other.size()) {
    return static_cast<std::uint8_t>(word[common]) < static_cast<std::uint8_t>(other[common]) ? -1
                                                                                              : 1;
  }
  return word.size() < other.size() ? -1 : (word.size() > other.size() ? 1 : 0);
}

class Merge {
 public:
  Merge(RecordCursor& old, ChangeSource& change, RecordSink& out, const MergeOptions& options)
      : old_(old),
        change_(change),
        out_(out),
        options_(options),
        listener_(options.listener != nullptr ? options.listener : &quiet_),
        adding_(options.mode == MergeMode::Add),
        can_move_(!options.list_input && !options.list_output) {}

  MergeResult Run();

 private:
  bool Advance();
  void NextChange();
  bool Accept(const ChangeItem& item);
  bool Divert(const ChangeItem& item);
  void NoteSkipped(std::string_view word);
  template <bool kPadded>
  void AddRest();
  bool Stopped() const { return !result_.error.ok(); }
  bool WriteOld(std::size_t common_with_last);
  void WriteChange();
  void MoveBlock();
  void MoveSealedRest();
  void MoveSealedBelow(std::size_t common);
  void FinishMoved();
  // Counts the step just taken; a progress report after every kProgressInterval-th, kept back
  // while the word written last is one moved as it lay (HoldReport).
  void Step() { Steps(1); }
  void Steps(std::int64_t n) {
    result_.counts.steps += n;
    if (result_.counts.steps % kProgressInterval == 0) {
      if (out_.Written() == stand_in_.written) {
        HoldReport(result_.counts.steps, out_.Written(), stand_in_.block_start, stand_in_.index);
      } else if (!out_.LastKnown()) {
        HoldReport(result_.counts.steps, out_.Written(), last_moved_start_, last_moved_index_);
      } else {
        held_.held = false;
        listener_->Progress(result_.counts.steps, out_.Written(), out_.LastWritten());
      }
    }
  }
  // `n` steps of records moved as they lay, written after `written` words, the first of them
  // record `index` + 1 of the block at `block_start`: a report due among them is kept back.
  void StepsMoved(std::int64_t n, std::int64_t written, std::int64_t block_start,
                  std::int64_t index) {
    const std::int64_t before = result_.counts.steps;
    result_.counts.steps += n;
    const std::int64_t due = result_.counts.steps - result_.counts.steps % kProgressInterval;
    if (due > before) HoldReport(due, written + (due - before), block_start, index + (due - before));
  }
  void HoldReport(std::int64_t steps, std::int64_t written, std::int64_t block_start,
                  std::int64_t index) {
    held_.held = true;
    held_.steps = steps;
    held_.written = written;
    held_.block_start = block_start;
    held_.index = index;
  }
  // Steps up to the next progress report.
  std::size_t ToProgress() const {
    return static_cast<std::size_t>(kProgressInterval - result_.counts.steps % kProgressInterval);
  }
  bool CopyRuns(bool bounded);
  bool TakeStopped();
  void Fail(const EngineError& error) {
    if (result_.error.ok()) result_.error = error;
  }
  void FailOnWord(ErrorKind kind, std::string_view word) {
    EngineError error;
    error.kind = kind;
    error.word = word;
    if (kind == ErrorKind::Unstorable) error.other.assign(deleted_, deleted_length_);
    error.offset = old_.Offset();
    error.block = old_.Block();
    Fail(error);
  }

  RecordCursor& old_;
  ChangeSource& change_;
  RecordSink& out_;
  const MergeOptions& options_;
  MergeListener quiet_;
  MergeListener* listener_;
  const bool adding_;
  const bool can_move_;
  MergeResult result_;

  bool have_old_ = false;
  // The change word at hand, in storage that can be read eight bytes past its end; also the
  // word the next one must sort after.
  bool have_change_ = false;
  bool any_change_ = false;
  char change_word_[kMaxWordLength + 16] = {};
  std::size_t change_length_ = 0;
  std::int64_t change_line_ = 0;
  std::uint32_t change_rank_ = 0;
  // The change word delivered last was taken (so an equal one after it is a repeat).
  bool last_item_taken_ = false;
  // No more change words are taken (end_at_out_of_order met one).
  bool change_ended_ = false;
  // With end_at_out_of_order: the highest change word skipped so far.
  bool any_skipped_ = false;
  char max_skipped_[kMaxWordLength] = {};
  std::size_t max_skipped_length_ = 0;
  // The word written last is the old word before the one at hand in its block.
  bool chained_ = false;
  // The word written last is the change word taken last (which AddRest then need not copy).
  bool last_is_change_ = false;
  // The old word deleted last, until an old word is written after it; a buffer of its own, not
  // a std::string, whose assignment took 3% of a 10% merge in mode D.
  char deleted_[kMaxWordLength] = {};
  std::size_t deleted_length_ = 0;
  // The characters the old word at hand shares with the word written last, when that is the
  // change word written just before it (else kNotKnown).
  std::size_t common_with_last_ = kNotKnown;
  // The characters the change word at hand shares with the word written last, when known (a run
  // below it ended there, or it was compared with that word as it was taken), else kNotKnown.
  std::size_t change_shares_ = kNotKnown;
  // A progress report due inside a block moved as it lay, kept back (MoveSealedRest).
  struct HeldReport {
    bool held = false;
    std::int64_t steps = 0;
    std::int64_t written = 0;
    std::int64_t block_start = 0;
    std::int64_t index = 0;  // the record of the block whose word it shows, from 1
  };
  HeldReport held_;
  // Where the block moved last as it lay starts (the sink's LastKnown() tells whether the word
  // written last is its last).
  std::int64_t last_moved_start_ = 0;
  std::int64_t last_moved_index_ = 0;  // the place in it of its last record, from 1
  // The record moved last below a change word (MoveSealedBelow), while the sink knows the word
  // written last only by the characters it shares with that change word: as long as the sink
  // has written `written` words.
  struct StandIn {
    std::int64_t written = -1;
    std::int64_t block_start = 0;
    std::int64_t index = 0;
  };
  StandIn stand_in_;
  // Records were moved below a change word: an error of the merge's own may come of bytes that
  // only the seal answers for.
  bool moved_below_ = false;
};

bool Merge::Advance() {
  common_with_last_ = kNotKnown;
  if (!old_.Next()) {
    if (old_.Failed()) Fail(old_.Error());
    return false;
  }
  if (options_.list_input) listener_->Input(old_.Word());
  return true;
}

// Takes `item` as the change word at hand, or leaves it out (a repeat silently, any other word
// counted and reported).
bool Merge::Accept(const ChangeItem& item) {
  const std::string_view word = item.word;
  const std::string_view previous =
      last_is_change_ ? out_.LastWritten() : std::string_view{change_word_, change_length_};
  // With end_at_out_of_order, the change words must ascend from each to the next, the skipped
  // ones too: a word not after the highest word skipped so far ends them as well.
  if (any_skipped_ && !(std::string_view{max_skipped_, max_skipped_length_} < word)) {
    return Divert(item);
  }
  SkipReason reason = SkipReason::TooLong;
  if (word.size() <= static_cast<std::size_t>(kMaxWordLength)) {
    const std::size_t common = CommonPrefixLength(word, previous);
    const int order = any_change_ ? OrderAfter(word, previous, common) : 1;
    if (order <= 0) {
      // Equal to the word taken before: a repeat when that was also the word right before it.
      if (order == 0 && last_item_taken_) return false;
      if (options_.end_at_out_of_order) return Divert(item);
      reason = SkipReason::OutOfOrder;
    } else if (const std::optional<SkipReason> refused = ChangeWordVerdict(word)) {
      reason = *refused;
    } else {
      std::memcpy(change_word_, word.data(), word.size());
      change_length_ = word.size();
      change_line_ = item.line;
      change_rank_ = WordKeyRank(word);
      have_change_ = true;
      any_change_ = true;
      last_item_taken_ = true;
      ++result_.counts.taken;
      change_shares_ = last_is_change_ ? common : kNotKnown;
      last_is_change_ = false;
      return true;
    }
  }
  ++result_.counts.skipped;
  last_item_taken_ = false;
  NoteSkipped(word);
  listener_->Skipped(item, reason, previous);
  return false;
}

bool Merge::Divert(const ChangeItem& item) {
  result_.diverted_line = item.line;
  change_ended_ = true;
  return false;
}

void Merge::NoteSkipped(std::string_view word) {
  if (!options_.end_at_out_of_order || word.size() > static_cast<std::size_t>(kMaxWordLength)) {
    return;
  }
  if (any_skipped_ && !(std::string_view{max_skipped_, max_skipped_length_} < word)) return;
  std::memcpy(max_skipped_, word.data(), word.size());
  max_skipped_length_ = word.size();
  any_skipped_ = true;
}

void Merge::NextChange() {
  ChangeItem item;
  while (!change_ended_ && change_.Next(item)) {
    if (Accept(item)) return;
  }
  have_change_ = false;
}

// Mode A with the old dictionary used up: every change word goes straight into the write
// buffer. A word that sorts after the word written last, which is the change word before it,
// is coded there at once, the order and the characters it shares found in one look; any other
// takes the usual way.
template <bool kPadded>
void Merge::AddRest() {
  WriteChange();
  Step();
  ChangeItem item;
  // Only a failed write stops the merge here, and each way looks for one where it writes.
  bool go_on = !Stopped();
  while (go_on && !change_ended_ && change_.Next(item)) {
    const std::string_view word = item.word;
    if (last_is_change_ && !any_skipped_ && word.size() <= static_cast<std::size_t>(kMaxWordLength) &&
        !word.empty() && static_cast<std::uint8_t>(word[0]) < '~') {
      const std::string_view last = out_.LastWritten();
      const std::size_t common =
          kPadded ? strutil::CommonPrefixOfPadded(word, last) : CommonPrefixLength(word, last);
      if (common < word.size() &&
          (common == last.size() ||
           static_cast<std::uint8_t>(word[common]) > static_cast<std::uint8_t>(last[common]))) {
        const PutResult put = out_.PutAscending<kPadded>(word, common);
        if (put == PutResult::Written) {
          ++result_.counts.changed;
          ++result_.counts.taken;
          last_item_taken_ = true;
          Step();
          continue;
        }
        if (put == PutResult::Failed) {
          Fail(out_.Error());
          break;
        }
        // Not storable: its characters (then it is skipped as NextChange skips it), or its
        // record here (then it is taken, and skipped as WriteChange skips it).
      }
    }
    if (Accept(item)) {
      WriteChange();
      Step();
      go_on = !Stopped();
    }
  }
  have_change_ = false;
}

// True when the old word was copied through as it lies. `common_with_last` is the number of
// characters it shares with the word written last, or kNotKnown.
bool Merge::WriteOld(std::size_t common_with_last) {
  const std::string_view word = old_.Word();
  change_shares_ = kNotKnown;
  if (options_.list_output) listener_->Output(word);
  last_is_change_ = false;
  if (old_.Movable() && !old_.FirstInBlock() && out_.CanCopyInto(old_.Block())) {
    // After the old word before it, the record is the writer's; after a change word or in place
    // of a deleted word, still when the word sorts after the word written last and shares with
    // it the characters its count gives (six words in ten after a change word).
    bool copy = chained_;
    if (!copy) {
      const std::string_view last = out_.LastWritten();
      const std::size_t common =
          common_with_last != kNotKnown ? common_with_last : CommonPrefixLength(word, last);
      copy = std::min(common, std::size_t{kMaxSharedCount}) == old_.Shared() &&
             common < word.size() &&
             (common == last.size() ||
              static_cast<std::uint8_t>(word[common]) > static_cast<std::uint8_t>(last[common]));
    }
    if (copy) {
      out_.CopyRecord(old_.Record(), word);
      deleted_length_ = 0;
      chained_ = true;
      return true;
    }
  }
  switch (out_.PutWord</*kPadded=*/true>(word)) {
    case PutResult::Written:
      deleted_length_ = 0;
      [[fallthrough]];
    case PutResult::Repeat:
      chained_ = true;
      return false;
    case PutResult::OutOfOrder:
      FailOnWord(ErrorKind::OutOfOrder, word);
      return false;
    case PutResult::NotStorable:
      FailOnWord(ErrorKind::Unstorable, word);
      return false;
    case PutResult::Failed:
      Fail(out_.Error());
      return false;
  }
  return false;
}

void Merge::WriteChange() {
  const std::string_view word{change_word_, change_length_};
  if (options_.list_output) listener_->Output(word);
  const std::size_t shares = change_shares_;
  change_shares_ = kNotKnown;
  // After the word written last, which it sorts after, sharing `shares` characters with it.
  const PutResult put = shares != kNotKnown ? out_.PutAscending</*kPadded=*/true>(word, shares)
                                            : out_.PutWord</*kPadded=*/true>(word);
  switch (put) {
    case PutResult::Written:
      ++result_.counts.changed;
      if (options_.list_changes) listener_->Changed(word);
      chained_ = false;
      last_is_change_ = true;
      return;
    case PutResult::Failed:
      Fail(out_.Error());
      return;
    default: {
      // A word the format cannot hold where it would go (a record of 51 bytes).
      --result_.counts.taken;
      ++result_.counts.skipped;
      NoteSkipped(word);
      ChangeItem item;
      item.word = word;
      item.line = change_line_;
      listener_->Skipped(item, SkipReason::NotStorable, out_.LastWritten());
      return;
    }
  }
}

// The old word at hand starts its block, no change word falls into the block, and the sink has
// written only earlier blocks: the block's records go over as they lie while they stay movable.
void Merge::MoveBlock() {
  last_is_change_ = false;
  change_shares_ = kNotKnown;
  if (!out_.StartBlock(old_.Block())) {
    Fail(out_.Error());
    return;
  }
  out_.CopyRecord(old_.Record(), old_.Word());
  Step();
  if (old_.Sealed() && !old_.LastInBlock()) {
    MoveSealedRest();
    return;
  }
  for (;;) {
    CopyRuns(false);
    const bool last = old_.LastInBlock();
    have_old_ = Advance();
    if (last || !have_old_ || !old_.Movable()) break;
    out_.CopyRecord(old_.Record(), old_.Word());
    Step();
  }
  deleted_length_ = 0;
  chained_ = true;
}

// The rest of a block of a sealed file, moved as it lies (the cursor answers for it by the seal
// at the end of the file). Its words are not known one by one: a progress report due inside it
// is kept back with its place, and made (its word read back) at the end of the merge unless a
// later one has taken its place; so is the word written last when the merge ends with such a
// block. It starts after the record at hand, the block's first or an old word written.
void Merge::MoveSealedRest() {
  const std::int64_t block_start = old_.BlockStart();
  const std::int64_t index = old_.IndexInBlock();
  const std::int64_t written_before = out_.Written();
  if (!old_.MoveRestAsItLies([this](std::span<const std::uint8_t> bytes) {
        out_.AppendBytes(bytes);
      })) {
    Fail(old_.Error());
    have_old_ = false;
    return;
  }
  const std::int64_t n = old_.MovedRecords() - 1;
  out_.EndMovedBytes(n);
  StepsMoved(n, written_before, block_start, index);
  last_moved_start_ = block_start;
  last_moved_index_ = index + n;
  deleted_length_ = 0;
  chained_ = true;
  have_old_ = Advance();
}

// The records after the old word just written (which shares `common` characters with the
// change word at hand) that sort below the change word, in a block of a sealed file: moved as
// they lie (RecordCursor::MoveBelowAsItLies). The sink then knows the word written last by the
// characters it shares with the change word, which is all that coding the change word after it
// needs, and which compares with every word from the change word on as the word itself would;
// a progress report that would show it is kept back, and so is one due among the records moved.
void Merge::MoveSealedBelow(std::size_t common) {
  const std::int64_t block_start = old_.BlockStart();
  const std::int64_t index = old_.IndexInBlock();
  const std::int64_t written_before = out_.Written();
  const std::string_view change{change_word_, change_length_};
  const std::int64_t n = old_.MoveBelowAsItLies(
      change, common, [this](std::span<const std::uint8_t> bytes) { out_.AppendBytes(bytes); });
  if (n < 0) {
    Fail(old_.Error());
    return;
  }
  moved_below_ = true;
  change_shares_ = common;
  if (n == 0) return;
  out_.EndBytes(change.substr(0, common), n);
  stand_in_.written = out_.Written();
  stand_in_.block_start = block_start;
  stand_in_.index = index + n;
  StepsMoved(n, written_before, block_start, index);
}

// At the end of a merge that moved blocks of a sealed file as they lay (the seal held): the
// progress report kept back, and the word written last.
void Merge::FinishMoved() {
  std::string word;
  if (held_.held && old_.MovedWord(held_.block_start, held_.index, word)) {
    listener_->Progress(held_.steps, held_.written, word);
  }
  held_.held = false;
  if (out_.Written() == stand_in_.written &&
      old_.MovedWord(stand_in_.block_start, stand_in_.index, word)) {
    out_.KnowLast(word);
  } else if (!out_.LastKnown() && old_.MovedWord(last_moved_start_, last_moved_index_, word)) {
    out_.KnowLast(word);
  }
}

// After an old word copied through: the movable records that follow it in the piece, below the
// change word at hand (`bounded`), copied as they lie in runs up to each progress report. True
// when the old word after them is at hand already (a bounded run stopped at it).
bool Merge::CopyRuns(bool bounded) {
  const std::size_t common_now =
      bounded ? CommonPrefixLength(old_.Word(), {change_word_, change_length_}) : 0;
  std::size_t common = common_now;
  std::span<const std::uint8_t> bytes;
  while (!old_.LastInBlock()) {
    const std::size_t most = ToProgress();
    const std::size_t n =
        old_.TakeMovable(most, bounded, {change_word_, change_length_}, common, bytes);
    if (n != 0) {
      out_.CopyRun(bytes, old_.Word(), static_cast<std::int64_t>(n));
      Steps(static_cast<std::int64_t>(n));
    }
    // A run that stopped short of the progress report stopped at a record Next() must take,
    // or that it decoded already.
    if (n < most) {
      if (!bounded) return false;
      change_shares_ = common;  // the last word of the run's
      return TakeStopped();
    }
  }
  if (bounded) change_shares_ = common;
  return false;
}

bool Merge::TakeStopped() {
  if (!old_.TakeStopped()) return false;
  common_with_last_ = kNotKnown;
  return true;
}

MergeResult Merge::Run() {
  have_old_ = Advance();
  NextChange();
  while (!Stopped() && (have_old_ || have_change_)) {
    if (!have_old_ && adding_ && !options_.list_output && !options_.list_changes) {
      // Compiled for words that may be read past their end, and for others.
      if (change_.PaddedWords()) {
        AddRest<true>();
      } else {
        AddRest<false>();
      }
      if (out_.Failed()) Fail(out_.Error());
      break;
    }
    if (!have_old_) {
      // The old dictionary is used up: the change words go straight in (mode A) or are passed
      // over (mode D).
      if (adding_) WriteChange();
      NextChange();
      if (out_.Failed()) Fail(out_.Error());
      Step();
      continue;
    }
    if (can_move_ && old_.FirstInBlock() && old_.Movable() && out_.Block() < old_.Block() &&
        (!have_change_ || change_rank_ > old_.BlockRank())) {
      MoveBlock();
      continue;
    }
    const std::string_view word = old_.Word();
    // The order of the old word against the change word, from the characters they share.
    std::size_t common = 0;
    int order = -1;
    if (have_change_) {
      const std::string_view change{change_word_, change_length_};
      common = CommonPrefixLength(word, change);
      order = OrderAfter(word, change, common);
    }
    if (order < 0) {
      WriteOld(common_with_last_);
      if (chained_ && can_move_ && have_change_ && !Stopped() &&
          out_.CanCopyInto(old_.Block())) {
        // Written as itself in its block: the words after it below the change word are copied
        // as they lie, many at a time; to the block's end, without looking at the change word,
        // when its key is past the block's (with four characters or more, no blank of the key
        // stands for a missing character, so every word of the block sorts below it).
        Step();
        if (old_.Sealed() && change_length_ < static_cast<std::size_t>(kMaxWordLength)) {
          // Moved as they lie; a change word of 50 characters may not be storable after them,
          // and its report names the word written last. A change word whose key is past the
          // block's sorts above all of its words, which need no look at their count bytes.
          if (change_length_ >= 4 && change_rank_ > old_.BlockRank()) {
            if (old_.LastInBlock()) {
              have_old_ = Advance();
            } else {
              MoveSealedRest();
            }
          } else {
            MoveSealedBelow(common);
            have_old_ = !Stopped() && Advance();
          }
        } else if (change_length_ >= 4 && change_rank_ > old_.BlockRank()) {
          CopyRuns(false);
          have_old_ = Advance();
        } else {
          have_old_ = CopyRuns(true) || Advance();
        }
        if (out_.Failed()) Fail(out_.Error());
        continue;
      }
      have_old_ = Advance();
    } else if (order == 0) {
      if (adding_) {
        WriteOld(common_with_last_);
      } else {
        ++result_.counts.changed;
        if (options_.list_changes) listener_->Changed(word);
        strutil::CopyShort(deleted_, word.data(), word.size());
        deleted_length_ = word.size();
        chained_ = false;
      }
      have_old_ = Advance();
      NextChange();
    } else {
      if (adding_) {
        WriteChange();
        // The old word at hand now comes after the change word just written.
        if (last_is_change_) common_with_last_ = common;
      }
      NextChange();
    }
    if (out_.Failed()) Fail(out_.Error());
    Step();
  }
  if (Stopped() && moved_below_ && result_.error.kind != ErrorKind::ReadError &&
      result_.error.kind != ErrorKind::WriteError && !old_.SealHoldsToTheEnd()) {
    // A stop on a word of bytes that were moved as they lay, in a file changed after it was
    // written: the change is what is told.
    result_.error = old_.Error();
  }
  if (!Stopped() && (held_.held || !out_.LastKnown() || out_.Written() == stand_in_.written)) {
    FinishMoved();
  }
  result_.counts.written = out_.Written();
  result_.counts.old = old_.Count();
  return result_;
}

}  // namespace

std::string_view SkipReasonText(SkipReason reason) {
  switch (reason) {
    case SkipReason::Repeat:
      return "repeat";
    case SkipReason::OutOfOrder:
      return "out of order";
    case SkipReason::AfterEndMarker:
      return "sorts after ~";
    case SkipReason::NotStorable:
      return "not storable";
    case SkipReason::TooLong:
      return "longer than 50 characters";
  }
  return "skipped";
}

MergeResult MergeWords(RecordCursor& old, ChangeSource& change, RecordSink& out,
                       const MergeOptions& options) {
  Merge merge(old, change, out, options);
  return merge.Run();
}

}  // namespace kv::dictfile
