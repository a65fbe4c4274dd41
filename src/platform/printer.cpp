// The printer channel: a pipe into `lpr`, or the file LPT1.PRN when no spooler starts.
#include "platform/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "files/file.h"
#include "platform/interrupt.h"

extern char** environ;

namespace kv::platform {
namespace {

enum class Channel { Closed, Spooler, File, Lost };

struct PrinterState {
  Channel channel = Channel::Closed;
  int fd = -1;
  pid_t spooler = -1;
  bool write_failed = false;
  std::string file_path;  // full path of LPT1.PRN once the listing goes there
  std::string note;
};

PrinterState& Printer() {
  static PrinterState state;
  return state;
}

std::string CurrentDirectoryFile(const char* name) {
  std::vector<char> buffer(4096);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return name;
  std::string path = buffer.data();
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

bool StartSpooler(PrinterState& p) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  // The spooler must not write over the program's screen.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char name[] = "lpr";
  char* argv[] = {name, nullptr};
  int started = posix_spawnp(&p.spooler, "lpr", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(ends[0]);
  if (started != 0) {
    close(ends[1]);
    p.spooler = -1;
    return false;
  }
  p.fd = ends[1];
  p.channel = Channel::Spooler;
  return true;
}

// LPT1.PRN lies in a directory that others may write: a link planted there must not make the
// listing append to the file it points at, and a FIFO or device there must neither block the
// run nor take the listing. So it is never opened through a link (O_NOFOLLOW), opened without
// waiting, and used only when it is a regular file.
struct Opened {
  int fd = -1;
  int err = 0;  // errno when fd is -1
};

Opened OpenListingFile() {
  int fd =
      open("LPT1.PRN", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  // ELOOP: a link; ENXIO: a FIFO that nobody reads.
  if (fd < 0) return {-1, errno == ELOOP || errno == ENXIO ? EACCES : errno};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {-1, EACCES};
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {fd, 0};
}

void OpenChannel(PrinterState& p) {
  if (StartSpooler(p)) return;
  p.file_path = CurrentDirectoryFile("LPT1.PRN");
  const Opened opened = OpenListingFile();
  p.fd = opened.fd;
  if (p.fd >= 0) {
    p.channel = Channel::File;
    p.note = "Printer listing written to " + p.file_path;
  } else {
    p.channel = Channel::Lost;
    p.note = "Printer listing lost: IO error " +
             std::to_string(files::DosErrorFromErrno(opened.err, p.file_path)) + " on file " +
             p.file_path + files::ErrorReason(opened.err);
  }
}

// Writes everything, with SIGPIPE held back so that a spooler that quit early gives EPIPE
// instead of ending the program; a SIGPIPE raised here is taken off again. A Ctrl-C that
// interrupts a write to a spooler that does not read gives up the listing.
bool WriteAll(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigset_t before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  bool ok = true;
  while (!bytes.empty()) {
    if (RunInterrupted()) {
      ok = false;
      break;
    }
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ok && errno == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

}  // namespace

void PrinterWrite(std::string_view bytes) {
  PrinterState& p = Printer();
  if (p.channel == Channel::Closed) OpenChannel(p);
  if (p.fd < 0 || p.write_failed) return;
  if (!WriteAll(p.fd, bytes)) p.write_failed = true;
}

void ClosePrinter() {
  PrinterState& p = Printer();
  if (p.fd >= 0) {
    close(p.fd);
    p.fd = -1;
  }
  if (p.channel == Channel::Spooler && p.spooler > 0) {
    // An interrupted run sends no job, and a spooler that stopped reading would never end.
    if (RunInterrupted()) kill(p.spooler, SIGTERM);
    int status = 0;
    pid_t done;
    do {
      done = waitpid(p.spooler, &status, 0);
    } while (done < 0 && errno == EINTR);
    p.spooler = -1;
    bool exited = done > 0 && WIFEXITED(status);
    if (!exited || WEXITSTATUS(status) != 0) {
      std::string why = exited ? "status " + std::to_string(WEXITSTATUS(status)) : "a signal";
      p.note = "Printer listing failed: lpr ended with " + why;
    } else if (p.write_failed) {
      p.note = "Printer listing incomplete: lpr stopped reading";
    }
  } else if (p.channel == Channel::File && p.write_failed) {
    p.note = "Printer listing incomplete in " + p.file_path;
  }
  if (p.channel != Channel::Closed) p.channel = Channel::Lost;  // nothing more is printed
}

std::string PrinterNote() { return Printer().note; }

void ResetPrinter() {
  ClosePrinter();
  Printer() = PrinterState{};
}

}  // namespace kv::platform
