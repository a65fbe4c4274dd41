// The parameter form, driven through the headless PC. Keys are written as strings: a byte below
// 128 is that character's key, a byte of 128 or more the KeyCode of a key without a character.
#include "run/parameter_form.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "run/run_fixture.h"
#include "screen/field.h"
#include "screen/keyboard.h"
#include "support/key_strings.h"

namespace kv::run {
namespace {

using screen::KeyCode;
namespace keys = screen::keys;

using test_support::K;
using test_support::PushKeys;
// These are strings, so that a case can join special keys and typed text with + into one key
// sequence.
const std::string kUp = K(keys::Up);
const std::string kDown = K(keys::Down);
const std::string kPgUp = K(keys::PgUp);
const std::string kPgDn = K(keys::PgDn);
const std::string kDel = K(keys::Del);
const std::string kCtrlHome = K(keys::CtrlHome);
const std::string kCtrlEnd = K(keys::CtrlEnd);
const std::string kEsc = K(keys::Esc);


// The main window as the run opens it, the defaults, the form with `keys`.
void RunForm(std::string_view keys) {
  // Runs again for each case: the expected beep counts are those of one form alone, so none may
  // carry over from the form before.
  testing::StartProgram();
  run::RunState& run = run::Run();
  // The frame takes column 1 and row 8, so the form's text begins at column 2, row 9; the
  // positions in the Drawing test depend on this.
  run.MainWindow = windows::OpenWindow("", 1, 8, 78, 15, windows::WindowHighlight(),
                                       screen::FrameStyles[screen::FrameDouble], false);
  run.DictName = "KV_MAIN.DIC";
  // Equal at the start but separate values: typing old.dic in the first field leaves the new name
  // at KV_MAIN.DIC.
  run.NewName = run.DictName;
  run.ChangeName = "KV_AUX.DIC";
  run.Mode = "A";
  // The whole sequence is queued before the form starts, so it must also end the form: by Enter,
  // Tab or PgDn on the last field, or by Esc.
  PushKeys(keys);
  ParameterForm();
}

TEST(ParameterFormTest, FieldsAndNavigation) {
  struct Case {
    const char* what;
    std::string keys;
    std::string dict, fresh, mode, change;
    KeyCode last;
    int beeps;
  };
  const std::string main = "KV_MAIN.DIC";
  const std::string aux = "KV_AUX.DIC";
  const std::vector<Case> cases = {
      {"Enter four times", "\r\r\r\r", main, main, "A", aux, keys::Enter, 0},
      {"typed name replaces, upper-cased", "old.dic\r\r\r\r", "OLD.DIC", main, "A", aux,
       keys::Enter, 0},
      {"Up on the first field", kUp + "x\r\r\r\r", "X", main, "A", aux, keys::Enter, 0},
      {"PgUp on the first field", kPgUp + "y\r\r\r\r", "Y", main, "A", aux, keys::Enter, 0},
      {"Up from the second field", "\r" + kUp + "q\r\r\r\r", "Q", main, "A", aux, keys::Enter, 0},
      {"Down, Tab, PgDn", kDown + "\t" + "\r" + kPgDn, main, main, "A", aux, keys::PgDn, 0},
      {"Tab ends the form", "\r\r\r\t", main, main, "A", aux, keys::Tab, 0},
      {"Ctrl-End does not start the run", kCtrlEnd + "c" + kCtrlHome + "d\r\r\r\r", "D", main, "A",
       "C", keys::Enter, 0},
      {"Ctrl-X, Ctrl-E, Ctrl-R", "\x18n\x05o\x12\r\r\r\r", "O", "N", "A", aux, keys::Enter, 0},
      {"Ctrl-C on the first field", "x\x03", "X", main, "A", aux, keys::Esc, 0},
      {"Ctrl-C on the mode field", "\r\r\x03", main, main, "A", aux, keys::Esc, 0},
      {"Ctrl-C with a bad mode", "\r\rx\x03", main, main, "X", aux, keys::Esc, 1},
      {"Ctrl-C on the last field", "\r\r\r\x03", main, main, "A", aux, keys::Esc, 0},
      {"mode letter moves on at once", "\r\rd\r", main, main, "D", aux, keys::Enter, 0},
      {"bad mode letter beeps", "\r\rxa\r", main, main, "A", aux, keys::Enter, 1},
      {"emptied mode beeps", "\r\r" + kDel + "\rd\r", main, main, "D", aux, keys::Enter, 1},
      {"no key but Esc leaves a bad mode", "\r\rx" + kUp + kCtrlHome + "d\r", main, main, "D", aux,
       keys::Enter, 3},
      {"Esc on the first field", kEsc, main, main, "A", aux, keys::Esc, 0},
      {"Esc with a bad mode", "\r\rx" + kEsc, main, main, "X", aux, keys::Esc, 1},
      {"Esc on the last field keeps the typing", "\r\r\rnew" + kEsc, main, main, "A", "NEW",
       keys::Esc, 0},
      {"a 60-character name fills its field", "\r" + std::string(61, 'n') + "\r\r\r", main,
       std::string(60, 'N'), "A", aux, keys::Enter, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunForm(c.keys);
    const run::RunState& run = run::Run();
    EXPECT_EQ(run.DictName, c.dict);
    EXPECT_EQ(run.NewName, c.fresh);
    EXPECT_EQ(run.Mode, c.mode);
    EXPECT_EQ(run.ChangeName, c.change);
    EXPECT_EQ(screen::LastKey(), c.last);
    EXPECT_EQ(platform::BeepCount(), c.beeps);
  }
}

TEST(ParameterFormTest, Drawing) {
  // The first Enter keeps the dictionary name, the second takes other.dic, and the last two pass
  // the mode and the change file.
  RunForm("\rother.dic\r\r\r");
  EXPECT_EQ(testing::WindowRows(1),
            (std::vector<std::string>{"Dictionary : KV_MAIN.DIC", "New Dictry : OTHER.DIC",
                                      "Add or Delete records: A", "Change File: KV_AUX.DIC"}));
  const std::uint8_t normal = windows::WindowNormal();
  const std::uint8_t highlight = windows::WindowHighlight();
  // Screen columns are the window's plus 1, rows plus 8.
  EXPECT_EQ(platform::ScreenAttr(2, 9), normal);      // "D" of "Dictionary"
  // "Dictionary : " is 13 characters long, so its value starts at column 2 + 13 = 15.
  EXPECT_EQ(platform::ScreenAttr(15, 9), normal);     // the value, written back
  // Only the two letters the mode accepts are highlighted; the column after each is checked to
  // show that the highlight is one character wide.
  EXPECT_EQ(platform::ScreenAttr(2, 11), highlight);  // "A" of "Add"
  EXPECT_EQ(platform::ScreenAttr(3, 11), normal);
  EXPECT_EQ(platform::ScreenAttr(9, 11), highlight);  // "D" of "Delete"
  EXPECT_EQ(platform::ScreenAttr(10, 11), normal);
  EXPECT_EQ(platform::ScreenAttr(25, 11), normal);  // the mode
}

}  // namespace
}  // namespace kv::run
