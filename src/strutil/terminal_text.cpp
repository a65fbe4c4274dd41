#include "strutil/terminal_text.h"

#include <cstddef>
#include <cstdint>

namespace kv::strutil {
namespace {

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence of a character from U+00A0 on that starts at
// `at`, or 0 (no such sequence: an ASCII byte, a lone or cut byte, an overlong form, a
// surrogate, a C1 control).
std::size_t PrintableSequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[at + i]);
    if (!IsContinuation(byte)) return 0;
    code = code << 6 | (byte & 0x3F);
  }
  constexpr std::uint32_t kLeast[] = {0, 0, 0xA0, 0x800, 0x10000};
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

bool IsControl(std::uint8_t byte) { return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F); }

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (const std::size_t length = byte >= 0x80 ? PrintableSequence(text, at) : 0; length > 0) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    ++at;
    // A C1 control in UTF-8 form: both bytes written out, so that none is left to start a
    // sequence of its own.
    const bool c1_lead =
        byte == 0xC2 && at < text.size() && IsControl(static_cast<std::uint8_t>(text[at]));
    switch (byte) {
      case 0x1B:
        out += "\\e";
        continue;
      case 0x07:
        out += "\\a";
        continue;
      case 0x08:
        out += "\\b";
        continue;
      case 0x09:
        out += "\\t";
        continue;
      case 0x0A:
        out += "\\n";
        continue;
      case 0x0D:
        out += "\\r";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (IsControl(byte) || c1_lead) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace kv::strutil
