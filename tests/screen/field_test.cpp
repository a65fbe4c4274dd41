// Field editor, driven through the headless PC: keys from a list, the screen read back.
//
// Keys are written as strings: a byte below 128 is that character's key, a byte of 128 or more
// is the KeyCode of a key without a character (pushed as its scan code). Two function keys are
// hooked to look inside an edit while it runs: F1 takes a snapshot of the field's row and the
// cursor, F2 marks every cell of the row with an attribute the editor never uses.
#include "screen/field.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "support/key_strings.h"

namespace kv::screen {
namespace {

using strutil::ShortString;

constexpr int kX = 5;  // column of the field in most tests
constexpr int kY = 3;
constexpr std::uint8_t kMark = 0x5A;

using test_support::K;
using test_support::PushKeys;
// K turns a key code into key-string form, so these constants can be joined with typed text, as in
// kEnd + "x". The function key codes follow one another, which is why F2 is F1 + 1.
const std::string kF1 = K(keys::F1);
const std::string kF2 = K(keys::F1 + 1);
const std::string kEsc = K(keys::Esc);
const std::string kEnter = K(keys::Enter);


// What F1 saw: the field's row, and the cursor as the console has it.
struct Snapshot {
  // Both members start at column 1, so column c is found at index c - 1 in the text and in the
  // attributes.
  std::string chars;
  std::vector<std::uint8_t> attrs;
  int cursor_x = 0;
  int cursor_y = 0;
};

// Shared between a test and its hooks. The handlers are plain functions without arguments, so they
// find the row to look at, and the place to leave their snapshots, through this one static object.
struct Probe {
  int row = kY;
  std::vector<Snapshot> shots;
};
Probe& TheProbe() {
  static Probe probe;
  return probe;
}

// Columns are 1-based here as on the console. The cursor is read from the console at the moment of
// the call, so inside a hook it is the editing cursor, and after an edit the resting one.
Snapshot TakeSnapshot(int row) {
  Snapshot s;
  s.chars = platform::ScreenText(row);
  for (int col = 1; col <= 80; ++col) s.attrs.push_back(platform::ScreenAttr(col, row));
  s.cursor_x = WhereX();
  s.cursor_y = WhereY();
  return s;
}

// Runs while EditField is waiting for its next key. The function key is used up by the reader and
// does not reach the editor, so a snapshot neither ends the edit nor counts as the first key.
void SnapshotHandler() { TheProbe().shots.push_back(TakeSnapshot(TheProbe().row)); }

// Writes straight into video memory, where a cell is two bytes: the character, then its attribute.
// Row 3, column 1 gives 2 * (2 * 80 + 0) + 1 = 321. Characters stay as they are; a cell that loses
// the mark later has been rewritten by the editor.
void MarkHandler() {
  const auto video = platform::VideoMemory();
  const int row = TheProbe().row;
  for (int col = 0; col < 80; ++col) video[2 * ((row - 1) * 80 + col) + 1] = kMark;
}

// Left, Right, Home, End and the deleting keys are missing on purpose of the tests: a listed key
// ends the edit instead of doing its work, as ExitKeys shows for Left.
KeySet FormExits() {
  return MakeKeySet({keys::Tab, keys::Enter, keys::Esc, keys::Up, keys::PgUp, keys::Down,
                     keys::PgDn, keys::CtrlEnd, keys::CtrlHome});
}

// Changes just the insert bit and keeps the other keyboard flags. It works on the BIOS byte
// directly, so no key is consumed.
void SetInsert(bool on) {
  std::uint8_t& flags = platform::BiosData(platform::kKeyboardFlags);
  flags = on ? (flags | platform::kInsertBit) : (flags & ~platform::kInsertBit);
}

// Gives each test a fresh PC with both hooks in place. Tests that loop over a table call SetUp
// again for each case, so whatever a case can change has to be reset there.
class FieldTest : public ::testing::Test {
 protected:
  // The PC must exist before console and screen are started on it. The probe is emptied so that
  // Shot(0) belongs to the present case, and the hooks go in last because a keyboard start clears
  // the function key table.
  void SetUp() override {
    platform::StartHeadless();
    ConsoleStart();
    ScreenSetup();
    SetInsert(false);
    TheProbe() = Probe{};
    Keyboard().FunctionKeyTable[0] = &SnapshotHandler;
    Keyboard().FunctionKeyTable[1] = &MarkHandler;
  }

