// The headless front end: every key of a test is queued at once, so the input has ended as soon
// as the queue is empty; the screen stays in video memory, where the test reads it back.
#include "platform/headless.h"

#include <algorithm>
#include <memory>

#include "platform/front_end.h"
#include "platform/key_decoder.h"

namespace kv::platform {
namespace {

struct HeadlessState {
  int beeps = 0;
};

HeadlessState& Headless() {
  static HeadlessState state;
  return state;
}

class ListKeys final : public KeySource {
 public:
  void Poll(bool) override {}
  bool Ended() const override { return true; }
};

class CountingScreen final : public ScreenSink {
 public:
  void Show() override {}
  void Bell() override { ++Headless().beeps; }
  void Finish() override {}
};

std::size_t CellIndex(int column, int row) {
  return 2 * (static_cast<std::size_t>(row - 1) * kScreenColumns +
              static_cast<std::size_t>(column - 1));
}

bool OnScreen(int column, int row) {
  return column >= 1 && column <= kScreenColumns && row >= 1 && row <= VideoRows();
}

}  // namespace

void StartHeadless(const PcConfig& config) {
  ResetPc(config);
  Headless() = HeadlessState{};
  InstallFrontEnd(FrontEndKind::Headless, std::make_unique<ListKeys>(),
                  std::make_unique<CountingScreen>());
}

void PushKey(std::uint8_t character, std::uint8_t scan) { QueueKey({character, scan}); }

void PushScan(std::uint8_t scan) { QueueKey({0, scan}); }

void PushText(std::string_view text) {
  for (char c : text) {
    const auto ch = static_cast<std::uint8_t>(c);
    // Enter and Backspace carry their scan codes, as a keyboard gives them.
    const std::uint8_t scan = ch == 13 ? 28 : ch == 8 ? 14 : ch == 27 ? 1 : 0;
    QueueKey({ch, scan});
  }
}

void PushTerminalBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    DecodedKey d = DecodeKey(bytes, false);
    if (d.consumed == 0) d = DecodeKey(bytes, true);  // nothing more will come
    if (d.consumed == 0) break;                       // a decoder that takes nothing: stop
    if (d.has_key) QueueKey(d.key);
    bytes.remove_prefix(std::min(d.consumed, bytes.size()));
  }
}

std::string ScreenText(int row) {
  BeforeScreenShown();
  std::string text(kScreenColumns, ' ');
  if (!OnScreen(1, row)) return text;
  const auto video = VideoMemory();
  for (int column = 1; column <= kScreenColumns; ++column) {
    text[static_cast<std::size_t>(column - 1)] = static_cast<char>(video[CellIndex(column, row)]);
  }
  return text;
}

std::uint8_t ScreenAttr(int column, int row) {
  BeforeScreenShown();
  return OnScreen(column, row) ? VideoMemory()[CellIndex(column, row) + 1] : 0;
}

std::uint8_t ScreenChar(int column, int row) {
  BeforeScreenShown();
  return OnScreen(column, row) ? VideoMemory()[CellIndex(column, row)] : 0;
}

int BeepCount() { return Headless().beeps; }

}  // namespace kv::platform
