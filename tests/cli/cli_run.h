// Helpers for the command-line tests: the real kvmaint binary run in a scratch directory with no
// terminal (standard input from a file or /dev/null, standard output and error caught in files),
// as scripts and CI run it, and the form driven by piped keys for comparison.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/scratch.h"

namespace kv::cli::testing {

namespace fs = std::filesystem;

using test_support::Lines;
using test_support::ReadFile;
using test_support::WriteFile;

// A fresh directory, removed with everything in it when the object goes.
class Scratch : public test_support::Scratch {
 public:
  Scratch() : test_support::Scratch(fs::temp_directory_path(), "cli") {}
};

struct Result {
  int code = -1;  // the exit code; -1 when a signal ended the program
  int signal = 0;
  std::string out;
  std::string err;
};

struct Invocation {
  std::vector<std::string> args;
  std::string input;                                     // standard input (empty: /dev/null)
  std::vector<std::pair<std::string, std::string>> env;  // set for the run
  std::int64_t file_size_limit = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored (a disk that fills)
};

// A program started by StartKvmaint; its standard input and output are files in a directory
// of their own, so that the run's directory holds only what the program made there.
struct Started {
  pid_t pid = -1;
  fs::path capture;
};

// Starts kvmaint with `run.args` in `dir`; Finish waits for it.
inline Started StartKvmaint(const fs::path& dir, const Invocation& run) {
  Started started{-1, test_support::MakeTempDirectory(fs::temp_directory_path(), "cli_io")};
  test_support::ChildSetup child;
  child.argv = {KV_PROGRAM};
  child.argv.insert(child.argv.end(), run.args.begin(), run.args.end());
  child.dir = dir;
  if (!run.input.empty()) {
    child.stdin_path = started.capture / "stdin";
    WriteFile(child.stdin_path, run.input);
  }
  child.stdout_path = started.capture / "stdout";
  child.stderr_path = started.capture / "stderr";
  child.env = run.env;
  child.file_size_limit = run.file_size_limit;
  started.pid = test_support::StartChild(child);
  return started;
}

inline Result Finish(const Started& started) {
  const test_support::ChildEnd end = test_support::WaitChild(started.pid);
  Result result;
  result.code = end.code;
  result.signal = end.signal;
  result.out = ReadFile(started.capture / "stdout");
  result.err = ReadFile(started.capture / "stderr");
  std::error_code ignored;
  fs::remove_all(started.capture, ignored);
  return result;
}

// Runs kvmaint with `run.args` in `dir`.
inline Result RunKvmaint(const fs::path& dir, const Invocation& run) {
  return Finish(StartKvmaint(dir, run));
}

inline Result RunKvmaint(const fs::path& dir, std::vector<std::string> args,
                         std::string input = {}) {
  return RunKvmaint(dir, Invocation{std::move(args), std::move(input), {}});
}

// Waits up to ten seconds for `ready`.
template <typename Ready>
bool WaitFor(Ready ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The change reader's word of a line: its first 50 bytes without those of value 32 or less,
// A to Z lower-cased.
inline std::string Normalised(std::string_view line) {
  std::string word;
  for (char c : line.substr(0, 50)) {
    if (static_cast<unsigned char>(c) <= ' ') continue;
    word += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return word;
}

// The change file's words normalised up to a line "~", sorted in byte order without repeats,
// and the "~" after them where there was one: what a run with --sort or /S takes (and one in any
// order, which sorts from its first word out of order on).
inline std::string PreSorted(const std::string& whole) {
  const std::string text = whole.substr(0, whole.find('\x1a'));  // Ctrl-Z ends the text
  std::set<std::string> words;
  bool tilde = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string word = Normalised(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (end < text.size() && text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
    if (word == "~") {
      tilde = true;
      break;
    }
    if (!word.empty()) words.insert(word);
  }
  std::string sorted;
  for (const std::string& w : words) sorted += w + "\n";
  if (tilde) sorted += "~\n";
  return sorted;
}

inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The dictionary the form writes for these words (mode A into a dictionary it creates), read
// back from `dir`/KV_MAIN.DIC; KV_AUX.DIC holds the words afterwards.
inline std::string FormDictionary(const fs::path& dir, std::string_view change_text) {
  WriteFile(dir / "KV_AUX.DIC", change_text);
  std::error_code ignored;
  fs::remove(dir / "KV_MAIN.DIC", ignored);
  const Result r = RunKvmaint(dir, {}, "\r\r\r\ry\r");
  EXPECT_EQ(r.code, 0) << r.out;
  return ReadFile(dir / "KV_MAIN.DIC");
}

}  // namespace kv::cli::testing
