#include "screen/keyboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/console.h"
#include "screen/video.h"

namespace kv::screen {
namespace {

constexpr std::uint16_t kInsertShape = 0x0407;  // colour screen, 25 rows
constexpr std::uint16_t kOverwriteShape = 0x0607;
constexpr std::uint16_t kHidden = 0x2000;
constexpr std::uint8_t kEsc = 27;  // what an ended keyboard delivers

void Start() {
  platform::StartHeadless();
  ConsoleStart();
  ScreenSetup();
}

KeyCode Read() {
  KeyCode key = 0;
  ReadKeyCode(key);
  return key;
}

// The shape the PC itself has. CursorShapeEntry gives the console's own record instead, and tests
// compare both where the two could drift apart.
std::uint16_t HardwareShape() { return platform::Cursor().shape; }

TEST(ReadKeyCodeTest, TranslatesControlKeysAndScanCodes) {
  struct Case {
    std::uint8_t character, scan;
    KeyCode expected;
  };
  const Case cases[] = {
      {19, 31, keys::Left},
      {4, 32, keys::Right},
      {5, 18, keys::Up},
      {24, 45, keys::Down},
      {3, 46, keys::Esc},  // Ctrl-C is the way out, not PgDn
      {3, 0, keys::Esc},   // Ctrl-Break
      {18, 19, keys::PgUp},
      {7, 34, keys::Del},
      {1, 30, keys::CtrlLeft},
      {6, 33, keys::CtrlRight},
      {8, 14, 8},
      {16, 25, 16},
      {20, 20, 20},
      {21, 22, 21},
      {13, 28, 13},
      {'a', 30, 'a'},
      {0, 71, keys::Home},
      {0, 72, keys::Up},
      {0, 79, keys::End},
      {0, 83, keys::Del},
      {0, 115, keys::CtrlLeft},
      {0, 117, keys::CtrlEnd},
      {0, 119, keys::CtrlHome},
      {0, 128, 128},  // Alt-9
      {0, 130, 130},
      {0, 132, 132},
      {128, 0, 128},
      {132, 0, 132},
      {0, 242, 242},
      {0, 0, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.character) + "/" + std::to_string(c.scan));
    Start();
    platform::PushKey(c.character, c.scan);
    EXPECT_EQ(Read(), c.expected);
    EXPECT_EQ(platform::BeepCount(), 0);
  }
}

TEST(ReadKeyCodeTest, WithoutTheControlKeyMapCtrlLettersPassUnchanged) {
  Start();
  Keyboard().ControlKeyMap = false;
  platform::PushKey(19, 31);
  platform::PushKey(3, 46);
  platform::PushKey(22, 47);  // Ctrl-V: no toggle either
  EXPECT_EQ(Read(), 19);
  EXPECT_EQ(Read(), 3);
  EXPECT_EQ(Read(), 22);
  EXPECT_FALSE(InsertOn());
}

// Two keys are queued for one read each time. The toggle is handled inside ReadKeyCode, which then
// goes on to the following key.
TEST(ReadKeyCodeTest, InsAndCtrlVToggleTheInsertStateAndReturnNothing) {
  Start();
  ASSERT_EQ(HardwareShape(), kOverwriteShape);
  platform::PushScan(82);  // Ins
  platform::PushKey('a');
  EXPECT_EQ(Read(), 'a');
  EXPECT_TRUE(InsertOn());
  EXPECT_EQ(HardwareShape(), kInsertShape);
  EXPECT_EQ(CursorShapeEntry(CurrentShape), kInsertShape);

  platform::PushKey(22, 47);  // Ctrl-V
  platform::PushKey('b');
  EXPECT_EQ(Read(), 'b');
  EXPECT_FALSE(InsertOn());
  EXPECT_EQ(HardwareShape(), kOverwriteShape);

  // Other bits of the keyboard flags survive the toggle.
  platform::BiosData(platform::kKeyboardFlags) |= 0x13;
  // Insert is off at this point, so the toggle adds 80h to the 13h set above and gives 93h.
  platform::PushKey(22, 47);
  platform::PushKey('c');
  EXPECT_EQ(Read(), 'c');
  EXPECT_EQ(platform::BiosData(platform::kKeyboardFlags), 0x93);
}

TEST(ReadKeyCodeTest, WithTheCursorHiddenInsAndCtrlVLeaveItHidden) {
  Start();
  SetCursorShape(HiddenShape);
  ASSERT_EQ(HardwareShape(), kHidden);

  platform::PushKey(22, 47);  // Ctrl-V does not flip the state
  platform::PushKey('a');
  EXPECT_EQ(Read(), 'a');
  EXPECT_FALSE(InsertOn());
  EXPECT_EQ(HardwareShape(), kHidden);

  platform::PushScan(82);  // the keyboard flips the state for Ins all the same
  platform::PushKey('b');
  EXPECT_EQ(Read(), 'b');
  EXPECT_TRUE(InsertOn());
  EXPECT_EQ(HardwareShape(), kHidden);

  // Shows the cursor again in the shape that fits the insert bit, which the Ins key has switched
  // on in the meantime.
  ShowInsertState();
  EXPECT_EQ(HardwareShape(), kInsertShape);
}

TEST(ReadKeyCodeTest, FunctionKeysWithoutAHandlerBeepAndAreDropped) {
  // Codes 187 to 196 and 212 to 241 belong to the function keys; the list holds both ends of each
  // range and some codes between. The scan code is the key code less 128, so 187 is pushed as 59.
  // The key is recorded in LastFunctionKey even if nothing is hooked to it.
  const KeyCode dispatched[] = {187, 191, 196, 212, 221, 222, 231, 232, 241};
  for (KeyCode key : dispatched) {
    SCOPED_TRACE(static_cast<int>(key));
    Start();
    platform::PushScan(static_cast<std::uint8_t>(key - 128));
    platform::PushKey('x');
    EXPECT_EQ(Read(), 'x');
    EXPECT_EQ(platform::BeepCount(), 1);
    EXPECT_EQ(Keyboard().LastFunctionKey, key);
  }
  // Neighbours of the function-key ranges are ordinary keys.
  const KeyCode returned[] = {186, 197, 211, 242, 245, 247};
  for (KeyCode key : returned) {
    SCOPED_TRACE(static_cast<int>(key));
    Start();
    platform::PushScan(static_cast<std::uint8_t>(key - 128));
    EXPECT_EQ(Read(), key);
    EXPECT_EQ(platform::BeepCount(), 0);
  }
}

TEST(ReadKeyCodeTest, BeepOffSilencesTheBell) {
  Start();
  Keyboard().BeepOn = false;
  platform::PushScan(63);  // F5
  platform::PushKey('x');
  EXPECT_EQ(Read(), 'x');
  EXPECT_EQ(platform::BeepCount(), 0);
}

// A handler that reads a key itself: the function key it reads must beep, not re-enter it.
int handler_calls = 0;
bool free_inside_handler = true;
KeyCode key_seen_by_handler = 0;
KeyCode key_read_by_handler = 0;
void ReadingHandler() {
  ++handler_calls;
  free_inside_handler = Keyboard().HandlerFree;
  key_seen_by_handler = Keyboard().LastFunctionKey;
  ReadKeyCode(key_read_by_handler);
}

TEST(ReadKeyCodeTest, AHandlerRunsForItsKeyAndIsNotReentered) {
  Start();
  handler_calls = 0;
  // The table is indexed by distance from F1: 212 - 187 = 25.
  Keyboard().FunctionKeyTable[keys::ShiftF1 - keys::F1] = ReadingHandler;
  platform::PushScan(84);  // Shift-F1: the handler
  platform::PushScan(84);  // read inside the handler: beeps
  platform::PushKey('h');  // what the handler gets
  platform::PushKey('m');  // what the main reader gets
  // One read runs through the four queued keys. The first Shift-F1 starts the handler, whose own
  // read beeps at the second, as HandlerFree is false, and takes h. Back in the outer read, m is
  // next and HandlerFree is true again.
  EXPECT_EQ(Read(), 'm');
  EXPECT_EQ(handler_calls, 1);
  EXPECT_FALSE(free_inside_handler);
  EXPECT_EQ(key_seen_by_handler, keys::ShiftF1);
  EXPECT_EQ(key_read_by_handler, 'h');
  EXPECT_EQ(platform::BeepCount(), 1);
  EXPECT_TRUE(Keyboard().HandlerFree);
}

TEST(ReadKeyCodeTest, PendingKeysComeFirstAndAreTranslatedLikeTypedOnes) {
  Start();
  // Insert turned on behind the cursor's back: only a handled Ins shows it.
  platform::BiosData(platform::kKeyboardFlags) = platform::kInsertBit;
  Keyboard().PendingKeys = std::string{'a', 19, static_cast<char>(keys::Ins), 'b'};
  platform::PushKey('c');
  EXPECT_EQ(Read(), 'a');
  EXPECT_EQ(Read(), keys::Left);
  // Still the old shape: the queued Ins is not looked at until the following read.
  EXPECT_EQ(HardwareShape(), kOverwriteShape);
  EXPECT_EQ(Read(), 'b');  // the queued Ins changed the cursor and was dropped
  EXPECT_EQ(HardwareShape(), kInsertShape);
  EXPECT_TRUE(InsertOn());  // a queued Ins is no keystroke: the state is not flipped
  EXPECT_EQ(Read(), 'c');

  // A queued 0 takes the code that follows from the keyboard.
  Keyboard().PendingKeys = std::string(1, '\0');
  platform::PushKey('H');  // 72, the scan code of Up
  EXPECT_EQ(Read(), keys::Up);
}

int idle_calls = 0;
void CountingIdle() { ++idle_calls; }
void IdleThatTypesUp() {
  ++idle_calls;
  platform::PushScan(72);
}

TEST(ReadKeyCodeTest, IdleHookRunsOnceForAKeyThatIsNotYetWaiting) {
  Start();
  idle_calls = 0;
  Keyboard().IdleHook = CountingIdle;
  platform::PushKey('a');
  platform::PushScan(71);
  EXPECT_EQ(Read(), 'a');
  EXPECT_EQ(Read(), keys::Home);
  // Both keys were already waiting, so the hook had no reason to run.
  EXPECT_EQ(idle_calls, 0);

  Keyboard().IdleHook = IdleThatTypesUp;
  EXPECT_EQ(Read(), keys::Up);  // the scan code half does not call the hook again
  EXPECT_EQ(idle_calls, 1);

  Keyboard().IdleHook = CountingIdle;
  EXPECT_EQ(Read(), kEsc);  // nothing comes: the ended keyboard answers Esc
  EXPECT_EQ(idle_calls, 2);

  // Queued pending keys count as waiting too, so the hook is not called although the keyboard is
  // empty.
  Keyboard().PendingKeys = "p";
  EXPECT_EQ(Read(), 'p');
  EXPECT_EQ(idle_calls, 2);
}

TEST(CursorShapeTest, IndexFourSwapsCurrentAndPrevious) {
  Start();
  SetCursorShape(InsertShape);
  SetCursorShape(HiddenShape);
  EXPECT_EQ(HardwareShape(), kHidden);
  EXPECT_EQ(CursorShapeEntry(PreviousShape), kInsertShape);
  SetCursorShape(PreviousShape);
  EXPECT_EQ(HardwareShape(), kInsertShape);
  EXPECT_EQ(CursorShapeEntry(PreviousShape), kHidden);
  SetCursorShape(PreviousShape);
  EXPECT_EQ(HardwareShape(), kHidden);
  // Selecting the current shape is a selection like the others: hidden is set again and also moves
  // into the previous entry, so the insert shape is no longer there. The fixed entries stay
  // untouched.
  SetCursorShape(CurrentShape);
  EXPECT_EQ(CursorShapeEntry(PreviousShape), kHidden);
  EXPECT_EQ(CursorShapeEntry(InsertShape), kInsertShape);
  EXPECT_EQ(CursorShapeEntry(OverwriteShape), kOverwriteShape);
}

TEST(KeyboardStartTest, ResetsTheReaderAndShowsTheInsertState) {
  Start();
  // Each setting is moved away from its starting value first, so a field that KeyboardStart forgot
  // would show up. The insert bit is set beforehand because the start must take the cursor shape
  // from it.
  Keyboard().PendingKeys = "xyz";
  Keyboard().IdleHook = CountingIdle;
  Keyboard().FunctionKeyTable[0] = CountingIdle;
  Keyboard().BeepOn = false;
  Keyboard().ControlKeyMap = false;
  platform::BiosData(platform::kKeyboardFlags) = platform::kInsertBit;
  KeyboardStart();
  EXPECT_TRUE(Keyboard().PendingKeys.empty());
  EXPECT_EQ(Keyboard().PendingKeys.max_length(), 80u);
  EXPECT_EQ(Keyboard().IdleHook, nullptr);
  EXPECT_EQ(Keyboard().FunctionKeyTable[0], nullptr);
  EXPECT_TRUE(Keyboard().BeepOn);
  EXPECT_TRUE(Keyboard().ControlKeyMap);
  EXPECT_TRUE(Keyboard().HandlerFree);
  EXPECT_EQ(HardwareShape(), kInsertShape);
  EXPECT_EQ(CursorShapeEntry(HiddenShape), kHidden);
}

TEST(BeepTest, RingsTheBellWithoutMovingTheCursor) {
  Start();
  GoToXY(7, 3);
  Beep();
  EXPECT_EQ(platform::BeepCount(), 1);
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 3);
  // The row must stay blank: the bell may not leave a character on the screen.
  EXPECT_EQ(platform::ScreenText(3), std::string(80, ' '));
}

}  // namespace
}  // namespace kv::screen
