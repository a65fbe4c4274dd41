// kvmaint unknown: the words of plain texts (update/text_words.h) that the dictionary lacks.
// Every word is counted in the sorter (update/word_sorter.h: in memory up to the sort budget,
// in sorted runs in temporary files beyond it), the distinct words come out in byte order and
// are looked up in one pass over the dictionary (dictfile/word_lookup.h), and those not found
// are printed, or with -c handed to a second sorter that orders them by their counts.
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/dictionary_input.h"
#include "cli/messages.h"
#include "cli/process.h"
#include "cli/subcommands.h"
#include "cli/text_input.h"
#include "dictfile/merge.h"
#include "dictfile/word_lookup.h"
#include "update/messages.h"
#include "update/text_words.h"
#include "update/word_sorter.h"

namespace kv::cli {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

int Trouble(const std::string& text) {
  Complain("unknown: " + text);
  return kExitTrouble;
}

}  // namespace

int RunUnknown(const Options& options) {
  DictionaryInput in;
  if (const std::string error = OpenDictionaryInput(options.dict, in); !error.empty()) {
    return Trouble(error);
  }
  if (!in.cursor.VerifySeal()) return Trouble(update::DescribeEngineError(in.cursor.Error()));

  // With -c the words by count take their share of the budget, so that the two sorters
  // together stay within it.
  const std::size_t budget = update::SortBudget();
  const std::size_t counting_budget = options.count ? budget / 2 : budget;
  update::WordSorter counted(counting_budget, update::TemporaryDirectory(),
                             update::SortKind::Counted);
  std::array<std::int64_t, 5> left_out{};  // by dictfile::SkipReason
  bool sorter_failed = false;
  const auto take = [&](std::string_view word) {
    if (const std::optional<dictfile::SkipReason> refused = dictfile::ChangeWordVerdict(word)) {
      ++left_out[static_cast<std::size_t>(*refused)];
    } else if (!sorter_failed && !counted.Add(word, 1)) {
      sorter_failed = true;
    }
  };
  std::vector<std::string> names = options.operands;
  if (names.empty()) names.emplace_back("-");
  std::vector<std::uint8_t> piece(kPiece);
  for (const std::string& name : names) {
    TextInput text;
    if (const std::string error = text.Open(name); !error.empty()) return Trouble(error);
    update::TextWords words;
    for (;;) {
      const files::FileResult got = text.Read(piece);
      if (got.error != 0) return Trouble(text.ReadError(got.error));
      if (got.count == 0) break;
      words.Feed({piece.data(), static_cast<std::size_t>(got.count)}, take);
      if (sorter_failed) return Trouble(counted.error());
    }
    words.Finish(take);
  }
  if (sorter_failed || !counted.Finish()) return Trouble(counted.error());

  std::optional<update::WordSorter> by_count;
  if (options.count) {
    by_count.emplace(budget - counting_budget, update::TemporaryDirectory(),
                     update::SortKind::HighestFirst);
  }
  dictfile::WordLookup lookup(in.cursor);
  OutputBuffer out(STDOUT_FILENO);
  bool any_unknown = false;
  std::string_view word;
  std::uint64_t count = 0;
  while (counted.Next(word, count)) {
    if (lookup.Find(word)) continue;
    if (lookup.Failed()) return Trouble(update::DescribeEngineError(lookup.Error()));
    any_unknown = true;
    if (by_count) {
      if (!by_count->Add(word, count)) return Trouble(by_count->error());
    } else {
      out.Append(word);
      out.Append('\n');
    }
  }
  if (!counted.error().empty()) return Trouble(counted.error());
  if (by_count) {
    if (!by_count->Finish()) return Trouble(by_count->error());
    while (by_count->Next(word, count)) {
      out.Append(std::to_string(count));
      out.Append('\t');
      out.Append(word);
      out.Append('\n');
    }
    if (!by_count->error().empty()) return Trouble(by_count->error());
  }
  if (const int error = out.Flush(); error != 0) {
    CloseStandardOutput();  // reported here
    return Trouble(std::string("cannot write the words: ") + std::strerror(error));
  }
  for (std::size_t reason = 0; reason < left_out.size(); ++reason) {
    if (left_out[reason] == 0) continue;
    Complain("unknown: " + std::to_string(left_out[reason]) +
             (left_out[reason] == 1 ? " word" : " words") + " of the text left out: " +
             update::UnstorableText(static_cast<dictfile::SkipReason>(reason), "") +
             ", which no dictionary can hold");
  }
  return any_unknown ? kExitDiffers : kExitDone;
}

}  // namespace kv::cli
