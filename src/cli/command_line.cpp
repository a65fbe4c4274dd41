// Argument parsing: getopt_long over each subcommand's own options. The form takes only
// arguments made of its switches ("/I", "/I/O"); any other argument is wrong usage here, before
// anything is opened, so that a stray name never starts the form and a path never turns a switch
// on.
#include "cli/command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <array>
#include <cstring>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

#include "cli/messages.h"
#include "cli/process.h"
#include "cli/subcommands.h"
#include "cli/usage.h"
#include "strutil/strutil.h"

namespace kv::cli {
namespace {

// Long options without a short form are numbered from here.
enum LongOnly {
  kOptDict = 256,
  kOptNew,
  kOptCreate,
  kOptRejects,
  kOptSort,
  kOptVersion,
  kOptBackup
};

constexpr option kHelpOption{"help", no_argument, nullptr, 'h'};
constexpr option kQuietOption{"quiet", no_argument, nullptr, 'q'};
constexpr option kDictOption{"dict", required_argument, nullptr, kOptDict};
constexpr option kNewOption{"new", required_argument, nullptr, kOptNew};
constexpr option kCreateOption{"create", no_argument, nullptr, kOptCreate};
constexpr option kRejectsOption{"rejects", required_argument, nullptr, kOptRejects};
constexpr option kSortOption{"sort", no_argument, nullptr, kOptSort};
constexpr option kVersionOption{"version", no_argument, nullptr, kOptVersion};
constexpr option kBackupOption{"backup", optional_argument, nullptr, kOptBackup};
constexpr option kDryRunOption{"dry-run", no_argument, nullptr, 'n'};
constexpr option kCountOption{"count", no_argument, nullptr, 'c'};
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

constexpr std::array kFormOptions{kHelpOption, kVersionOption, kEnd};
constexpr std::array kListOptions{kHelpOption, kDictOption, kEnd};
constexpr std::array kCheckOptions{kHelpOption, kQuietOption, kDictOption, kEnd};
constexpr std::array kAddOptions{kHelpOption,  kQuietOption,   kDictOption,   kNewOption,
                                 kCreateOption, kRejectsOption, kSortOption,   kBackupOption,
                                 kDryRunOption, kEnd};
constexpr std::array kDeleteOptions{kHelpOption,   kQuietOption,  kDictOption,
                                    kNewOption,    kRejectsOption, kSortOption,
                                    kBackupOption, kDryRunOption,  kEnd};
constexpr std::array kLookupOptions{kHelpOption, kQuietOption, kDictOption, kEnd};
constexpr std::array kDiffOptions{kHelpOption, kQuietOption, kEnd};
constexpr std::array kUnknownOptions{kHelpOption, kDictOption, kCountOption, kEnd};
constexpr std::array kHelpOptions{kHelpOption, kEnd};

// The largest size_t: no operand count can exceed it, so the "too many" test never fires for these
// commands.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

constexpr std::array kSubcommands{
    Grammar{"list", Command::List, ":h", kListOptions, 0, 1},
    Grammar{"check", Command::Check, ":hq", kCheckOptions, 0, kAny},
    Grammar{"add", Command::Add, ":hqn", kAddOptions, 1, 1},
    Grammar{"delete", Command::Delete, ":hqn", kDeleteOptions, 1, 1},
    Grammar{"lookup", Command::Lookup, ":hq", kLookupOptions, 1, kAny},
    Grammar{"diff", Command::Diff, ":hq", kDiffOptions, 2, 2},
    Grammar{"unknown", Command::Unknown, ":hc", kUnknownOptions, 0, kAny},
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

// Levenshtein distance: insertions, deletions and substitutions of one byte each.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The command (or "--version") within an edit distance of 2 of `arg`, the nearest first; empty
// when none is.
std::string_view NearestCommand(std::string_view arg) {
  constexpr std::size_t kNearEnough = 2;
  std::string_view best;
  std::size_t best_distance = kNearEnough + 1;
  auto consider = [&](std::string_view candidate) {
    const std::size_t d = EditDistance(arg, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  };
  for (const Grammar& g : kSubcommands) consider(g.name);
  consider("--version");
  return best;
}

// The line for an argument of the form that is neither a command nor an argument of switches.
std::string StrayArgument(std::string_view arg) {
  const std::string quoted = "'" + std::string(arg) + "'";
  if (const std::string_view near = NearestCommand(arg); !near.empty()) {
    return "unknown command " + quoted + " (did you mean '" + std::string(near) + "'?)";
  }
  // A name that starts with "/" may be a switch in the wrong case or with text after it.
  const std::string_view hint = arg.starts_with('/') ? "switches are /I /O /B /G /R /S in upper "
                                                       "case, each argument switches only; "
                                                     : "";
  return quoted + " is neither a command nor a switch (" + std::string(hint) +
         "try 'kvmaint --help')";
}

// The long option as typed, "--name" without any "=value".
std::string_view TypedLongOption(std::string_view arg) {
  const std::size_t equals = arg.find('=');
  return equals == 2 ? arg : arg.substr(0, equals);  // "--=x" names no option: shown whole
}

bool IsShortOption(const Grammar& grammar, int c) {
  return c > 0 && c < 256 && c != ':' &&
         std::string_view(grammar.short_options).find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// The message for an option getopt_long refused. A long option always moves optind past its
// argument; its optopt is its value (0 for a name that matches none), where a short option's is
// the unknown character itself.
std::string RefusedOption(const Grammar& grammar, char** argv) {
  if (optopt != 0 && !IsShortOption(grammar, optopt) && optopt < 256) {
    return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
  }
  const std::string_view typed = TypedLongOption(argv[optind - 1]);
  if (optopt != 0) return "option '" + std::string(typed) + "' takes no argument";
  std::string matches;
  int count = 0;
  for (const option& o : grammar.long_options) {
    if (o.name != nullptr && typed.size() > 2 &&
        std::string_view(o.name).starts_with(typed.substr(2))) {
      matches += std::string(count++ == 0 ? "" : ", ") + "'--" + o.name + "'";
    }
  }
  if (count > 1) return "option '" + std::string(typed) + "' is ambiguous (" + matches + ")";
  return "unknown option '" + std::string(typed) + "'";
}

// The kind of backup that CONTROL names, as GNU cp and mv take it: the value or its alias, or a
// unique abbreviation of one; nothing when it names none.
std::optional<BackupControl> BackupControlNamed(std::string_view control) {
  static constexpr std::pair<std::string_view, BackupControl> kNames[] = {
      {"none", BackupControl::None},         {"off", BackupControl::None},
      {"simple", BackupControl::Simple},     {"never", BackupControl::Simple},
      {"numbered", BackupControl::Numbered}, {"t", BackupControl::Numbered},
      {"existing", BackupControl::Existing}, {"nil", BackupControl::Existing}};
  std::optional<BackupControl> found;
  for (const auto& [name, kind] : kNames) {
    if (name == control) return kind;
    if (!control.empty() && name.starts_with(control)) {
      if (found && *found != kind) return std::nullopt;  // ambiguous
      found = kind;
    }
  }
  return found;
}

// getopt_long over args[0..] (args[0] stands for the program or the subcommand's name).
Parsed ParseWith(const Grammar& grammar, int argc, char** argv) {
  Parsed parsed;
  Options& o = parsed.options;
  o.command = grammar.command;
  bool version = false;
  bool dict_given = false;
  opterr = 0;
  optind = 0;  // a full new start of getopt
  for (;;) {
    int index = 0;
    const int c =
        getopt_long(argc, argv, grammar.short_options, grammar.long_options.data(), &index);
    if (c == -1) break;
    const std::string_view arg = argv[optind - 1];
    switch (c) {
      case 'h':
        o.help = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'c':
        o.count = true;
        break;
      case kOptDict:
        o.dict = optarg;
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
      case 'n':
        o.dry_run = true;
        break;
      case kOptBackup: {
        // --backup alone: VERSION_CONTROL, as cp and mv read it; else "existing".
        const char* env = optarg == nullptr ? std::getenv("VERSION_CONTROL") : nullptr;
        const std::string_view control =
            optarg != nullptr ? optarg : (env != nullptr && *env != '\0' ? env : "existing");
        const std::optional<BackupControl> kind = BackupControlNamed(control);
        if (!kind) {
          return UsageError(grammar, "invalid backup type '" + std::string(control) +
                                         (optarg == nullptr ? "' in VERSION_CONTROL" : "'") +
                                         " (none, simple, numbered or existing)");
        }
        o.backup = *kind;
        break;
      }
      case ':':
        return UsageError(grammar, "option '" + std::string(arg) + "' needs an argument");
      default:
        return UsageError(grammar, RefusedOption(grammar, argv));
    }
  }
  for (int i = optind; i < argc; ++i) o.operands.emplace_back(argv[i]);
  if (o.help || version) {
    Print(version && !o.help ? kVersion : HelpText(grammar.command));
    parsed.exit_code = kExitDone;
    return parsed;
  }
  if (grammar.command == Command::Form) {
    for (const std::string& operand : o.operands) {
      // "-" and anything after "--" that looks like an option are no switches either.
      if (operand.starts_with('-')) return UsageError(grammar, "unknown option '" + operand + "'");
      if (!strutil::IsSwitchArgument(operand)) {
        Complain(StrayArgument(operand));
        return {{}, kExitUsage};
      }
    }
    return parsed;
  }
  if (o.operands.size() < grammar.min_operands) {
    return UsageError(grammar, grammar.command == Command::Add || grammar.command == Command::Delete
                                   ? "no change file given"
                               : grammar.command == Command::Lookup ? "no word given"
                                                                    : "missing argument");
  }
  if (o.dry_run && !o.rejects.empty() && o.rejects != "-") {
    return UsageError(grammar, "--dry-run writes no file: report to standard error, not --rejects");
  }
  if (o.operands.size() > grammar.max_operands) {
    return UsageError(grammar, "too many arguments ('" + o.operands[grammar.max_operands] + "')");
  }
  if (grammar.command == Command::List && !o.operands.empty()) {
    if (dict_given) return UsageError(grammar, "the dictionary is given twice");
    o.dict = o.operands[0];
  }
  // lookup: "-" (the words of standard input) stands alone.
  if (grammar.command == Command::Lookup && o.operands.size() > 1 &&
      std::find(o.operands.begin(), o.operands.end(), "-") != o.operands.end()) {
    return UsageError(grammar, "'-' (words from standard input) takes no other word");
  }
  // check: the --dict dictionary first, then the operands.
  if (grammar.command == Command::Check && dict_given) o.operands.insert(o.operands.begin(), o.dict);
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

std::optional<int> RunCommandLine(int argc, char** argv, Process& process) {
  SetProcess(process);
  process.Start();
  Parsed parsed = ParseCommandLine(argc, argv);
  const Options& o = parsed.options;
  const char* name = nullptr;
  for (const Grammar& g : kSubcommands) {
    if (g.command == o.command) name = g.name.data();  // the table's literals end in '\0'
  }
  SetOutOfMemoryContext(name, nullptr);
  std::optional<int> exit_code = parsed.exit_code;
  if (!exit_code) {
    switch (o.command) {
      case Command::List:
        exit_code = RunList(o);
        break;
      case Command::Check:
        exit_code = RunCheck(o);
        break;
      case Command::Add:
      case Command::Delete:
        exit_code = RunUpdate(o);
        break;
      case Command::Lookup:
        exit_code = RunLookup(o);
        break;
      case Command::Diff:
        exit_code = RunDiff(o);
        break;
      case Command::Unknown:
        exit_code = RunUnknown(o);
        break;
      case Command::Form:
      case Command::Help:
      case Command::Version:
        return std::nullopt;
    }
  }
  // What the command wrote to standard output went out, or the command failed.
  if (const int error = CloseStandardOutput(); error != 0) {
    Complain(std::string(name != nullptr ? name : "") + (name != nullptr ? ": " : "") +
             "cannot write standard output: " + std::strerror(error));
    // lookup, diff and unknown answer with 1: a failure is their trouble, 2.
    const bool answers = o.command == Command::Lookup || o.command == Command::Diff ||
                         o.command == Command::Unknown;
    if (*exit_code != kExitUsage) exit_code = answers ? kExitTrouble : kExitFailed;
  }
  return exit_code;
}

}  // namespace kv::cli
