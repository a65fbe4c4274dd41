// Argument parsing: getopt_long over each subcommand's own options; the form's DOS switches are
// left to the form, which finds them anywhere in any argument.
#include "cli/command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <array>
#include <span>
#include <string_view>

#include "cli/messages.h"
#include "cli/subcommands.h"
#include "cli/usage.h"

namespace kv::cli {
namespace {

// Long options without a short form are numbered from here.
enum LongOnly { kOptDict = 256, kOptNew, kOptCreate, kOptRejects, kOptSort, kOptVersion };

// The null flag pointer makes getopt_long return the last field. Help and quiet return their
// letters, so the long and short forms share one case in ParseWith; the others return numbers from
// 256 up, which no option letter can equal.
constexpr option kHelpOption{"help", no_argument, nullptr, 'h'};
constexpr option kQuietOption{"quiet", no_argument, nullptr, 'q'};
constexpr option kDictOption{"dict", required_argument, nullptr, kOptDict};
constexpr option kNewOption{"new", required_argument, nullptr, kOptNew};
constexpr option kCreateOption{"create", no_argument, nullptr, kOptCreate};
constexpr option kRejectsOption{"rejects", required_argument, nullptr, kOptRejects};
constexpr option kSortOption{"sort", no_argument, nullptr, kOptSort};
constexpr option kVersionOption{"version", no_argument, nullptr, kOptVersion};
// getopt_long is given no length and stops at this all-zero entry, so each array below has to end
// with it.
constexpr option kEnd{nullptr, 0, nullptr, 0};

struct Grammar {
  std::string_view name;
  Command command;
  const char* short_options;  // ':' first: a missing argument is told from an unknown option
  std::span<const option> long_options;
  std::size_t min_operands;
  std::size_t max_operands;
};

// Each list holds just what its command accepts, so `delete --create` is refused as unknown by the
// scan itself, with no later check.
constexpr std::array kFormOptions{kHelpOption, kVersionOption, kEnd};
constexpr std::array kListOptions{kHelpOption, kDictOption, kEnd};
constexpr std::array kCheckOptions{kHelpOption, kQuietOption, kEnd};
constexpr std::array kAddOptions{kHelpOption,   kQuietOption,   kDictOption, kNewOption,
                                 kCreateOption, kRejectsOption, kSortOption, kEnd};
constexpr std::array kDeleteOptions{kHelpOption,    kQuietOption, kDictOption, kNewOption,
                                    kRejectsOption, kSortOption,  kEnd};
constexpr std::array kHelpOptions{kHelpOption, kEnd};

// The largest size_t: no operand count can exceed it, so the "too many" test never fires for these
// commands.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

constexpr std::array kSubcommands{
    Grammar{"list", Command::List, ":h", kListOptions, 0, 1},
    Grammar{"check", Command::Check, ":hq", kCheckOptions, 0, kAny},
    Grammar{"add", Command::Add, ":hq", kAddOptions, 1, 1},
    Grammar{"delete", Command::Delete, ":hq", kDeleteOptions, 1, 1},
    Grammar{"help", Command::Help, ":h", kHelpOptions, 0, 1},
};
// Kept out of kSubcommands, so no first argument can select it by name. The empty name also tells
// UsageError to leave out the prefix and point to the general help.
constexpr Grammar kForm{"", Command::Form, ":h", kFormOptions, 0, kAny};

void Print(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

// The one line of wrong usage, with the hint to the help that fits.
Parsed UsageError(const Grammar& grammar, std::string_view what) {
  // For `add -x` the user sees: kvmaint: add: unknown option '-x' (try 'kvmaint add --help').
  std::string line;
  if (!grammar.name.empty()) line = std::string(grammar.name) + ": ";
  line += what;
  line += grammar.name.empty() ? " (try 'kvmaint --help')"
                               : " (try 'kvmaint " + std::string(grammar.name) + " --help')";
  Complain(line);
  return {{}, kExitUsage};
}

// The match is exact, in case too. The pointer stays valid for the whole run, as it leads into a
// constant table.
const Grammar* FindSubcommand(std::string_view name) {
  for (const Grammar& g : kSubcommands) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

// getopt_long over args[0..] (args[0] stands for the program or the subcommand's name).
Parsed ParseWith(const Grammar& grammar, int argc, char** argv) {
  Parsed parsed;
  Options& o = parsed.options;
  o.command = grammar.command;
  bool version = false;
  bool dict_given = false;
  // Silences getopt's own messages, so that UsageError prints the only one.
  opterr = 0;
  optind = 0;  // a full new start of getopt
  for (;;) {
    int index = 0;
    const int c =
        getopt_long(argc, argv, grammar.short_options, grammar.long_options.data(), &index);
    if (c == -1) break;
    // After a long option optind is already past it, so this is its text as typed. Within a
    // cluster such as -hx optind moves on only after the last letter, so unknown letters are
    // reported through optopt instead.
    const std::string_view arg = argv[optind - 1];
    switch (c) {
      case 'h':
        o.help = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case kOptDict:
        o.dict = optarg;
        // o.dict starts with a default name, so its value cannot tell whether --dict was used.
        dict_given = true;
        break;
      case kOptNew:
        o.new_name = optarg;
        break;
      case kOptCreate:
        o.create = true;
        break;
      case kOptRejects:
        o.rejects = optarg;
        break;
      case kOptSort:
        o.sort = true;
        break;
      case kOptVersion:
        version = true;
        break;
      case ':':
        return UsageError(grammar, "option '" + std::string(arg) + "' needs an argument");
      default:
        // optopt holds the letter of an unknown short option and is 0 for an unknown long one,
        // which is then shown whole.
        if (optopt != 0) {
          return UsageError(grammar, "unknown option '-" + std::string(1, char(optopt)) + "'");
        }
        return UsageError(grammar, "unknown option '" + std::string(arg) + "'");
    }
  }
  // getopt_long normally moves operands behind the options as it scans: `add words.txt --sort`
  // becomes add, --sort, words.txt with optind at 2.
  for (int i = optind; i < argc; ++i) o.operands.emplace_back(argv[i]);
  // Answered before the operand counts are checked, so `add --help` works without a change file.
  // Help wins over version when both are given, but a wrong option has already returned from the
  // loop.
  if (o.help || version) {
    Print(version && !o.help ? kVersion : HelpText(grammar.command));
    parsed.exit_code = kExitDone;
    return parsed;
  }
  if (grammar.command == Command::Form) {
    // "-" and anything after "--" that looks like an option are no DOS switches either.
    for (const std::string& operand : o.operands) {
      if (operand.starts_with('-')) return UsageError(grammar, "unknown option '" + operand + "'");
    }
    return parsed;
  }
  if (o.operands.size() < grammar.min_operands) {
    return UsageError(grammar, grammar.command == Command::Add || grammar.command == Command::Delete
                                   ? "no change file given"
                                   : "missing argument");
  }
  if (o.operands.size() > grammar.max_operands) {
    // Names the first operand too many: with a limit of 1 and operands a b c, that is b. The index
    // is valid because the size is greater than the limit.
    return UsageError(grammar, "too many arguments ('" + o.operands[grammar.max_operands] + "')");
  }
  // list takes its dictionary either way, but not both ways at once, even when the two names are
  // equal.
  if (grammar.command == Command::List && !o.operands.empty()) {
    if (dict_given) return UsageError(grammar, "the dictionary is given twice");
    o.dict = o.operands[0];
  }
  // Plain `help` prints the form's text and `help add` that of add. Both set an exit code, so
  // nothing is left to run.
  if (grammar.command == Command::Help) {
    Command about = Command::Form;
    if (!o.operands.empty()) {
      const Grammar* sub = FindSubcommand(o.operands[0]);
      if (sub == nullptr) return UsageError(grammar, "no command '" + o.operands[0] + "'");
      about = sub->command;
    }
    Print(HelpText(about));
    parsed.exit_code = kExitDone;
  }
  return parsed;
}

}  // namespace

Parsed ParseCommandLine(int argc, char** argv) {
  if (argc >= 2) {
    // Only the first argument can name a subcommand. Moving argv on by one puts that name where
    // getopt expects the program's name, which it skips.
    if (const Grammar* sub = FindSubcommand(argv[1])) return ParseWith(*sub, argc - 1, argv + 1);
  }
  return ParseWith(kForm, argc, argv);
}

std::optional<int> RunCommandLine(int argc, char** argv) {
  Parsed parsed = ParseCommandLine(argc, argv);
  // Tests whether a code is set, not its value, so help with code 0 ends here too.
  if (parsed.exit_code) return parsed.exit_code;
  const Options& o = parsed.options;
  switch (o.command) {
    case Command::List:
      return RunList(o);
    case Command::Check:
      return RunCheck(o);
    case Command::Add:
    case Command::Delete:
      return RunUpdate(o);
    // Of these three only Form arrives from the parser: Help has set an exit code, and no Grammar
    // carries Version.
    case Command::Form:
    case Command::Help:
    case Command::Version:
      break;
  }
  return std::nullopt;
}

}  // namespace kv::cli
