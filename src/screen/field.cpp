// The field editor. A field is `cells` consecutive cells of one row; while it is edited the cells
// right of the text show the fill character, and afterwards the field rests with blanks there.
//
// Cursor position `pos` counts the characters left of the cursor, so the cursor stands on cell
// `pos` and the character under it is text[pos] (0-based). A key repaints only the cells its
// change touches; the whole field is painted at set-up, on the first-key replacement, Ctrl-P,
// Ctrl-U and, under foNoLeadingBlanks, after every key. Every repaint goes through WriteAt, not
// the console write at the cursor, so that a field ending in the window's last cell never wraps
// or scrolls the window.
#include "screen/field.h"

#include <algorithm>
#include <string>

#include "screen/console.h"
#include "screen/video.h"
#include "strutil/strutil.h"

namespace kv::screen {
namespace {

using strutil::ShortString;

// A field never has more cells than a screen row.
constexpr int kMaxCells = 80;

struct FieldState {
  KeyCode last_key = 0;
};

FieldState& State() {
  static FieldState state;
  return state;
}

int ClampCells(int max_len) { return std::clamp(max_len, 0, kMaxCells); }

std::string Repeat(char ch, int n) {
  return std::string(static_cast<std::size_t>(std::max(n, 0)), ch);
}

char ChoosePadChar(FieldOptions options) {
  if (options.Has(foPadBlanks)) return ' ';
  if (options.Has(foPadDots)) return '.';
  if (options.Has(foHidden) || options.Has(foPadStars)) return '*';
  return '_';
}

void WriteBrackets(int x, int y, int cells) {
  std::string line(FieldBracketLeft());
  line += Repeat(' ', cells);
  line += FieldBracketRight();
  WriteAt(x, y, line);
}

// One edit in progress.
struct Edit {
  int x;  // column of cell 0 (right of the left bracket under foBrackets)
  int y;
  ShortString& text;
  int cells;
  // The most characters the text may hold: the field's cells, or fewer when the caller's
  // variable cannot hold that many.
  int limit;
  KeySet exit_keys;
  FieldOptions options;
  char pad;
  ShortString entry_text{kMaxCells};
  int pos = 0;
  bool replace_pending = true;

  bool Hidden() const { return options.Has(foHidden); }
  int Length() const { return static_cast<int>(text.size()); }
  bool BlankLeftOfCursor() const { return pos > 0 && text[pos - 1] == ' '; }