  // Edits `text` at (kX, kY) with the given keys; the headless keyboard answers Esc once they
  // are used up.
  KeyCode Edit(ShortString& text, int max_len, FieldOptions options, std::string_view keys,
               KeySet exits = FormExits()) {
    // The keys have to be queued before the call, since EditField returns only when the edit is
    // over. Queued keys that the edit did not read stay behind for the next reader.
    PushKeys(keys);
    const KeyCode key = EditField(kX, kY, text, max_len, exits, options);
    EXPECT_EQ(key, LastKey());
    return key;
  }

  // A missing snapshot is reported as a failure and answered with an empty one. The reference
  // points into the probe's vector, so a further F1 or a SetUp makes it invalid.
  const Snapshot& Shot(std::size_t i) {
    static const Snapshot none;
    EXPECT_LT(i, TheProbe().shots.size()) << "no snapshot " << i;
    return i < TheProbe().shots.size() ? TheProbe().shots[i] : none;
  }

  // Takes a 1-based column: x = 5 and n = 4 give the characters at indexes 4 to 7.
  static std::string Cells(const Snapshot& s, int x, int n) {
    return s.chars.substr(static_cast<std::size_t>(x - 1), static_cast<std::size_t>(n));
  }
  // Reads the screen as it is now, without a hook, which makes it the way to see the resting
  // display after an edit.
  static std::string RowCells(int x, int n) { return Cells(TakeSnapshot(kY), x, n); }
};

// ---- Painting, resting display, colours -------------------------------------------------------

TEST_F(FieldTest, PaintsWithFillWhileEditingAndBlanksAtRest) {
  ShortString text("abc");
  const KeyCode key = Edit(text, 6, {foColourReverse}, kF1);
  EXPECT_EQ(key, keys::Esc);
  EXPECT_EQ(text, "abc");

  const Snapshot& during = Shot(0);
  // Eight cells from column 4: a neighbour, the three letters, three fill cells, and the neighbour
  // at column 11. The attribute checks below cover the same borders, with columns 5 to 10 reversed
  // and 4 and 11 untouched.
  EXPECT_EQ(Cells(during, kX - 1, 8), " abc___ ");
  for (int col = kX; col < kX + 6; ++col) EXPECT_EQ(during.attrs[col - 1], 0x70) << col;
  EXPECT_EQ(during.attrs[kX - 2], 0x07);
  EXPECT_EQ(during.attrs[kX + 6 - 1], 0x07);
  EXPECT_EQ(during.cursor_x, kX);
  EXPECT_EQ(during.cursor_y, kY);

  // Leaving the edit turns the fill into blanks but keeps the field's colour on them. The cursor
  // returns to the first cell and the console gets its former colour back.
  EXPECT_EQ(RowCells(kX - 1, 8), " abc    ");
  EXPECT_EQ(platform::ScreenAttr(kX + 5, kY), 0x70);
  EXPECT_EQ(WhereX(), kX);
  EXPECT_EQ(WhereY(), kY);
  EXPECT_EQ(ConsoleAttr(), 0x07);
  EXPECT_EQ(platform::BeepCount(), 0);
}

// Blanks win over dots, and dots over stars. A hidden field uses stars unless another fill is
// asked for, so foHidden with foPadDots shows dots. The text is empty, so the four cells show
// nothing but fill.
TEST_F(FieldTest, FillCharacterPrecedence) {
  struct Case {
    FieldOptions options;
    char pad;
  };
  const Case cases[] = {
      {{}, '_'},
      {{foPadDots}, '.'},
      {{foPadBlanks}, ' '},
      {{foPadStars}, '*'},
      {{foHidden}, '*'},
      {{foPadStars, foPadBlanks}, ' '},
      {{foPadDots, foPadBlanks}, ' '},
      {{foPadDots, foPadStars}, '.'},
      {{foHidden, foPadDots}, '.'},
  };
  for (const Case& c : cases) {
    SetUp();
    ShortString text("");
    Edit(text, 4, c.options, kF1);
    EXPECT_EQ(Cells(Shot(0), kX, 4), std::string(4, c.pad)) << "pad " << c.pad;
  }
}

// Reverse wins over highlight, and highlight over normal. With no colour option the field takes
// the colour in force, here 0Eh.
TEST_F(FieldTest, ColourPrecedenceAndColourGivenBack) {
  struct Case {
    FieldOptions options;
    std::uint8_t attr;
  };
  // The scheme of a light-grey-on-black screen: normal 07h, reverse 70h, highlight 0Eh. The
  // caller has made the highlight colour current, so "no colour option" is told from normal.
  const Case cases[] = {
      {{}, 0x0E},
      {{foColourNormal}, 0x07},
      {{foColourHighlight}, 0x0E},
      {{foColourReverse}, 0x70},
      {{foColourNormal, foColourHighlight}, 0x0E},
      {{foColourHighlight, foColourReverse}, 0x70},
      {{foColourNormal, foColourReverse}, 0x70},
  };
  for (const Case& c : cases) {
    SetUp();
    SelectColour(ColourHighlight);
    ShortString text("ab");
    // The first snapshot shows the painting on entry, the second the repaint after "x" has
    // replaced "ab". Both must use the same colour over the whole width.
    Edit(text, 3, c.options, kF1 + "x" + kF1);
    for (std::size_t shot = 0; shot < 2; ++shot) {
      for (int col = kX; col < kX + 3; ++col) {
        EXPECT_EQ(Shot(shot).attrs[col - 1], c.attr) << "shot " << shot << " col " << col;
      }
    }
    EXPECT_EQ(platform::ScreenAttr(kX, kY), c.attr) << "resting display";
    EXPECT_EQ(ConsoleAttr(), 0x0E);
    // The scheme's own record of the current colour must come back too, not just the console
    // attribute.
    EXPECT_EQ(SchemeColour(ColourCurrent), 0x0E);
  }
}

TEST_F(FieldTest, CallerSetConsoleColourIsGivenBack) {
  // Window text is written in a colour set directly, not through the scheme; after an edit in the
  // highlight colour the caller's own colour is in force again.
  SetConsoleAttr(0x1A);
  ShortString text("ab");
  // 1Ah is none of the scheme's colours 07h, 70h and 0Eh, so finding it again after the edit
  // proves that the attribute itself was kept and restored.
  Edit(text, 3, {foColourHighlight}, "x");
  EXPECT_EQ(platform::ScreenAttr(kX, kY), 0x0E);
  EXPECT_EQ(ConsoleAttr(), 0x1A);
}

TEST_F(FieldTest, SelectFieldColourIsUndoneBySelectingPrevious) {
  SelectColour(ColourReverse);
  SelectFieldColour({foColourHighlight});
  EXPECT_EQ(ConsoleAttr(), 0x0E);
  SelectColour(ColourPrevious);
  EXPECT_EQ(ConsoleAttr(), 0x70);

  // An empty option set still has to be undone by one ColourPrevious and must then leave 70h in
  // force. Callers can therefore pair the two calls without looking at the options.
  SelectFieldColour({});
  EXPECT_EQ(ConsoleAttr(), 0x70);
  SelectColour(ColourPrevious);
  EXPECT_EQ(ConsoleAttr(), 0x70);
}

// The width decides how many cells are written: "abc" in 5 gives "abc" and two blanks, "abcdef" in
// 3 is cut to "abc". A width of zero or less writes nothing.
TEST_F(FieldTest, WritePaddedCutsOrFills) {
  struct Case {
    std::string_view text;
    int width;
    std::string_view cells;  // the 6 cells from column kX
  };
  const Case cases[] = {
      {"abc", 5, "abc  #"},  {"abcdef", 3, "abc###"}, {"abc", 0, "######"},
      {"abc", -2, "######"}, {"", 2, "  ####"},
  };
  for (const Case& c : cases) {
    SetUp();
    // The row of # shows which cells were written, since a blank written by WritePadded would look
    // the same as an untouched blank screen.
    WriteAt(kX, kY, "######");
    WritePadded(kX, kY, c.text, c.width);
    EXPECT_EQ(RowCells(kX, 6), c.cells) << c.text << " in " << c.width;
  }
}

// Brackets lie outside the field's width: with 5 cells they stand at columns 5 and 11, and the
// text area moves one column right. The cursor rests on the first cell of that area, also when the
// text is right-aligned.
TEST_F(FieldTest, ShowFieldRestingForms) {
  struct Case {
    FieldOptions options;
    std::string_view text;
    std::string_view cells;  // the 8 cells from column kX - 1
    int cursor_x;
  };
  const Case cases[] = {
      {{}, "ab", " ab     ", kX},
      {{foRightAlign}, "ab", "    ab  ", kX},
      {{foHidden}, "ab", "        ", kX},
      {{foBrackets}, "ab", " [ab   ]", kX + 1},
      {{foBrackets, foRightAlign}, "ab", " [   ab]", kX + 1},
  };
  for (const Case& c : cases) {
    SetUp();
    ShowField(kX, kY, c.text, 5, c.options);
    EXPECT_EQ(RowCells(kX - 1, 8), c.cells) << c.cells;
    EXPECT_EQ(WhereX(), c.cursor_x) << c.cells;
  }
}

// ---- Keys -------------------------------------------------------------------------------------

// One edit of a field of `max_len` cells at (kX, kY) with the form's exit keys.
struct KeyCase {
  std::string_view name;
  std::string entry;
  int max_len;
  FieldOptions options;
  bool insert;
  // When these run out the headless keyboard sends Esc, which is in the form's exit set. An
  // expected last key of Esc thus means that nothing earlier ended the edit.
  std::string keys;
  std::string text;  // the caller's text afterwards
  KeyCode last_key;
  int beeps;
};

class FieldKeyTest : public FieldTest {
 public:
  void Run(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
      SetUp();
      // Has to follow SetUp, which switches insert off.
      SetInsert(c.insert);
      ShortString text(c.entry);
      const KeyCode key = Edit(text, c.max_len, c.options, c.keys);
      EXPECT_EQ(text, c.text) << c.name;
      EXPECT_EQ(key, c.last_key) << c.name;
      EXPECT_EQ(platform::BeepCount(), c.beeps) << c.name;
    }
  }
};

const std::string kLeft = K(keys::Left);
const std::string kRight = K(keys::Right);
const std::string kHome = K(keys::Home);
const std::string kEnd = K(keys::End);
const std::string kDel = K(keys::Del);
const std::string kBack = K(keys::Backspace);
const std::string kCtrlP = K(keys::CtrlP);
const std::string kCtrlT = K(keys::CtrlT);
const std::string kCtrlU = K(keys::CtrlU);
const std::string kTab = K(keys::Tab);
const std::string kUnhandled = K(2);  // Ctrl-B: neither handled nor an exit key

TEST_F(FieldKeyTest, FirstTypedCharacterReplacesTheText) {
  // Armed means that the next typed character replaces the whole text. Handled keys such as Right,
  // Home or Del disarm it, even a Left that beeps at the start: "x" then overwrites the h and
  // gives "xello". Refused keys leave the state as it was. Ctrl-U restores the entry text and arms
  // again, so "hello!" goes back to "hello" and "q" replaces it.
  Run({
      {"typed first", "hello", 8, {}, false, "x", "x", keys::Esc, 0},
      {"typed first, insert", "hello", 8, {}, true, "xy", "xy", keys::Esc, 0},
      {"cursor key first", "hello", 8, {}, false, kRight + "x", "hxllo", keys::Esc, 0},
      {"Home keeps the text", "hello", 8, {}, true, kHome + "x", "xhello", keys::Esc, 0},
      {"Left at start beeps, text kept", "hello", 8, {}, false, kLeft + "x", "xello", keys::Esc, 1},
      {"Del first", "hello", 8, {}, false, kDel + "x", "xllo", keys::Esc, 0},
      {"refused key stays armed", "hello", 8, {}, false, kUnhandled + "x", "x", keys::Esc, 1},
      {"refused after a move disarms", "hello", 8, {}, false, kEnd + kUnhandled + "x", "hellox",
       keys::Esc, 1},
      {"refused leading blank stays armed", "hello", 8, {foNoLeadingBlanks}, false, " x", "x",
       keys::Esc, 1},
      {"Ctrl-U re-arms", "hello", 8, {}, false, kEnd + "!" + kCtrlU + "q", "q", keys::Esc, 0},
      {"Ctrl-U gives back the entry", "hello", 8, {}, false, kEnd + "!" + kBack + kBack + kCtrlU,
       "hello", keys::Esc, 0},
      {"Ctrl-P empties", "hello", 8, {}, false, kCtrlP, "", keys::Esc, 0},
      {"Ctrl-P then typing", "hello", 8, {}, false, kCtrlP + "ab", "ab", keys::Esc, 0},
      {"Esc keeps the edit", "hello", 8, {}, false, kEnd + kBack, "hell", keys::Esc, 0},
  });
}

TEST_F(FieldKeyTest, InsertAndOverwrite) {
  // Several cases put a character into the fifth and last cell or type past it. Without this
  // option such a character could end the edit with Enter before the remaining keys are read.
  const FieldOptions stay{foNoAutoReturn};
  // Inserting X after the a of "abcde" would give "aXbcde", which the five cells cut to "aXbcd"
  // without a beep. After the last cell nothing can be typed, so there the key beeps and the text
  // stays.
  Run({
      {"overwrite in the middle", "abcde", 5, stay, false, kRight + "X", "aXcde", keys::Esc, 0},
      {"insert into a full field drops the last", "abcde", 5, stay, true, kRight + "X", "aXbcd",
       keys::Esc, 0},
      {"overwrite at the end appends", "abc", 5, stay, false, kEnd + "d", "abcd", keys::Esc, 0},
      {"insert at the end appends", "abc", 5, stay, true, kEnd + "d", "abcd", keys::Esc, 0},
      {"typing after the last cell beeps", "abcde", 5, stay, true, kEnd + "f", "abcde", keys::Esc,
       1},
      {"Ins key switches to insert", "abcd", 5, stay, false, kRight + K(keys::Ins) + "X", "aXbcd",
       keys::Esc, 0},
      {"Backspace deletes left", "abc", 5, stay, false, kRight + kRight + kBack, "ac", keys::Esc,
       0},
      {"Backspace at the start beeps", "abc", 5, stay, false, kRight + kLeft + kBack, "abc",
       keys::Esc, 1},
      {"Del at the end is silent", "abc", 5, stay, false, kEnd + kDel, "abc", keys::Esc, 0},
      {"Right at the end beeps", "abc", 5, stay, false, kEnd + kRight, "abc", keys::Esc, 1},
      {"Ctrl-G is Del, Ctrl-S is Left", "abc", 5, stay, false, kEnd + K(19) + K(7), "ab",
       keys::Esc, 0},
  });
}

TEST_F(FieldKeyTest, AutoReturnAtTheLastCell) {
  // A character accepted in the last cell ends the edit as if Enter had been typed; the z behind
  // it is not read and so causes no beep. In the third case X goes in at cell 2 of "abc", the c
  // drops off, and the edit ends with "abX".
  Run({
      {"overwrite fills the last cell", "ab", 3, {}, false, kEnd + "cz", "abc", keys::Enter, 0},
      {"insert fills the last cell", "ab", 3, {}, true, kEnd + "cz", "abc", keys::Enter, 0},
      {"insert into a full field ends at the last cell", "abc", 3, {}, true, kRight + kRight + "X",
       "abX", keys::Enter, 0},
      {"one-cell field ends on its first character", "A", 1, {foUpperCase}, false, "d", "D",
       keys::Enter, 0},
      {"no auto return stays and beeps", "ab", 3, {foNoAutoReturn}, false, kEnd + "cd", "abc",
       keys::Esc, 1},
  });
}

TEST_F(FieldTest, AutoReturnLeavesLaterKeysUnread) {
  ShortString mode(1, "A");
  // A one-cell field returns after the d, so X must still be in the queue for the next
  // ReadKeyCode. Two fields in a row can therefore be typed without a pause.
  PushKeys("dX");
  EXPECT_EQ(EditField(24, 3, mode, 1, FormExits(), {foColourHighlight, foUpperCase}), keys::Enter);
  EXPECT_EQ(mode, "D");
  KeyCode next = 0;
  ReadKeyCode(next);
  EXPECT_EQ(next, 'X');
}

TEST_F(FieldTest, ExitKeys) {
  struct Case {
    std::string_view name;
    std::string entry;
    FieldOptions options;
    KeySet exits;
    std::string keys;
    std::string text;
    KeyCode last_key;
    int beeps;
  };
  // With Esc not listed, the Esc sent by an empty keyboard is refused like a typed one. Key
  // strings used with such a set must hold a key that ends the edit, or it would not return.
  const KeySet none;
  const KeySet esc_tab = MakeKeySet({keys::Esc, keys::Tab});
  const KeySet blank = MakeKeySet({keys::Esc, keys::Blank});
  // foRequired refuses Enter and Tab with a beep while the text is empty, but Esc still leaves. A
  // listed blank is first stored and then ends the edit, so "ab" becomes "ab " and the x stays
  // unread; foBlankNoExit makes it an ordinary character again.
  const Case cases[] = {
      {"Enter ends without being listed", "ab", {}, none, kEnter, "ab", keys::Enter, 0},
      {"unlisted Esc is refused", "ab", {}, none, kEsc + kEnter, "ab", keys::Enter, 1},
      {"listed key that moves ends", "ab", {}, MakeKeySet({keys::Left}), kEnd + kLeft, "ab",
       keys::Left, 0},
      {"required: Enter and Tab refused on empty", "", {foRequired}, esc_tab, kEnter + kTab + kEsc,
       "", keys::Esc, 2},
      {"required: Ctrl-P empties, Enter refused", "ab", {foRequired}, esc_tab,
       kCtrlP + kEnter + "x" + kTab, "x", keys::Tab, 1},
      {"required with a text ends", "ab", {foRequired}, esc_tab, kTab, "ab", keys::Tab, 0},
      {"listed blank is typed and ends", "ab", {}, blank, kEnd + " x", "ab ", keys::Blank, 0},
      {"blank-no-exit keeps editing", "ab", {foBlankNoExit}, blank, kEnd + " x" + kEnter, "ab x",
       keys::Enter, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    ShortString text(c.entry);
    EXPECT_EQ(Edit(text, 6, c.options, c.keys, c.exits), c.last_key) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(platform::BeepCount(), c.beeps) << c.name;
  }
}

TEST_F(FieldKeyTest, CaseRules) {
  // Lower wins over upper, and upper over capitalise. The text is converted on entry, even if no
  // key is typed. Capitalise lowers the rest of each word on entry, but while typing it raises
  // just the first letters: "cD.ef" becomes "CD.Ef", with the typed D kept and the dot starting a
  // new word.
  Run({
      {"lower on entry and typed", "AbC", 8, {foLowerCase}, false, kEnd + "DeF", "abcdef",
       keys::Esc, 0},
      {"upper on entry and typed", "AbC", 8, {foUpperCase}, false, kEnd + "dEf", "ABCDEF",
       keys::Esc, 0},
      {"capitalise on entry", "hELLO wORLD", 12, {foCapitalise}, false, "", "Hello World",
       keys::Esc, 0},
      {"capitalise typed at word starts", "", 12, {foCapitalise}, false, "ab cD.ef", "Ab CD.Ef",
       keys::Esc, 0},
      {"lower wins over upper", "Ab", 8, {foUpperCase, foLowerCase}, false, kEnd + "C", "abc",
       keys::Esc, 0},
      {"upper wins over capitalise", "ab cd", 8, {foCapitalise, foUpperCase}, false, "", "AB CD",
       keys::Esc, 0},
      {"no case option keeps the text", "aB", 8, {}, false, kEnd + "Cd", "aBCd", keys::Esc, 0},
  });
}

// ---- Word moves and delete word right on "ab  cd  ef" ----------------------------------------

TEST_F(FieldTest, WordMoves) {
  struct Case {
    int from;
    KeyCode key;
    int to;
  };
  // Words start at cells 4 and 8, and 10 is the end of the text. Ctrl-Right from cell 2 stops at
  // 4, but from 3, the blank right before the c, it goes on to 8. Ctrl-Left goes to the nearest
  // word start left of the cursor: 5 gives 4, and 4 gives 0. At either end the cursor stays,
  // without a beep.
  const Case cases[] = {
      {0, keys::CtrlRight, 4},
      {1, keys::CtrlRight, 4},
      {2, keys::CtrlRight, 4},
      {3, keys::CtrlRight, 8},
      {6, keys::CtrlRight, 8},
      {7, keys::CtrlRight, 10},
      {8, keys::CtrlRight, 10},
      {9, keys::CtrlRight, 10},
      {10, keys::CtrlRight, 10},
      {8, keys::CtrlLeft, 4},
      {2, keys::CtrlLeft, 0},
      {0, keys::CtrlLeft, 0},
      {10, keys::CtrlLeft, 8},
      {5, keys::CtrlLeft, 4},
      {4, keys::CtrlLeft, 0},
      {7, keys::CtrlLeft, 4},
      // The control-key aliases Ctrl-F and Ctrl-A.
      {0, 6, 4},
      {8, 1, 4},
  };
  for (const Case& c : cases) {
    SetUp();
    ShortString text("ab  cd  ef");
    std::string keys = kHome;
    for (int i = 0; i < c.from; ++i) keys += kRight;
    Edit(text, 12, {}, keys + K(c.key) + kF1);
    // The difference is the 0-based cell of the cursor within the field.
    EXPECT_EQ(Shot(0).cursor_x - kX, c.to) << "from " << c.from << " key " << int{c.key};
    EXPECT_EQ(text, "ab  cd  ef");
    EXPECT_EQ(platform::BeepCount(), 0);
  }
}

TEST_F(FieldTest, DeleteWordRight) {
  struct Case {
    int at;
    std::string_view text;
    std::string_view cells;  // the field's 8 cells while editing
  };
  // On a letter, the rest of the word and the blanks behind it go: at cell 1 of "ab  cd" that is
  // "b" and two blanks, leaving "acd". The cursor does not move and the freed cells are filled
  // again.
  const Case cases[] = {
      {1, "acd", "acd_____"},  // the last letter of a word and the blanks after it
      {0, "cd", "cd______"},
      {2, "abcd", "abcd____"},  // on a blank only the blanks go
      {4, "ab  ", "ab  ____"},
      {6, "ab  cd", "ab  cd__"},  // at the end nothing happens, without a beep
  };
  for (const Case& c : cases) {
    SetUp();
    ShortString text("ab  cd");
    std::string keys = kHome;
    for (int i = 0; i < c.at; ++i) keys += kRight;
    Edit(text, 8, {}, keys + kCtrlT + kF1);
    EXPECT_EQ(text, c.text) << c.at;
    EXPECT_EQ(Cells(Shot(0), kX, 8), c.cells) << c.at;
    EXPECT_EQ(Shot(0).cursor_x - kX, c.at);
    EXPECT_EQ(platform::BeepCount(), 0);
  }
}

// ---- Options that change the display ----------------------------------------------------------

TEST_F(FieldTest, HiddenFieldShowsOnlyFill) {
  ShortString text("abc");
  // Snapshots on entry, after typing, after the restore and after emptying. The text is 3, 2, 3
  // and 0 characters long, yet five stars stand there each time, so the display does not give away
  // the length.
  Edit(text, 5, {foHidden}, kF1 + "xy" + kF1 + kCtrlU + kF1 + kCtrlP + kF1);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Cells(Shot(i), kX, 6), "***** ") << i;
  EXPECT_EQ(text, "");
  EXPECT_EQ(RowCells(kX, 6), "      ");

  SetUp();
  // The first edit ended with an empty text. This one shows that typed characters do reach the
  // caller's text although the screen looks the same.
  text = "abc";
  Edit(text, 5, {foHidden}, "xy");
  EXPECT_EQ(text, "xy");
  EXPECT_EQ(RowCells(kX, 6), "      ");
}

TEST_F(FieldTest, BracketsInTheColourInForce) {
  ShortString text("ab");
  // Four cells and two brackets take columns 5 to 10. The brackets keep the caller's 07h and only
  // the cells between them are reversed. After "c" the cursor is at column 6 + 3 = 9.
  Edit(text, 4, {foBrackets, foColourReverse}, kF1 + kEnd + "c" + kF1);
  const Snapshot& first = Shot(0);
  EXPECT_EQ(Cells(first, kX, 6), "[ab__]");
  EXPECT_EQ(first.attrs[kX - 1], 0x07);
  for (int col = kX + 1; col <= kX + 4; ++col) EXPECT_EQ(first.attrs[col - 1], 0x70) << col;
  EXPECT_EQ(first.attrs[kX + 4], 0x07);
  EXPECT_EQ(first.cursor_x, kX + 1);
  EXPECT_EQ(Cells(Shot(1), kX, 6), "[abc_]");
  EXPECT_EQ(Shot(1).cursor_x, kX + 4);

  EXPECT_EQ(text, "abc");
  EXPECT_EQ(RowCells(kX, 6), "[abc ]");
  EXPECT_EQ(platform::ScreenAttr(kX, kY), 0x07);
  EXPECT_EQ(WhereX(), kX + 1);
}

TEST_F(FieldTest, LeadingBlanksGoAfterTheFirstAcceptedKey) {
  ShortString text("  abc");
  Edit(text, 8, {foNoLeadingBlanks}, " " + kF1 + kEnd + kF1 + kHome + " " + kF1);
  // The refused blank changes nothing; End is accepted and the blanks go, the cursor with them.
  EXPECT_EQ(Cells(Shot(0), kX, 8), "  abc___");
  EXPECT_EQ(Shot(0).cursor_x, kX);
  // End would stand at cell 5 behind "  abc"; with two blanks gone that is cell 3.
  EXPECT_EQ(Cells(Shot(1), kX, 8), "abc_____");
  EXPECT_EQ(Shot(1).cursor_x, kX + 3);
  EXPECT_EQ(Cells(Shot(2), kX, 8), "abc_____");
  EXPECT_EQ(text, "abc");
  // One beep for the blank typed first, one for the blank typed at the start after Home.
  EXPECT_EQ(platform::BeepCount(), 2);
}

// ---- Sizes ------------------------------------------------------------------------------------

TEST_F(FieldTest, ZeroCellField) {
  ShortString text("abc");
  WriteAt(kX, kY, "####");
  // The field has no cell to paint or type into: the entry text is cut to nothing, a and b beep,
  // End is silent, and the four # stay.
  Edit(text, 0, {}, kF1 + "ab" + kEnd + kF1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Cells(Shot(0), kX, 4), "####");
  EXPECT_EQ(Cells(Shot(1), kX, 4), "####");
  EXPECT_EQ(RowCells(kX, 4), "####");
  EXPECT_EQ(platform::BeepCount(), 2);
}

TEST_F(FieldTest, LongTextIsCutBeforeEditing) {
  ShortString text("abcdefgh");
  EXPECT_EQ(Edit(text, 5, {}, kF1), keys::Esc);
  EXPECT_EQ(text, "abcde");
  EXPECT_EQ(Cells(Shot(0), kX, 6), "abcde ");

  SetUp();
  text = "abcdefgh";
  // Backspace leaves "abcd"; Ctrl-U then brings back the text as it was after cutting, "abcde",
  // not the eight characters given. End puts the cursor just past the last cell.
  Edit(text, 5, {foNoAutoReturn}, kEnd + kBack + kCtrlU + kEnd + kF1);
  EXPECT_EQ(text, "abcde");
  EXPECT_EQ(Shot(0).cursor_x, kX + 5);
}

TEST_F(FieldTest, FieldsWiderThanARowAreCut) {
  ShortString text(std::string(100, 'w'));
  // The first cell of the next row is where an 81st character would land. The caller's text is cut
  // to 80 along with the field.
  WriteAt(1, kY + 1, "#");
  PushKeys(kF1);
  EditField(1, kY, text, 120, FormExits(), {});
  EXPECT_EQ(text.size(), 80u);
  EXPECT_EQ(Shot(0).chars, std::string(80, 'w'));
  EXPECT_EQ(platform::ScreenChar(1, kY + 1), '#');
}

TEST_F(FieldTest, CallersVariableSmallerThanTheField) {
  struct Case {
    bool insert;
    FieldOptions options;
    std::string keys;
    std::string text;
    KeyCode last_key;
    int beeps;
  };
  // The smaller of field width and string capacity sets the limit. With room for 3 characters, c
  // is accepted and d and e beep although seven of the ten cells are free. With auto return, c
  // already ends the edit because the string is full.
  const Case cases[] = {
      {false, {foNoAutoReturn}, kEnd + "cde", "abc", keys::Esc, 2},
      {true, {foNoAutoReturn}, kRight + "X", "aXb", keys::Esc, 0},
      {false, {}, kEnd + "cd", "abc", keys::Enter, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    SetInsert(c.insert);
    ShortString text(3, "ab");
    EXPECT_EQ(Edit(text, 10, c.options, c.keys), c.last_key) << c.keys;
    EXPECT_EQ(text, c.text) << c.keys;
    EXPECT_LE(text.size(), text.max_length());
    EXPECT_EQ(platform::BeepCount(), c.beeps) << c.keys;
  }
}

// ---- Repaint ----------------------------------------------------------------------------------

TEST_F(FieldTest, KeysRepaintOnlyTheCellsTheyChange) {
  // A 40-character text in a field of 50 cells at column 1, the cursor on cell 20 unless the
  // first-key replacement is still armed. F2 marks the row; the key under test follows.
  struct Case {
    std::string_view name;
    bool insert;
    bool armed;
    FieldOptions options;
    std::string keys;
    int first;  // first and last rewritten cell (0-based), -1 for none
    int last;
  };
  // Inserting at cell 20 makes 40 characters 41, so cells 20 to 40 change. Del shifts the rest
  // left and puts fill into cell 39; Backspace does the same from cell 19. With foNoLeadingBlanks
  // even a plain Right repaints the whole field, and a hidden field has nothing to redraw.
  const Case cases[] = {
      {"insert", true, false, {}, "X", 20, 40},
      {"overwrite", false, false, {}, "X", 20, 39},
      {"Del", false, false, {}, kDel, 20, 39},
      {"Backspace", false, false, {}, kBack, 19, 39},
      {"Ctrl-T", false, false, {}, kCtrlT, 20, 39},
      {"cursor keys", false, false, {}, kLeft + kRight + kHome + kEnd, -1, -1},
      {"first-key replacement", false, true, {}, "X", 0, 49},
      {"Ctrl-P", false, false, {}, kCtrlP, 0, 49},
      {"Ctrl-U", false, false, {}, kCtrlU, 0, 49},
      {"no leading blanks", false, false, {foNoLeadingBlanks}, kRight, 0, 49},
      {"hidden", false, false, {foHidden}, "X" + kDel + kBack, -1, -1},
  };
  for (const Case& c : cases) {
    SetUp();
    SetInsert(c.insert);
    std::string entry;
    // The entry holds no blanks, so Ctrl-T at cell 20 removes everything up to the end.
    for (int i = 0; i < 40; ++i) entry += static_cast<char>('a' + i % 26);
    ShortString text(entry);
    std::string keys;
    if (!c.armed) {
      for (int i = 0; i < 20; ++i) keys += kRight;
    }
    // The mark goes in just before the tested keys and the snapshot is taken inside the edit, so
    // neither the first painting nor the resting display is counted.
    PushKeys(keys + kF2 + c.keys + kF1);
    EditField(1, kY, text, 50, FormExits(), c.options);

    std::vector<int> rewritten;
    for (int cell = 0; cell < 80; ++cell) {
      if (Shot(0).attrs[cell] != kMark) rewritten.push_back(cell);
    }
    std::vector<int> expected;
    // The test on c.first keeps the list empty for -1; without it the loop would add one cell
    // numbered -1.
    for (int cell = c.first; c.first >= 0 && cell <= c.last; ++cell) expected.push_back(cell);
    EXPECT_EQ(rewritten, expected) << c.name;
  }
}

}  // namespace
}  // namespace kv::screen
