// Helpers for tests that run the real kvmaint binary: scratch directories, files as strings,
// dictionaries built by the program itself, and whole runs with keys piped in and the final
// screen caught as text.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kv::reliability {

namespace fs = std::filesystem;

inline const char* Program() { return KV_PROGRAM; }

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory, removed with everything in it when the object goes.
class Scratch {
 public:
  explicit Scratch(const fs::path& base = fs::temp_directory_path()) {
    std::string pattern = (base / "kv_rel_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }
  std::string Read(std::string_view name) const { return ReadFile(path_ / name); }
  void Write(std::string_view name, std::string_view bytes) const {
    WriteFile(path_ / name, bytes);
  }
  bool Has(std::string_view name) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path_ / name, ignored));
  }

 private:
  fs::path path_;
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
  Outcome outcome;
  const fs::path keys_path = dir / ".keys";
  const fs::path screen_path = dir / ".screen";
  WriteFile(keys_path, options.keys);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const char* in = options.stdin_null ? "/dev/null" : keys_path.c_str();
    if (!::freopen(in, "rb", stdin) || !::freopen(screen_path.c_str(), "wb", stdout)) {
      ::_exit(126);
    }
    if (options.file_size_limit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::alarm(options.timeout_seconds);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.screen = ReadFile(screen_path);
  fs::remove(keys_path);
  fs::remove(screen_path);
  return outcome;
}

inline Outcome RunProgram(const fs::path& dir, const RunOptions& options = {}) {
  return RunCommand({Program()}, dir, options);
}

// The change file's text for these words, one a line, LF line ends.
inline std::string Lines(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  return text;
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
