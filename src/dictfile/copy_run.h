// The merge's usual step in one piece: a dictionary word that sorts below the change word is
// copied through to the new dictionary as its record lies in the old one, and the next word is
// read. Between two change words a merge takes nothing but such steps.
#pragma once

#include <cstddef>

namespace kv::dictfile {

// What the merge knows of its last comparison: whether the dictionary word sorted below the
// change word, and the two words' common prefix then. After a dictionary word below the change
// word, the next one shares its first SharedCount characters with it, so its order follows from
// SharedCount and one character far more often than from a scan from the start.
struct MergeOrder {
  bool dict_below = false;
  std::size_t common = 0;
};

// Reads the next dictionary word after Run().DictWord has just been written, as
// NextDictionaryWord reads it, and then takes merge steps of the usual kind: while the word read
// sorts below Run().ChangeWord (every word but "~" does after the change file's end), it is
// written as EmitWord would write it and the next word is read; `order` follows. Counts each
// step in Run().StepCount and calls `progress` at the end of every 32nd (the caller's step
// included), as the merge does. Only steps whose outcome is certain from the records are taken
// here: a word whose record has to be coded anew, a block start or end, a record crossing a
// piece of the file, a full write buffer, a listing switch — any of these ends the steps before
// its word is written (or, for a word to read, by a call of NextDictionaryWord), and the caller
// takes that word its own way.
void CopyWordsBelow(MergeOrder& order, void (*progress)());

}  // namespace kv::dictfile
