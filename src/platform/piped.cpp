// The piped front end: keys from a byte stream that is no terminal, and the final screen as
// text for an output that is no terminal. Scripts drive the program this way:
// `printf '\r\r\r\r' | kvmaint > screen.txt`.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/cp437.h"
#include "platform/front_end.h"
#include "platform/key_decoder.h"

namespace kv::platform {
namespace {

// How long a byte that may start a sequence (a lone ESC) waits for the rest of it.
constexpr int kSequenceWaitMs = 30;
constexpr KeyPair kEnter{13, 28};

class PipedKeys final : public KeySource {
 public:
  explicit PipedKeys(int fd) : fd_(fd) {}

  void Poll(bool wait) override {
    if (!eof_) Fill(0);
    int queued = Decode();
    while (wait && queued == 0 && !Ended()) {
      Fill(-1);
      queued += Decode();
    }
  }

  bool Ended() const override { return eof_ && pending_.empty(); }

 private:
  // Reads what the stream has, waiting up to `timeout_ms` (-1: until something comes or the
  // stream ends). True when bytes came.
  bool Fill(int timeout_ms) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        eof_ = true;
        return false;
      }
      if (ready == 0) return false;
      break;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      eof_ = true;  // end of file, or a stream that can no longer be read
      return false;
    }
  }

  // Turns the pending bytes into keys; returns how many were queued.
  int Decode() {
    int queued = 0;
    while (!pending_.empty()) {
      DecodedKey d = DecodeKey(pending_, eof_);
      if (d.consumed == 0) {
        if (Fill(kSequenceWaitMs)) continue;
        d = DecodeKey(pending_, true);
      }
      // A decoder that takes nothing even when told nothing more comes would hang the input.
      if (d.consumed == 0) d = DecodedKey{1, false, {}};
      pending_.erase(0, std::min(d.consumed, pending_.size()));
      if (d.has_key && Deliver(d.key)) ++queued;
    }
    return queued;
  }

  // CR, LF and CR LF are each one Enter. Returns false when the key was the LF of a CR LF.
  bool Deliver(KeyPair key) {
    if (key.character == 10) {
      const bool second_half = after_cr_;
      after_cr_ = false;
      if (second_half) return false;
      QueueKey(kEnter);
      return true;
    }
    after_cr_ = key.character == 13;
    QueueKey(key);
    return true;
  }

  int fd_;
  std::string pending_;
  bool eof_ = false;
  bool after_cr_ = false;
};

class TextScreen final : public ScreenSink {
 public:
  explicit TextScreen(int fd) : fd_(fd) {}

  void Show() override {}
  void Bell() override {}

  void Finish() override {
    if (finished_) return;
    const auto video = VideoMemory();
    std::string text;
    for (int row = 0; row < VideoRows(); ++row) {
      const std::size_t start = static_cast<std::size_t>(row) * kScreenColumns * 2;
      int end = kScreenColumns;
      // Code 0 looks blank too.
      while (end > 0 &&
             (video[start + 2 * (end - 1)] == ' ' || video[start + 2 * (end - 1)] == 0)) {
        --end;
      }
      for (int column = 0; column < end; ++column) {
        AppendCp437AsUtf8(text, video[start + 2 * static_cast<std::size_t>(column)]);
      }
      text += '\n';
    }
    // Only now: running out of memory above shows its stop, and the screen is written then.
    finished_ = true;
    WriteAll(text);
  }

 private:
  void WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nobody reads the screen any more
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int fd_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<KeySource> MakePipedKeySource(int fd) { return std::make_unique<PipedKeys>(fd); }

std::unique_ptr<ScreenSink> MakeTextScreen(int fd) { return std::make_unique<TextScreen>(fd); }

}  // namespace kv::platform
