// The form's change-file reader, on the run state: ReadChangeWord sets Run().ChangeWord to the
// next word of Run().ChangeFile and counts Run().InputCount. The reading itself is the program's
// one change reader (update/change_reader.h).
#pragma once

#include <cstddef>

#include "update/change_reader.h"

namespace kv::run {

using update::ChangeBytes;
using update::ChangeLine;
using update::ChangeReader;

// The bytes asked of each read of the change file (4096: 512 cost 3% more of a run that builds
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

}  // namespace kv::run
