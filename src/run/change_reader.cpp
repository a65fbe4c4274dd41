// The change-file reader. It reads the file in 512-byte pieces through its own buffer and looks
// one byte ahead, which is all it needs to tell CR LF from CR and to leave a Ctrl-Z unread.
#include "run/change_reader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "dictfile/format.h"
#include "dictfile/run_state.h"
#include "strutil/strutil.h"

namespace kv::run {
namespace {

constexpr int kCtrlZ = 26;
constexpr int kEndOfFile = -1;

struct ChangeReaderState {
  std::array<std::uint8_t, 512> buffer{};
  int count = 0;
  int pos = 0;
  bool file_ended = false;  // a read found no more bytes
};

ChangeReaderState reader_state;
ChangeReaderState& Reader() { return reader_state; }

[[noreturn]] void ReadErrorStop(int error) {
  dictfile::StopRun("IO error " + std::to_string(error) + " on file " +
                    dictfile::Run().ChangeName.str());
}

// The next byte without taking it, or kEndOfFile.
int Peek() {
  ChangeReaderState& r = Reader();
  if (r.pos >= r.count) {
    if (r.file_ended) return kEndOfFile;
    platform::FileResult got = dictfile::Run().ChangeFile.Read(r.buffer);
    if (got.error != 0) ReadErrorStop(got.error);
    r.count = static_cast<int>(got.count);
    r.pos = 0;
    if (r.count == 0) {
      r.file_ended = true;
      return kEndOfFile;
    }
  }
  return r.buffer[static_cast<std::size_t>(r.pos)];
}

void Take() { ++Reader().pos; }

bool AtEndOfText() {
  int c = Peek();
  return c == kEndOfFile || c == kCtrlZ;
}

// Takes the rest of the line, its line end included; a Ctrl-Z is left unread.
void SkipRestOfLine() {
  for (int c = Peek(); c != kEndOfFile && c != kCtrlZ; c = Peek()) {
    Take();
    if (c == '\n') return;
    if (c == '\r') {
      if (Peek() == '\n') Take();
      return;
    }
  }
}

}  // namespace

void StartChangeReader() { Reader() = ChangeReaderState{}; }

void ReadChangeWord() {
  dictfile::RunState& run = dictfile::Run();
  std::array<char, dictfile::kMaxWordLength> previous;
  const std::size_t previous_size = run.ChangeWord.size();
  std::memcpy(previous.data(), run.ChangeWord.data(), previous_size);
  for (;;) {
    if (AtEndOfText()) {
      run.ChangeWord = dictfile::kEndMarker;
      return;
    }
    // The first 50 bytes of the line, stripped of blanks and control characters and lower-cased
    // as they are taken, straight into ChangeWord: the same word as taking the 50 bytes first.
    char* const word = run.ChangeWord.data();
    std::size_t kept = 0;
    int taken = 0;
    ChangeReaderState& r = Reader();
    if (r.count - r.pos > dictfile::kMaxWordLength) {
      // The line's first 50 bytes lie in the buffer: taken without a look for the buffer's end.
      // Lower case as strutil::LowerChar, for the letters A to Z only.
      const std::uint8_t* const line = r.buffer.data() + r.pos;
      // Eight bytes at a time while none of them is a blank, a control or a line end (a byte
      // below 21h: the borrow of subtracting 21h from each byte reaches the high bit of one
      // below 80h only then); the letters among them are found the same way and lower-cased
      // by their 20h bit. The word's storage holds 255 characters.
      constexpr std::uint64_t kOnes = 0x0101010101010101;
      constexpr std::uint64_t kHighBits = kOnes * 0x80;
      for (; taken + 8 <= dictfile::kMaxWordLength; taken += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, line + taken, 8);
        if (((bytes - kOnes * 0x21) & ~bytes & kHighBits) != 0) break;
        const std::uint64_t low = bytes & ~kHighBits;
        const std::uint64_t from_a = low + kOnes * (0x80 - 'A');
        const std::uint64_t past_z = low + kOnes * (0x80 - 'Z' - 1);
        const std::uint64_t upper = from_a & ~past_z & ~bytes & kHighBits;
        bytes |= upper >> 2;
        std::memcpy(word + kept, &bytes, 8);
        kept += 8;
      }
      for (; taken < dictfile::kMaxWordLength; ++taken) {
        const std::uint8_t c = line[taken];
        if (c == '\n' || c == '\r' || c == kCtrlZ) break;
        if (c > ' ') word[kept++] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
      }
      r.pos += taken;
    }
    for (int c = Peek(); c != kEndOfFile && c != kCtrlZ && c != '\r' && c != '\n' &&
                         taken < dictfile::kMaxWordLength;
         c = Peek()) {
      ++taken;
      Take();
      if (c > ' ') word[kept++] = strutil::LowerChar(static_cast<char>(c));
    }
    run.ChangeWord.SetLength(kept);
    SkipRestOfLine();
    if (kept == 0) continue;
    if (kept == previous_size && std::memcmp(word, previous.data(), kept) == 0) continue;
    ++run.InputCount;
    return;
  }
}

}  // namespace kv::run
