// Code page 437, the PC's character set, as Unicode: how a cell of video memory looks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv::platform {

// The glyph each CP437 code shows on the PC's text screen. Codes 0 to 31 and 127 are shown as
// their glyphs (smileys, arrows, the house), not as controls; code 0 is a blank and 255 a
// no-break space.
extern const std::array<char32_t, 256> kCp437Glyphs;

// Appends the UTF-8 bytes of the glyph of `code` to `out`.
void AppendCp437AsUtf8(std::string& out, std::uint8_t code);

// A glyph for a terminal whose character set is not UTF-8, in 7-bit bytes only: the lines,
// corners and shades as the character that shows them in the terminal's line-drawing set (the
// VT100's special graphics set, chosen with ESC ( 0), any other glyph as the nearest printable
// ASCII character ("?" where there is none).
struct SevenBitGlyph {
  char byte = '?';
  bool line_drawing = false;  // `byte` is to be shown from the line-drawing set
};
SevenBitGlyph Cp437AsSevenBit(std::uint8_t code);

}  // namespace kv::platform
