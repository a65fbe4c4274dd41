#include "platform/printer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// A temporary directory that is the current directory, with PATH holding only its bin/.
class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    const char* path = std::getenv("PATH");
    previous_path_ = path ? path : "";
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    ResetPrinter();
  }
  void TearDown() override {
    ResetPrinter();
    ::setenv("PATH", previous_path_.c_str(), 1);
  }
  // An `lpr` that keeps what it reads in caught.txt and ends with `status`.
  void InstallSpooler(int status) const {
    fs::path lpr = dir_ / "bin" / "lpr";
    std::ofstream(lpr) << "#!/bin/sh\n/bin/cat > '" << (dir_ / "caught.txt").string() << "'\nexit "
                       << status << "\n";
    fs::permissions(lpr, fs::perms::owner_all);
  }
  std::string Contents(const std::string& name) const { return scratch_.Read(name); }

  test_support::ScratchHere scratch_{"printer"};
  const fs::path dir_ = scratch_.path();
  std::string previous_path_;
};

const std::string kLines =
    "apple                                               - Output\r\n"
    "banana\x82                                             - input\r\n";

TEST_F(PrinterTest, ListingReachesTheSpoolerByteForByte) {
  InstallSpooler(0);
  PrinterWrite(kLines.substr(0, 61));
  PrinterWrite(kLines.substr(61));
  ClosePrinter();
  EXPECT_EQ(Contents("caught.txt"), kLines);
  EXPECT_EQ(PrinterNote(), "");
  EXPECT_FALSE(fs::exists(dir_ / "LPT1.PRN"));
}

// The program ignores and blocks signals of its own (SIGPIPE while it writes to the spooler,
// SIGXFSZ, whatever its parent left): the spooler starts with every signal at its default and
// none blocked, as any command would.
TEST_F(PrinterTest, TheSpoolerStartsWithEverySignalAtItsDefault) {
  fs::path lpr = dir_ / "bin" / "lpr";
  // Read by the shell's own builtins before it starts anything: a shell blocks signals around
  // the forks it makes, and a status read then would show that, not what it started with.
  std::ofstream(lpr) << "#!/bin/sh\nwhile read -r line; do case $line in Sig*) echo \"$line\";; "
                        "esac; done < /proc/$$/status > '"
                     << (dir_ / "signals.txt").string() << "'\n/bin/cat > /dev/null\n";
  fs::permissions(lpr, fs::perms::owner_all);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before[3];
  const int ignored[3] = {SIGPIPE, SIGINT, SIGXFSZ};
  for (int i = 0; i < 3; ++i) ::sigaction(ignored[i], &ignore, &before[i]);
  sigset_t blocked;
  sigset_t mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &mask);
  PrinterWrite(kLines);
  ClosePrinter();
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(ignored[i], &before[i], nullptr);
  // The C library's own signals between 31 and SIGRTMIN (its thread cancellation and set-id
  // calls) are out of reach of any program, and of posix_spawn: they are not looked at.
  std::uint64_t internal = 0;
  for (int sig = 32; sig < SIGRTMIN; ++sig) internal |= std::uint64_t{1} << (sig - 1);
  const std::string seen = Contents("signals.txt");
  const std::size_t blocked_at = seen.find("SigBlk:\t");
  const std::size_t ignored_at = seen.find("SigIgn:\t");
  ASSERT_NE(blocked_at, std::string::npos) << seen;
  ASSERT_NE(ignored_at, std::string::npos) << seen;
  EXPECT_EQ(std::stoull(seen.substr(blocked_at + 8, 16), nullptr, 16) & ~internal, 0u) << seen;
  EXPECT_EQ(std::stoull(seen.substr(ignored_at + 8, 16), nullptr, 16) & ~internal, 0u) << seen;
}

TEST_F(PrinterTest, NothingPrintedStartsNoSpooler) {
  InstallSpooler(0);
  ClosePrinter();
  EXPECT_FALSE(fs::exists(dir_ / "caught.txt"));
  EXPECT_EQ(PrinterNote(), "");
}

TEST_F(PrinterTest, WithoutSpoolerTheListingGoesToAFile) {
  std::ofstream(dir_ / "LPT1.PRN") << "earlier\r\n";
  PrinterWrite(kLines);
  ClosePrinter();
  EXPECT_EQ(Contents("LPT1.PRN"), "earlier\r\n" + kLines);  // appended
  EXPECT_EQ(PrinterNote(), "Printer listing written to " + (dir_ / "LPT1.PRN").string());
}

// LPT1.PRN is used only as a regular file: a link planted under its name is not followed (its
// target stays as it was), and a FIFO or a directory neither takes the listing nor blocks.
TEST_F(PrinterTest, ListingFileIsOnlyARegularFile) {
  for (const char* kind : {"link", "dangling link", "link loop", "fifo", "directory", "device"}) {
    SCOPED_TRACE(kind);
    ResetPrinter();
    std::error_code ignored;
    fs::remove_all(dir_ / "LPT1.PRN", ignored);
    fs::remove(dir_ / "victim.txt", ignored);
    const std::string k = kind;
    if (k == "link") {
      std::ofstream(dir_ / "victim.txt") << "someone's file\n";
      fs::create_symlink("victim.txt", dir_ / "LPT1.PRN");
    } else if (k == "dangling link") {
      fs::create_symlink("victim.txt", dir_ / "LPT1.PRN");
    } else if (k == "link loop") {
      fs::create_symlink("LPT1.PRN", dir_ / "LPT1.PRN");
    } else if (k == "fifo") {
      ASSERT_EQ(::mkfifo((dir_ / "LPT1.PRN").c_str(), 0600), 0);
    } else if (k == "device") {
      // A copy of the null device, which would take the listing and lose it.
      if (::mknod((dir_ / "LPT1.PRN").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        std::printf("skipped: a device needs mknod (root)\n");
        continue;
      }
    } else {
      fs::create_directory(dir_ / "LPT1.PRN");
    }
    PrinterWrite(kLines);
    ClosePrinter();
    // The DOS number, then the system's reason in words.
    const std::string lost =
        "Printer listing lost: IO error 5 on file " + (dir_ / "LPT1.PRN").string() + " - ";
    EXPECT_EQ(PrinterNote().substr(0, lost.size()), lost);
    EXPECT_GT(PrinterNote().size(), lost.size());
    if (k == "link") {
      EXPECT_EQ(Contents("victim.txt"), "someone's file\n");
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "victim.txt"));
    }
  }
}

TEST_F(PrinterTest, FailingSpoolerIsReported) {
  InstallSpooler(3);
  PrinterWrite(kLines);
  ClosePrinter();
  EXPECT_EQ(PrinterNote(), "Printer listing failed: lpr ended with status 3");
}

TEST_F(PrinterTest, SpoolerThatStopsReadingDoesNotEndTheProgram) {
  fs::path lpr = dir_ / "bin" / "lpr";
  std::ofstream(lpr) << "#!/bin/sh\nexit 0\n";
  fs::permissions(lpr, fs::perms::owner_all);
  const std::string line = std::string(51, 'w') + " - Output\r\n";
  for (int i = 0; i < 20000; ++i) PrinterWrite(line);  // far more than a pipe holds
  ClosePrinter();
  EXPECT_EQ(PrinterNote(), "Printer listing incomplete: lpr stopped reading");
}

}  // namespace
}  // namespace kv::platform
