// Runs piped_probe with standard input and output as pipes: keys come from the bytes written
// to it, and its final screen comes back as text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct ProbeRun {
  std::string screen;
  int exit_code = -1;
};

ProbeRun RunProbe(const std::string& input, const std::string& exit_argument = "") {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    if (exit_argument.empty()) {
      execl(PIPED_PROBE, PIPED_PROBE, static_cast<char*>(nullptr));
    } else {
      execl(PIPED_PROBE, PIPED_PROBE, exit_argument.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  // The inputs are small: they fit in the pipe before the probe reads anything.
  std::string_view rest = input;
  while (!rest.empty()) {
    const ssize_t n = write(to_child[1], rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  close(to_child[1]);
  ProbeRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(from_child[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.screen.append(buffer, static_cast<std::size_t>(n));
  }
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line ends with a line feed";
  return lines;
}

TEST(PipedTest, KeysFromBytesAndTheFinalScreenAsText) {
  // Backspace edits the line; ESC [A is Up; CR LF is one Enter, LF alone and CR alone are one
  // each; an ESC with nothing after it is Esc.
  const ProbeRun run = RunProbe("abc\x7f\bd\r\nx\x1b[A\r\n\n\r\x1b", "3");
  EXPECT_EQ(run.exit_code, 3);
  const std::vector<std::string> lines = Lines(run.screen);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "Name: ad");
  EXPECT_EQ(lines[1], "[ad]");
  EXPECT_EQ(lines[2], "keys: 120 0 72 13 13 13 27 after end:27");
  // CP437 as UTF-8, trailing blanks removed; the end hook wrote before the screen was taken.
  EXPECT_EQ(lines[3], "\u2554\u2550\u2557 \u263A caf\u00E9");
  EXPECT_EQ(lines[4], "end hook ran");
  for (std::size_t i = 5; i < lines.size(); ++i) EXPECT_EQ(lines[i], "") << i;
}

TEST(PipedTest, InputThatEndsAtOnce) {
  const ProbeRun run = RunProbe("");
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> lines = Lines(run.screen);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "Name:");
  EXPECT_EQ(lines[1], "[]");
  EXPECT_EQ(lines[2], "keys: after end:27");
}

TEST(PipedTest, LineEndsWithoutEnterAtEndOfInput) {
  const ProbeRun run = RunProbe("partial");
  const std::vector<std::string> lines = Lines(run.screen);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Name: partial");
  EXPECT_EQ(lines[1], "[]");
}

}  // namespace
