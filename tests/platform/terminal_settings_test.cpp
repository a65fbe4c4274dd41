/*
 * Checks how the terminal front end picks its settings from environment variables and how it
 * encodes screen cells as terminal output. Settings are read through a lookup function, so the
 * tests pass in a map and never touch the real environment. The encoder tests cover the seven-bit
 * output used when the terminal is not UTF-8, and the escape parameters made from PC attributes
 * with and without colour.
 */
#include "platform/terminal_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/cp437.h"
#include "platform/terminal_cells.h"

namespace kv::platform {
namespace {

using Environment = std::map<std::string, std::string>;

TerminalSettings From(const Environment& env) {
  // An unset variable gives null and one set to nothing gives "", as getenv does. The pointers
  // lead into env, which outlives the call.
  return TerminalSettingsFrom([&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(TerminalSettings, FromTheEnvironment) {
  const Environment usual{{"TERM", "xterm-256color"}, {"LANG", "en_GB.UTF-8"}};
  // Copies the usual environment and overrides names in it. It cannot remove a name, so the cases
  // with a variable missing spell out their whole environment.
  auto with = [&usual](Environment changes) {
    Environment env = usual;
    for (auto& [name, value] : changes) env[name] = value;
    return env;
  };
  const struct {
    const char* name;
    Environment env;
    // The values stand in the order can_draw, utf8, colour, escape_wait_ms. A wait that is not a
    // plain number falls back to 100, and a huge one is cut to 10000.
    TerminalSettings expected;
  } cases[] = {
      {"usual", usual, {true, true, true, 100}},
      {"dumb", with({{"TERM", "dumb"}}), {false, true, true, 100}},
      {"TERM empty", with({{"TERM", ""}}), {false, true, true, 100}},
      {"no TERM", {{"LANG", "C.UTF-8"}}, {false, true, true, 100}},
      {"LC_ALL first",
       with({{"LC_ALL", "C"}, {"LC_CTYPE", "en_US.UTF-8"}}),
       {true, false, true, 100}},
      {"LC_CTYPE before LANG", with({{"LC_CTYPE", "de_DE.ISO-8859-1"}}), {true, false, true, 100}},
      {"empty LC_ALL counts as unset", with({{"LC_ALL", ""}}), {true, true, true, 100}},
      {"no locale", {{"TERM", "xterm"}}, {true, false, true, 100}},
      {"utf8 spelt small", with({{"LANG", "C.utf8"}}), {true, true, true, 100}},
      {"modifier", with({{"LANG", "sr_RS.UTF-8@latin"}}), {true, true, true, 100}},
      {"NO_COLOR", with({{"NO_COLOR", "1"}}), {true, true, false, 100}},
      {"NO_COLOR empty", with({{"NO_COLOR", ""}}), {true, true, true, 100}},
      {"ESCDELAY", with({{"ESCDELAY", "250"}}), {true, true, true, 250}},
      {"ESCDELAY 0", with({{"ESCDELAY", "0"}}), {true, true, true, 0}},
      {"ESCDELAY huge", with({{"ESCDELAY", "99999999999999"}}), {true, true, true, 10000}},
      {"ESCDELAY not a number", with({{"ESCDELAY", "-5"}}), {true, true, true, 100}},
      {"ESCDELAY with unit", with({{"ESCDELAY", "50ms"}}), {true, true, true, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalSettings got = From(c.env);
    EXPECT_EQ(got.can_draw, c.expected.can_draw);
    EXPECT_EQ(got.utf8, c.expected.utf8);
    EXPECT_EQ(got.colour, c.expected.colour);
    EXPECT_EQ(got.escape_wait_ms, c.expected.escape_wait_ms);
  }
}

TEST(CellEncoder, SevenBitGlyphsAreOnlyPrintableAsciiBytes) {
  // A terminal whose character set is not UTF-8 gets no byte from 80h up and no control byte
  // for any cell: every code, in every attribute, is printable ASCII or part of an escape.
  CellEncoder encoder({.utf8 = false, .colour = true});
  std::string out;
  for (int code = 0; code < 256; ++code) {
    // The same value serves as character and as attribute, so 256 cells run through all values of
    // both. The output piles up in one string that is checked as a whole below.
    encoder.Cell(out, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code));
    const SevenBitGlyph g = Cp437AsSevenBit(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(g.byte >= 0x20 && g.byte < 0x7F) << code;
    if (g.line_drawing) {
      EXPECT_TRUE(g.byte >= 0x5F && g.byte < 0x7F) << code;  // the set's range
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    // ESC is let through because the colour and character set switches are mixed in with the
    // glyphs.
    EXPECT_TRUE((b >= 0x20 && b < 0x7F) || b == 0x1B) << i;
  }
}

TEST(CellEncoder, AttributesWithoutColour) {
  const struct {
    std::uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "0"},   {0x0F, "0;1"}, {0x70, "0;7"},   {0x1E, "0;1"}, {0x1A, "0"},
      {0x0E, "0;1"}, {0x8C, "0;5"}, {0xF0, "0;7;5"}, {0x4F, "0;1"}, {0x00, "0"},
  };
  // Without colour, background 7 turns into reverse video (7) and the top bit into blink (5). Bold
  // (1) is given for foregrounds 0Eh and 0Fh but not for 0Ah or 0Ch, so 1Eh gives "0;1" and 8Ch
  // only "0;5".
  for (const auto& c : cases) {
    EXPECT_EQ(SgrParameters(c.attr, false), c.sgr) << static_cast<int>(c.attr);
  }
  // With colour, blue and red swap places between the PC's order and ANSI's.
  EXPECT_EQ(SgrParameters(0x1E, true), "0;93;44");
  // C1h splits into blink (5), background 4, the PC's red and so 41, and foreground 1, the PC's
  // blue and so 34.
  EXPECT_EQ(SgrParameters(0xC1, true), "0;34;41;5");
}

}  // namespace
}  // namespace kv::platform
