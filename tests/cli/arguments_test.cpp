// The program's arguments through the real binary: only an argument made of switches starts the
// form; a stray word, a path (also one holding "/B", "/O" or "/S") or a switch in the wrong case
// is wrong usage, said in one line before anything is opened. Options are named as typed, and
// check takes its dictionaries as --dict and as operands.
#include <gtest/gtest.h>

#include "cli/cli_run.h"

namespace kv::cli::testing {
namespace {

// A directory with a dictionary and a change file under the form's default names, so that a form
// that started by mistake would merge and leave a backup.
class ArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dict_ = FormDictionary(s_.path(), "apple\nmango\n");
    s_.Write("KV_AUX.DIC", "banana\n");
    before_ = s_.Names();
  }
  // Nothing created, removed or changed in the directory.
  void ExpectUntouched() {
    EXPECT_EQ(s_.Names(), before_);
    EXPECT_TRUE(s_.Read("KV_MAIN.DIC") == dict_);
    EXPECT_EQ(s_.Read("KV_AUX.DIC"), "banana\n");
  }

  Scratch s_;
  std::string dict_;
  std::vector<std::string> before_;
};

TEST_F(ArgumentsTest, AnythingButCommandsAndSwitchArgumentsIsWrongUsageBeforeTheForm) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // standard error, exactly
  };
  const std::string switches =
      "(switches are /I /O /B /G /R /S in upper case, each argument switches only; try 'kvmaint "
      "--help')\n";
  const std::vector<Case> cases = {
      {{"lsit", "big.dic"}, "kvmaint: unknown command 'lsit' (did you mean 'list'?)\n"},
      {{"chek"}, "kvmaint: unknown command 'chek' (did you mean 'check'?)\n"},
      {{"dlete"}, "kvmaint: unknown command 'dlete' (did you mean 'delete'?)\n"},
      {{"version"}, "kvmaint: unknown command 'version' (did you mean '--version'?)\n"},
      {{"KV_MAIN.DIC"},
       "kvmaint: 'KV_MAIN.DIC' is neither a command nor a switch (try 'kvmaint --help')\n"},
      {{"/I", "words.txt"},
       "kvmaint: 'words.txt' is neither a command nor a switch (try 'kvmaint --help')\n"},
      {{"/home/u/Backup/KV_MAIN.DIC"},
       "kvmaint: '/home/u/Backup/KV_MAIN.DIC' is neither a command nor a switch " + switches},
      {{"/tmp/Output/x.dic"},
       "kvmaint: '/tmp/Output/x.dic' is neither a command nor a switch " + switches},
      {{"/srv/Sorted"}, "kvmaint: '/srv/Sorted' is neither a command nor a switch " + switches},
      {{"x/Iy"}, "kvmaint: 'x/Iy' is neither a command nor a switch (try 'kvmaint --help')\n"},
      {{"/i"}, "kvmaint: '/i' is neither a command nor a switch " + switches},
      {{"/Ix"}, "kvmaint: '/Ix' is neither a command nor a switch " + switches},
      {{"/I/"}, "kvmaint: '/I/' is neither a command nor a switch " + switches},
      {{"/X"}, "kvmaint: '/X' is neither a command nor a switch " + switches},
      {{"/I", "--", "/O"}, ""},  // "--" ends the options; "/O" stays a switch argument
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    // Keys that would run a whole merge and answer a create prompt, were the form started.
    const Result r = RunKvmaint(s_.path(), c.args, "\r\r\r\ry\r");
    if (c.err.empty()) {
      // The control case: the same keys through the form with switch arguments do merge.
      EXPECT_EQ(r.code, 0);
      EXPECT_TRUE(Contains(r.out, "SPELL KORVO")) << r.out;
      EXPECT_TRUE(s_.Has("KV_MAIN.BAK"));
      continue;
    }
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");  // no form drawn
    ExpectUntouched();     // nothing opened for writing: no backup, no LPT1.PRN, no work file
  }
}

