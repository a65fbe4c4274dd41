// The headless front end for tests: keys from a list, the screen read back as text and
// attributes, beeps counted. Starting it gives a fresh PC, so every test starts from a clean state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc.h"

namespace kv::platform {

// A fresh simulated PC under the headless front end: blank screen in attribute 07h, cursor at
// the top-left cell, empty keyboard, no beeps, no allocation fault armed, no arguments, no end
// hooks. File faults are not touched (ClearFileFaults clears them).
void StartHeadless(const PcConfig& config = {});

// Keys the keyboard will deliver, in order; when they are used up the input has ended.
void PushKey(std::uint8_t character, std::uint8_t scan = 0);
void PushScan(std::uint8_t scan);      // a key without a character: (0, scan)
void PushText(std::string_view text);  // each byte as a key; "\r" is Enter
// Bytes as a terminal would send them ("\x1b[A" is Up), through the terminal key decoder.
void PushTerminalBytes(std::string_view bytes);

// Screen contents, absolute and 1-based: row 1 is the top row, column 1 the left column.
std::string ScreenText(int row);               // 80 CP437 bytes of the row
std::uint8_t ScreenAttr(int column, int row);  // attribute of one cell
std::uint8_t ScreenChar(int column, int row);  // character of one cell
int BeepCount();
// Repaint tests mark cells through VideoMemory() and look which marks were overwritten.

}  // namespace kv::platform
