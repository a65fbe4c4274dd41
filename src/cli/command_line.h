// The command line for scripts and shells: the subcommands list, check, add, delete, lookup,
// diff, unknown and help,
// beside the form. A subcommand runs with no screen at all: its output goes to standard output,
// its messages to standard error as "kvmaint: ...", and its exit code says how it went.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::cli {

// Exit codes of the subcommands (the form keeps its own: 0, or 1 after a fatal stop).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;         // nothing was replaced
inline constexpr int kExitUsage = 2;          // wrong usage: a one-line message and a hint
inline constexpr int kExitSkipped = 3;        // done, but change words were skipped or cut
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, nothing changed
// lookup, diff and unknown: a word missing or the dictionaries different; trouble (a file that
// cannot be read, damage) is told as wrong usage is.
inline constexpr int kExitDiffers = 1;
inline constexpr int kExitTrouble = 2;

enum class Command { Form, List, Check, Add, Delete, Lookup, Diff, Unknown, Help, Version };

// The kinds of backup of --backup, as the file layer's (files::BackupKind), in the same order.
enum class BackupControl : std::uint8_t { None, Simple, Numbered, Existing };

struct Options {
  Command command = Command::Form;
  std::string dict = "KV_MAIN.DIC";
  std::string new_name;  // empty: the dictionary itself
  std::string rejects;   // empty: standard error; "-" (as given): standard output
  bool create = false;
  bool quiet = false;
  bool sort = false;
  bool dry_run = false;  // -n/--dry-run: what the run would do, with no file changed
  // What is kept of the file replaced (--backup[=CONTROL], VERSION_CONTROL): as GNU cp and mv.
  BackupControl backup = BackupControl::Simple;
  bool count = false;  // unknown -c: each word with its count, most frequent first
  bool help = false;   // -h/--help given to a subcommand
  // What follows the subcommand, options taken out; for check, the --dict dictionary first.
  std::vector<std::string> operands;
};

// What the arguments ask for: options to run, or an exit at once (help text or version on
// standard output with code 0, a usage message on standard error with code 2).
struct Parsed {
  Options options;
  std::optional<int> exit_code;  // set: nothing to run, exit with it
};

// Parses argv[1..argc-1]. Prints help, version and usage errors itself.
Parsed ParseCommandLine(int argc, char** argv);

class Process;

// The program's entry before any screen starts: runs a subcommand and answers its exit code,
// or answers nothing when the arguments are the form's (each an argument of switches only,
// strutil::IsSwitchArgument), which the caller then starts. Any other argument is wrong usage
// (exit 2) before anything is opened. `process` gives the signals and standard output
// (cli/process.h); a command whose standard output could not be written exits 1.
std::optional<int> RunCommandLine(int argc, char** argv, Process& process);

}  // namespace kv::cli
