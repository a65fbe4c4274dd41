#include "platform/pc.h"

#include <gtest/gtest.h>

#include "platform/front_end.h"
#include "platform/headless.h"

namespace kv::platform {
namespace {

// The high byte of ax is the function number and the low byte its AL argument, so 0x0941 is
// function 09h with 'A'. VideoInterrupt leaves its answer in the same registers, which are handed
// back.
Registers Call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
  Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  VideoInterrupt(r);
  return r;
}

TEST(PcTest, FreshStateHasBlankScreenAndDataBytes) {
  StartHeadless({Adapter::Vga, 3, 43});
  EXPECT_EQ(VideoRows(), 43);
  // A cell takes two bytes, character then attribute: 43 rows of 80 cells make 6880 bytes.
  EXPECT_EQ(VideoMemory().size(), 43u * 80 * 2);
  EXPECT_EQ(BiosData(kRowsMinusOne), 42);
  EXPECT_EQ(BiosData(kKeyboardFlags) & kInsertBit, 0);
  EXPECT_EQ(ScreenText(43), std::string(80, ' '));
  // ScreenText, ScreenChar and ScreenAttr count columns and rows from 1, while Cursor() counts
  // from 0.
  EXPECT_EQ(ScreenAttr(80, 43), 0x07);
  EXPECT_EQ(Cursor().column, 0);
  EXPECT_EQ(Cursor().row, 0);
  EXPECT_EQ(Call(0x0F00).al(), 3);
}

TEST(PcTest, RowsAreKeptWithinTheAdapterRange) {
  // Row counts are held between 25 and 60: 10 is raised to 25 and 200 is cut to 60. The data byte
  // must follow the count actually given, not the one asked for.
  for (auto [asked, given] : {std::pair{10, 25}, {25, 25}, {50, 50}, {200, 60}}) {
    StartHeadless({Adapter::Vga, 3, asked});
    EXPECT_EQ(VideoRows(), given) << asked;
    EXPECT_EQ(BiosData(kRowsMinusOne), given - 1) << asked;
  }
}

// What each adapter answers to the calls that tell adapters apart.
TEST(PcTest, AdapterQueriesAnswerPerAdapter) {
  struct Case {
    Adapter adapter;
    bool answers_1c;  // AL = 1Ch after AX = 1C00h
    bool answers_32;  // AL = 12h after AX = 1200h, BL = 32h
    bool answers_10;  // CX changed after AH = 12h, BL = 10h, CX = FFFFh
  };
  // The three answers together single out Vga, Ega and Mcga. Cga and Mda both stay silent and are
  // not told apart by these calls.
  const Case cases[] = {
      {Adapter::Vga, true, false, true},   {Adapter::Ega, false, false, true},
      {Adapter::Mcga, false, true, false}, {Adapter::Cga, false, false, false},
      {Adapter::Mda, false, false, false},
  };
  for (const Case& c : cases) {
    StartHeadless({c.adapter, 3, 25});
    SCOPED_TRACE(static_cast<int>(c.adapter));
    EXPECT_EQ(Call(0x1C00, 0, 0x0007).al() == 0x1C, c.answers_1c);
    EXPECT_EQ(Call(0x1200, 0x0032).al() == 0x12, c.answers_32);
    EXPECT_EQ(Call(0x1200, 0x0010, 0xFFFF).cx != 0xFFFF, c.answers_10);
  }
}

TEST(PcTest, MonochromeModeComesFromTheAdapterOrTheConfiguration) {
  // Mda forces mode 7 although mode 3 is asked for; Vga takes 7 or 1 as configured. The cursor
  // shape holds its first and last scan line, 11 to 12 here and 6 to 7 in the colour mode below.
  StartHeadless({Adapter::Mda, 3, 25});
  EXPECT_EQ(Call(0x0F00).al(), 7);
  EXPECT_EQ(Cursor().shape, 0x0B0C);
  StartHeadless({Adapter::Vga, 7, 25});
  EXPECT_EQ(Call(0x0F00).al(), 7);
  StartHeadless({Adapter::Vga, 1, 25});
  EXPECT_EQ(Call(0x0F00).al(), 1);
  EXPECT_EQ(Cursor().shape, 0x0607);
}

TEST(PcTest, SetModeClearsTheScreenAndKeepsTheRows) {
  StartHeadless({Adapter::Vga, 1, 50});
  // Dirties the character and attribute of the first cell, so that the clearing done by the mode
  // call can be seen.
  VideoMemory()[0] = 'X';
  VideoMemory()[1] = 0x4F;
  Call(0x0003);
  EXPECT_EQ(Call(0x0F00).al(), 3);
  EXPECT_EQ(ScreenChar(1, 1), ' ');
  EXPECT_EQ(ScreenAttr(1, 1), 0x07);
  EXPECT_EQ(VideoRows(), 50);
  Call(0x1112);  // 8x8 font
  Call(0x1114);  // 8x16 font
  EXPECT_EQ(VideoRows(), 50);
  EXPECT_EQ(BiosData(kRowsMinusOne), 49);
}

TEST(PcTest, CursorAndCharacterCalls) {
  StartHeadless();
  Call(0x0100, 0, 0x2000);
  Call(0x0200, 0, 0, 0x184E);  // row 24, column 78
  EXPECT_EQ(Cursor().shape, 0x2000);
  Registers pos = Call(0x0300);
  EXPECT_EQ(pos.dx, 0x184E);
  EXPECT_EQ(pos.cx, 0x2000);

  // 09h writes CX cells from the cursor, on past the row's end, and leaves the cursor alone;
  // cells past the end of video memory are dropped.
  Call(0x0941, 0x001E, 5);
  // Of the five cells only two fit, columns 79 and 80 counted from 1; the other three would lie
  // past the last row.
  EXPECT_EQ(Cursor().column, 78);
  EXPECT_EQ(ScreenChar(79, 25), 'A');
  EXPECT_EQ(ScreenAttr(80, 25), 0x1E);
  Call(0x0200, 0, 0, 0x1800);
  // The dropped cells must not wrap round to the start of the last row either.
  EXPECT_EQ(ScreenChar(1, 25), ' ');

  Call(0x0200, 0, 0, 0x184F);
  // The attribute 1Eh comes back in AH and the character 41h, 'A', in AL.
  EXPECT_EQ(Call(0x0800).ax, 0x1E41);
  // A cursor placed off the screen reads nothing and writes nothing.
  Call(0x0200, 0, 0, 0x3000);
  EXPECT_EQ(Call(0x0800).ax, 0);
  Call(0x0942, 0x0007, 3);
  EXPECT_EQ(VideoMemory().size(), 25u * 160);
}

TEST(PcTest, StatusPortEndsEveryRetraceWait) {
  StartHeadless();
  const std::uint8_t a = PortIn(kStatusPort);
  const std::uint8_t b = PortIn(kStatusPort);
  // Two reads in a row differ in bits 0 and 3 and in no other, so a loop waiting for either bit to
  // change comes to an end.
  EXPECT_EQ(a ^ b, 0x09);
}

TEST(PcTest, KeysComeInOrderAndEndInEsc) {
  StartHeadless();
  PushKey('a', 30);
  PushScan(72);
  EXPECT_TRUE(KeyAvailable());
  EXPECT_FALSE(KeyboardInputEnded());
  EXPECT_EQ(ReadKey(), (KeyPair{'a', 30}));
  EXPECT_EQ(ReadKey(), (KeyPair{0, 72}));
  EXPECT_FALSE(KeyAvailable());
  EXPECT_TRUE(KeyboardInputEnded());
  // Once the input has ended, reading goes on giving Esc instead of blocking, so a loop that waits
  // for Esc still finishes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadKey(), (KeyPair{27, 1}));
}

TEST(PcTest, TerminalBytesBecomeKeys) {
  StartHeadless();
  // ESC [ A becomes the single key Up, while the last ESC has nothing after it and stands for
  // itself.
  PushTerminalBytes("\x1b[Aa\r\x1b");
  const KeyPair expected[] = {{0, 72}, {'a', 0}, {13, 28}, {27, 1}};
  for (const KeyPair& key : expected) {
    const KeyPair got = ReadKey();
    EXPECT_EQ(got.character, key.character);
    // The scan code of an ordinary letter is left unchecked; the 0 beside 'a' in the table is only
    // a filler.
    if (key.character == 0 || key.character == 13 || key.character == 27) {
      EXPECT_EQ(got.scan, key.scan) << int(key.character);
    }
  }
  EXPECT_TRUE(KeyboardInputEnded());
}

TEST(PcTest, InsFlipsTheInsertBitWhenItIsTaken) {
  StartHeadless();
  BiosData(kKeyboardFlags) = 0x20;  // other bits stay as they are
  PushScan(kInsScan);
  PushScan(kInsScan);
  EXPECT_EQ(BiosData(kKeyboardFlags), 0x20) << "queued, not yet taken";
  ReadKey();
  // Taking the key flips bit 80h alone: 20h becomes A0h, and the second Ins brings back 20h.
  EXPECT_EQ(BiosData(kKeyboardFlags), 0xA0);
  ReadKey();
  EXPECT_EQ(BiosData(kKeyboardFlags), 0x20);
}

TEST(PcTest, BellsAreCounted) {
  StartHeadless();
  Bell();
  Bell();
  EXPECT_EQ(BeepCount(), 2);
  StartHeadless();
  EXPECT_EQ(BeepCount(), 0);
}

TEST(PcTest, AllocationFailsOnceAfterTheSkippedOnes) {
  StartHeadless();
  AllocationFailureIsNull(true);
  // One allocation is let through, the next fails, and later ones succeed again. A request for 0
  // bytes still gives a pointer that is not null.
  FailAllocation(1);
  void* first = Allocate(16);
  void* second = Allocate(16);
  void* third = Allocate(0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  Release(first);
  Release(third);
}

TEST(PcTest, AllocationFailureEndsTheProgramUntilNullIsAsked) {
  StartHeadless();
  // Null results are not asked for here, so the failure ends the program, which headless means a
  // ProgramEnded exception with code 1. This relies on StartHeadless undoing the setting made by
  // the test above.
  FailAllocation();
  try {
    Allocate(8);
    FAIL() << "no end";
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.exit_code, 1);
  }
}

// A front end that records what the PC asked of it, in order.
std::string sink_log;
class LoggingScreen final : public ScreenSink {
 public:
  void Show() override { sink_log += 'S'; }
  void Bell() override { sink_log += 'B'; }
  void Finish() override { sink_log += 'F'; }
};
// Delivers its one key only on a waiting poll, so a poll without waiting finds nothing, and
// reports its end once that key is queued.
class OneKeyAtATime final : public KeySource {
 public:
  void Poll(bool wait) override {
    sink_log += wait ? 'W' : 'p';
    if (wait && left_ > 0) {
      --left_;
      QueueKey({'k', 37});
    }
  }
  bool Ended() const override { return left_ == 0; }

