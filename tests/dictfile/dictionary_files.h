// Helpers for the reader and writer tests: temporary folders, whole-file bytes, a fresh run on
// the headless PC, writing and reading whole dictionaries, and catching a run's stop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "dictfile/crc32c.h"
#include "dictfile/format.h"
#include "run/run_state.h"
#include "files/file.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/console.h"
#include "screen/video.h"
#include "support/fresh_run.h"

namespace kv::dictfile {

// The reader's and writer's steps on the update run's state, by their old names.
using run::EmitWord;
using run::EndWriting;
using run::LoadOldHeader;
using run::NextDictionaryWord;
using run::Run;
using run::RunState;
using run::SetUpHeaders;

}  // namespace kv::dictfile

namespace kv::dictfile::fixtures {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_dict_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void PutFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

using test_support::StartFreshRun;

// Everything on the screen, row after row (text that wrapped reads on without a break).
inline std::string ScreenDump() {
  std::string all;
  for (int row = 1; row <= platform::VideoRows(); ++row) all += platform::ScreenText(row);
  return all;
}

struct Stop {
  bool stopped = false;
  int exit_code = -1;
  std::string screen;
};

// Runs `step` with Enter waiting on the keyboard; tells whether the run stopped.
template <typename Step>
Stop CatchStop(Step step) {
  platform::PushText("\r");
  try {
    step();
  } catch (const platform::ProgramEnded& ended) {
    return {true, ended.exit_code, ScreenDump()};
  }
  return {};
}

// Writes `words` through the writer into a new file at `path` (no old dictionary is read).
inline void WriteDictionary(const std::string& path, const std::vector<std::string>& words) {
  RunState& run = Run();
  run.NewName = path;
  ASSERT_EQ(run.NewFile.Create(path), 0);
  run.OldExhausted = true;
  SetUpHeaders();
  for (const std::string& word : words) EmitWord(word);
  EndWriting();
  ASSERT_EQ(run.NewFile.Close(), 0);
  run.OldExhausted = false;
}

// Opens `path` as the old dictionary and sets the reader up.
inline void OpenOldDictionary(const std::string& path) {
  RunState& run = Run();
  run.DictName = path;
  run.OldExhausted = false;
  run.DictWord.clear();
  ASSERT_EQ(run.DictFile.OpenRead(path), 0);
  LoadOldHeader();
}

// Every word up to the end marker (which is not included). A reader that never ends fails
// the test instead of hanging it.
inline std::vector<std::string> ReadAllWords() {
  std::vector<std::string> words;
  for (int guard = 0; guard < 100000; ++guard) {
    NextDictionaryWord();
    if (Run().OldExhausted && Run().DictWord == kEndMarker) return words;
    words.push_back(Run().DictWord.str());
  }
  ADD_FAILURE() << "the reader did not end";
  return words;
}

inline std::vector<std::string> ReadDictionary(const std::string& path) {
  OpenOldDictionary(path);
  return ReadAllWords();
}

// `image` with the banner the writer gives it: sealed with the CRC-32C of its bytes from 128 on,
// computed here in one piece (the table way), not as the writer reckons it.
inline Bytes SealedImage(Bytes image) {
  DictionaryHeader header;
  std::copy(image.begin(), image.begin() + kHeaderSize, header.bytes.begin());
  SealHeader(header, Crc32cPortable(0, {image.data() + kSealFrom, image.size() - kSealFrom}));
  std::copy(header.bytes.begin(), header.bytes.begin() + kBannerSize, image.begin());
  return image;
}

// `image` with the banner of an unsealed file (one that older writers, or other tools, wrote).
inline Bytes UnsealedImage(Bytes image) {
  const DictionaryHeader header = BuildNewHeader();
  std::copy(header.bytes.begin(), header.bytes.begin() + kBannerSize, image.begin());
  return image;
}

// The file the writer must produce for ascending, storable `words`: a plain model of the layout,
// one block after another, without the writer's buffer.
inline Bytes ModelImage(const std::vector<std::string>& words) {
  DictionaryHeader header = BuildNewHeader();
  Bytes body;
  int block = -1;
  std::string previous;
  for (const std::string& word : words) {
    int b = BlockFor(word);
    if (b != block) {
      if (b != 0) body.push_back(0);
      header.SetBlockOffset(b, static_cast<std::int32_t>(kHeaderSize + body.size()));
      previous.clear();
      block = b;
    }
    WordRecord record = EncodeRecord(word, previous);
    body.insert(body.end(), record.view().begin(), record.view().end());
    previous = word;
  }
  body.push_back(0);
  Bytes image(header.bytes.size() + body.size());
  std::copy(header.bytes.begin(), header.bytes.end(), image.begin());
  std::copy(body.begin(), body.end(), image.begin() + kHeaderSize);
  return SealedImage(image);
}

// Words of block 0 ("a" to "abou") whose records, coded one after another, fill exactly `total`
// bytes (at least 8).
inline std::vector<std::string> WordsFillingBlockZero(int total) {
  // The tail repeats a reversed alphabet, so no two adjacent letters are equal and nothing pairs.
  const std::string tail = "zyxwvutsrqponmlkjihgfedcbazyxwvutsrqponmlkjihgfedcba";
  std::vector<std::string> words;
  std::string previous;
  int used = 0;
  for (char c = 'c'; c <= 'n' && used < total; ++c) {
    for (char d = 'a'; d <= 'y' && used < total; ++d) {
      if (d == c) continue;
      std::string base = std::string("ab") + c + d;
      int left = total - used;
      // Leave room for one more record of at least 6 bytes, unless this one ends the fill.
      int want = left <= 30 ? left : std::min(30, left - 6);
      for (std::size_t t = 0; t + base.size() <= 50; ++t) {
        std::string word = base + tail.substr(0, t);
        if (EncodeRecord(word, previous).size == want) {
          words.push_back(word);
          previous = word;
          used += want;
          break;
        }
      }
    }
  }
  return words;
}

}  // namespace kv::dictfile::fixtures
