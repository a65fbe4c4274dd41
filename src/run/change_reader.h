// The change-file reader: the user's plain-text list of words, one per line, turned into the
// ascending word stream that the merge consumes.
//
// A line ends at CR LF, at CR alone or at LF alone; Ctrl-Z (26) or the physical end of the file
// ends the text, and the last line needs no line end. A word is taken from the first 50 bytes of
// a line, stripped of every byte of value 32 or less and lower-cased (A to Z only); empty words
// and a word equal to the one delivered last are skipped.
#pragma once

namespace kv::run {

// Starts reading Run().ChangeFile, which the caller has just opened, from its first byte.
void StartChangeReader();

// Sets Run().ChangeWord to the next word, counting it in Run().InputCount, or to the end marker
// "~" at the end of the text (from then on at every call). A read error stops the run with
// "IO error " N " on file " ChangeName, so that a partly read change file never replaces the
// dictionary.
void ReadChangeWord();

}  // namespace kv::run
