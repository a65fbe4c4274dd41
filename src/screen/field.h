// The field editor: edits one line of text in place on the screen.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "screen/keyboard.h"
#include "strutil/short_string.h"

namespace kv::screen {

enum FieldOption : std::uint8_t {
  foNoAutoReturn = 0,
  foNoLeadingBlanks = 1,
  foBlankNoExit = 2,
  foUnused3 = 3,  // no effect in the editor
  foHidden = 4,
  foRequired = 5,
  foRightAlign = 6,
  foUnused7 = 7,  // no effect in the editor
  foBrackets = 8,
  foPadDots = 9,
  foPadBlanks = 10,
  foPadStars = 11,
  foColourNormal = 12,
  foColourHighlight = 13,
  foColourReverse = 14,
  foLowerCase = 15,
  foCapitalise = 16,
  foUpperCase = 17,
};

class FieldOptions {
 public:
  constexpr FieldOptions() = default;
  constexpr FieldOptions(std::initializer_list<FieldOption> options) {
    for (FieldOption o : options) bits_ |= 1u << o;
  }
  constexpr bool Has(FieldOption o) const { return (bits_ >> o) & 1u; }

 private:
  std::uint32_t bits_ = 0;
};

using KeySet = std::bitset<256>;
inline KeySet MakeKeySet(std::initializer_list<KeyCode> codes) {
  KeySet set;
  for (KeyCode c : codes) set.set(c);
  return set;
}

// Edits `text` (the caller's variable; it must hold max_len characters, 0 <= max_len <= 80) in
// the field of max_len cells at column x, row y of the console window. Returns the key that ended
// editing, also left in LastKey(). Esc does not put the old text back.
KeyCode EditField(int x, int y, strutil::ShortString& text, int max_len, KeySet exit_keys,
                  FieldOptions options);
// The key that ended the most recent edit; 0 until one has ended.
KeyCode LastKey();
// Paints the field in its resting form.
void ShowField(int x, int y, std::string_view text, int max_len, FieldOptions options);
void SelectFieldColour(FieldOptions options);
// `text` at (x, y), filled with blanks to `width` or cut to it.
void WritePadded(int x, int y, std::string_view text, int width);

}  // namespace kv::screen