TEST_F(ArgumentsTest, OptionsAreNamedAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"add", "--quiet=1", "x"},
       "kvmaint: add: option '--quiet' takes no argument (try 'kvmaint add --help')\n"},
      {{"add", "--sort=yes", "x"},
       "kvmaint: add: option '--sort' takes no argument (try 'kvmaint add --help')\n"},
      {{"add", "--so=yes", "x"},
       "kvmaint: add: option '--so' takes no argument (try 'kvmaint add --help')\n"},
      {{"delete", "--help=x"},
       "kvmaint: delete: option '--help' takes no argument (try 'kvmaint delete --help')\n"},
      {{"add", "--frob", "x"}, "kvmaint: add: unknown option '--frob' (try 'kvmaint add --help')\n"},
      {{"add", "--frob=1", "x"},
       "kvmaint: add: unknown option '--frob' (try 'kvmaint add --help')\n"},
      {{"add", "-qz", "x"}, "kvmaint: add: unknown option '-z' (try 'kvmaint add --help')\n"},
      {{"check", "--rejects", "r"},
       "kvmaint: check: unknown option '--rejects' (try 'kvmaint check --help')\n"},
      {{"--quiet"}, "kvmaint: unknown option '--quiet' (try 'kvmaint --help')\n"},
      {{"add", "--d", "KV_MAIN.DIC", "x"},
       "kvmaint: add: option '--d' is ambiguous ('--dict', '--dry-run') (try 'kvmaint add "
       "--help')\n"},
      {{"add", "--=x", "x"}, "kvmaint: add: unknown option '--=x' (try 'kvmaint add --help')\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const Result r = RunKvmaint(s_.path(), c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    ExpectUntouched();
  }
  // Unique abbreviations are taken: --qu is --quiet, --so is --sort, --di is --dict.
  const Result r = RunKvmaint(s_.path(), {"add", "--qu", "--so", "--di", "KV_MAIN.DIC", "-"},
                              "pear\nbanana\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(RunKvmaint(s_.path(), {"list"}).out, "apple\nbanana\nmango\npear\n");
}

TEST_F(ArgumentsTest, CheckTakesTheDictionaryAsDictAndAsOperands) {
  s_.Write("OTHER.DIC", dict_);
  auto line = [](const std::string& name) { return name + ": 2 words in "; };
  // The report lines of a check, in their order.
  auto reports = [](const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find('\n', at);
      lines.push_back(out.substr(at, end - at));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
  };
  const Result both = RunKvmaint(s_.path(), {"check", "OTHER.DIC", "KV_MAIN.DIC"});
  EXPECT_EQ(both.code, 0) << both.err;
  ASSERT_EQ(reports(both.out).size(), 2u) << both.out;
  EXPECT_TRUE(reports(both.out)[0].starts_with(line("OTHER.DIC"))) << both.out;
  EXPECT_TRUE(reports(both.out)[1].starts_with(line("KV_MAIN.DIC"))) << both.out;
  // --dict first, then the operands, whatever their order on the line.
  const Result dict = RunKvmaint(s_.path(), {"check", "KV_MAIN.DIC", "--dict", "OTHER.DIC"});
  EXPECT_EQ(dict.code, 0) << dict.err;
  ASSERT_EQ(reports(dict.out).size(), 2u) << dict.out;
  EXPECT_TRUE(reports(dict.out)[0].starts_with(line("OTHER.DIC"))) << dict.out;
  EXPECT_TRUE(reports(dict.out)[1].starts_with(line("KV_MAIN.DIC"))) << dict.out;
  const Result alone = RunKvmaint(s_.path(), {"check", "--dict=OTHER.DIC"});
  EXPECT_EQ(reports(alone.out).size(), 1u) << alone.out;
  EXPECT_TRUE(alone.out.starts_with(line("OTHER.DIC"))) << alone.out;
  // A missing one among them fails the run, the others still reported.
  const Result missing = RunKvmaint(s_.path(), {"check", "--dict", "NONE.DIC", "KV_MAIN.DIC"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(Contains(missing.err, "NONE.DIC")) << missing.err;
  EXPECT_TRUE(missing.out.starts_with(line("KV_MAIN.DIC"))) << missing.out;
  // list: --dict or one operand.
  EXPECT_EQ(RunKvmaint(s_.path(), {"list", "--dict", "OTHER.DIC"}).out, "apple\nmango\n");
  EXPECT_EQ(RunKvmaint(s_.path(), {"list", "OTHER.DIC"}).out, "apple\nmango\n");
}

}  // namespace
}  // namespace kv::cli::testing
