// A program run as a child process with its standard streams on files, as scripts and CI run
// kvmaint: no terminal anywhere.
#pragma once

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::test_support {

struct ChildSetup {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string dir;                // the child's current directory
  std::string stdin_path = "/dev/null";
  std::string stdout_path;
  std::string stderr_path;                               // empty: the test's own
  std::vector<std::pair<std::string, std::string>> env;  // set for the child
  std::int64_t file_size_limit = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored (a disk that fills)
  unsigned timeout_seconds = 0;       // then SIGALRM ends a child that hangs; 0: never
};

// Starts the child; -1 when it could not be forked. A child that cannot set itself up ends
// with 126, one whose program cannot be run with 127.
inline pid_t StartChild(const ChildSetup& setup) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(setup.dir.c_str()) != 0) ::_exit(126);
  if (!::freopen(setup.stdin_path.c_str(), "rb", stdin) ||
      !::freopen(setup.stdout_path.c_str(), "wb", stdout) ||
      (!setup.stderr_path.empty() && !::freopen(setup.stderr_path.c_str(), "wb", stderr))) {
    ::_exit(126);
  }
  for (const auto& [name, value] : setup.env) ::setenv(name.c_str(), value.c_str(), 1);
  if (setup.file_size_limit >= 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                       static_cast<rlim_t>(setup.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (setup.timeout_seconds != 0) ::alarm(setup.timeout_seconds);
  std::vector<char*> args;
  for (const std::string& a : setup.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

struct ChildEnd {
  int code = -1;  // the exit code; -1 when a signal ended the child
  int signal = 0;
};

inline ChildEnd WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

}  // namespace kv::test_support
