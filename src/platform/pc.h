// The simulated PC that the screen and keyboard code runs on.
//
// The program above this layer was written for a PC under DOS: it calls BIOS video services, reads
// BIOS data bytes, stores cells into text video memory and polls the CRT status port. All of these
// exist here as one PC in memory. A front end (terminal, piped or headless) fills the keyboard
// queue and shows video memory; nothing above platform/ knows which front end is in use.
//
// Video memory is page 0 of the text screen: 80 columns x VideoRows() rows, 2 bytes a cell
// (CP437 character, attribute). Cell (col, row), both 0-based, is at byte 2 * (row * 80 + col).
// Attribute: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "strutil/strutil.h"

namespace kv::platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kMinScreenRows = 25;
inline constexpr int kMaxScreenRows = 60;

// ---- Video memory --------------------------------------------------------------------------

// The rows the adapter shows (25 to 60; the terminal's rows, or the headless configuration).
int VideoRows();
// Page 0 of video memory: VideoRows() * 80 * 2 bytes. The same buffer serves segment B800h and
// B000h. Writers that store into it directly call ScreenWritten() afterwards.
std::span<std::uint8_t> VideoMemory();

// ---- BIOS video services (INT 10h) ---------------------------------------------------------

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(ax & 0xFF); }
  std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
  std::uint8_t bl() const { return static_cast<std::uint8_t>(bx & 0xFF); }
  std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
  std::uint8_t cl() const { return static_cast<std::uint8_t>(cx & 0xFF); }
  std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
  std::uint8_t dl() const { return static_cast<std::uint8_t>(dx & 0xFF); }
};

// INT 10h on page 0. Provided: 00h set mode (clears the screen; the row count is kept), 01h
// cursor shape (CH first scan line, CL last; bit 5 of CH hides the cursor), 02h cursor position
// (DH row, DL column, 0-based), 03h read cursor position and shape, 08h read character (AL) and
// attribute (AH) at the cursor, 09h write character AL with attribute BL CX times from the
// cursor (the cursor does not move), 0Fh get mode (AL mode, AH columns, BH page), 11h font loads
// (1111h, 1112h, 1114h: the row count is kept), 12h BL=10h (EGA information: CX changes when
// an EGA/VGA answers) and BL=32h, 1Ch (AL=1Ch when a VGA answers). Others do nothing.
void VideoInterrupt(Registers& regs);

// The hardware cursor as the BIOS keeps it: 0-based position and the 01h shape word.
struct CursorState {
  int column = 0;
  int row = 0;
  std::uint16_t shape = 0x0607;
};
CursorState Cursor();
// What function 02h does (DH row, DL column), for callers that place the cursor at every output:
// the position is taken as the two register bytes would carry it.
void PlaceCursor(int column, int row);

// ---- BIOS data area (segment 0040h) ---------------------------------------------------------

inline constexpr std::uint16_t kKeyboardFlags = 0x17;  // bit 7: insert state
inline constexpr std::uint16_t kRowsMinusOne = 0x84;
inline constexpr std::uint16_t kVideoControl = 0x87;  // bit 0: cursor shapes not translated
inline constexpr std::uint8_t kInsertBit = 0x80;

// The byte at 0040:offset (offset 0 to 255).
std::uint8_t& BiosData(std::uint16_t offset);

// ---- Ports and interrupts -------------------------------------------------------------------

inline constexpr std::uint16_t kStatusPort = 0x3DA;  // bit 0 horizontal, bit 3 vertical retrace
// Reads a port. The status port's retrace bits toggle from read to read, so every wait ends.
std::uint8_t PortIn(std::uint16_t port);
void DisableInterrupts();
void EnableInterrupts();

// ---- Keyboard -------------------------------------------------------------------------------

// One key as the BIOS keyboard reports it: the character code, or 0 and the scan code.
struct KeyPair {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};
inline constexpr std::uint8_t kInsScan = 82;

// True when a key waits (INT 16h function 01h). Shows the screen first when the front end needs
// to (a program polling for keys is waiting for the user).
bool KeyAvailable();
// Takes the next key, waiting for it (INT 16h function 00h). The screen is shown before any
// wait. When Ins (0, 82) is taken, bit 7 of 0040:0017 has already been flipped. When the input
// has ended (piped input used up, headless list used up), every call returns Esc (27, 1).
KeyPair ReadKey();
// True once the keyboard's input has ended for good (piped end of file, headless list used up,
// terminal hung up). Line input answers such a keyboard with an empty line.
bool KeyboardInputEnded();

// The bell (character 7 written to the console).
void Bell();

// ---- Screen flushing ------------------------------------------------------------------------

// Called after stores into video memory. Under the terminal front end, shows the screen when
// about 1/30 s has passed since it was last shown, so that output of long work without key
// waits is seen; costs next to nothing. The other front ends draw nothing while the program
// runs: for them it does nothing at all.
void ScreenWritten();
// Shows the screen now (the front ends call it before every key wait and at the end).
void FlushScreen();
// A hook run whenever the screen is about to be shown or read (FlushScreen, the end of the
// program, the headless screen readers), so that a program can leave text it updates often to
// be written into video memory only then. One hook; nullptr removes it.
void SetBeforeScreenShown(void (*hook)());
void BeforeScreenShown();

// ---- Memory ---------------------------------------------------------------------------------

// Allocation that can fail. Before AllocationFailureIsNull(true) a failure ends the program
// (exit code 1, as the heap of the original runtime did); afterwards it returns nullptr.
void* Allocate(std::size_t bytes);
void Release(void* block);
void AllocationFailureIsNull(bool on);
// Tests: the allocation after the next `skip` ones fails (once).
void FailAllocation(int skip = 0);

// ---- Command line ---------------------------------------------------------------------------

void SetArguments(std::vector<std::string> args);  // argv[1..]
int ArgumentCount();
// Argument i, counted from 1 (ParamStr); empty outside 1..ArgumentCount().
std::string_view Argument(int i);
// A switch argument is made of switches only (strutil::IsSwitchArgument). Any other argument
// turns no switch on, so that a path such as "~/Backup/X.DIC" never sets "/B".
using strutil::IsSwitchArgument;
// True when a switch argument among the arguments holds "/" `letter`.
bool SwitchGiven(char letter);

// ---- Ending the program ---------------------------------------------------------------------

// Registers work to do on every way out of EndProgram (closing the printer channel, ...), run
// in the reverse order of registration before the front end gives the terminal back.
void AtProgramEnd(void (*hook)());

// The one way the program ends: runs the end hooks, shows the final screen (the terminal front
// end leaves the cursor below the screen area and restores the terminal; the piped front end
// writes the final screen as text to standard output), then exits with `exit_code`.
// Under the headless front end it throws ProgramEnded instead, so that tests can look on.
[[noreturn]] void EndProgram(int exit_code);

struct ProgramEnded {
  int exit_code;
};

// ---- Front ends -----------------------------------------------------------------------------

enum class FrontEndKind { Headless, Piped, Terminal };

// The program's own start: the terminal front end when standard input and output are terminals,
// the piped one otherwise (keys from standard input when it is no terminal; the final screen as
// text when standard output is no terminal).
void StartFrontEnd();
FrontEndKind CurrentFrontEnd();

// The PC as tests configure it: the adapter and the mode it is in at start.
enum class Adapter { Vga, Ega, Mcga, Cga, Mda };
struct PcConfig {
  Adapter adapter = Adapter::Vga;
  std::uint8_t video_mode = 3;  // 7 for a monochrome screen
  int rows = 25;
};

}  // namespace kv::platform
