#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// Failures name the keys: "expected Ctrl-Left (0, 115), got Left (0, 75)".
void PrintTo(const KeyPair& key, std::ostream* os) { *os << KeyName(key); }

namespace {

std::string Visible(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1B) {
      out += "ESC ";
    } else if (b < 0x20 || b >= 0x7F) {
      out += "\\x" + std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789ABCDEF"[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

constexpr KeyPair Ext(std::uint8_t scan) { return {0, scan}; }

struct KeyCase {
  std::string_view bytes;
  KeyPair expected;
};

// Each complete key as terminals send it, decoded alone with more bytes still possible: the
// decoder must know the sequence is complete and use all of it.
const KeyCase kKeys[] = {
    // What xterm, tmux and the Linux console send for the keys the program reads.
    {"\x1bOP", Ext(59)},         // F1, SS3
    {"\x1bOS", Ext(62)},         // F4
    {"\x1b[1;2P", Ext(84)},      // Shift-F1
    {"\x1b[1;5P", Ext(94)},      // Ctrl-F1
    {"\x1b[1;3P", Ext(104)},     // Alt-F1
    {"\x1b[1;9P", Ext(104)},     // Meta-F1 is Alt-F1
    {"\x1b[15;9~", Ext(108)},    // Meta-F5 is Alt-F5
    {"\x1b[1;2S", Ext(87)},      // Shift-F4
    {"\x1b[11~", Ext(59)},       // F1, VT220
    {"\x1b[15~", Ext(63)},       // F5
    {"\x1b[17~", Ext(64)},       // F6
    {"\x1b[21~", Ext(68)},       // F10
    {"\x1b[15;2~", Ext(88)},     // Shift-F5
    {"\x1b[21;2~", Ext(93)},     // Shift-F10
    {"\x1b[17;5~", Ext(99)},     // Ctrl-F6
    {"\x1b[21;5~", Ext(103)},    // Ctrl-F10
    {"\x1b[18;3~", Ext(110)},    // Alt-F7
    {"\x1b[21;3~", Ext(113)},    // Alt-F10
    {"\x1b[21;6~", Ext(103)},    // Ctrl-Shift-F10: Ctrl wins, as on the PC
    {"\x1b[[A", Ext(59)},        // F1, Linux console
    {"\x1b[[E", Ext(63)},        // F5, Linux console
    {"\x1b[23~", Ext(84)},       // Shift-F1, rxvt and Linux console
    {"\x1b[34~", Ext(93)},       // Shift-F10
    {"\x1b[11^", Ext(94)},       // Ctrl-F1, rxvt
    {"\x1b\x1b[11~", Ext(104)},  // Alt-F1, rxvt
    {"\x1b[A", Ext(72)},         // Up
    {"\x1bOA", Ext(72)},         // Up, application cursor mode
    {"\x1b[B", Ext(80)},         // Down
    {"\x1b[C", Ext(77)},         // Right
    {"\x1b[D", Ext(75)},         // Left
    {"\x1b[1;2A", Ext(72)},      // Shift-Up is Up
    {"\x1b[1;5D", Ext(115)},     // Ctrl-Left
    {"\x1b[1;5C", Ext(116)},     // Ctrl-Right
    {"\x1b[5D", Ext(115)},       // Ctrl-Left without the leading 1
    {"\x1bOd", Ext(115)},        // Ctrl-Left, rxvt
    {"\x1b[H", Ext(71)},         // Home
    {"\x1bOH", Ext(71)},         // Home, application mode
    {"\x1b[1~", Ext(71)},        // Home, VT220 and tmux
    {"\x1b[7~", Ext(71)},        // Home, rxvt
    {"\x1b[F", Ext(79)},         // End
    {"\x1b[4~", Ext(79)},        // End
    {"\x1b[8~", Ext(79)},        // End, rxvt
    {"\x1b[1;5H", Ext(119)},     // Ctrl-Home
    {"\x1b[1;5F", Ext(117)},     // Ctrl-End
    {"\x1b[7^", Ext(119)},       // Ctrl-Home, rxvt
    {"\x1b[8^", Ext(117)},       // Ctrl-End, rxvt
    {"\x1b[5~", Ext(73)},        // PgUp
    {"\x1b[6~", Ext(81)},        // PgDn
    {"\x1b[5;5~", Ext(132)},     // Ctrl-PgUp
    {"\x1b[5^", Ext(132)},       // Ctrl-PgUp, rxvt
    {"\x1b[6;5~", Ext(118)},     // Ctrl-PgDn
    {"\x1b[2~", Ext(82)},        // Ins
    {"\x1b[2$", Ext(82)},        // Shift-Ins, rxvt
    {"\x1b[3~", Ext(83)},        // Del
    {"\x1b[Z", Ext(15)},         // Shift-Tab
    // ESC and a key is Alt and that key.
    {"\x1b"
     "1",
     Ext(120)},  // Alt-1
    {"\x1b"
     "9",
     Ext(128)},  // Alt-9
    {"\x1b"
     "0",
     Ext(129)},           // Alt-0
    {"\x1b-", Ext(130)},  // Alt-minus
    {"\x1b=", Ext(131)},  // Alt-equals
    {"\x1bq", Ext(16)},   // Alt-Q
    {"\x1bP", Ext(25)},   // Alt-P (Shift does not matter)
    {"\x1b"
     "a",
     Ext(30)},           // Alt-A
    {"\x1bl", Ext(38)},  // Alt-L
    {"\x1bz", Ext(44)},  // Alt-Z
    {"\x1bm", Ext(50)},  // Alt-M
    // Single bytes.
    {"\x7f", {8, 14}},  // Backspace as DEL
    {"\x08", {8, 14}},  // Backspace as BS
    {"\t", {9, 15}},
    {"\r", {13, 28}},
    {"\n", {10, 36}},
    {"\x03", {3, 46}},   // Ctrl-C, which is also Ctrl-Break
    {"\x13", {19, 31}},  // Ctrl-S
    {"\x16", {22, 47}},  // Ctrl-V
    {"a", {'a', 30}},
    {"Z", {'Z', 44}},
    {"~", {'~', 41}},
    {" ", {' ', 57}},
    // UTF-8 as CP437, and bytes that are no UTF-8 as they are.
    {"\xc3\xa9", {0x82, 0}},      // e acute
    {"\xe2\x95\x94", {0xC9, 0}},  // double box corner
    {"\xc2\xa0", {0xFF, 0}},      // no-break space
    {"\xe9", {0xE9, 0}},          // a Latin-1 byte, followed by no continuation byte
    {"\x82", {0x82, 0}},          // a lone continuation byte
};

TEST(DecodeKey, DecodesEveryKnownSequenceWhole) {
  for (const KeyCase& c : kKeys) {
    // A space after the key shows that the decoder stops at the key's end.
    const std::string bytes = std::string(c.bytes) + " ";
    const DecodedKey d = DecodeKey(bytes, false);
    SCOPED_TRACE(Visible(c.bytes));
    EXPECT_TRUE(d.has_key);
    EXPECT_EQ(d.consumed, c.bytes.size());
    EXPECT_EQ(d.key, c.expected);
  }
}

// Every key of the PC reader's table can be typed: F1-F10 with Shift, Ctrl and Alt.
TEST(DecodeKey, ReachesEveryFunctionKeyWithEveryModifier) {
  const char* const numbers[] = {"11", "12", "13", "14", "15", "17", "18", "19", "20", "21"};
  const struct {
    int param;
    int first_scan;
  } modifiers[] = {{1, 59}, {2, 84}, {5, 94}, {3, 104}};
  for (int f = 0; f < 10; ++f) {
    for (const auto& m : modifiers) {
      const std::string bytes =
          "\x1b[" + std::string(numbers[f]) + ";" + std::to_string(m.param) + "~";
      SCOPED_TRACE(Visible(bytes));
      const DecodedKey d = DecodeKey(bytes, false);
      EXPECT_EQ(d.consumed, bytes.size());
      EXPECT_EQ(d.key, Ext(static_cast<std::uint8_t>(m.first_scan + f)));
    }
  }
}

TEST(DecodeKey, WaitsForTheRestOfAnIncompleteSequence) {
  const std::string_view prefixes[] = {
      "\x1b",    "\x1b[",    "\x1b[1",    "\x1b[1;",    "\x1b[1;5", "\x1bO",    "\x1b[[",
      "\x1b[21", "\x1b\x1b", "\x1b\x1b[", "\x1b\x1b[1", "\xc3",     "\xe2\x95", "\xf0\x9f\x98",
  };
  for (std::string_view prefix : prefixes) {
    SCOPED_TRACE(Visible(prefix));
    EXPECT_EQ(DecodeKey(prefix, false).consumed, 0u);
    // Once nothing more comes, something is always used up, so a caller cannot stall.
    EXPECT_GT(DecodeKey(prefix, true).consumed, 0u);
  }
}

// What a caller gets when it calls again and again on the rest, as the front ends do.
std::vector<KeyPair> DecodeAll(std::string_view bytes, bool final) {
  std::vector<KeyPair> keys;
  while (!bytes.empty()) {
    const DecodedKey d = DecodeKey(bytes, final);
    if (d.consumed == 0) break;
    if (d.has_key) keys.push_back(d.key);
    bytes.remove_prefix(d.consumed);
  }
  return keys;
}

TEST(DecodeKey, TellsEscFromTheStartOfASequenceOnceNothingMoreCame) {
  const KeyPair esc{27, 1};
  const struct {
    std::string_view bytes;
    std::vector<KeyPair> keys;
  } cases[] = {
      {"\x1b", {esc}},
      {"\x1b\x1b", {esc, esc}},
      {"\x1b[", {esc, {'[', 26}}},  // Alt-[ has no PC pair: Esc, then the key
      {"\x1bO", {Ext(24)}},         // Alt-O, which xterm sends as ESC O
      {"\x1b\r", {esc, {13, 28}}},  // a control byte after ESC starts no sequence
      {"\x1b.", {esc, {'.', 52}}},
      {"\x1b[1;5", {}},       // a sequence cut off is dropped
      {"\xc3", {{0xC3, 0}}},  // a lone UTF-8 lead byte passes as a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Visible(c.bytes));
    EXPECT_EQ(DecodeAll(c.bytes, true), c.keys);
  }
}

TEST(DecodeKey, UsesUpUnknownSequencesAndUnmappedCombinationsWithoutAKey) {
  const std::string_view cases[] = {
      "\x1b[1;5A",   // Ctrl-Up: the PC keyboard reports no such key here
      "\x1b[1;3H",   // Alt-Home
      "\x1b[3;5~",   // Ctrl-Del
      "\x1b[99~",    // no such key
      "\x1b[?1;2c",  // a device report, not a key
      "\x1b[I",      // focus in
      "\x1b[13;5u",  // a key in a protocol the program never turns on
      "\x1bOx",      // keypad in application mode
      "\x1b[[Z",      std::string_view("\0", 1),
      "\xe2\x82\xac",  // the euro sign: CP437 has no glyph for it
      "\xe2\x98\xba",  // the smiley of CP437 code 1 would arrive as Ctrl-A
  };
  for (std::string_view bytes : cases) {
    SCOPED_TRACE(Visible(bytes));
    const std::string followed = std::string(bytes) + "x";
    const DecodedKey d = DecodeKey(followed, false);
    EXPECT_FALSE(d.has_key) << KeyName(d.key);
    EXPECT_EQ(d.consumed, bytes.size());
  }
}

TEST(DecodeKey, SplitsRunsOfKeysAndBreaksOffDamagedSequences) {
  const KeyPair up = Ext(72);
  EXPECT_EQ(DecodeAll("\x1b[A\x1b[Ax\r", false),
            (std::vector<KeyPair>{up, up, {'x', 45}, {13, 28}}));
  // A control byte inside a sequence ends it; the byte is a key of its own.
  EXPECT_EQ(DecodeAll("\x1b[1\r", false), (std::vector<KeyPair>{{13, 28}}));
  // An overlong form is no UTF-8: both bytes pass as characters.
  EXPECT_EQ(DecodeAll("\xc0\xa9", false), (std::vector<KeyPair>{{0xC0, 0}, {0xA9, 0}}));
  // A sequence that never ends is dropped in bounded pieces, and the key after it still comes.
  const std::string noise = "\x1b[" + std::string(200, '1') + "A" + "q";
  const std::vector<KeyPair> keys = DecodeAll(noise, true);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), (KeyPair{'q', 16}));
}

