// The progress line of a long run: on standard error, only when it is a terminal and the run has
// lasted more than half a second, redrawn a few times a second, and cleared at the end.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::cli {

class ProgressLine {
 public:
  ProgressLine();  // on when standard error is a terminal
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // True when a new line is due: cheap enough to ask every few thousand words.
  bool Due();
  void Show(std::string_view text);
  void Clear();
  double Seconds() const;  // since the start

 private:
  bool on_;
  bool drawn_ = false;
  std::int64_t start_ns_;
  std::int64_t last_ns_ = 0;
};

}  // namespace kv::cli
