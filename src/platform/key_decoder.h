// Terminal key sequences (xterm, VT220, rxvt, the Linux console) as the PC's keys.
// A pure function over bytes, shared by the terminal and the piped front ends.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/pc.h"

namespace kv::platform {

struct DecodedKey {
  std::size_t consumed = 0;  // bytes used; 0 when more bytes are needed to decide
  bool has_key = false;      // false: the bytes are used up but give no key (an unknown sequence)
  KeyPair key;
};

// Decodes the first key at the start of `bytes` (not empty). When the bytes may be the start of
// a longer sequence and `final` is false, consumed is 0: the caller waits briefly for more and
// calls again, with `final` true once nothing more came (then a lone ESC is Esc). CR is Enter
// (13, 28); LF is (10, 36), which the piped front end reads as Enter.
DecodedKey DecodeKey(std::string_view bytes, bool final);

}  // namespace kv::platform
