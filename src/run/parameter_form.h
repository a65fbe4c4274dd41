// The parameter form: four labelled fields in the main window for the old dictionary, the new
// dictionary, the mode and the change file.
#pragma once

namespace kv::run {

// Draws the form and edits Run().DictName, NewName, Mode and ChangeName in place. Returns when
// screen::LastKey() is Esc, or a field-forward key (Tab, Enter, Down, PgDn) was pressed on the
// change-file field; in the second case Mode is "A" or "D".
void ParameterForm();

}  // namespace kv::run
