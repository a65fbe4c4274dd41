// Helpers for the command-line tests: the real kvmaint binary run in a scratch directory with no
// terminal (standard input from a file or /dev/null, standard output and error caught in files),
// as scripts and CI run it, and the form driven by piped keys for comparison.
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
#include <utility>
#include <vector>

namespace kv::cli::testing {

namespace fs = std::filesystem;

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
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "kv_cli_XXXXXX").string();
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
  // The names in the directory, sorted (dot files too).
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

struct Result {
  int code = -1;  // the exit code; -1 when a signal ended the program
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunSpec {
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
inline Started StartKvmaint(const fs::path& dir, const RunSpec& run) {
  std::string pattern = (fs::temp_directory_path() / "kv_cli_io_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  Started started{-1, pattern};
  const fs::path in = started.capture / "stdin";
  const fs::path out = started.capture / "stdout";
  const fs::path err = started.capture / "stderr";
  if (!run.input.empty()) WriteFile(in, run.input);
  started.pid = ::fork();
  if (started.pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!::freopen(run.input.empty() ? "/dev/null" : in.c_str(), "rb", stdin) ||
        !::freopen(out.c_str(), "wb", stdout) || !::freopen(err.c_str(), "wb", stderr)) {
      ::_exit(126);
    }
    for (const auto& [name, value] : run.env) ::setenv(name.c_str(), value.c_str(), 1);
    if (run.file_size_limit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(run.file_size_limit),
                         static_cast<rlim_t>(run.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(KV_PROGRAM)};
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KV_PROGRAM, argv.data());
    ::_exit(127);
  }
  return started;
}

inline Result Finish(const Started& started) {
  int status = 0;
  while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  Result result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFile(started.capture / "stdout");
  result.err = ReadFile(started.capture / "stderr");
  std::error_code ignored;
  fs::remove_all(started.capture, ignored);
  return result;
}

// Runs kvmaint with `run.args` in `dir`.
inline Result RunKvmaint(const fs::path& dir, const RunSpec& run) {
  return Finish(StartKvmaint(dir, run));
}

inline Result RunKvmaint(const fs::path& dir, std::vector<std::string> args,
                         std::string input = {}) {
  return RunKvmaint(dir, RunSpec{std::move(args), std::move(input), {}});
}

inline std::string Lines(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  return text;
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
