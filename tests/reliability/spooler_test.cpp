// The printer channel starts `lpr` with a fixed argument list and no shell: neither a file name
// nor a word of the listing can change what runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "reliability/program_run.h"

namespace kv::reliability {
namespace {

TEST(PrinterChannel, ShellTextInNamesAndWordsRunsNothing) {
  Scratch s;
  // A directory whose name would run a command if a shell ever saw it.
  const fs::path dir = s / "a;>pwned_dir;$(>pwned_sub)";
  const fs::path bin = s / "bin";
  fs::create_directories(dir);
  fs::create_directories(bin);
  WriteFile(bin / "lpr", "#!/bin/sh\necho \"$#\" > '" + (s / "lpr.args").string() +
                             "'\n/bin/cat > '" + (s / "lpr.in").string() + "'\n");
  fs::permissions(bin / "lpr", fs::perms::owner_all);
  const std::string shell_word = "$(>pwned_word)`>pwned_tick`;>pwned_semi|&";
  WriteFile(dir / "KV_AUX.DIC", shell_word + "\n");

  const char* path = std::getenv("PATH");
  const std::string previous = path ? path : "";
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  RunOptions options;
  options.keys = "\r\r\r\ry\r";
  Outcome out = RunCommand({Program(), "/I/O"}, dir, options);
  ::setenv("PATH", previous.c_str(), 1);

  ASSERT_TRUE(out.Exited(0)) << out.screen;
  EXPECT_EQ(ReadFile(s / "lpr.args"), "0\n");
  std::string listed = shell_word;
  listed.resize(51, ' ');
  EXPECT_EQ(ReadFile(s / "lpr.in"), listed + " - Output\r\n");
  // A shell would have made files named pwned_... in the program's directory or the test's.
  for (const fs::path& where : {dir, fs::current_path(), s.path()}) {
    for (const auto& entry : fs::directory_iterator(where)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("pwned")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace kv::reliability
