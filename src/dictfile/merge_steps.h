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

// What the merge steps need of the update run: the mode, and the run's own ways to read the
// next change word (NextChangeWord: Run().ChangeWord becomes the next word the merge can take,
// or "~") and to write the progress line.
struct MergeHooks {
  bool adding = true;
  void (*next_change)(void* context) = nullptr;
  void (*progress)(void* context) = nullptr;
  void* context = nullptr;
};

// Takes merge steps as the update run takes them, from its loop's top (Run().DictWord read and
// not yet compared with Run().ChangeWord, `order` as the last comparison left it): the smaller
// word written (mode A) or the equal one dropped (mode D), the next word of its stream read,
// each step counted in Run().StepCount with a progress line after every 32nd. Only steps whose
// every part is the usual one are taken here: a dictionary word's record is copied through where
// the writer would write the same bytes and coded into the write buffer otherwise; a word for
// another block, a word the writer would refuse or skip, a listing switch, the end of the
// dictionary end the steps, before the step (or, after the dictionary's last word, with it),
// and the update run goes on its own way. Returns the number of steps taken.
int MergeSteps(MergeOrder& order, const MergeHooks& hooks);

}  // namespace kv::dictfile
