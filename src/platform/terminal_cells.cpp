#include "platform/terminal_cells.h"

#include <array>

#include "platform/cp437.h"

namespace kv::platform {
namespace {

constexpr std::uint8_t kBlinkBit = 0x80;

// The PC's colour order is blue-green-red, ANSI's red-green-blue: 1 and 4, 3 and 6 swap.
constexpr std::array<int, 8> kAnsiColour{0, 4, 2, 6, 1, 5, 3, 7};

// How light each PC colour looks, darkest 0: black, blue, red, magenta, green, cyan, brown,
// grey, and the same order again for the bright colours.
constexpr std::array<int, 16> kLightness{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
constexpr int kBoldFrom = 14;  // yellow and white

}  // namespace

std::string SgrParameters(std::uint8_t attr, bool colour) {
  const int fore = attr & 0x0F;
  const int back = (attr >> 4) & 0x07;
  std::string p = "0";
  if (colour) {
    p += ';' + std::to_string((fore < 8 ? 30 : 90) + kAnsiColour[fore & 7]);
    p += ';' + std::to_string(40 + kAnsiColour[back]);
  } else if (kLightness[back] > kLightness[fore]) {
    p += ";7";
  } else if (kLightness[fore] >= kBoldFrom) {
    p += ";1";
  }
  if (attr & kBlinkBit) p += ";5";
  return p;
}

void CellEncoder::Attribute(std::string& out, std::uint8_t attr) {
  if (attr_ == attr) return;
  attr_ = attr;
  out += "\x1b[" + SgrParameters(attr, look_.colour) + 'm';
}

void CellEncoder::Cell(std::string& out, std::uint8_t code, std::uint8_t attr) {
  Attribute(out, attr);
  if (look_.utf8) {
    AppendCp437AsUtf8(out, code);
    return;
  }
  const SevenBitGlyph glyph = Cp437AsSevenBit(code);
  const int drawing = glyph.line_drawing ? 1 : 0;
  if (drawing_ != drawing) {
    out += drawing ? "\x1b(0" : "\x1b(B";
    drawing_ = drawing;
  }
  out += glyph.byte;
}

void CellEncoder::Plain(std::string& out) {
  out += "\x1b[0m";
  attr_ = -1;
  if (!look_.utf8 && drawing_ != 0) {
    out += "\x1b(B";
    drawing_ = 0;
  }
}

void CellEncoder::Forget() {
  attr_ = -1;
  drawing_ = -1;
}

}  // namespace kv::platform
