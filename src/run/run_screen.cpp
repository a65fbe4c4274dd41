#include "run/run_screen.h"

#include <algorithm>
#include <cstdint>

#include "platform/pc.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/video.h"

namespace kv::run {
namespace {

constexpr std::string_view kElision = "...";  // CP437 has no ellipsis character
// A name is never shortened below its first and last two characters around the dots.
constexpr std::size_t kShortestName = 2 + kElision.size() + 2;

struct Piece {
  std::size_t start = 0;
  std::size_t length = 0;
};

}  // namespace

std::vector<std::string> WrapAtBlanksAndSlashes(std::string_view text, std::size_t width,
                                                bool* cut_a_name) {
  std::vector<std::string> rows;
  while (text.size() > width) {
    // The last break that leaves the row no longer than `width`: after a blank (the blank goes)
    // or after a "/" (it stays on the row).
    std::size_t cut = std::string_view::npos;
    std::size_t next = 0;
    for (std::size_t i = width; i > 0; --i) {
      if (text[i] == ' ') {
        cut = i;
        next = i + 1;
        break;
      }
      // Not after the "/" that starts a path: the blank before it is the better break.
      if (text[i - 1] == '/' && i >= 2 && text[i - 2] != ' ') {
        cut = i;
        next = i;
        break;
      }
    }
    if (cut == std::string_view::npos) {
      cut = next = width;  // no break in the whole row
      if (cut_a_name != nullptr) *cut_a_name = true;
    }
    std::string row(text.substr(0, cut));
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(std::move(row));
    text.remove_prefix(next);
  }
  if (!text.empty() || rows.empty()) rows.emplace_back(text);
  return rows;
}

std::string ShortenInTheMiddle(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  std::vector<Piece> names;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end - start > kShortestName) names.push_back({start, end - start});
    start = end + 1;
  }
  // The longest names are cut down to one length, as little as gains the room: two long names
  // in a line both keep something of their own.
  const std::size_t excess = text.size() - width;
  std::size_t level = 0;
  for (const Piece& n : names) level = std::max(level, n.length);
  auto gained = [&names](std::size_t at) {
    std::size_t sum = 0;
    for (const Piece& n : names) sum += n.length > at ? n.length - at : 0;
    return sum;
  };
  while (level > kShortestName && gained(level) < excess) --level;
  std::string out;
  std::size_t from = 0;
  for (const Piece& n : names) {
    if (n.length <= level) continue;
    const std::size_t keep = level - kElision.size();
    // The end of a name (the file's own name) says more than its start.
    const std::size_t head = keep / 3;
    const std::size_t tail = keep - head;
    out.append(text.substr(from, n.start + head - from));
    out.append(kElision);
    from = n.start + n.length - tail;
  }
  out.append(text.substr(from));
  if (out.size() > width) out.resize(width);  // no names left to shorten
  return out;
}

std::vector<std::string> LayOutRows(const std::vector<std::string>& lines, std::size_t width,
                                    int max_rows) {
  std::vector<std::vector<std::string>> wrapped;
  wrapped.reserve(lines.size());
  for (const std::string& line : lines) {
    // A name too long for a row would have to be cut somewhere in it: shortened instead.
    bool cut = false;
    wrapped.push_back(WrapAtBlanksAndSlashes(line, width, &cut));
    if (cut) wrapped.back() = {ShortenInTheMiddle(line, width)};
  }
  auto total = [&wrapped] {
    std::size_t n = 0;
    for (const auto& w : wrapped) n += w.size();
    return n;
  };
  while (total() > static_cast<std::size_t>(std::max(max_rows, 0))) {
    auto widest =
        std::max_element(wrapped.begin(), wrapped.end(),
                         [](const auto& a, const auto& b) { return a.size() < b.size(); });
    if (widest == wrapped.end() || widest->size() <= 1) break;
    const std::string& line = lines[static_cast<std::size_t>(widest - wrapped.begin())];
    *widest = {ShortenInTheMiddle(line, width)};
  }
  std::vector<std::string> rows;
  for (const auto& w : wrapped) {
    for (const std::string& row : w) {
      if (rows.size() < static_cast<std::size_t>(std::max(max_rows, 0))) rows.push_back(row);
    }
  }
  return rows;
}

int ShowBelowForm(const std::vector<std::string>& lines, int row, int clear_from) {
  const int room = kLastRow - kFirstRowBelowForm + 1;
  const std::vector<std::string> rows = LayOutRows(lines, kRowWidth, room);
  const int count = static_cast<int>(rows.size());
  const int first = std::max(kFirstRowBelowForm, std::min(row, kLastRow - count + 1));
  // WriteAt stores whole rows and never moves the cursor, so the window cannot scroll even
  // when the last row is filled to its end.
  const std::string blank(kRowWidth, ' ');
  for (int r = std::max(kFirstRowBelowForm, std::min(clear_from, first)); r <= kLastRow; ++r) {
    screen::WriteAt(1, r, blank);
  }
  for (int i = 0; i < count; ++i) {
    screen::WriteAt(1, first + i, rows[static_cast<std::size_t>(i)]);
  }
  const int last = count > 0 ? first + count - 1 : first;
  const int end = count > 0 ? static_cast<int>(rows.back().size()) : 0;
  screen::GoToXY(std::min(end + 1, kRowWidth), last);
  return last;
}

void ShowStopMessage(std::string_view message) {
  // A fresh row: below the form, and below what the run has written (the create prompt, the
  // progress line), unless the rows left are too few.
  const int row =
      std::max(kFirstRowBelowForm, screen::WhereX() > 1 ? screen::WhereY() + 1 : screen::WhereY());
  std::vector<std::string> lines;
  if (!message.empty()) lines.emplace_back(message);
  lines.emplace_back(kPressEnter);
  ShowBelowForm(lines, row, row);
  screen::ShowInsertState();
}

void WaitForEnter() {
  while (!platform::KeyboardInputEnded()) {
    const std::uint8_t key = screen::ReadConsoleKey();
    if (key == 0) {
      screen::ReadConsoleKey();  // the scan code of a key without a character
    } else if (key == 13) {
      return;
    }
  }
}

}  // namespace kv::run
