// Video memory patterns for tests of code that copies screen cells around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pc.h"

namespace kv::test_support {

// Every cell gets its own character and attribute, so a misplaced copy shows.
inline void FillPattern() {
  auto video = platform::VideoMemory();
  for (std::size_t i = 0; i < video.size(); i += 2) {
    video[i] = static_cast<std::uint8_t>('!' + (i / 2) % 90);
    video[i + 1] = static_cast<std::uint8_t>(1 + (i / 2) % 127);
  }
}

// A copy of the whole of video memory.
inline std::vector<std::uint8_t> Snapshot() {
  auto video = platform::VideoMemory();
  return {video.begin(), video.end()};
}

}  // namespace kv::test_support
