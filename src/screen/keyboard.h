// The keyboard reader: one-byte KeyCodes, the control-key map, the insert toggle and its cursor
// shapes, function-key handlers, and the warning beep.
//
// A KeyCode is a key's character code, or, for a key without one, its scan code plus 128 (a
// scan code of 128 or more unchanged).
#pragma once

#include <array>
#include <cstdint>

#include "strutil/short_string.h"

namespace kv::screen {

using KeyCode = std::uint8_t;

namespace keys {
inline constexpr KeyCode Backspace = 8;
inline constexpr KeyCode Tab = 9;
inline constexpr KeyCode Enter = 13;
inline constexpr KeyCode CtrlP = 16;
inline constexpr KeyCode CtrlT = 20;
inline constexpr KeyCode CtrlU = 21;
inline constexpr KeyCode Esc = 27;
inline constexpr KeyCode Blank = 32;
inline constexpr KeyCode F1 = 187;
inline constexpr KeyCode F10 = 196;
inline constexpr KeyCode Home = 199;
inline constexpr KeyCode Up = 200;
inline constexpr KeyCode PgUp = 201;
inline constexpr KeyCode Left = 203;
inline constexpr KeyCode Right = 205;
inline constexpr KeyCode End = 207;
inline constexpr KeyCode Down = 208;
inline constexpr KeyCode PgDn = 209;
inline constexpr KeyCode Ins = 210;
inline constexpr KeyCode Del = 211;
inline constexpr KeyCode ShiftF1 = 212;
inline constexpr KeyCode CtrlF1 = 222;
inline constexpr KeyCode AltF1 = 232;
inline constexpr KeyCode AltF10 = 241;
inline constexpr KeyCode CtrlLeft = 243;
inline constexpr KeyCode CtrlRight = 244;
inline constexpr KeyCode CtrlEnd = 245;
inline constexpr KeyCode CtrlHome = 247;
}  // namespace keys

using KeyHandler = void (*)();

// The reader's state record; other parts may set the hook, the handlers, the pending keys and
// the two switches.
struct KeyboardState {
  strutil::ShortString PendingKeys{80};
  KeyHandler IdleHook = nullptr;
  bool ControlKeyMap = true;
  std::array<KeyHandler, 55> FunctionKeyTable{};  // KeyCodes 187 to 241
  KeyCode LastFunctionKey = 0;
  bool HandlerFree = true;
  bool BeepOn = true;
};
KeyboardState& Keyboard();

enum CursorShapeIndex : std::uint8_t {
  InsertShape = 0,
  OverwriteShape = 1,
  HiddenShape = 2,
  CurrentShape = 3,
  PreviousShape = 4,
};
// Entries of the CursorShapeTable (BIOS 01h words: high byte first scan line, low byte last).
std::uint16_t CursorShapeEntry(std::uint8_t index);
void SetCursorShapeEntry(std::uint8_t index, std::uint16_t shape);

// Runs once, at the end of ScreenSetup.
void KeyboardStart();
// Waits for the next key. Never yields 0, 210 (Ins), 187-196 or 212-241.
void ReadKeyCode(KeyCode& key);
void DispatchFunctionKey(KeyCode& key);
void Beep();
void SetCursorShape(std::uint8_t index);
void ShowInsertState();
void ToggleInsert();
// The keyboard's insert state: bit 7 of 0040:0017.
bool InsertOn();

}  // namespace kv::screen
