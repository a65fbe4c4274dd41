// Terminal key sequences (xterm, VT220, rxvt, the Linux console) as the PC's keys.
// A pure function over bytes, shared by the terminal and the piped front ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc.h"

namespace kv::platform {

// Bracketed paste: the terminal sends ESC [200~ before a pasted text and ESC [201~ after it.
enum class PasteMark : std::uint8_t { kNone, kStart, kEnd };

struct DecodedKey {
  std::size_t consumed = 0;  // bytes used; 0 when more bytes are needed to decide
  bool has_key = false;      // false: the bytes are used up but give no key (an unknown sequence)
  KeyPair key;
  PasteMark paste = PasteMark::kNone;  // the bytes were a paste mark (and give no key)
};

// Decodes the first key at the start of `bytes` (not empty). When the bytes may be the start of
// a longer sequence and `final` is false, consumed is 0: the caller waits briefly for more and
// calls again, with `final` true once nothing more came (then a lone ESC is Esc). CR is Enter
// (13, 28); LF is (10, 36), which the piped front end reads as Enter. With `final` true,
// consumed is never 0. The marks of a bracketed paste (ESC [200~, ESC [201~) give no key but
// their PasteMark; what comes between them is decoded as typed, and the caller decides what of
// it to keep.
//
// ESC followed by a letter, a digit, "-" or "=" is that key with Alt; ESC followed by any other
// byte is Esc alone, and the byte is decoded on the next call. A key or combination that the PC
// keyboard does not report (Ctrl-Up, Alt-Home, F11, ...) and any unknown complete sequence are
// consumed without a key. UTF-8 input gives the CP437 character of the same glyph (codes 128 to
// 255), or no key when CP437 has none; bytes from 128 up that are not UTF-8 pass as characters.
DecodedKey DecodeKey(std::string_view bytes, bool final);

// A readable name of a PC key, for messages and test failures: "Ctrl-Left (0, 115)",
// "'a' (97, 30)".
std::string KeyName(KeyPair key);

}  // namespace kv::platform
