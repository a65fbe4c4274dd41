// The keyboard reader. The insert state has no copy here: it is bit 7 of the BIOS keyboard flags,
// which the keyboard itself flips when Ins is pressed, so it outlives the program as on the PC.
#include "screen/keyboard.h"

#include "platform/pc.h"
#include "screen/console.h"

namespace kv::screen {

namespace {

constexpr std::uint16_t kHidden = 0x2000;  // bit 5 of the first scan line: no cursor
constexpr KeyCode kCtrlV = 22;

struct ReaderState {
  KeyboardState keyboard;
  std::array<std::uint16_t, 5> shapes{0x0407, 0x0607, kHidden, 0x0607, 0x0607};
};

ReaderState& State() {
  static ReaderState state;
  return state;
}

bool CursorHidden() { return State().shapes[CurrentShape] == State().shapes[HiddenShape]; }

struct ControlKey {
  KeyCode from;
  KeyCode to;
};
// The Ctrl-letter cursor keys; Ctrl-V is handled by the reader itself. Ctrl-Break reads as 3
// with break checking off, so it maps like Ctrl-C. Ctrl-C is Esc, not the PgDn of the old key
// map: on a Linux terminal it is the way out, and pressed on the last field as PgDn it would
// start the run.
constexpr std::array<ControlKey, 9> kControlKeys = {{
    {19, keys::Left},      // Ctrl-S
    {4, keys::Right},      // Ctrl-D
    {5, keys::Up},         // Ctrl-E
    {24, keys::Down},      // Ctrl-X
    {3, keys::Esc},        // Ctrl-C, Ctrl-Break
    {18, keys::PgUp},      // Ctrl-R
    {7, keys::Del},        // Ctrl-G
    {1, keys::CtrlLeft},   // Ctrl-A
    {6, keys::CtrlRight},  // Ctrl-F
}};

KeyCode MapControlKey(KeyCode key) {
  for (const ControlKey& c : kControlKeys) {
    if (c.from == key) return c.to;
  }
  return key;
}

bool IsFunctionKey(KeyCode key) {
  return (key >= keys::F1 && key <= keys::F10) || (key >= keys::ShiftF1 && key <= keys::AltF10);
}

}  // namespace

KeyboardState& Keyboard() { return State().keyboard; }

std::uint16_t CursorShapeEntry(std::uint8_t index) {
  return index < State().shapes.size() ? State().shapes[index] : 0;
}

void SetCursorShapeEntry(std::uint8_t index, std::uint16_t shape) {
  if (index < State().shapes.size()) State().shapes[index] = shape;
}

void KeyboardStart() {
  State().keyboard = KeyboardState{};
  SetBreakChecking(false);
  State().shapes[CurrentShape] = State().shapes[OverwriteShape];
  State().shapes[HiddenShape] = kHidden;
  ShowInsertState();
}

void ReadKeyCode(KeyCode& key) {
  KeyboardState& kb = Keyboard();
  do {
    if (!kb.PendingKeys.empty()) {
      key = kb.PendingKeys.byte(0);
      kb.PendingKeys.Erase(0);
    } else {
      if (kb.IdleHook != nullptr && !KeyReady()) kb.IdleHook();
      key = ReadConsoleKey();
    }
    if (key == 0) {
      key = ReadConsoleKey();
      if (key < 128) key = static_cast<KeyCode>(key + 128);
    }
    if (kb.ControlKeyMap) {
      if (key == kCtrlV) {
        key = keys::Ins;
        if (!CursorHidden()) ToggleInsert();
      } else {
        key = MapControlKey(key);
      }
    }
    if (key == keys::Ins) {
      if (!CursorHidden()) ShowInsertState();
      key = 0;
    }
    if (IsFunctionKey(key)) DispatchFunctionKey(key);
  } while (key == 0);
}

void DispatchFunctionKey(KeyCode& key) {
  KeyboardState& kb = Keyboard();
  kb.LastFunctionKey = key;
  const KeyHandler handler =
      key >= keys::F1 && key <= keys::AltF10 ? kb.FunctionKeyTable[key - keys::F1] : nullptr;
  if (handler != nullptr && kb.HandlerFree) {
    kb.HandlerFree = false;
    handler();
    kb.HandlerFree = true;
  } else {
    Beep();
  }
  key = 0;
}

void Beep() {
  if (Keyboard().BeepOn) WriteChar(7);
}

void SetCursorShape(std::uint8_t index) {
  auto& shapes = State().shapes;
  if (index >= shapes.size()) return;
  const std::uint16_t old = shapes[CurrentShape];
  shapes[CurrentShape] = shapes[index];
  shapes[PreviousShape] = old;
  platform::Registers regs{0x0100, 0, shapes[CurrentShape], 0};
  platform::VideoInterrupt(regs);
}

void ShowInsertState() { SetCursorShape(InsertOn() ? InsertShape : OverwriteShape); }

void ToggleInsert() {
  platform::BiosData(platform::kKeyboardFlags) ^= platform::kInsertBit;
  ShowInsertState();
}

bool InsertOn() {
  return (platform::BiosData(platform::kKeyboardFlags) & platform::kInsertBit) != 0;
}

}  // namespace kv::screen
