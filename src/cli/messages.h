// Output of the subcommands: messages on standard error, and large writes on standard output.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kv::cli {

// "kvmaint: " `text` and a line end on standard error, in one write (ForDescriptor: a name in
// it shows its control bytes written out on a terminal).
void Complain(std::string_view text);

// Writes everything to the descriptor, also after interrupted or short writes. Returns errno of
// the failure, or 0. Standard output goes through the process (cli/process.h), which remembers
// a failure for the check at the end of the command.
int WriteAll(int fd, std::string_view bytes);
// The same, straight to the descriptor.
int WriteDescriptor(int fd, std::string_view bytes);

// Whether the descriptor is a terminal.
bool IsTerminal(int fd);
// `text` as the command line writes it to `fd`: to a terminal with the control bytes of each
// line written out (strutil::EscapeForTerminal; the line ends stay), so that a name or a word
// cannot retitle the window or clear the screen; to a file or a pipe as it is.
std::string ForDescriptor(int fd, std::string_view text);

// A file descriptor written in large pieces: lines are gathered up to kSize bytes before a
// write, so that listing 600 000 words costs a few hundred system calls.
class OutputBuffer {
 public:
  explicit OutputBuffer(int fd);
  ~OutputBuffer();  // flushes
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Append(std::string_view bytes) {
    if (bytes.size() > kSize - used_) Flush();
    if (bytes.size() > kSize) {
      Remember(WriteAll(fd_, bytes));
      return;
    }
    std::memcpy(data_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void Append(char c) {
    if (used_ == kSize) Flush();
    data_[used_++] = c;
  }
  // Writes what is gathered. Returns the first write error (errno) seen so far, or 0.
  int Flush();
  int error() const { return error_; }

 private:
  static constexpr std::size_t kSize = 256 * 1024;
  void Remember(int error) {
    if (error_ == 0) error_ = error;
  }
  int fd_;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
  int error_ = 0;
};

// Words on standard output: written as they are to a file or a pipe, with their control bytes
// escaped (strutil::EscapeForTerminal) when standard output is a terminal.
class WordOutput {
 public:
  WordOutput();
  void Word(std::string_view word) {
    if (terminal_) {
      out_.Append(EscapedWord(word));
    } else {
      out_.Append(word);
    }
  }
  void Append(std::string_view bytes) { out_.Append(bytes); }
  void Append(char c) { out_.Append(c); }
  // Writes what is gathered. Returns the first write error (errno) seen so far, or 0.
  int Flush() { return out_.Flush(); }

 private:
  static std::string EscapedWord(std::string_view word);
  OutputBuffer out_;
  bool terminal_;
};

}  // namespace kv::cli
