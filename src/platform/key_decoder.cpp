// Terminal bytes to PC keys.
//
// A terminal sends a key as one byte, as a UTF-8 sequence, or as an escape sequence. The escape
// sequences come in a few shapes:
//   CSI  ESC [ params final      xterm and VT220: ESC [A, ESC [1;5D, ESC [15;2~
//   SS3  ESC O params final      F1-F4, Home/End and the arrows in application mode: ESC OP
//   ESC [ [ letter               the Linux console's F1-F5
//   CSI n ^ / CSI n $ / CSI n @  rxvt's Ctrl, Shift and Ctrl-Shift forms of CSI n ~
// A sequence is parsed into its shape (introducer, number, modifier, final byte) and looked up
// in kSequences, which names the key and any modifier the sequence itself stands for. The key
// and its modifiers then give the PC's pair from kPcKeys: what the PC keyboard reports for that
// key with Shift, Ctrl or Alt. The PC keyboard reports no pair at all for many combinations
// (Ctrl-Up, Alt-Home, Ctrl-Del), and for those the sequence is used up without a key.
#include "platform/key_decoder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/cp437.h"

namespace kv::platform {
namespace {

constexpr char kEsc = 0x1B;
// A sequence longer than this without its final byte is noise; it is dropped in one piece.
constexpr std::size_t kMaxSequence = 32;

constexpr KeyPair Ext(std::uint8_t scan) { return {0, scan}; }
constexpr KeyPair kNoKey{};

enum Modifier : std::uint8_t { kShift = 1, kAlt = 2, kCtrl = 4 };

// The keys that terminals send as sequences.
enum class Key : std::uint8_t {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  Home,
  Up,
  PgUp,
  Left,
  Right,
  End,
  Down,
  PgDn,
  Ins,
  Del,
  Tab,
  Enter,
  kCount
};

struct PcKey {
  std::string_view name;
  KeyPair plain, shift, ctrl, alt;  // kNoKey: the PC keyboard reports nothing
};

constexpr PcKey FunctionKey(std::string_view name, std::uint8_t n) {
  return {name, Ext(58 + n), Ext(83 + n), Ext(93 + n), Ext(103 + n)};
}

// What the PC keyboard's BIOS reports (INT 16h function 00h) for each key and modifier.
constexpr std::array<PcKey, static_cast<std::size_t>(Key::kCount)> kPcKeys{{
    FunctionKey("F1", 1),
    FunctionKey("F2", 2),
    FunctionKey("F3", 3),
    FunctionKey("F4", 4),
    FunctionKey("F5", 5),
    FunctionKey("F6", 6),
    FunctionKey("F7", 7),
    FunctionKey("F8", 8),
    FunctionKey("F9", 9),
    FunctionKey("F10", 10),
    {"Home", Ext(71), Ext(71), Ext(119), kNoKey},
    {"Up", Ext(72), Ext(72), kNoKey, kNoKey},
    {"PgUp", Ext(73), Ext(73), Ext(132), kNoKey},
    {"Left", Ext(75), Ext(75), Ext(115), kNoKey},
    {"Right", Ext(77), Ext(77), Ext(116), kNoKey},
    {"End", Ext(79), Ext(79), Ext(117), kNoKey},
    {"Down", Ext(80), Ext(80), kNoKey, kNoKey},
    {"PgDn", Ext(81), Ext(81), Ext(118), kNoKey},
    {"Ins", Ext(82), Ext(82), kNoKey, kNoKey},
    {"Del", Ext(83), Ext(83), kNoKey, kNoKey},
    {"Tab", {9, 15}, Ext(15), kNoKey, kNoKey},
    {"Enter", {13, 28}, {13, 28}, {10, 28}, kNoKey},
}};

enum class Intro : std::uint8_t { kCsi, kSs3, kLinux };

struct Sequence {
  Intro intro;
  char final;
  int number;  // the first parameter of CSI n ~; 0 where the final byte alone decides
  Key key;
  std::uint8_t mods;  // modifiers the sequence itself stands for
};

// rxvt's CSI n ^, CSI n $ and CSI n @ are looked up as CSI n ~ with Ctrl, Shift or both added.
constexpr std::array kSequences{
    Sequence{Intro::kCsi, 'A', 0, Key::Up, 0},
    Sequence{Intro::kCsi, 'B', 0, Key::Down, 0},
    Sequence{Intro::kCsi, 'C', 0, Key::Right, 0},
    Sequence{Intro::kCsi, 'D', 0, Key::Left, 0},
    Sequence{Intro::kCsi, 'H', 0, Key::Home, 0},
    Sequence{Intro::kCsi, 'F', 0, Key::End, 0},
    Sequence{Intro::kCsi, 'P', 0, Key::F1, 0},
    Sequence{Intro::kCsi, 'Q', 0, Key::F2, 0},
    Sequence{Intro::kCsi, 'R', 0, Key::F3, 0},
    Sequence{Intro::kCsi, 'S', 0, Key::F4, 0},
    Sequence{Intro::kCsi, 'Z', 0, Key::Tab, kShift},
    Sequence{Intro::kCsi, 'a', 0, Key::Up, kShift},  // rxvt's shifted arrows
    Sequence{Intro::kCsi, 'b', 0, Key::Down, kShift},
    Sequence{Intro::kCsi, 'c', 0, Key::Right, kShift},
    Sequence{Intro::kCsi, 'd', 0, Key::Left, kShift},
    Sequence{Intro::kSs3, 'A', 0, Key::Up, 0},
    Sequence{Intro::kSs3, 'B', 0, Key::Down, 0},
    Sequence{Intro::kSs3, 'C', 0, Key::Right, 0},
    Sequence{Intro::kSs3, 'D', 0, Key::Left, 0},
    Sequence{Intro::kSs3, 'H', 0, Key::Home, 0},
    Sequence{Intro::kSs3, 'F', 0, Key::End, 0},
    Sequence{Intro::kSs3, 'P', 0, Key::F1, 0},
    Sequence{Intro::kSs3, 'Q', 0, Key::F2, 0},
    Sequence{Intro::kSs3, 'R', 0, Key::F3, 0},
    Sequence{Intro::kSs3, 'S', 0, Key::F4, 0},
    Sequence{Intro::kSs3, 'M', 0, Key::Enter, 0},
    Sequence{Intro::kSs3, 'a', 0, Key::Up, kCtrl},  // rxvt's Ctrl arrows
    Sequence{Intro::kSs3, 'b', 0, Key::Down, kCtrl},
    Sequence{Intro::kSs3, 'c', 0, Key::Right, kCtrl},
    Sequence{Intro::kSs3, 'd', 0, Key::Left, kCtrl},
    Sequence{Intro::kLinux, 'A', 0, Key::F1, 0},
    Sequence{Intro::kLinux, 'B', 0, Key::F2, 0},
    Sequence{Intro::kLinux, 'C', 0, Key::F3, 0},
    Sequence{Intro::kLinux, 'D', 0, Key::F4, 0},
    Sequence{Intro::kLinux, 'E', 0, Key::F5, 0},
    Sequence{Intro::kCsi, '~', 1, Key::Home, 0},
    Sequence{Intro::kCsi, '~', 2, Key::Ins, 0},
    Sequence{Intro::kCsi, '~', 3, Key::Del, 0},
    Sequence{Intro::kCsi, '~', 4, Key::End, 0},
    Sequence{Intro::kCsi, '~', 5, Key::PgUp, 0},
    Sequence{Intro::kCsi, '~', 6, Key::PgDn, 0},
    Sequence{Intro::kCsi, '~', 7, Key::Home, 0},  // rxvt
    Sequence{Intro::kCsi, '~', 8, Key::End, 0},   // rxvt
    Sequence{Intro::kCsi, '~', 11, Key::F1, 0},
    Sequence{Intro::kCsi, '~', 12, Key::F2, 0},
    Sequence{Intro::kCsi, '~', 13, Key::F3, 0},
    Sequence{Intro::kCsi, '~', 14, Key::F4, 0},
    Sequence{Intro::kCsi, '~', 15, Key::F5, 0},
    Sequence{Intro::kCsi, '~', 17, Key::F6, 0},
    Sequence{Intro::kCsi, '~', 18, Key::F7, 0},
    Sequence{Intro::kCsi, '~', 19, Key::F8, 0},
    Sequence{Intro::kCsi, '~', 20, Key::F9, 0},
    Sequence{Intro::kCsi, '~', 21, Key::F10, 0},
    // rxvt and the Linux console send Shift-F1 to Shift-F10 as F11 to F20. The PC reader has
    // no F11 or F12, so reading xterm's F11 and F12 as Shift-F1 and Shift-F2 costs nothing.
    Sequence{Intro::kCsi, '~', 23, Key::F1, kShift},
    Sequence{Intro::kCsi, '~', 24, Key::F2, kShift},
    Sequence{Intro::kCsi, '~', 25, Key::F3, kShift},
    Sequence{Intro::kCsi, '~', 26, Key::F4, kShift},
    Sequence{Intro::kCsi, '~', 28, Key::F5, kShift},
    Sequence{Intro::kCsi, '~', 29, Key::F6, kShift},
    Sequence{Intro::kCsi, '~', 31, Key::F7, kShift},
    Sequence{Intro::kCsi, '~', 32, Key::F8, kShift},
    Sequence{Intro::kCsi, '~', 33, Key::F9, kShift},
    Sequence{Intro::kCsi, '~', 34, Key::F10, kShift},
};

// PC scan codes of the US layout for the printable ASCII characters and the Ctrl-letters.
constexpr std::array<std::uint8_t, 128> kAsciiScans = [] {
  std::array<std::uint8_t, 128> scans{};
  auto row = [&scans](std::string_view keys, std::uint8_t first) {
    for (char c : keys) scans[static_cast<std::uint8_t>(c)] = first++;
  };
  row("1234567890-=", 2);
  row("!@#$%^&*()_+", 2);
  row("qwertyuiop[]", 16);
  row("QWERTYUIOP{}", 16);
  row("asdfghjkl;'`", 30);
  row("ASDFGHJKL:\"~", 30);
  row("\\", 43);
  row("|", 43);
  row("zxcvbnm,./", 44);
  row("ZXCVBNM<>?", 44);
  row(" ", 57);
  for (std::uint8_t c = 1; c <= 26; ++c) scans[c] = scans['a' + c - 1];
  scans[28] = 43;  // Ctrl-Backslash
  scans[29] = 27;  // Ctrl-]
  scans[30] = 7;   // Ctrl-6
  scans[31] = 12;  // Ctrl-minus
  return scans;
}();

DecodedKey Got(std::size_t consumed, KeyPair key) { return {consumed, true, key}; }
DecodedKey NoKey(std::size_t consumed) { return {consumed, false, {}}; }
DecodedKey NeedMore() { return {}; }

// Alt with a letter, a digit, "-" or "=": the PC's Alt pairs. Others have none.
std::optional<KeyPair> AltKey(std::uint8_t byte) {
  if (byte >= '1' && byte <= '9') return Ext(static_cast<std::uint8_t>(120 + byte - '1'));
  if (byte == '0') return Ext(129);
  if (byte == '-') return Ext(130);
  if (byte == '=') return Ext(131);
  const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
  if (letter) return Ext(kAsciiScans[byte]);
  return std::nullopt;
}

KeyPair PcPair(Key key, std::uint8_t mods) {
  const PcKey& row = kPcKeys[static_cast<std::size_t>(key)];
  if (mods & kCtrl) return row.ctrl;
  if (mods & kAlt) return row.alt;
  if (mods & kShift) return row.shift;
  return row.plain;
}

// A parsed escape sequence: its length and, when it names a key, the PC pair.
struct ParsedSequence {
  enum { kNeedMore, kNotSequence, kDone } state = kNeedMore;
  std::size_t length = 0;
  std::optional<KeyPair> key;
  PasteMark paste = PasteMark::kNone;
};

constexpr int kPasteStart = 200;  // CSI 200 ~
constexpr int kPasteEnd = 201;    // CSI 201 ~

std::optional<KeyPair> LookUp(Intro intro, char final, int number, std::uint8_t mods) {
  for (const Sequence& s : kSequences) {
    if (s.intro == intro && s.final == final && s.number == number) {
      const KeyPair pair = PcPair(s.key, s.mods | mods);
      if (pair == kNoKey) return std::nullopt;
      return pair;
    }
  }
  return std::nullopt;
}

// xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta (taken as Alt).
std::uint8_t ModifiersOf(int param) {
  if (param < 2) return 0;
  const int bits = param - 1;
  std::uint8_t mods = static_cast<std::uint8_t>(bits & (kShift | kAlt | kCtrl));
  if (bits & 8) mods |= kAlt;
  return mods;
}

// `s` starts with ESC and then '[' or 'O'.
ParsedSequence ParseSequence(std::string_view s, bool final, std::uint8_t extra_mods) {
  const bool ss3 = s[1] == 'O';
  std::size_t i = 2;
  if (!ss3 && i < s.size() && s[i] == '[') {
    // The Linux console's ESC [ [ letter.
    if (i + 1 >= s.size())
      return {final ? ParsedSequence::kDone : ParsedSequence::kNeedMore, 3, {}};
    const char letter = s[i + 1];
    return {ParsedSequence::kDone, 4, LookUp(Intro::kLinux, letter, 0, extra_mods)};
  }
  // Parameters: numbers separated by ';' (':' sub-parameters are skipped with their number).
  std::array<int, 2> params{};
  std::size_t count = 0;
  bool private_marker = false;
  bool in_sub = false;
  for (; i < s.size() && i < kMaxSequence; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (!in_sub && count <= params.size()) {
        int& p = params[count - 1];
        if (p < 10000) p = p * 10 + (c - '0');
      }
    } else if (c == ';') {
      count = (count == 0 ? 1 : count) + 1;
      in_sub = false;
    } else if (c == ':') {
      in_sub = true;
    } else if (c >= 0x3C && c <= 0x3F) {
      private_marker = true;
    } else if (c == '$' || (c >= 0x40 && c <= 0x7E)) {
      // '$' is an intermediate byte by the standard, but rxvt ends its Shift forms with it.
      const std::size_t length = i + 1;
      if (private_marker) return {ParsedSequence::kDone, length, {}};
      char final_byte = static_cast<char>(c);
      std::uint8_t mods = extra_mods;
      if (final_byte == '^' || final_byte == '$' || final_byte == '@') {
        mods |= final_byte == '^' ? kCtrl : final_byte == '$' ? kShift : kCtrl | kShift;
        final_byte = '~';
      }
      int number = 0;
      if (final_byte == '~') {
        number = params[0];
        if (!ss3 && count == 1 && (number == kPasteStart || number == kPasteEnd)) {
          ParsedSequence mark{ParsedSequence::kDone, length, {}};
          mark.paste = number == kPasteStart ? PasteMark::kStart : PasteMark::kEnd;
          return mark;
        }
        mods |= ModifiersOf(count >= 2 ? params[1] : 0);
      } else {
        // ESC [1;5D; some terminals leave out the 1 (ESC [5D).
        mods |= ModifiersOf(count >= 2 ? params[1] : params[0]);
      }
      return {ParsedSequence::kDone, length,
              LookUp(ss3 ? Intro::kSs3 : Intro::kCsi, final_byte, number, mods)};
    } else if (c >= 0x20 && c <= 0x2F) {
      // Other intermediate bytes: part of a sequence we do not know.
    } else {
      // A control byte or a byte from 128 up breaks the sequence off; it starts the next key.
      if (i == 2) return {ParsedSequence::kNotSequence, 0, {}};
      return {ParsedSequence::kDone, i, {}};
    }
  }
  if (i >= kMaxSequence) return {ParsedSequence::kDone, i, {}};
  if (!final) return {};
  // Nothing more came. ESC [ or ESC O alone was Alt with that key; a cut-off sequence is dropped.
  if (i == 2) return {ParsedSequence::kNotSequence, 0, {}};
  return {ParsedSequence::kDone, i, {}};
}

DecodedKey FromSequence(const ParsedSequence& p, std::size_t prefix) {
  if (p.key) return Got(prefix + p.length, *p.key);
  DecodedKey none = NoKey(prefix + p.length);
  none.paste = p.paste;
  return none;
}

// Alt with the byte after ESC, or Esc alone when that byte has no Alt pair.
DecodedKey EscapeThen(std::uint8_t byte) {
  if (const auto alt = AltKey(byte)) return Got(2, *alt);
  return Got(1, {27, 1});
}

std::size_t Utf8Length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may stand at `index` (1 up) of a UTF-8 sequence that starts with `lead`:
// continuation bytes, without overlong forms, surrogates or code points past U+10FFFF.
bool Utf8Follows(std::uint8_t lead, std::size_t index, std::uint8_t byte) {
  if (byte < 0x80 || byte > 0xBF) return false;
  if (index != 1) return true;
  if (lead == 0xE0) return byte >= 0xA0;
  if (lead == 0xED) return byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90;
  if (lead == 0xF4) return byte <= 0x8F;
  return true;
}

DecodedKey DecodeHighByte(std::string_view bytes, bool final) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  const std::size_t length = Utf8Length(lead);
  const KeyPair as_byte{lead, 0};
  if (length == 0) return Got(1, as_byte);
  char32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return final ? Got(1, as_byte) : NeedMore();
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (!Utf8Follows(lead, i, b)) return Got(1, as_byte);
    code = (code << 6) | (b & 0x3F);
  }
  // Only codes from 128 up: a glyph of CP437's control range (U+263A for 1, ...) would
  // otherwise arrive as a control key.
  for (int c = 128; c < 256; ++c) {
    if (kCp437Glyphs[static_cast<std::size_t>(c)] == code) {
      return Got(length, {static_cast<std::uint8_t>(c), 0});
    }
  }
  return NoKey(length);
}

