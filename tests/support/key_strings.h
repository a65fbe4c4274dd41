// Keys written as strings in tests: a byte below 128 is that character's key, a byte of 128 or
// more the KeyCode of a key without a character (its scan code plus 128).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/headless.h"
#include "screen/keyboard.h"

namespace kv::test_support {

inline std::string K(screen::KeyCode code) { return std::string(1, static_cast<char>(code)); }

// Queues the keys of such a string on the headless keyboard.
inline void PushKeys(std::string_view keys) {
  for (char c : keys) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code >= 128) {
      platform::PushScan(static_cast<std::uint8_t>(code - 128));
    } else {
      platform::PushKey(code);
    }
  }
}

}  // namespace kv::test_support
