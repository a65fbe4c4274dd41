// The parameter form.
#include "run/parameter_form.h"

#include <array>

#include "run/run_state.h"
#include "screen/field.h"
#include "screen/keyboard.h"
#include "windows/windows.h"

namespace kv::run {
namespace {

using screen::FieldOptions;
namespace keys = screen::keys;

// These numbers index kFields and select the case in FieldValue, and their order is the order in
// which the forward keys visit the fields, so all three must change together.
constexpr int kDictField = 0;
constexpr int kModeField = 2;
constexpr int kChangeField = 3;

struct FormField {
  int column;
  int row;
  int cells;
  FieldOptions options;
};

constexpr FieldOptions kNameOptions{screen::foNoAutoReturn, screen::foColourHighlight,
                                    screen::foUpperCase};
// Without foNoAutoReturn, typing the one letter ends the edit as Enter would.
constexpr FieldOptions kModeOptions{screen::foColourHighlight, screen::foUpperCase};

// Each column is the one just after the field's label: "Dictionary : " fills columns 1 to 13, so
// its value starts at 14, and the 23 characters of the mode label put its value at 24.
constexpr std::array<FormField, 4> kFields{{
    {14, 1, 60, kNameOptions},
    {14, 2, 60, kNameOptions},
    {24, 3, 1, kModeOptions},
    {14, 4, 60, kNameOptions},
}};

// The reference is to the run state itself, so an edit through it needs no copying back.
strutil::ShortString& FieldValue(int field) {
  RunState& run = Run();
  switch (field) {
    case 0:
      return run.DictName;
    case 1:
      return run.NewName;
    case 2:
      return run.Mode;
    default:
      return run.ChangeName;
  }
}

void DrawForm() {
  const std::uint8_t normal = windows::WindowNormal();
  const std::uint8_t highlight = windows::WindowHighlight();
  windows::WriteColoured(1, 1, "Dictionary : ", normal);
  windows::WriteColoured(14, 1, FieldValue(0), normal);
  windows::WriteColoured(1, 2, "New Dictry : ", normal);
  windows::WriteColoured(14, 2, FieldValue(1), normal);
  windows::WriteColoured(1, 3, "Add or Delete records: ", normal);
  // Drawn over the label's own letters (the "D" of "Delete" is at column 8), so these two writes
  // must follow the label.
  windows::WriteColoured(1, 3, "A", highlight);
  windows::WriteColoured(8, 3, "D", highlight);
  windows::WriteColoured(24, 3, FieldValue(2), normal);
  windows::WriteColoured(1, 4, "Change File: ", normal);
  windows::WriteColoured(14, 4, FieldValue(3), normal);
}

bool ModeValid(const strutil::ShortString& mode) { return mode == "A" || mode == "D"; }

void EditOnce(int field) {
  // Built once, at the first edit. ParameterForm's switch has a case for each of these keys; one
  // added only here would just reopen the same field.
  static const screen::KeySet exit_keys =
      screen::MakeKeySet({keys::Tab, keys::Enter, keys::Esc, keys::Up, keys::PgUp, keys::Down,
                          keys::PgDn, keys::CtrlEnd, keys::CtrlHome});
  const FormField& f = kFields[static_cast<std::size_t>(field)];
  strutil::ShortString& value = FieldValue(field);
  screen::EditField(f.column, f.row, value, f.cells, exit_keys, f.options);
  windows::WriteColoured(f.column, f.row, value, windows::WindowNormal());
}

}  // namespace

void ParameterForm() {
  DrawForm();
  int field = kDictField;
  while (field <= kChangeField) {
    EditOnce(field);
    if (field == kModeField) {
      // Any key but Esc, even Up or Ctrl-Home, is held here until the value is exactly "A" or "D";
      // an empty value is refused too.
      while (screen::LastKey() != keys::Esc && !ModeValid(FieldValue(kModeField))) {
        screen::Beep();
        windows::WriteColoured(kFields[kModeField].column, kFields[kModeField].row,
                               FieldValue(kModeField), windows::WindowNormal());
        EditOnce(field);
      }
    }
    // After a refused mode this is the key that ended the latest edit, not the first one.
    switch (screen::LastKey()) {
      case keys::Esc:
        return;
      case keys::Up:
      case keys::PgUp:
        if (field > kDictField) --field;
        break;
      case keys::Tab:
      case keys::Enter:
      case keys::Down:
      case keys::PgDn:
        // From the change-file field this gives 4, which ends the loop.
        ++field;
        break;
      case keys::CtrlHome:
        field = kDictField;
        break;
      case keys::CtrlEnd:
        field = kChangeField;
        break;
      default:
        break;
    }
  }
}

}  // namespace kv::run