DecodedKey DecodePlainByte(std::uint8_t byte) {
  switch (byte) {
    case 0:
      return NoKey(1);  // Ctrl-Space: the PC's Ctrl-2 would be an extended key; none is meant
    case 8:
    case 127:
      return Got(1, {8, 14});  // the terminal's Backspace is either byte
    case 9:
      return Got(1, {9, 15});
    case 13:
      return Got(1, {13, 28});
    default:
      return Got(1, {byte, kAsciiScans[byte]});
  }
}

}  // namespace

DecodedKey DecodeKey(std::string_view bytes, bool final) {
  if (bytes.empty()) return NeedMore();
  const auto first = static_cast<std::uint8_t>(bytes[0]);
  if (first >= 0x80) return DecodeHighByte(bytes, final);
  if (first != kEsc) return DecodePlainByte(first);

  if (bytes.size() == 1) return final ? Got(1, {27, 1}) : NeedMore();
  const auto second = static_cast<std::uint8_t>(bytes[1]);
  if (second == '[' || second == 'O') {
    const ParsedSequence p = ParseSequence(bytes, final, 0);
    if (p.state == ParsedSequence::kNeedMore) return NeedMore();
    if (p.state == ParsedSequence::kNotSequence) return EscapeThen(second);
    return FromSequence(p, 0);
  }
  if (second == kEsc) {
    // ESC ESC [ ... is a sequence with Alt (rxvt); ESC ESC otherwise is Esc twice.
    if (bytes.size() == 2) return final ? Got(1, {27, 1}) : NeedMore();
    const auto third = static_cast<std::uint8_t>(bytes[2]);
    if (third != '[' && third != 'O') return Got(1, {27, 1});
    const ParsedSequence p = ParseSequence(bytes.substr(1), final, kAlt);
    if (p.state == ParsedSequence::kNeedMore) return NeedMore();
    if (p.state == ParsedSequence::kNotSequence) return Got(1, {27, 1});
    return FromSequence(p, 1);
  }
  return EscapeThen(second);
}

