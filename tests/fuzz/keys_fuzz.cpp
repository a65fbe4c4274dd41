// Any bytes as keys into the field editor or the parameter form. The first byte picks the
// target: even, one EditField of a width, start text and options taken from the next bytes;
// odd, the whole parameter form. The rest are keys, one a byte, 0 and a scan code for a key
// without a character.
//
// Keys are handed over one at a time from the keyboard's idle hook, so that the editor is
// looked at before every key it reads: the cursor stands within the text, the text within the
// field. When the keys are used up every read gives Esc, and the edit or the form must end
// within a few reads of that: nothing is ever stuck.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/run_state.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "run/parameter_form.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "windows/windows.h"

namespace {

using namespace kv;

constexpr int kReadsAfterTheEnd = 64;

struct Feed {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  int reads_after_end = 0;
  // The field being edited, in absolute 0-based screen cells; columns < 0 when no check.
  int first_column = -1;
  int last_column = -1;
  int row = -1;
};

Feed& TheFeed() {
  static Feed feed;
  return feed;
}

void NextKey() {
  Feed& f = TheFeed();
  if (f.first_column >= 0) {
    const platform::CursorState cursor = platform::Cursor();
    if (cursor.row != f.row || cursor.column < f.first_column || cursor.column > f.last_column) {
      std::abort();
    }
  }
  if (f.at >= f.size) {
    if (++f.reads_after_end > kReadsAfterTheEnd) std::abort();
    return;
  }
  const std::uint8_t b = f.data[f.at++];
  if (b == 0 && f.at < f.size) {
    platform::PushScan(f.data[f.at++]);
  } else {
    platform::PushKey(b);
  }
}

using screen::FieldOptions;
const FieldOptions kOptionSets[] = {
    {},
    {screen::foNoAutoReturn},
    {screen::foNoLeadingBlanks},
    {screen::foBlankNoExit},
    {screen::foHidden},
    {screen::foRequired},
    {screen::foRightAlign},
    {screen::foBrackets},
    {screen::foPadDots},
    {screen::foPadBlanks},
    {screen::foPadStars},
    {screen::foLowerCase},
    {screen::foCapitalise},
    {screen::foUpperCase},
    {screen::foNoAutoReturn, screen::foColourHighlight, screen::foUpperCase},
    {screen::foRequired, screen::foNoLeadingBlanks, screen::foRightAlign},
    {screen::foBrackets, screen::foPadStars, screen::foCapitalise, screen::foColourReverse},
    {screen::foHidden, screen::foBlankNoExit, screen::foPadDots, screen::foColourNormal},
    {screen::foNoAutoReturn, screen::foRequired, screen::foBrackets, screen::foLowerCase},
};
constexpr std::size_t kOptionSetCount = sizeof(kOptionSets) / sizeof(kOptionSets[0]);

// The field's set-up, from bytes 1 to 4 of the input: width, row, options, start text length.
constexpr std::size_t kFieldSetUpBytes = 5;

void FuzzField(const std::uint8_t* setup) {
  const int max_len = setup[1] % 81;
  const int x = 1 + std::max(0, 79 - max_len) / 2;
  const int y = 1 + setup[2] % 25;
  const FieldOptions options = kOptionSets[setup[3] % kOptionSetCount];
  const std::size_t start_length = std::min<std::size_t>(setup[4] % 81, max_len);
  strutil::ShortString text(static_cast<std::size_t>(max_len));
  for (std::size_t i = 0; i < start_length; ++i) {
    text.push_back(static_cast<char>(i % 7 == 3 ? ' ' : 'a' + i % 26));
  }

  // Under foBrackets the cells start right of the left bracket.
  const int first_cell = x - 1 + (options.Has(screen::foBrackets) ? 1 : 0);
  Feed& f = TheFeed();
  f.first_column = first_cell;
  f.last_column = first_cell + max_len;
  f.row = y - 1;
  const screen::KeySet exits = screen::MakeKeySet(
      {screen::keys::Esc, screen::keys::Tab, screen::keys::Up, screen::keys::Down});
  const screen::KeyCode key = screen::EditField(x, y, text, max_len, exits, options);
  f.first_column = -1;
  if (text.size() > static_cast<std::size_t>(max_len)) std::abort();
  if (key != screen::LastKey()) std::abort();
  if (!exits.test(key) && key != screen::keys::Enter) std::abort();
}

void FuzzForm() {
  run::RunState& run = run::Run();
  run.DictName = "KV_MAIN.DIC";
  run.NewName = run.DictName;
  run.ChangeName = "KV_AUX.DIC";
  run.Mode = "A";
  windows::OpenWindow(" fuzz ", 1, 8, 78, 15, windows::WindowHighlight(),
                      screen::FrameStyles[screen::FrameDouble], false);
  run::ParameterForm();
  for (const strutil::ShortString* name : {&run.DictName, &run.NewName, &run.ChangeName}) {
    if (name->size() > 60) std::abort();
  }
  if (screen::LastKey() != screen::keys::Esc && run.Mode != "A" && run.Mode != "D") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  platform::StartHeadless();
  screen::ConsoleStart();
  screen::ScreenSetup();
  windows::WindowSetup();
  run::ResetRunState();
  const bool form = data[0] % 2 == 1;
  std::uint8_t setup[kFieldSetUpBytes] = {};
  const std::size_t keys_at = form ? 1 : std::min(size, kFieldSetUpBytes);
  std::copy(data, data + keys_at, setup);
  TheFeed() = Feed{data + keys_at, size - keys_at};
  screen::Keyboard().IdleHook = NextKey;
  try {
    if (form) {
      FuzzForm();
    } else {
      FuzzField(setup);
    }
  } catch (const platform::ProgramEnded&) {
    std::abort();  // neither the editor nor the form ends the program
  }
  screen::Keyboard().IdleHook = nullptr;
  return 0;
}
