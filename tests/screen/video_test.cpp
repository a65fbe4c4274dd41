#include "screen/video.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/pc.h"
#include "support/video_pattern.h"
#include "screen/console.h"
#include "screen/keyboard.h"

namespace kv::screen {
namespace {

using platform::Adapter;
using platform::PcConfig;

// The order is fixed: the machine has to exist first, and the arguments must be stored before
// ScreenSetup looks through them for the direct video switch. With the defaults the result is a
// colour screen of 80 by 25 with direct video on.
void Start(const PcConfig& config = {}, std::vector<std::string> args = {}) {
  platform::StartHeadless(config);
  platform::SetArguments(std::move(args));
  ConsoleStart();
  ScreenSetup();
}

using test_support::FillPattern;
using test_support::Snapshot;

// The three ways a cell can reach the screen.
struct OutputPath {
  const char* name;
  // False sends the cells through the BIOS, which also moves the cursor.
  bool direct;
  bool retrace;
};
constexpr OutputPath kPaths[] = {
    {"direct", true, false}, {"direct+retrace", true, true}, {"bios", false, false}};

// Call this after Start. ScreenSetup sets direct video from the arguments and turns the retrace
// wait off, so a path chosen earlier would be lost.
void UsePath(const OutputPath& path) {
  SetDirectVideo(path.direct);
  SetRetraceWait(path.retrace);
}

// ---- Set-up -----------------------------------------------------------------------------------

TEST(ScreenSetupTest, AdapterModeAndRowsGiveTheScreenAndCursorShapes) {
  struct Case {
    const char* name;
    // Adapter, video mode at start and number of rows, in that order.
    PcConfig config;
    int rows;
    // Modes 0, 1 and 2 all end up as 3, which gives 80 columns in colour; mode 7 stays as it is.
    std::uint8_t mode_after;
    // The small font goes with 43 and 50 rows on an EGA or VGA. The case with 41 rows pins the
    // other side of that limit and still expects the normal font.
    bool mono, ega_vga, vga, small_font;
    std::uint16_t overwrite, insert;
    // Bit 0 is cleared only on an EGA or VGA with the normal font, giving 61h to 60h. The small
    // font cases and the other adapters keep 61h.
    std::uint8_t video_control;  // 0040:0087, which starts as 61h
  };
  const Case cases[] = {
      {"vga 25", {Adapter::Vga, 3, 25}, 25, 3, false, true, true, false, 0x0607, 0x0407, 0x60},
      {"vga 50", {Adapter::Vga, 3, 50}, 50, 3, false, true, true, true, 0x0507, 0x0307, 0x61},
      {"vga 41 rows", {Adapter::Vga, 3, 41}, 41, 3, false, true, true, false, 0x0607, 0x0407, 0x60},
      {"ega 43", {Adapter::Ega, 3, 43}, 43, 3, false, true, false, true, 0x0507, 0x0307, 0x61},
      {"ega 25", {Adapter::Ega, 3, 25}, 25, 3, false, true, false, false, 0x0607, 0x0407, 0x60},
      {"mcga", {Adapter::Mcga, 3, 25}, 25, 3, false, false, false, false, 0x0607, 0x0407, 0x61},
      {"cga mode 0",
       {Adapter::Cga, 0, 25},
       25,
       3,
       false,
       false,
       false,
       false,
       0x0607,
       0x0407,
       0x61},
      {"vga mode 1", {Adapter::Vga, 1, 25}, 25, 3, false, true, true, false, 0x0607, 0x0407, 0x60},
      {"vga mode 2", {Adapter::Vga, 2, 25}, 25, 3, false, true, true, false, 0x0607, 0x0407, 0x60},
      {"mda", {Adapter::Mda, 7, 25}, 25, 7, true, false, false, false, 0x0B0C, 0x0010, 0x61},
      {"vga mono 25", {Adapter::Vga, 7, 25}, 25, 7, true, true, true, false, 0x0B0C, 0x0010, 0x60},
      {"vga mono 50", {Adapter::Vga, 7, 50}, 50, 7, true, true, true, true, 0x0507, 0x0307, 0x61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The steps of Start are written out here because the control byte has to be set after the
    // machine is created and before ScreenSetup changes it.
    platform::StartHeadless(c.config);
    platform::BiosData(platform::kVideoControl) = 0x61;
    ConsoleStart();
    ScreenSetup();
    // Function 0Fh in AH asks the BIOS for the current video mode, which comes back in AL. This
    // checks the mode the machine is really in, not what the screen code remembers.
    platform::Registers regs{0x0F00};
    platform::VideoInterrupt(regs);
    EXPECT_EQ(regs.al(), c.mode_after);
    EXPECT_EQ(ScreenCols(), 80);
    EXPECT_EQ(ScreenRows(), c.rows);
    EXPECT_EQ(MonoScreen(), c.mono);
    EXPECT_EQ(IsColour(), !c.mono);
    EXPECT_EQ(HasEgaVga(), c.ega_vga);
    EXPECT_EQ(IsVga(), c.vga);
    EXPECT_EQ(SmallFont(), c.small_font);
    EXPECT_EQ(CursorShapeEntry(OverwriteShape), c.overwrite);
    EXPECT_EQ(CursorShapeEntry(InsertShape), c.insert);
    EXPECT_EQ(platform::BiosData(platform::kVideoControl), c.video_control);
    // Insert is off at start, so the cursor shows the overwrite shape.
    EXPECT_EQ(platform::Cursor().shape, c.overwrite);
    EXPECT_EQ(FieldBracketLeft(), "[");
    EXPECT_EQ(FieldBracketRight(), "]");
  }
}

TEST(ScreenSetupTest, AnArgumentOfSwitchesWithUpperCaseGTurnsDirectVideoOff) {
  struct Case {
    std::vector<std::string> args;
    bool direct;
  };
  const Case cases[] = {
      {{}, true},     {{"/G"}, false},        {{"x/Gy"}, true},  {{"/B/G"}, false},
      {{"/g"}, true}, {{"/B", "/G"}, false},  {{"a", "b/G"}, true}, {{"G/", "/ G"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args.back());
    platform::StartHeadless();
    platform::SetArguments(c.args);
    ConsoleStart();
    SetRetraceWait(true);
    ScreenSetup();
    EXPECT_EQ(DirectVideoOn(), c.direct);
    EXPECT_FALSE(RetraceWaitOn());
  }
}

// ---- Colour scheme ------------------------------------------------------------------------------

TEST(ColourSchemeTest, FollowsTheAttributeUnderTheCursorAtStart) {
  struct Case {
    const char* name;
    PcConfig config;
    std::uint8_t start_attr;
    std::uint8_t normal, reverse, highlight;
  };
  // For 0x9F, dropping the blink bit leaves 0x1F. The reverse takes background 1 as its foreground
  // and the white without its intensity, 7, as its background: 0x71. The highlight keeps
  // background 1 under foreground 0Eh: 0x1E.
  const Case cases[] = {
      {"grey on black", {}, 0x07, 0x07, 0x70, 0x0E},
      // Blink is dropped by the console; white on blue reverses to blue on grey.
      {"blinking white on blue", {}, 0x9F, 0x1F, 0x71, 0x1E},
      {"monochrome ignores the screen", {Adapter::Mda, 7, 25}, 0x70, 0x0F, 0x70, 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::StartHeadless(c.config);
    // A cell is a character byte followed by an attribute byte, so index 1 is the attribute of the
    // top left cell. It must be written before ConsoleStart, as the scheme is derived during
    // start-up.
    platform::VideoMemory()[1] = c.start_attr;
    ConsoleStart();
    ScreenSetup();
    EXPECT_EQ(SchemeColour(ColourNormal), c.normal);
    EXPECT_EQ(SchemeColour(ColourReverse), c.reverse);
    EXPECT_EQ(SchemeColour(ColourHighlight), c.highlight);
    EXPECT_EQ(SchemeColour(ColourCurrent), c.normal);
    EXPECT_EQ(ConsoleAttr(), c.normal);
  }
}

TEST(ColourSchemeTest, SelectColourKeepsCurrentAndPreviousInStep) {
  Start();
  // Selecting an entry first moves the colour in use to the previous slot. Start left 0x07 in use,
  // so that is what the slot holds after this call.
  SelectColour(ColourReverse);
  EXPECT_EQ(ConsoleAttr(), 0x70);
  EXPECT_EQ(SchemeColour(ColourPrevious), 0x07);

  SelectColour(ColourHighlight);
  EXPECT_EQ(ConsoleAttr(), 0x0E);
  EXPECT_EQ(SchemeColour(ColourPrevious), 0x70);

  // 4 goes back to the colour before the last selection; twice in a row returns to where it was.
  SelectColour(ColourPrevious);
  EXPECT_EQ(ConsoleAttr(), 0x70);
  EXPECT_EQ(SchemeColour(ColourPrevious), 0x0E);
  SelectColour(ColourPrevious);
  EXPECT_EQ(ConsoleAttr(), 0x0E);
  EXPECT_EQ(SchemeColour(ColourPrevious), 0x70);

  // 3 keeps the colour and makes it the previous one as well.
  SelectColour(ColourCurrent);
  EXPECT_EQ(ConsoleAttr(), 0x0E);
  EXPECT_EQ(SchemeColour(ColourPrevious), 0x0E);

  // This takes an attribute value, not an index into the scheme, so a colour that no entry holds
  // can be brought in through the previous slot.
  SetPreviousColour(0x4F);
  SelectColour(ColourPrevious);
  EXPECT_EQ(ConsoleAttr(), 0x4F);
  EXPECT_EQ(SchemeColour(ColourNormal), 0x07);  // the fixed entries are never touched
}

// ---- WriteAt ------------------------------------------------------------------------------------

TEST(WriteAtTest, WrapsPastColumn80AndAddsTheWindowOriginOnEveryPath) {
  for (const OutputPath& path : kPaths) {
    SCOPED_TRACE(path.name);
    Start();
    UsePath(path);
    SetConsoleAttr(0x4E);
    // Columns 79 and 80 take "ab" and the rest continues at column 1 of row 4. Offset 78 in the
    // row text is column 79.
    WriteAt(79, 3, "abcd");
    EXPECT_EQ(platform::ScreenText(3).substr(78), "ab");
    EXPECT_EQ(platform::ScreenText(4).substr(0, 3), "cd ");
    EXPECT_EQ(platform::ScreenAttr(80, 3), 0x4E);
    EXPECT_EQ(platform::ScreenAttr(2, 4), 0x4E);
    // The cell right after the text keeps the start attribute, so the write did not run one cell
    // too far.
    EXPECT_EQ(platform::ScreenAttr(3, 4), 0x07);

    // The window's corner counts as 1,1: column 3 becomes 11 + 3 - 1 = 13 and row 2 becomes 6 + 2
    // - 1 = 7. Below, column 30 becomes 40, the window's last column, so twelve of the thirteen
    // characters land beyond its right edge.
    SetWindow(11, 6, 40, 20);
    WriteAt(1, 1, "X");
    WriteAt(3, 2, "Y");
    EXPECT_EQ(platform::ScreenChar(11, 6), 'X');
    EXPECT_EQ(platform::ScreenChar(13, 7), 'Y');
    // Nothing is clipped to the window: only the origin counts.
    WriteAt(30, 1, "0123456789ABC");
    EXPECT_EQ(platform::ScreenText(6).substr(39, 13), "0123456789ABC");
  }
}

TEST(WriteAtTest, TheBiosPathLeavesTheCursorOnTheLastCellTheDirectPathLeavesItAlone) {
  Start();
  SetDirectVideo(false);
  WriteAt(79, 3, "abc");
  // The platform cursor counts from 0, so 0 and 3 mean column 1 of row 4, where the wrapped "c"
  // was written.
  EXPECT_EQ(platform::Cursor().column, 0);
  EXPECT_EQ(platform::Cursor().row, 3);

  // A fresh start brings direct video back on, since no argument turns it off.
  Start();
  GoToXY(5, 5);
  const platform::CursorState before = platform::Cursor();
  WriteAt(20, 10, "abc");
  EXPECT_EQ(platform::Cursor().column, before.column);
  EXPECT_EQ(platform::Cursor().row, before.row);
}

TEST(WriteAtTest, EmptyTextChangesNothing) {
  for (const OutputPath& path : kPaths) {
    SCOPED_TRACE(path.name);
    Start();
    // On a blank screen a stray blank would go unnoticed; the pattern makes any changed cell show
    // up in the snapshot.
    FillPattern();
    UsePath(path);
    const auto before = Snapshot();
    const platform::CursorState cursor = platform::Cursor();
    WriteAt(10, 10, "");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(platform::Cursor().column, cursor.column);
    EXPECT_EQ(platform::Cursor().row, cursor.row);
  }
}

TEST(WriteAtTest, CellsOutsideVideoMemoryAreSkipped) {
  for (const OutputPath& path : kPaths) {
    SCOPED_TRACE(path.name);
    Start();
    UsePath(path);
    // Only two cells remain from column 79 of the last row, so "cdef" has nowhere to go and is
    // dropped without scrolling or wrapping to the top.
    WriteAt(79, 25, "abcdef");  // past the last cell of the screen
    EXPECT_EQ(platform::ScreenText(25).substr(78), "ab");
    // Column -5 lies six cells before column 1, so "123456" is dropped and "78" lands in columns 1
    // and 2.
    WriteAt(-5, 1, "12345678");  // before the first cell
    EXPECT_EQ(platform::ScreenText(1).substr(0, 3), "78 ");
    WriteAt(1, 200, "zz");
    WriteAt(1, -200, "zz");
    EXPECT_EQ(platform::VideoMemory().size(), 80u * 25 * 2);
  }
}

// ---- Saved rectangles ---------------------------------------------------------------------------

TEST(SaveRectTest, BufferHoldsTheCellsRowByRowCharacterFirst) {
  for (const OutputPath& path : kPaths) {
    SCOPED_TRACE(path.name);
    Start();
    FillPattern();
    UsePath(path);
    std::vector<std::uint8_t> buffer(3 * 2 * 2);
    // The arguments are column, row, width and height: columns 79 to 80 of rows 4 to 6, two bytes
    // a cell, 12 bytes in all.
    SaveRect(79, 4, 2, 3, buffer);
    std::vector<std::uint8_t> expected;
    for (int row = 4; row <= 6; ++row) {
      for (int col = 79; col <= 80; ++col) {
        expected.push_back(platform::ScreenChar(col, row));
        expected.push_back(platform::ScreenAttr(col, row));
      }
    }
    EXPECT_EQ(buffer, expected);
  }
}

TEST(SaveRectTest, RestoreBringsBackTheCellsExactlyWhicheverPathSavedThem) {
  // All nine pairs of paths are tried, because a buffer saved through one path must have the same
  // layout for any other.
  for (const OutputPath& save_path : kPaths) {
    for (const OutputPath& restore_path : kPaths) {
      SCOPED_TRACE(std::string(save_path.name) + " then " + restore_path.name);
      Start();
      FillPattern();
      const auto original = Snapshot();
      UsePath(save_path);
      std::vector<std::uint8_t> buffer(7 * 4 * 2);
      SaveRect(10, 5, 7, 4, buffer);
      // Clearing in a different attribute changes both bytes of the cells, so a restore that does
      // nothing, or brings back only the characters, fails.
      SetConsoleAttr(0x1E);
      SetWindow(1, 1, 80, 25);
      ClearWindow();
      UsePath(restore_path);
      RestoreRect(10, 5, 7, 4, buffer);
      for (int row = 5; row <= 8; ++row) {
        for (int col = 10; col <= 16; ++col) {
          // Offset of a cell in the snapshot: column 10 of row 5 gives 2 * (4 * 80 + 9) = 658 for
          // the character, with its attribute at 659.
          const std::size_t at = 2 * ((row - 1) * 80 + (col - 1));
          ASSERT_EQ(platform::ScreenChar(col, row), original[at]) << col << "," << row;
          ASSERT_EQ(platform::ScreenAttr(col, row), original[at + 1]) << col << "," << row;
        }
      }
      // Neighbours to the left, to the right and below must still be cleared, which catches a
      // rectangle restored one column or row too large.
      EXPECT_EQ(platform::ScreenChar(9, 5), ' ');
      EXPECT_EQ(platform::ScreenChar(17, 8), ' ');
      EXPECT_EQ(platform::ScreenChar(10, 9), ' ');
    }
  }
}

TEST(SaveRectTest, ARectangleBelowTheScreenSavesBlanksAndRestoresOnlyTheScreen) {
  for (const OutputPath& path : kPaths) {
    SCOPED_TRACE(path.name);
    Start();
    FillPattern();
    UsePath(path);
    const auto original = Snapshot();
    // The rectangle covers rows 24 to 27, of which 26 and 27 do not exist. The 0xEE filling shows
    // that blanks are really stored for them and the bytes are not just left alone. At 4 bytes a
    // row, row 26 starts at index 8.
    std::vector<std::uint8_t> buffer(2 * 4 * 2, 0xEE);
    SaveRect(5, 24, 2, 4, buffer);
    EXPECT_EQ(buffer[0], platform::ScreenChar(5, 24));
    EXPECT_EQ(buffer[8], ' ');  // row 26
    EXPECT_EQ(buffer[9], 0x07);
    RestoreRect(5, 24, 2, 4, buffer);
    EXPECT_EQ(Snapshot(), original);
    // A buffer shorter than the rectangle is never read or written past its end.
    std::vector<std::uint8_t> short_buffer(3);
    // The full rectangle needs 200 bytes. Three bytes hold one whole cell and the character of the
    // next.
    SaveRect(1, 1, 10, 10, short_buffer);
    EXPECT_EQ(short_buffer[0], platform::ScreenChar(1, 1));
    RestoreRect(1, 1, 10, 10, short_buffer);
  }
}

// ---- Lines and frames ---------------------------------------------------------------------------

// Readable stand-ins for the box characters: corners + * < >, lines - and |.
constexpr FrameStyle kAsciiStyle = {'a', 'b', 'c', 'd', 'e', '+', '*', '<', '>', '-', '|'};

TEST(DrawLineTest, HorizontalVerticalAndSinglePoint) {
  Start();
  // The two x values differ, so the line is horizontal on row y1. Both ends count: columns 5 to 9
  // take two end characters and three of the fill.
  DrawLine(5, 2, 9, 20, '<', '-', '>');  // horizontal: y2 plays no part
  EXPECT_EQ(platform::ScreenText(2).substr(3, 7), " <---> ");
  EXPECT_EQ(platform::ScreenChar(5, 3), ' ');

  DrawLine(5, 4, 9, 4, 0, '=', 0);  // 0 keeps the fill at both ends
  EXPECT_EQ(platform::ScreenText(4).substr(4, 5), "=====");

  DrawLine(20, 5, 20, 8, 'T', '|', 'B');
  const std::string column = {static_cast<char>(platform::ScreenChar(20, 4)),
                              static_cast<char>(platform::ScreenChar(20, 5)),
                              static_cast<char>(platform::ScreenChar(20, 6)),
                              static_cast<char>(platform::ScreenChar(20, 7)),
                              static_cast<char>(platform::ScreenChar(20, 8)),
                              static_cast<char>(platform::ScreenChar(20, 9))};
  EXPECT_EQ(column, " T||B ");
  EXPECT_EQ(platform::ScreenChar(21, 5), ' ');

  // A vertical line needs y2 greater than y1. With both points equal not even an end character is
  // drawn.
  const auto before = Snapshot();
  DrawLine(30, 10, 30, 10, 'x', 'y', 'z');
  DrawLine(30, 10, 30, 5, 'x', 'y', 'z');  // upward: no cells
  EXPECT_EQ(Snapshot(), before);
}

TEST(DrawFrameTest, TitleIsCentredWithTheOddSpareOnTheRightAndCutToFit) {
  struct Case {
    int width;
    const char* title;
    const char* top;
  };
  // The title has width - 2 cells. At width 10, "abc" leaves 5 of the 8 spare: 2 go left and 3
  // right. A title of eleven letters is cut to its first 8, and width 2 leaves no room for any.
  const Case cases[] = {
      {10, "", "+--------*"},
      {10, "abc", "+--abc---*"},
      {10, "abcd", "+--abcd--*"},
      {10, "abcdefgh", "+abcdefgh*"},
      {10, "abcdefghijk", "+abcdefgh*"},
      {3, "xyz", "+x*"},
      {2, "xy", "+*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " \"" + c.title + "\"");
    Start();
    DrawFrame(3, 2, 3 + c.width - 1, 5, kAsciiStyle, c.title);
    EXPECT_EQ(platform::ScreenText(2).substr(2, static_cast<std::size_t>(c.width)), c.top);
    // The cells beside both corners must stay blank, so a title that is too long cannot spill out
    // of the frame.
    EXPECT_EQ(platform::ScreenChar(2, 2), ' ');
    EXPECT_EQ(platform::ScreenChar(3 + c.width, 2), ' ');
  }
}

TEST(DrawFrameTest, SidesAndBottomInConsoleAttrRelativeToTheWindowInsideUntouched) {
  Start();
  FillPattern();
  const auto before = Snapshot();
  SetWindow(11, 6, 60, 20);
  SetConsoleAttr(0x1E);
  DrawFrame(3, 2, 12, 5, kAsciiStyle, "T");  // screen columns 13 to 22, rows 7 to 10
  EXPECT_EQ(platform::ScreenText(7).substr(12, 10), "+---T----*");
  for (int row = 8; row <= 9; ++row) {
    EXPECT_EQ(platform::ScreenChar(13, row), '|');
    EXPECT_EQ(platform::ScreenChar(22, row), '|');
    EXPECT_EQ(platform::ScreenAttr(22, row), 0x1E);
    // The inside is compared with the pattern from before the call, so a frame that clears or
    // recolours its interior fails here.
    for (int col = 14; col <= 21; ++col) {
      const std::size_t at = 2 * ((row - 1) * 80 + (col - 1));
      EXPECT_EQ(platform::ScreenChar(col, row), before[at]);
      EXPECT_EQ(platform::ScreenAttr(col, row), before[at + 1]);
    }
  }
  EXPECT_EQ(platform::ScreenText(10).substr(12, 10), "<-------->");
  EXPECT_EQ(platform::ScreenAttr(13, 10), 0x1E);
  // Column 17 holds the title letter, which takes the console attribute like the rest of the
  // frame.
  EXPECT_EQ(platform::ScreenAttr(17, 7), 0x1E);
  // This is column 23 of row 8, the first cell to the right of the frame.
  EXPECT_EQ(platform::ScreenChar(23, 8), before[2 * (7 * 80 + 22)]);
}

}  // namespace
}  // namespace kv::screen
