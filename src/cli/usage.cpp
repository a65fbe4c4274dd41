#include "cli/usage.h"

#include <string>
#include <string_view>

#include "cli/version.h"

namespace kv::cli {

const std::string_view kVersion =
    "kvmaint " KVMAINT_VERSION "\n"
    "Copyright (C) " KVMAINT_YEAR " the kvmaint developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

namespace {

constexpr std::string_view kProgramHelp =
    "Usage: kvmaint [/I] [/O] [/B] [/G] [/R] [/S]    the form\n"
    "       kvmaint list [--dict FILE | DICT]        the words, one a line\n"
    "       kvmaint check [-q] [--dict FILE] [DICT...]  verify dictionaries\n"
    "       kvmaint add [OPTIONS] CHANGE             add CHANGE's words (\"-\": standard input)\n"
    "       kvmaint delete [OPTIONS] CHANGE          delete CHANGE's words\n"
    "       kvmaint lookup [-q] WORD... | -          are the words in the dictionary?\n"
    "       kvmaint diff [-q] OLD NEW                the words only in one of the two\n"
    "       kvmaint unknown [-c] [FILE...]           the words of texts it lacks\n"
    "       kvmaint help [COMMAND] | -h | --help | --version\n"
    "\n"
    "Merges a sorted change file (one word per line) into the main dictionary of the\n"
    "spelling checker, adding (mode A) or deleting (mode D) its words. A form asks for:\n"
    "  Dictionary    the dictionary to read           (default KV_MAIN.DIC)\n"
    "  New Dictry    the dictionary to write          (default KV_MAIN.DIC)\n"
    "  Add/Delete    A to add the words, D to delete them (default A)\n"
    "  Change File   the words to add or delete       (default KV_AUX.DIC)\n"
    "\n"
    "Keys on the form: Enter, Tab, Down or PgDn go to the next field (on the last\n"
    "field they start the run); Up or PgUp go back; Ctrl-Home goes to the first\n"
    "field, Ctrl-End to the last; Ctrl-E, Ctrl-X and Ctrl-R act as Up, Down and\n"
    "PgUp. Esc, Ctrl-C or Ctrl-Break end the program and open no file (at the\n"
    "create prompt Ctrl-C answers N). While a run works, Ctrl-C stops it and leaves\n"
    "the dictionary as it was.\n"
    "\n"
    "Switches (upper case; an argument made of switches only, such as /I/O):\n"
    "  /I  list every word read from the old dictionary on the printer\n"
    "  /O  list every word written to the new dictionary on the printer\n"
    "  /B  black-and-white window colours\n"
    "  /G  screen output through the BIOS instead of video memory\n"
    "  /R  wait for the display retrace (no effect on this platform)\n"
    "  /S  sort the change file's words first (any order; repeats dropped)\n"
    "\n"
    "Files: the new dictionary is written as NAME.$$$ beside the name it takes and\n"
    "renamed into place when complete; the file it replaces is kept as NAME.BAK. A\n"
    "new name with the old one's base (before the \".\") takes the old one's name.\n"
    "One run at a time per dictionary: a second is refused. The printer listing goes\n"
    "to `lpr`, or to LPT1.PRN when no lpr can be started. Keys can be piped in:\n"
    "printf '\\r\\r\\r\\r' | kvmaint > screen.txt\n"
    "\n"
    "Commands (no screen; messages on standard error; 'kvmaint help COMMAND' for more):\n"
    "  list    print the dictionary's words in order, one a line\n"
    "  check   verify dictionaries and report on each\n"
    "  add     add the words of a change file to the dictionary\n"
    "  delete  delete the words of a change file from the dictionary\n"
    "  lookup  tell for each word whether the dictionary holds it, or why it cannot\n"
    "  diff    print the words only in the old (-WORD) or the new dictionary (+WORD)\n"
    "  unknown print the words of plain-text files that the dictionary lacks\n"
    "\n"
    "Exit codes of the commands: 0 done; 1 failed, the dictionary was not replaced;\n"
    "2 wrong usage; 3 done, but some change words were skipped or cut to 50\n"
    "characters; 130 interrupted (Ctrl-C), nothing changed. lookup, diff and unknown:\n"
    "0 nothing missing or different, 1 some word is, 2 wrong usage or trouble. The\n"
    "form ends with 0, or 1 after a fatal stop; an unknown option, or an argument\n"
    "that is neither a command nor made of switches (a path, /i, /Ix), is 2 and\n"
    "opens nothing.\n"
    "\n"
    "kvmaint " KVMAINT_VERSION "; the manual page (man kvmaint) tells the rest.\n";

constexpr std::string_view kListHelp =
    "Usage: kvmaint list [--dict FILE | DICT]\n"
    "\n"
    "Prints the words of the dictionary DICT (default KV_MAIN.DIC) in order, one a\n"
    "line, on standard output. In a damaged dictionary the words before the damage\n"
    "are printed, then a message with its offset goes to standard error (exit 1).\n"
    "\n"
    "  --dict FILE   the dictionary, as DICT\n"
    "  -h, --help    this text\n";

constexpr std::string_view kCheckHelp =
    "Usage: kvmaint check [-q] [--dict FILE] [DICT...]\n"
    "\n"
    "Verifies each dictionary (default KV_MAIN.DIC): the header, every record, the\n"
    "words in ascending order across the whole file, each word in the block its key\n"
    "says, the blocks neither overlapping nor leaving bytes between them. Prints a\n"
    "line per file: \"NAME: N words in B blocks, S bytes (x.x bytes a word), sealed\n"
    "(crc32c=HHHHHHHH) - sound\" (\"not sealed\" for a file without kvmaint's seal),\n"
    "or the first problem with its offset and block. Coding that is sound but not\n"
    "the way kvmaint writes it is noted, not called damage. Exit 1 if any file is\n"
    "damaged or cannot be read.\n"
    "\n"
    "  --dict FILE   a dictionary, checked before the DICTs\n"
    "  -q, --quiet   print only the problems\n"
    "  -h, --help    this text\n";

// add and delete: their own first lines, then the options they share (add has --create among
// them) and the exit codes.
constexpr std::string_view kAddIntro =
    "Usage: kvmaint add [OPTIONS] CHANGE\n"
    "\n"
    "Adds the words of the change file CHANGE (\"-\": standard input) to the\n"
    "dictionary. The change file holds one word per line, in any order; blanks and\n"
    "control characters are removed, A to Z lower-cased, and only the first 50 bytes\n"
    "of a line count; a line ~ ends the words. Every change word that is skipped goes\n"
    "to standard error as CHANGE:LINE: WORD: reason. The summary goes to standard\n"
    "output. A run that would write the same dictionary changes no file.\n";

// Leaves the rules for reading a change file to the add text, so kAddIntro must go on stating them
// in full.
constexpr std::string_view kDeleteIntro =
    "Usage: kvmaint delete [OPTIONS] CHANGE\n"
    "\n"
    "Deletes the words of the change file CHANGE (\"-\": standard input) from the\n"
    "dictionary. The change file is read as for add; change words that are not in\n"
    "the dictionary are counted in the summary. Every change word that is skipped\n"
    "goes to standard error as CHANGE:LINE: WORD: reason.\n";

constexpr std::string_view kUpdateNames =
    "\n"
    "  --dict FILE      the dictionary (default KV_MAIN.DIC)\n"
    "  --new FILE       where the result goes (default: the dictionary itself,\n"
    "                   keeping the old one as NAME.BAK)\n"
    "  --backup[=KIND]  what is kept of the file replaced: none (off), simple\n"
    "                   (never: NAME.BAK), numbered (t: NAME.~N~), existing (nil:\n"
    "                   numbered if numbered backups exist); --backup alone reads\n"
    "                   VERSION_CONTROL (default existing); without it, NAME.BAK\n"
    "  -n, --dry-run    only say what would be done: the words that would change\n"
    "                   (+WORD, -WORD) on standard output, the rest on standard\n"
    "                   error; no lock is taken and no file is changed\n";

// Kept apart from the shared options so that DeleteHelp can leave it out.
constexpr std::string_view kAddCreate =
    "  --create         start a new dictionary when the dictionary does not exist\n";

constexpr std::string_view kUpdateRest =
    "  --rejects FILE   the skipped change words go to FILE instead (-: standard\n"
    "                   output)\n"
    "  --sort           sort the change words from the start (they are sorted anyway\n"
    "                   from the first word out of order on)\n"
    "  -q, --quiet      no summary\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit codes: 0 done; 1 failed, the dictionary was not replaced; 2 wrong usage;\n"
    "3 done, but some change words were skipped or cut; 130 interrupted.\n";

// Joined at run time, since string views cannot be concatenated with +; hence the std::string
// around each piece.
std::string_view AddHelp() {
  // Static, because the returned view points into this string: with an ordinary local it would
  // dangle on return. It is built once, on the first call, and later calls return the same
  // characters. The order puts --create between --new and --rejects.
  static const std::string text = std::string(kAddIntro) + std::string(kUpdateNames) +
                                  std::string(kAddCreate) + std::string(kUpdateRest);
  return text;
}

std::string_view DeleteHelp() {
  // Static for the same reason as in AddHelp.
  static const std::string text =
      std::string(kDeleteIntro) + std::string(kUpdateNames) + std::string(kUpdateRest);
  return text;
}

constexpr std::string_view kLookupHelp =
    "Usage: kvmaint lookup [--dict FILE] [-q] WORD...\n"
    "       kvmaint lookup [--dict FILE] [-q] -\n"
    "\n"
    "Tells for each WORD (with \"-\": each line of standard input), in the order\n"
    "given, whether the dictionary holds it. The word is taken as a change file's\n"
    "line is (blanks and control characters removed, A to Z lower-cased), but not\n"
    "cut to 50 characters. One line each, a tab after the word:\n"
    "  WORD<TAB>found\n"
    "  WORD<TAB>not found\n"
    "  WORD<TAB>cannot be stored: REASON   (longer than 50 characters, from \"~\" on,\n"
    "                                       or a byte above 7Fh: add would skip it)\n"
    "Only the header and the blocks the words fall in are read; a sealed dictionary\n"
    "is verified whole (at the speed of reading it).\n"
    "\n"
    "  --dict FILE   the dictionary (default KV_MAIN.DIC)\n"
    "  -q, --quiet   print nothing; the exit code tells\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit codes: 0 every word found; 1 some word not found (or it cannot be stored);\n"
    "2 wrong usage, or a dictionary that cannot be read or is damaged.\n";

constexpr std::string_view kDiffHelp =
    "Usage: kvmaint diff [-q] OLD NEW\n"
    "\n"
    "Compares the words of two dictionaries: prints each word only in OLD as -WORD\n"
    "and each word only in NEW as +WORD, one a line, in byte order, and nothing for\n"
    "the words in both. Both files are read to their ends and judged as check\n"
    "judges them: damage in either is reported (after the lines up to it) and never\n"
    "taken for equality.\n"
    "\n"
    "  -q, --quiet   print nothing; the exit code tells\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit codes: 0 the same words; 1 they differ; 2 wrong usage, or a dictionary that\n"
    "cannot be read or is damaged.\n";

constexpr std::string_view kUnknownHelp =
    "Usage: kvmaint unknown [--dict FILE] [-c] [FILE...]\n"
    "\n"
    "Prints the words of the plain-text FILEs (none or \"-\": standard input) that\n"
    "the dictionary lacks, each once, in byte order, ready for review and\n"
    "'kvmaint add -'. A word is a run of ASCII letters, apostrophes and hyphens,\n"
    "without the apostrophes and hyphens at its start and end (\"don't\",\n"
    "\"re-enter\"; \"'quoted'\" gives \"quoted\"); a run that touches a byte above\n"
    "7Fh (such as a UTF-8 accented letter) is skipped whole. A to Z are lower-cased.\n"
    "Words longer than 50 characters, which no dictionary holds, are left out and\n"
    "counted on standard error. Memory stays within the sort budget\n"
    "(KVMAINT_SORT_BUDGET, 32 MiB), with temporary files under $TMPDIR beyond it.\n"
    "\n"
    "  --dict FILE   the dictionary (default KV_MAIN.DIC)\n"
    "  -c, --count   COUNT<TAB>WORD, the most frequent first (equal counts in byte\n"
    "                order)\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit codes: 0 every word known; 1 some are not; 2 wrong usage, or a file or\n"
    "dictionary that cannot be read, or a damaged dictionary.\n";

constexpr std::string_view kHelpHelp =
    "Usage: kvmaint help [COMMAND]\n"
    "\n"
    "Prints the help of COMMAND (list, check, add, delete, lookup, diff, unknown), or\n"
    "of the program.\n";

}  // namespace

std::string_view HelpText(Command command) {
  switch (command) {
    case Command::List:
      return kListHelp;
    case Command::Check:
      return kCheckHelp;
    case Command::Add:
      return AddHelp();
    case Command::Delete:
      return DeleteHelp();
    case Command::Lookup:
      return kLookupHelp;
    case Command::Diff:
      return kDiffHelp;
    case Command::Unknown:
      return kUnknownHelp;
    case Command::Help:
      return kHelpHelp;
    case Command::Form:
    case Command::Version:
      break;
  }
  return kProgramHelp;
}

}  // namespace kv::cli
