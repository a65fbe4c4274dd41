// Helpers for tests that run the real kvmaint binary: scratch directories, files as strings,
// dictionaries built by the program itself, and whole runs with keys piped in and the final
// screen caught as text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/scratch.h"

namespace kv::reliability {

namespace fs = std::filesystem;

inline const char* Program() { return KV_PROGRAM; }

using test_support::Lines;
using test_support::ReadFile;
using test_support::WriteFile;

// A fresh directory, removed with everything in it when the object goes.
class Scratch : public test_support::Scratch {
 public:
  explicit Scratch(const fs::path& base = fs::temp_directory_path())
      : test_support::Scratch(base, "rel") {}
};

struct Outcome {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string screen;  // what the program wrote to standard output
  bool Exited(int code) const { return signal == 0 && exit_code == code; }
};

struct RunOptions {
  std::string keys = "\r\r\r\r";      // standard input
  bool stdin_null = false;            // standard input from /dev/null instead of `keys`
  std::int64_t file_size_limit = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  unsigned timeout_seconds = 60;      // then SIGALRM ends a run that hangs
};

// Runs argv (argv[0] a path) in `dir` with the keys as standard input; standard output is caught.
inline Outcome RunCommand(const std::vector<std::string>& argv, const fs::path& dir,
                          const RunOptions& options = {}) {
  const fs::path keys_path = dir / ".keys";
  const fs::path screen_path = dir / ".screen";
  WriteFile(keys_path, options.keys);
  test_support::ChildSetup child;
  child.argv = argv;
  child.dir = dir;
  if (!options.stdin_null) child.stdin_path = keys_path;
  child.stdout_path = screen_path;
  child.file_size_limit = options.file_size_limit;
  child.timeout_seconds = options.timeout_seconds;
  const test_support::ChildEnd end = test_support::WaitChild(test_support::StartChild(child));
  Outcome outcome;
  outcome.exit_code = end.code;
  outcome.signal = end.signal;
  outcome.screen = ReadFile(screen_path);
  fs::remove(keys_path);
  fs::remove(screen_path);
  return outcome;
}

inline Outcome RunProgram(const fs::path& dir, const RunOptions& options = {}) {
  return RunCommand({Program()}, dir, options);
}

// The dictionary file that the program writes for `words` (mode A into a dictionary it creates).
inline std::string BuildDictionary(const std::vector<std::string>& words) {
  Scratch s;
  s.Write("KV_AUX.DIC", Lines(words));
  RunOptions options;
  options.keys = "\r\r\r\ry\r";
  Outcome out = RunProgram(s.path(), options);
  EXPECT_TRUE(out.Exited(0)) << out.screen;
  std::string dictionary = s.Read("KV_MAIN.DIC");
  EXPECT_GE(dictionary.size(), 3977u) << out.screen;
  return dictionary;
}

// The interior of the main window's rows, joined as they read on, so that a message that
// wrapped is found whole: after a row that ends with "/" the next one follows at once, after
// any other row with a blank.
inline std::string WindowText(const Outcome& outcome) {
  constexpr std::string_view kSide = "\u2551";  // the double frame's side
  std::string text;
  std::size_t at = 0;
  while (at < outcome.screen.size()) {
    std::size_t end = outcome.screen.find('\n', at);
    if (end == std::string::npos) end = outcome.screen.size();
    std::string_view line(outcome.screen.data() + at, end - at);
    if (line.size() >= 2 * kSide.size() && line.starts_with(kSide) && line.ends_with(kSide)) {
      std::string row(line.substr(kSide.size(), line.size() - 2 * kSide.size()));
      row.erase(row.find_last_not_of(' ') + 1);
      if (!text.empty() && text.back() != '/') text += ' ';
      text += row;
    }
    at = end + 1;
  }
  return text;
}

inline bool Shows(const Outcome& outcome, std::string_view text) {
  return WindowText(outcome).find(text) != std::string::npos;
}

// Some 270 words in a few neighbouring blocks: the largest block spans two 512-byte pieces.
inline std::vector<std::string> SampleWords() {
  std::vector<std::string> words;
  for (char a : std::string_view("bcd")) {
    for (char b : std::string_view("aeiou")) {
      for (char c : std::string_view("bdglmnrst")) {
        for (char d : std::string_view("ae"))
          words.push_back(std::string("s") + a + b + c + d + "ly");
      }
    }
  }
  return words;  // already ascending
}

inline bool ToolAvailable(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace kv::reliability