  void PaintPads() const { WriteAt(x, y, Repeat(pad, cells)); }
  void PaintWhole() const {
    std::string line(text.view());
    line += Repeat(pad, cells - Length());
    WriteAt(x, y, line);
  }
  // The text from `cell` to its end, written from that cell on.
  void PaintTail(int cell) const {
    if (Hidden()) return;
    WriteAt(x + cell, y, text.view().substr(static_cast<std::size_t>(cell)));
  }
  // After a deletion at `cell`: the text that moved left and one fill character where its last
  // character stood.
  void PaintTailAfterDeletion(int cell) const {
    if (Hidden()) return;
    std::string tail(text.view().substr(static_cast<std::size_t>(cell)));
    tail += pad;
    WriteAt(x + cell, y, tail);
  }
};

enum class Next { kAfterKeySteps, kTopOfLoop };

Next Refuse(Edit& e) {
  Beep();
  if (e.replace_pending) {
    // The replacement stays armed, so the next accepted character still replaces the text.
    e.pos = 0;
    return Next::kTopOfLoop;
  }
  return Next::kAfterKeySteps;
}

char ApplyTypedCase(const Edit& e, char ch) {
  if (e.options.Has(foLowerCase)) return strutil::LowerChar(ch);
  if (e.options.Has(foUpperCase)) return strutil::UpperChar(ch);
  if (e.options.Has(foCapitalise)) {
    const bool word_start = e.pos == 0 || e.text[e.pos - 1] == ' ' || e.text[e.pos - 1] == '.';
    if (word_start) return strutil::UpperChar(ch);
  }
  return ch;
}

// `key` becomes Enter when the character filled the field and ends the edit by itself.
Next TypeCharacter(Edit& e, KeyCode& key) {
  if (e.pos >= e.limit) {
    Beep();
    return Next::kAfterKeySteps;
  }
  if (e.pos == 0 && e.options.Has(foNoLeadingBlanks) && key == keys::Blank) return Refuse(e);
  if (e.replace_pending) {
    e.text.clear();
    if (!e.Hidden()) e.PaintPads();
    GoToXY(e.x, e.y);
  }
  const char ch = ApplyTypedCase(e, static_cast<char>(key));
  const int cell = e.pos;
  ++e.pos;
  if (InsertOn()) {
    if (e.Length() >= e.limit) e.text.Truncate(static_cast<std::size_t>(e.limit - 1));
    e.text.Insert(static_cast<std::size_t>(cell), ch);
  } else if (e.Length() < e.pos) {
    e.text.push_back(ch);
  } else {
    e.text[cell] = ch;
  }
  e.PaintTail(cell);
  if (e.pos == e.limit && !e.options.Has(foNoAutoReturn)) key = keys::Enter;
  return Next::kAfterKeySteps;
}

void WordLeft(Edit& e) {
  while (e.pos > 0 && e.BlankLeftOfCursor()) --e.pos;
  while (e.pos > 0 && !e.BlankLeftOfCursor()) --e.pos;
}

// Looks at the character left of the cursor as word left does; at the start of the text there
// is none, and that counts as a non-blank.
void WordRight(Edit& e) {
  const int length = e.Length();
  while (e.pos < length && e.BlankLeftOfCursor()) ++e.pos;
  while (e.pos < length && !e.BlankLeftOfCursor()) ++e.pos;
  while (e.pos < length && e.BlankLeftOfCursor()) ++e.pos;
  if (e.pos < length) --e.pos;
}

void DeleteUnderCursor(Edit& e) {
  e.text.Erase(static_cast<std::size_t>(e.pos));
  e.PaintTailAfterDeletion(e.pos);
}

void DeleteWordRight(Edit& e) {
  while (e.pos < e.Length() && e.text[e.pos] != ' ') DeleteUnderCursor(e);
  while (e.pos < e.Length() && e.text[e.pos] == ' ') DeleteUnderCursor(e);
}

Next ActOnKey(Edit& e, KeyCode& key) {
  switch (key) {
    case keys::Left:
      if (e.pos > 0) {
        --e.pos;
      } else {
        Beep();
      }
      break;
    case keys::Right:
      if (e.pos < e.Length()) {
        ++e.pos;
      } else {
        Beep();
      }
      break;
    case keys::Home:
      e.pos = 0;
      break;
    case keys::End:
      e.pos = e.Length();
      break;
    case keys::CtrlLeft:
      WordLeft(e);
      break;
    case keys::CtrlRight:
      WordRight(e);
      break;
    case keys::Del:
      if (e.pos < e.Length()) DeleteUnderCursor(e);
      break;
    case keys::Backspace:
      if (e.pos > 0) {
        --e.pos;
        DeleteUnderCursor(e);
      } else {
        Beep();
      }
      break;
    case keys::CtrlT:
      DeleteWordRight(e);
      break;
    case keys::CtrlP:
      e.PaintPads();
      e.text.clear();
      e.pos = 0;
      break;
    case keys::CtrlU:
      e.text = e.entry_text;
      e.PaintPads();
      if (!e.Hidden()) WriteAt(e.x, e.y, e.text);
      e.pos = 0;
      e.replace_pending = true;
      break;
    default:
      if (key >= 32 && key <= 126) return TypeCharacter(e, key);
      if (!e.exit_keys.test(key)) return Refuse(e);
      break;
  }
  return Next::kAfterKeySteps;
}

// True when the key ends the edit.
bool AfterKeySteps(Edit& e, KeyCode key) {
  if (e.options.Has(foNoLeadingBlanks)) {
    while (!e.text.empty() && e.text[0] == ' ') {
      e.text.Erase(0);
      if (e.pos > 0) --e.pos;
    }
    if (!e.Hidden()) e.PaintWhole();
  }
  if (key != keys::CtrlU) e.replace_pending = false;
  if (!e.exit_keys.test(key)) return false;
  State().last_key = key;
  if (key != keys::Esc && e.options.Has(foRequired) && e.text.empty()) {
    Beep();
    e.replace_pending = true;
    e.pos = 0;
    return false;
  }
  SelectColour(ColourPrevious);
  return true;
}

void FieldEditLoop(int x, int y, ShortString& text, int max_len, KeySet exit_keys,
                   FieldOptions options) {
  const int cells = ClampCells(max_len);
  Edit e{.x = x,
         .y = y,
         .text = text,
         .cells = cells,
         .limit = std::min(cells, static_cast<int>(text.max_length())),
         .exit_keys = exit_keys,
         .options = options,
         .pad = ChoosePadChar(options)};
  e.exit_keys.set(keys::Enter);
  text.Truncate(static_cast<std::size_t>(cells));
  e.entry_text = text;
  ShowInsertState();
  if (options.Has(foBrackets)) {
    WriteBrackets(x, y, cells);
    ++e.x;
  }
  if (options.Has(foBlankNoExit)) e.exit_keys.reset(keys::Blank);
  SelectFieldColour(options);
  if (e.Hidden()) {
    e.PaintPads();
  } else {
    e.PaintWhole();
  }
  e.replace_pending = true;
  e.pos = 0;

  for (;;) {
    GoToXY(e.x + e.pos, e.y);
    KeyCode key = 0;
    ReadKeyCode(key);
    if (ActOnKey(e, key) == Next::kTopOfLoop) continue;
    if (AfterKeySteps(e, key)) return;
  }
}

}  // namespace

KeyCode EditField(int x, int y, ShortString& text, int max_len, KeySet exit_keys,
                  FieldOptions options) {
  if (options.Has(foLowerCase)) {
    text = strutil::LowerStr(text);
  } else if (options.Has(foUpperCase)) {
    text = strutil::UpperStr(text);
  } else if (options.Has(foCapitalise)) {
    text = strutil::Capitalise(text);
  }
  // The colour scheme's ColourPrevious brings back the scheme entry in force before the edit,
  // which is not the caller's colour when the caller set ConsoleAttr itself (the window colours);
  // the caller gets its own colour back.
  const std::uint8_t caller_attr = ConsoleAttr();
  FieldEditLoop(x, y, text, max_len, exit_keys, options);
  ShowField(x, y, text, max_len, options);
  SetConsoleAttr(caller_attr);
  return State().last_key;
}

KeyCode LastKey() { return State().last_key; }

void ShowField(int x, int y, std::string_view text, int max_len, FieldOptions options) {
  const int cells = ClampCells(max_len);
  const std::string_view shown = options.Has(foHidden) ? std::string_view() : text;
  if (options.Has(foBrackets)) {
    WriteBrackets(x, y, cells);
    ++x;
  }
  SelectFieldColour(options);
  if (options.Has(foRightAlign)) {
    std::string line = Repeat(' ', cells - static_cast<int>(shown.size()));
    line += shown;
    WriteAt(x, y, line);
  } else {
    WritePadded(x, y, shown, cells);
  }
  GoToXY(x, y);
  SelectColour(ColourPrevious);
}

void SelectFieldColour(FieldOptions options) {
  SetPreviousColour(SchemeColour(ColourCurrent));
  if (options.Has(foColourReverse)) {
    SelectColour(ColourReverse);
  } else if (options.Has(foColourHighlight)) {
    SelectColour(ColourHighlight);
  } else if (options.Has(foColourNormal)) {
    SelectColour(ColourNormal);
  }
}

void WritePadded(int x, int y, std::string_view text, int width) {
  // Like every text of the program, the padded text holds at most 255 characters.
  const auto n = static_cast<std::size_t>(std::clamp(width, 0, 255));
  std::string line(text.substr(0, std::min(n, text.size())));
  line.resize(n, ' ');
  WriteAt(x, y, line);
}

}  // namespace kv::screen
