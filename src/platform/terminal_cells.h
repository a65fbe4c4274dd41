// How the PC's cells are written to a terminal: the character as the terminal's character set
// shows it, the attribute as SGR. A pure encoder that remembers what the terminal has been set
// to, so that a run of cells in one colour costs the colour once.
#pragma once

#include <cstdint>
#include <string>

namespace kv::platform {

struct CellLook {
  bool utf8 = true;    // CP437 as UTF-8; otherwise 7-bit glyphs and the line-drawing set
  bool colour = true;  // PC colours as SGR colours; otherwise plain, bold and reverse only
};

class CellEncoder {
 public:
  explicit CellEncoder(CellLook look) : look_(look) {}

  // Appends what shows the cell (`code`, `attr`) at the terminal's cursor.
  void Cell(std::string& out, std::uint8_t code, std::uint8_t attr);
  // Appends what gives the terminal plain colours and its ordinary character set, for text
  // that is no part of the PC screen.
  void Plain(std::string& out);
  // The terminal's colours and character set are not known (after a stop, at a redraw): the
  // next cell sets them.
  void Forget();

 private:
  void Attribute(std::string& out, std::uint8_t attr);

  CellLook look_;
  int attr_ = -1;     // the attribute the terminal's colours show; -1: not known
  int drawing_ = -1;  // 1: the line-drawing set is chosen, 0: ASCII; -1: not known
};

// The SGR parameters that show `attr` (without ESC [ and m), "0;..." to start from plain.
// With colour: foreground 30-37 or 90-97, background 40-47, 5 for blink. Without: bold for
// the two brightest foregrounds (yellow and white), reverse where the background is lighter
// than the foreground, 5 for blink, so that the black-and-white scheme's 07h, 0Fh and 70h show
// as plain, bold and reverse.
std::string SgrParameters(std::uint8_t attr, bool colour);

}  // namespace kv::platform
