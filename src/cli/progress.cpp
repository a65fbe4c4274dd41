#include "cli/progress.h"

#include <time.h>
#include <unistd.h>

#include <string>

#include "cli/messages.h"
#include "strutil/terminal_text.h"

namespace kv::cli {
namespace {

constexpr std::int64_t kFirstAfterNs = 500'000'000;
constexpr std::int64_t kEveryNs = 200'000'000;

std::int64_t Now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

ProgressLine::ProgressLine() : on_(::isatty(STDERR_FILENO) == 1), start_ns_(Now()) {}

bool ProgressLine::Due() {
  if (!on_) return false;
  const std::int64_t now = Now();
  // Counted from the start, the first line is due at 500 ms and the next no sooner than 200 ms
  // after it.
  if (now - start_ns_ < kFirstAfterNs || now - last_ns_ < kEveryNs) return false;
  last_ns_ = now;
  return true;
}

void ProgressLine::Show(std::string_view text) {
  if (!on_) return;
  std::string line = "\r";
  line += strutil::EscapeForTerminal(text);  // a name in it: the line is on a terminal
  line += "\x1b[K";
  WriteAll(STDERR_FILENO, line);
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  WriteAll(STDERR_FILENO, "\r\x1b[K");
  drawn_ = false;
}

double ProgressLine::Seconds() const { return static_cast<double>(Now() - start_ns_) / 1e9; }

}  // namespace kv::cli
