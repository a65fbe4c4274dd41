// The window stack. Window records and saved-screen buffers come from platform::Allocate, whose
// failure is a null result once WindowSetup has run; every failure here is a fatal stop.
//
// Only the most recently opened window can be closed: closing any other would leave the stack's
// count pointing at a slot that is no longer the top, so such a call is refused.
#include "windows/windows.h"

#include <algorithm>
#include <array>
#include <memory>

#include "platform/pc.h"
#include "screen/console.h"

namespace kv::windows {

namespace {

constexpr std::uint8_t kColourNormal = 0x1A;     // light green on blue
constexpr std::uint8_t kColourHighlight = 0x1E;  // yellow on blue
constexpr std::uint8_t kMonoNormal = 0x07;
constexpr std::uint8_t kMonoHighlight = 0x0F;
constexpr std::size_t kTitleLimit = 79;

struct Releaser {
  void operator()(void* block) const { platform::Release(block); }
};

// Coordinates are absolute screen columns and rows from 1 and include the frame.
struct WindowRecord {
  std::int16_t left = 0;
  std::int16_t top = 0;
  std::int16_t right = 0;
  std::int16_t bottom = 0;
  std::uint8_t attr = 0;
  std::unique_ptr<std::uint8_t[], Releaser> saved_screen;
  std::size_t saved_size = 0;  // bytes, 0 when nothing was saved
  std::int16_t previous = 0;
};

struct RecordReleaser {
  void operator()(WindowRecord* record) const {
    std::destroy_at(record);
    platform::Release(record);
  }
};
using RecordPtr = std::unique_ptr<WindowRecord, RecordReleaser>;

struct WindowStack {
  std::array<RecordPtr, kMaxWindows + 1> table;
  int count = 0;
  int current = 0;
  std::uint8_t normal = kColourNormal;
  std::uint8_t highlight = kColourHighlight;
};

WindowStack& Stack() {
  static WindowStack stack;
  return stack;
}

[[noreturn]] void Fatal(std::string_view message) {
  screen::WriteText(message);
  screen::WriteLineEnd();
  platform::EndProgram(1);
}

// A default-initialised record in memory from platform::Allocate, or null.
RecordPtr AllocateRecord() {
  void* block = platform::Allocate(sizeof(WindowRecord));
  if (block == nullptr) return nullptr;
  return RecordPtr(std::construct_at(static_cast<WindowRecord*>(block)));
}

void UseInterior(const WindowRecord& r) {
  screen::SetWindow(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
}

}  // namespace

std::uint8_t WindowNormal() { return Stack().normal; }
std::uint8_t WindowHighlight() { return Stack().highlight; }
int WindowCount() { return Stack().count; }
int CurrentWindow() { return Stack().current; }

void WindowSetup() {
  WindowStack& stack = Stack();
  stack = WindowStack{};
  platform::Registers regs{0x0F00, 0, 0, 0};
  platform::VideoInterrupt(regs);
  if (regs.al() == 7) {
    stack.normal = kMonoNormal;
    stack.highlight = kMonoHighlight;
  }
  screen::SetRetraceWait(false);
  screen::SetDirectVideo(true);
  if (platform::SwitchGiven('B')) {
    stack.normal = kMonoNormal;
    stack.highlight = kMonoHighlight;
  }
  if (platform::SwitchGiven('G')) screen::SetDirectVideo(false);
  if (platform::SwitchGiven('R')) screen::SetRetraceWait(true);
  platform::AllocationFailureIsNull(true);
  stack.count = 1;
  stack.current = 1;
  for (int number = 0; number <= 1; ++number) {
    RecordPtr record = AllocateRecord();
    if (record == nullptr) Fatal("FATAL - NO MEMORY");
    record->left = 0;
    record->top = 0;
    record->right = static_cast<std::int16_t>(screen::ScreenCols() + 1);
    record->bottom = static_cast<std::int16_t>(screen::ScreenRows() + 1);
    record->attr = screen::ConsoleAttr();
    record->previous = 0;
    stack.table[number] = std::move(record);
    screen::SetConsoleAttr(stack.normal);
  }
}

int OpenWindow(std::string_view title, int left, int top, int width, int height, std::uint8_t attr,
               const screen::FrameStyle& style, bool save_screen) {
  WindowStack& stack = Stack();
  const std::uint8_t remembered = screen::ConsoleAttr();
  screen::SetConsoleAttr(attr);
  if (stack.count >= kMaxWindows) Fatal("FATAL - Max Windows exceeded");
  // The count moves only once the window exists, so a fatal stop leaves count and slots agreeing.
  const int number = stack.count + 1;
  RecordPtr record = AllocateRecord();
  if (record == nullptr) Fatal("FATAL - no memory for window");
  if (save_screen && width > 0 && height > 0) {
    const std::size_t size = static_cast<std::size_t>(width) * 2 * static_cast<std::size_t>(height);
    record->saved_screen.reset(static_cast<std::uint8_t*>(platform::Allocate(size)));
    if (record->saved_screen == nullptr) Fatal("FATAL - no memory for window");
    record->saved_size = size;
    screen::SaveRect(left, top, width, height, {record->saved_screen.get(), size});
  }
  record->left = static_cast<std::int16_t>(left);
  record->top = static_cast<std::int16_t>(top);
  record->right = static_cast<std::int16_t>(left + width - 1);
  record->bottom = static_cast<std::int16_t>(top + height - 1);
  record->attr = attr;
  record->previous = static_cast<std::int16_t>(stack.current);
  const WindowRecord& r = *record;
  stack.table[number] = std::move(record);
  stack.count = number;

  // Screen coordinates for the frame: DrawFrame is relative to the console window.
  screen::SetWindow(1, 1, 80, 25);
  screen::DrawFrame(r.left, r.top, r.right, r.bottom, style,
                    title.substr(0, std::min(title.size(), kTitleLimit)));
  UseInterior(r);
  screen::ClearWindow();
  screen::SetConsoleAttr(remembered);
  stack.current = number;
  return number;
}

bool CloseWindow(int number) {
  WindowStack& stack = Stack();
  if (number < 2 || number != stack.count || stack.table[number] == nullptr) return false;
  RecordPtr record = std::move(stack.table[number]);
  stack.current = record->previous;
  if (record->saved_size != 0 && record->saved_screen != nullptr) {
    screen::RestoreRect(record->left, record->top, record->right - record->left + 1,
                        record->bottom - record->top + 1,
                        {record->saved_screen.get(), record->saved_size});
  }
  stack.count -= 1;
  const WindowRecord* previous = stack.table[stack.current].get();
  if (previous != nullptr) UseInterior(*previous);
  return true;
}

void WriteColoured(int x, int y, std::string_view text, std::uint8_t attr) {
  screen::GoToXY(x, y);
  const std::uint8_t remembered = screen::ConsoleAttr();
  screen::SetConsoleAttr(attr);
  screen::WriteText(text);
  screen::SetConsoleAttr(remembered);
}

}  // namespace kv::windows
