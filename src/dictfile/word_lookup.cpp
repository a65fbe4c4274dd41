// The lookup of words (word_lookup.h): a block read from its start, and within it the cursor's
// records taken up to the first word not below the word asked.
#include "dictfile/word_lookup.h"

#include "dictfile/format.h"

namespace kv::dictfile {

bool WordLookup::Find(std::string_view word) {
  if (cursor_.Failed() || cursor_.Empty()) return false;
  // Every word of a dictionary is a storable one: nothing else need be looked for.
  if (!StorableWord(word)) return false;
  const int block = BlockFor(word);
  if (cursor_.Header().BlockOffset(block) == 0) return false;
  // Onward from the record at hand: every word of the block before it is below the word asked
  // last, so also below this one when it does not sort before that.
  if (placed_ && block == block_ && CompareWords(word, asked_) >= 0) {
    asked_.assign(word);
    return FindOnward(word);
  }
  return FindFromBlockStart(block, word);
}

bool WordLookup::FindFromBlockStart(int block, std::string_view word) {
  placed_ = false;
  // A block with an offset holds a record, or the cursor reports the damage.
  if (!cursor_.StartAtBlock(block) || !cursor_.Next()) return false;
  placed_ = true;
  block_ = block;
  asked_.assign(word);
  return FindOnward(word);
}

bool WordLookup::FindOnward(std::string_view word) {
  for (;;) {
    const int order = CompareWords(cursor_.Word(), word);
    if (order >= 0) return order == 0;
    if (cursor_.LastInBlock()) return false;
    if (!cursor_.Next()) {
      placed_ = false;
      return false;
    }
  }
}

}  // namespace kv::dictfile
