// Names and words as the command line writes them to a terminal: a control byte in a file name
// or a change word must not reach the terminal raw, where ESC, BEL or a C1 control starts an
// escape sequence (retitling the window, clearing the screen). Written to a file or a pipe, the
// same text goes as it is; the caller decides (isatty), this only escapes.
#pragma once

#include <string>
#include <string_view>

namespace kv::strutil {

// `text` with its control bytes written out: \e \a \b \t \n \r for those, \xHH (upper-case hex)
// for the other bytes 00h-1Fh, 7Fh and 80h-9Fh, and \\ for a backslash. A well-formed UTF-8
// sequence of a character from U+00A0 on is kept whole, so that a name in a UTF-8 locale reads
// as it is; the C1 controls U+0080-U+009F in UTF-8 form are escaped byte by byte.
std::string EscapeForTerminal(std::string_view text);

}  // namespace kv::strutil