 private:
  int left_ = 1;
};
void LogHook() { sink_log += 'h'; }

TEST(PcTest, FrontEndIsShownBeforeEveryWaitAndFinishedAfterTheHooks) {
  StartHeadless();
  sink_log.clear();
  InstallFrontEnd(FrontEndKind::Headless, std::make_unique<OneKeyAtATime>(),
                  std::make_unique<LoggingScreen>());
  EXPECT_FALSE(KeyAvailable());  // polls without waiting, and shows: the program waits
  EXPECT_EQ(ReadKey(), (KeyPair{'k', 37}));
  EXPECT_EQ(ReadKey(), (KeyPair{27, 1})) << "the source has ended";
  Bell();
  FlushScreen();
  AtProgramEnd(LogHook);
  EXPECT_THROW(EndProgram(0), ProgramEnded);
  // There is one 'W' for two ReadKey calls: the second finds the source ended and returns Esc
  // without polling it. The 'h' before 'F' shows that end hooks run while the screen can still be
  // used.
  EXPECT_EQ(sink_log, "pSSWSBShF");
}

// Stores into video memory show the screen (the first one after a start at once) only where
// the screen is drawn while the program runs.
TEST(PcTest, OnlyTheTerminalIsShownAfterStoresIntoVideoMemory) {
  for (const auto& [kind, shown] : {std::pair{FrontEndKind::Terminal, "S"},
                                    std::pair{FrontEndKind::Piped, ""},
                                    std::pair{FrontEndKind::Headless, ""}}) {
    StartHeadless();
    // The log outlives each round; without this the "S" of the terminal round would spoil the next
    // comparison.
    sink_log.clear();
    InstallFrontEnd(kind, std::make_unique<OneKeyAtATime>(), std::make_unique<LoggingScreen>());
    ScreenWritten();
    EXPECT_EQ(sink_log, shown) << static_cast<int>(kind);
  }
  StartHeadless();
}

TEST(PcTest, ArgumentsCountFromOne) {
  StartHeadless();
  SetArguments({"/G", "x/By"});
  EXPECT_EQ(ArgumentCount(), 2);
  EXPECT_EQ(Argument(1), "/G");
  EXPECT_EQ(Argument(2), "x/By");
  // Numbers outside 1 to ArgumentCount() give an empty string.
  EXPECT_EQ(Argument(0), "");
  EXPECT_EQ(Argument(3), "");
  StartHeadless();
  EXPECT_EQ(ArgumentCount(), 0);
}

TEST(PcTest, OnlyAnArgumentOfSwitchesTurnsSwitchesOn) {
  struct Case {
    std::string_view arg;
    bool is_switch;
  };
  const Case cases[] = {
      {"/I", true},   {"/I/O", true},   {"/B/G/R/S", true}, {"/I/I", true},
      {"", false},    {"/", false},     {"/i", false},      {"/Ix", false},
      {"x/Iy", false}, {"/I/", false},  {"//I", false},     {"/X", false},
      {"/I /O", false}, {"~/Backup/KV_MAIN.DIC", false}, {"/Ö", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(IsSwitchArgument(c.arg), c.is_switch);
  }
  StartHeadless();
  SetArguments({"/I/O", "/home/x/Backup/SORTED.DIC", "/s"});
  EXPECT_TRUE(SwitchGiven('I'));
  EXPECT_TRUE(SwitchGiven('O'));
  EXPECT_FALSE(SwitchGiven('B'));
  EXPECT_FALSE(SwitchGiven('S'));
  StartHeadless();
}

// The hooks take no arguments, so they report their order through this shared string.
std::string hook_order;
void FirstHook() { hook_order += '1'; }
void SecondHook() { hook_order += '2'; }
void EndingHook() {
  hook_order += 'E';
  EndProgram(5);
}

TEST(PcTest, EndProgramRunsHooksInReverseOnceAndThrowsHeadless) {
  StartHeadless();
  hook_order.clear();
  AtProgramEnd(FirstHook);
  AtProgramEnd(SecondHook);
  EXPECT_EQ(CurrentFrontEnd(), FrontEndKind::Headless);
  try {
    EndProgram(3);
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.exit_code, 3);
  }
  EXPECT_EQ(hook_order, "21");
  // Hooks already run do not run again.
  EXPECT_THROW(EndProgram(0), ProgramEnded);
  EXPECT_EQ(hook_order, "21");

  // A hook that ends the program itself is not run a second time; the rest still run.
  StartHeadless();
  hook_order.clear();
  AtProgramEnd(FirstHook);
  // Registered last, so it runs first. Its own EndProgram(5) takes over: FirstHook still runs, and
  // the exit code is 5, not the 0 passed below.
  AtProgramEnd(EndingHook);
  try {
    EndProgram(0);
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.exit_code, 5);
  }
  EXPECT_EQ(hook_order, "E1");
}

}  // namespace
}  // namespace kv::platform