std::string KeyName(KeyPair key) {
  std::string name;
  for (const PcKey& row : kPcKeys) {
    if (key == row.plain)
      name = row.name;
    else if (key == row.shift)
      name = "Shift-" + std::string(row.name);
    else if (key == row.ctrl)
      name = "Ctrl-" + std::string(row.name);
    else if (key == row.alt)
      name = "Alt-" + std::string(row.name);
    if (!name.empty()) break;
  }
  if (name.empty() && key.character == 0) {
    for (int byte = '-'; byte <= 'z' && name.empty(); ++byte) {
      const auto alt = AltKey(static_cast<std::uint8_t>(byte));
      if (alt && *alt == key) name = std::string("Alt-") + static_cast<char>(byte);
    }
    if (name.empty()) name = "extended";
  }
  if (name.empty()) {
    const std::uint8_t c = key.character;
    if (key == KeyPair{27, 1})
      name = "Esc";
    else if (key == KeyPair{8, 14})
      name = "Backspace";
    else if (c < 32)
      name = std::string("Ctrl-") + static_cast<char>('@' + c);
    else if (c < 127)
      name = std::string("'") + static_cast<char>(c) + "'";
    else
      name = "char";
  }
  return name + " (" + std::to_string(key.character) + ", " + std::to_string(key.scan) + ")";
}

}  // namespace kv::platform