TEST(DecodeKey, MarksTheStartAndEndOfABracketedPaste) {
  const struct {
    std::string_view bytes;
    PasteMark mark;
  } cases[] = {
      {"\x1b[200~", PasteMark::kStart},
      {"\x1b[201~", PasteMark::kEnd},
      {"\x1b[202~", PasteMark::kNone},    // no such key
      {"\x1b[200;2~", PasteMark::kNone},  // with a modifier: no mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Visible(c.bytes));
    const DecodedKey d = DecodeKey(std::string(c.bytes) + "a", false);
    EXPECT_FALSE(d.has_key);
    EXPECT_EQ(d.consumed, c.bytes.size());
    EXPECT_EQ(d.paste, c.mark);
  }
  // Between the marks the text is decoded as typed; what to keep of it is the caller's choice.
  EXPECT_EQ(DecodeAll("\x1b[200~a\rb\x1b[201~", false),
            (std::vector<KeyPair>{{'a', 30}, {13, 28}, {'b', 48}}));
  EXPECT_EQ(DecodeKey("\x1b[20", false).consumed, 0u) << "a mark split by the link waits";
}

TEST(KeyName, NamesKeysForMessages) {
  EXPECT_EQ(KeyName(Ext(115)), "Ctrl-Left (0, 115)");
  EXPECT_EQ(KeyName(Ext(84)), "Shift-F1 (0, 84)");
  EXPECT_EQ(KeyName(Ext(16)), "Alt-Q (0, 16)");
  EXPECT_EQ(KeyName({27, 1}), "Esc (27, 1)");
  EXPECT_EQ(KeyName({'a', 30}), "'a' (97, 30)");
}

}  // namespace
}  // namespace kv::platform
