// Whole update runs on the headless PC, in a temporary directory: the keys a user types, the
// files the run leaves and the summary on the screen.
#include "run/update_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dictfile/format.h"
#include "platform/interrupt.h"
#include "run/run_fixture.h"

namespace kv::run {
namespace {

using testing::DictionaryWords;
using testing::MakeDictionary;
using testing::ReadFile;
using testing::RunOutcome;
using testing::WholeRun;
using testing::WindowRow;
using testing::WindowRows;
using testing::WorkDir;
using testing::WriteFile;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string kIndent(24, ' ');

class UpdateRunTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return dir_.Path(name); }
  std::string Shown(std::string_view name) const { return dir_.Shown(name); }
  // The old dictionary apple/cherry and the change file banana/cherry.
  void Fruit() const {
    MakeDictionary(Path("KV_MAIN.DIC"), {"apple", "cherry"});
    WriteFile(Path("KV_AUX.DIC"), "banana\r\ncherry\r\n");
  }
  std::string ScreenText() const {
    std::string all;
    for (int row = 1; row <= 13; ++row) all += WindowRow(row) + "\n";
    return all;
  }
  // Whether the window shows `text`, read on across the rows it is wrapped over: a row that
  // ends with "/" goes on without a blank, any other with one.
  bool ScreenHas(const std::string& text) const {
    std::string all;
    for (int row = 1; row <= 13; ++row) {
      const std::string line = WindowRow(row);
      if (!all.empty() && all.back() != '/') all += ' ';
      all += line;
    }
    return all.find(text) != std::string::npos;
  }
  // A run on `change` that must stop before any rename, tried on an existing dictionary and on
  // one created at the prompt: `set_up` runs once the program has started; the window then
  // shows `stop`, and only the change file (and the old dictionary, byte for byte) are left.
  void StopLeavesTheDictionary(const std::string& change, std::vector<std::string> switches,
                               const std::function<void()>& set_up, const std::string& stop) {
    for (bool created : {false, true}) {
      SCOPED_TRACE(created ? "just created" : "existing");
      for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
      if (!created) MakeDictionary(Path("KV_MAIN.DIC"), {"apple", "cherry"});
      const std::string before = created ? "" : ReadFile(Path("KV_MAIN.DIC"));
      WriteFile(Path("KV_AUX.DIC"), change);
      testing::StartProgram(switches);
      set_up();
      platform::PushText(created ? "\r\r\r\ry\r\r" : "\r\r\r\r\r");
      RunOutcome outcome = testing::RunWithKeys();
      EXPECT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_TRUE(ScreenHas(stop)) << ScreenText();
      if (created) {
        EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC"}));
      } else {
        EXPECT_EQ(ReadFile(Path("KV_MAIN.DIC")), before);
        EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.DIC"}));
      }
    }
  }

  WorkDir dir_;
};

// The next operation `op` (on a path containing `path`, when given) fails with `error`.
void FailNext(files::FileOp op, int error, std::string path = "") {
  files::FileFault fault;
  fault.op = op;
  fault.error = error;
  fault.path_contains = std::move(path);
  files::InjectFileFault(fault);
}

TEST_F(UpdateRunTest, AddAndDeleteWithTheSummary) {
  struct Case {
    const char* keys;
    Words words;
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {"\r\r\r\r", {"apple", "banana", "cherry"}, kIndent + "1 words added"},
      {"\r\rd\r", {"apple"}, kIndent + "1 words deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Fruit();
    std::error_code ignored;
    fs::remove(Path("KV_MAIN.BAK"), ignored);
    RunOutcome outcome = WholeRun(c.keys);
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(WindowRows(8),
              (Words{"Dictionary " + Shown("KV_MAIN.DIC") + " written with " +
                         std::to_string(c.words.size()) + " words",
                     "Old dictionary saved as " + Shown("KV_MAIN.BAK") + " contains 2 words",
                     "Input file " + Shown("KV_AUX.DIC") + " contained 2 words", c.last_line}));
    EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), c.words);
    EXPECT_EQ(DictionaryWords(Path("KV_MAIN.BAK")), (Words{"apple", "cherry"}));
    EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"}));
  }
}

// An empty change file would copy the old dictionary as it is: a sealed file of the writer's
// own bytes is left alone, and so is its backup (a copy would have replaced the only backup).
TEST_F(UpdateRunTest, EmptyChangeFileCopiesTheDictionary) {
  MakeDictionary(Path("KV_MAIN.DIC"), {"apple", "banana", "cherry", "zebra"});
  const std::string old_bytes = ReadFile(Path("KV_MAIN.DIC"));
  WriteFile(Path("KV_MAIN.BAK"), "an older backup");
  WriteFile(Path("KV_AUX.DIC"), "");
  WholeRun("\r\r\r\r");
  EXPECT_EQ(ReadFile(Path("KV_MAIN.DIC")), old_bytes);
  EXPECT_EQ(ReadFile(Path("KV_MAIN.BAK")), "an older backup");
  EXPECT_FALSE(fs::exists(Path("KV_MAIN.$$$")));
  EXPECT_TRUE(ScreenHas("unchanged - it already holds these 4 words")) << ScreenText();
  EXPECT_FALSE(ScreenHas("Old dictionary saved as")) << ScreenText();
  EXPECT_TRUE(ScreenHas(kIndent + "0 words added")) << ScreenText();
}

TEST_F(UpdateRunTest, EmptyChangeFileAndJustCreatedDictionary) {
  WriteFile(Path("KV_AUX.DIC"), "\r\n");
  RunOutcome outcome = WholeRun("\r\r\r\ry\r");
  EXPECT_FALSE(outcome.ended);
  // The prompt and its answer are cleared for the summary.
  EXPECT_EQ(WindowRow(6), "");
  EXPECT_EQ(WindowRows(8), (Words{"Dictionary " + Shown("KV_MAIN.DIC") + " written with 0 words",
                                  "Input file " + Shown("KV_AUX.DIC") + " contained 0 words",
                                  kIndent + "0 words added"}));
  // The created file is gone; what bears its name is the new, empty dictionary.
  EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.DIC"}));
  EXPECT_EQ(ReadFile(Path("KV_MAIN.DIC")).size(), 3977u);
  EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), Words{});
}

TEST_F(UpdateRunTest, CreatePromptAnswers) {
  struct Case {
    const char* answer;
    bool created;
  };
  const std::vector<Case> cases = {
      {"y\r", true},  {"Y\r", true},  {"x\r y\r", true}, {"xyz\r", true},
      {"n\r", false}, {"N\r", false}, {"x\rn\r", false}, {"", false},  // no more input: "N"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::error_code ignored;
    fs::remove(Path("KV_MAIN.DIC"), ignored);
    WriteFile(Path("KV_AUX.DIC"), "banana\r\n");
    RunOutcome outcome = WholeRun(std::string("\r\r\r\r") + c.answer);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.ended, !c.created);
    if (c.created) {
      EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), Words{"banana"});
      EXPECT_EQ(WindowRow(8), "Dictionary " + Shown("KV_MAIN.DIC") + " written with 1 words");
    }
    EXPECT_EQ(dir_.Names(), c.created ? (Words{"KV_AUX.DIC", "KV_MAIN.DIC"}) : Words{"KV_AUX.DIC"});
  }
}

TEST_F(UpdateRunTest, EscOnTheFormOpensNoFile) {
  // In any field; the change file does not even exist.
  for (const char* keys : {"\x1b", "\r\r\x1b", "\r\rx\x1b", "\r\r\r\x1b"}) {
    SCOPED_TRACE(keys);
    RunOutcome outcome = WholeRun(keys);
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_FALSE(ScreenHas("IO error"));
    EXPECT_EQ(dir_.Names(), Words{});
  }
}

TEST_F(UpdateRunTest, SameNameReplacesAnExistingBackup) {
  Fruit();
  WriteFile(Path("KV_MAIN.BAK"), "an older backup");
  WholeRun("\r\r\r\r");
  EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"}));
  EXPECT_EQ(DictionaryWords(Path("KV_MAIN.BAK")), (Words{"apple", "cherry"}));
  EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), (Words{"apple", "banana", "cherry"}));
}

TEST_F(UpdateRunTest, WorkFileIsWrittenUnderTheWorkName) {
  Fruit();
  // A write error names the file being written: the work name.
  testing::StartProgram();
  FailNext(files::FileOp::Write, 101);
  platform::PushText("\r\r\r\r\r");
  RunOutcome outcome = testing::RunWithKeys();
  EXPECT_TRUE(outcome.ended);
  EXPECT_TRUE(ScreenHas("IO error 101 writing file " + Shown("KV_MAIN.$$$")));
  // Nothing was renamed: the old dictionary is as it was, and the stop removed its work file.
  EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), (Words{"apple", "cherry"}));
  EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.DIC"}));
}

TEST_F(UpdateRunTest, NamesAndWhereTheFilesGo) {
  struct Case {
    const char* what;
    std::string keys;
    Words files_after;
    std::string final_name;   // holds the new dictionary
    std::string backup_name;  // holds the old words ("" for none)
    std::string summary_final;
    std::string summary_backup;
  };
  const std::vector<Case> cases = {
      {"different bases",
       "\rother.dic\r\r\r",
       {"KV_AUX.DIC", "KV_MAIN.DIC", "OTHER.DIC"},
       "OTHER.DIC",
       "KV_MAIN.DIC",
       "OTHER.DIC",
       "KV_MAIN.DIC"},
      {"another extension, same base",
       "\rkv_main.new\r\r\r",
       {"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"},
       "KV_MAIN.DIC",
       "KV_MAIN.BAK",
       "KV_MAIN.DIC",
       "KV_MAIN.BAK"},
      {"lower-case real names",
       "kv_main.dic\rKV_MAIN.dic\r\r\r",
       {"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"},
       "KV_MAIN.DIC",
       "KV_MAIN.BAK",
       "KV_MAIN.DIC",
       "KV_MAIN.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir_.Names()) fs::remove(Path(name));
    Fruit();
    RunOutcome outcome = WholeRun(c.keys);
    ASSERT_FALSE(outcome.ended) << ScreenText();
    EXPECT_EQ(dir_.Names(), c.files_after);
    EXPECT_EQ(DictionaryWords(Path(c.final_name)), (Words{"apple", "banana", "cherry"}));
    EXPECT_EQ(DictionaryWords(Path(c.backup_name)), (Words{"apple", "cherry"}));
    EXPECT_EQ(WindowRow(8), "Dictionary " + Shown(c.summary_final) + " written with 3 words");
    EXPECT_EQ(WindowRow(9),
              "Old dictionary saved as " + Shown(c.summary_backup) + " contains 2 words");
  }
}

TEST_F(UpdateRunTest, NameWithoutExtension) {
  MakeDictionary(Path("MYDICT"), {"apple", "cherry"});
  WriteFile(Path("KV_AUX.DIC"), "banana\r\n");
  RunOutcome outcome = WholeRun("mydict\rmydict\r\r\r");
  ASSERT_FALSE(outcome.ended) << ScreenText();
  EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "MYDICT", "MYDICT.BAK"}));
  EXPECT_EQ(DictionaryWords(Path("MYDICT")), (Words{"apple", "banana", "cherry"}));
  EXPECT_EQ(WindowRow(8), "Dictionary " + Shown("MYDICT.") + " written with 3 words");
  EXPECT_EQ(WindowRow(9), "Old dictionary saved as " + Shown("MYDICT.BAK") + " contains 2 words");
}

TEST_F(UpdateRunTest, DottedDirectoriesDoNotSplitNames) {
  fs::create_directory(Path("my.dicts"));
  for (const char* new_name : {"my.dicts/other.dic", "my.dicts/kv_main.dic"}) {
    SCOPED_TRACE(new_name);
    for (const auto& entry : fs::directory_iterator(Path("my.dicts"))) fs::remove(entry.path());
    MakeDictionary(Path("my.dicts/KV_MAIN.DIC"), {"apple", "cherry"});
    WriteFile(Path("my.dicts/KV_AUX.DIC"), "banana\r\n");
    RunOutcome outcome =
        WholeRun(std::string("my.dicts/kv_main.dic\r") + new_name + "\r\rmy.dicts/kv_aux.dic\r");
    ASSERT_FALSE(outcome.ended) << ScreenText();
    EXPECT_EQ(dir_.Names(), Words{"my.dicts"});
    Words inside;
    for (const auto& entry : fs::directory_iterator(Path("my.dicts"))) {
      inside.push_back(entry.path().filename().string());
    }
    std::sort(inside.begin(), inside.end());
    bool replacing = std::string(new_name) == "my.dicts/kv_main.dic";
    EXPECT_EQ(inside, replacing ? (Words{"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"})
                                : (Words{"KV_AUX.DIC", "KV_MAIN.DIC", "OTHER.DIC"}));
    EXPECT_EQ(DictionaryWords(Path(replacing ? "my.dicts/KV_MAIN.DIC" : "my.dicts/OTHER.DIC")),
              (Words{"apple", "banana", "cherry"}));
  }
}

TEST_F(UpdateRunTest, FullPathsLongerThanTheFormsField) {
  // 60 characters fit the form; the full path may hold up to 255.
  std::string deep = std::string(90, 'd');
  fs::create_directory(Path(deep));
  fs::current_path(Path(deep));
  Fruit();  // still in the work directory, so move the files in
  fs::rename(Path("KV_MAIN.DIC"), Path(deep + "/KV_MAIN.DIC"));
  fs::rename(Path("KV_AUX.DIC"), Path(deep + "/KV_AUX.DIC"));
  RunOutcome outcome = WholeRun("\r\r\r\r");
  ASSERT_FALSE(outcome.ended) << ScreenText();
  EXPECT_EQ(DictionaryWords(Path(deep + "/KV_MAIN.DIC")), (Words{"apple", "banana", "cherry"}));
  // A name with a directory longer than a row is shortened in its middle, on the screen only.
  const std::string first = WindowRow(8);
  EXPECT_TRUE(first.starts_with("Dictionary " + Shown("").substr(0, 10))) << ScreenText();
  EXPECT_TRUE(first.ends_with("DDDD/KV_MAIN.DIC written with 3 words")) << ScreenText();
  EXPECT_NE(first.find("..."), std::string::npos) << ScreenText();
  EXPECT_TRUE(ScreenHas(kIndent + "1 words added")) << ScreenText();
}

TEST_F(UpdateRunTest, PathsThatDoNotFitAreRefused) {
  // A directory deep enough that the dictionary's full path, or its work name, exceeds 255.
  std::string here = fs::current_path().string();
  std::string deep = here;
  while (deep.size() < 250) {
    deep += "/" + std::string(std::min<std::size_t>(60, 250 - deep.size()), 'p');
  }
  fs::create_directories(deep);
  fs::current_path(deep);
  // "K." fits and its work name "K.$$$" does not; "KV_MAIN.DIC" does not fit at all.
  std::string k_name(255 - deep.size() - 1, 'K');
  k_name.back() = '.';
  struct Case {
    std::string keys;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"\r\r\r\r", "KV_MAIN.DIC"},
      {k_name + "\r" + k_name + "\r\rx\r",
       (deep + "/" + k_name.substr(0, k_name.size() - 1) + ".$$$")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    WriteFile(deep + "/" + k_name.substr(0, k_name.size() - 1), "");
    RunOutcome outcome = WholeRun(c.keys + "\r");
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(ScreenHas("is longer than 255 characters")) << ScreenText();
    EXPECT_EQ(fs::directory_iterator(deep)->path().filename().string(),
              k_name.substr(0, k_name.size() - 1));  // nothing created
  }
}

TEST_F(UpdateRunTest, OpenFailures) {
  struct Case {
    const char* what;
    std::string keys;
    std::function<void()> prepare;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"change file missing", "\r\r\r\r", [this] { MakeDictionary(Path("KV_MAIN.DIC"), {"a"}); },
       "IO error 2 on file " + Shown("KV_AUX.DIC")},
      {"dictionary missing in mode D", "\r\rd\r",
       [this] { WriteFile(Path("KV_AUX.DIC"), "a\r\n"); },
       "IO error 2 on file " + Shown("KV_MAIN.DIC")},
      {"change file in a missing directory", "\r\r\rnone/kv_aux.dic\r",
       [this] { MakeDictionary(Path("KV_MAIN.DIC"), {"a"}); },
       "IO error 3 on file " + Shown("NONE/KV_AUX.DIC")},
      {"dictionary is a directory", "\r\r\r\ry\r",
       [this] {
         fs::create_directory(Path("KV_MAIN.DIC"));
         WriteFile(Path("KV_AUX.DIC"), "a\r\n");
       },
       "File " + Shown("KV_MAIN.DIC") + " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
    c.prepare();
    Words before = dir_.Names();
    RunOutcome outcome = WholeRun(c.keys + "\r");
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(ScreenHas(c.message)) << ScreenText();
    EXPECT_FALSE(ScreenHas("Create")) << ScreenText();
    EXPECT_EQ(dir_.Names(), before);  // nothing created
  }
}

TEST_F(UpdateRunTest, OpenFailureIsReportedAfterTheForm) {
  WholeRun("\r\r\r\r\r");
  // On the row below the form, with the system's reason, and what to press.
  EXPECT_EQ(WindowRow(4), "Change File: KV_AUX.DIC");
  EXPECT_EQ(WindowRows(5),
            (Words{"IO error 2 on file " + Shown("KV_AUX.DIC") + " - no such file or directory",
                   "Press Enter"}));
  // After "Press Enter" on the interior's row 6 (0-based screen row 8 + 6 - 1).
  EXPECT_EQ(platform::Cursor().row, 8 + 6 - 1);
  EXPECT_EQ(platform::Cursor().column, 12);
  EXPECT_NE(platform::Cursor().shape & 0x2000, 0x2000) << "the cursor is shown";
}

TEST_F(UpdateRunTest, UnreadableDictionaryIsNotOfferedForCreation) {
  // Answering "Y" must not empty a dictionary that exists but cannot be read.
  Fruit();
  const std::string before = ReadFile(Path("KV_MAIN.DIC"));
  testing::StartProgram();
  FailNext(files::FileOp::OpenRead, 5, "KV_MAIN.DIC");
  platform::PushText("\r\r\r\ry\r");
  RunOutcome outcome = testing::RunWithKeys();
  EXPECT_TRUE(outcome.ended);
  EXPECT_TRUE(ScreenHas("IO error 5 on file " + Shown("KV_MAIN.DIC"))) << ScreenText();
  EXPECT_FALSE(ScreenHas("Create"));
  EXPECT_EQ(ReadFile(Path("KV_MAIN.DIC")), before);
  EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.DIC"}));
}

TEST_F(UpdateRunTest, NewFileThatIsAnInputIsRefused) {
  struct Case {
    const char* what;
    std::string keys;
    std::function<void()> link;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the change file's name", "\rkv_aux.dic\r\r\r", [] {},
       "File " + Shown("KV_AUX.DIC") + " would overwrite change file " + Shown("KV_AUX.DIC")},
      {"a hard link to the dictionary", "\rlink.dic\r\r\r",
       [this] { fs::create_hard_link(Path("KV_MAIN.DIC"), Path("LINK.DIC")); },
       "File " + Shown("LINK.DIC") + " would overwrite dictionary " + Shown("KV_MAIN.DIC")},
      {"a symbolic link to the dictionary", "\rlink.dic\r\r\r",
       [this] { fs::create_symlink(Path("KV_MAIN.DIC"), Path("LINK.DIC")); },
       "File " + Shown("LINK.DIC") + " would overwrite dictionary " + Shown("KV_MAIN.DIC")},
      {"another spelling of the change file", "\r./sub/../kv_aux.dic\r\r\r",
       [this] { fs::create_directory(Path("sub")); },
       "File " + Shown("KV_AUX.DIC") + " would overwrite change file " + Shown("KV_AUX.DIC")},
      {"a work name that is the dictionary", "k.$$$\rk.$$$\r\r\r",
       [this] {
         MakeDictionary(Path("K.$$$"), {"apple", "cherry"});
       },
       "Work file " + Shown("K.$$$") + " would overwrite dictionary " + Shown("K.$$$")},
      {"a backup name that is the dictionary", "k.bak\rk.bak\r\r\r",
       [this] {
         MakeDictionary(Path("K.BAK"), {"apple", "cherry"});
       },
       "Backup file " + Shown("K.BAK") + " would overwrite dictionary " + Shown("K.BAK")},
      {"a backup name that is the change file", "\r\r\rkv_main.bak\r",
       [this] { WriteFile(Path("KV_MAIN.BAK"), "banana\r\n"); },
       "File " + Shown("KV_MAIN.BAK") + " would overwrite change file " + Shown("KV_MAIN.BAK")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
    Fruit();
    c.link();
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : dir_.Names()) {
      if (!fs::is_directory(Path(name))) before.emplace_back(name, ReadFile(Path(name)));
    }
    RunOutcome outcome = WholeRun(c.keys + "\r");
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(ScreenHas(c.message)) << ScreenText();
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string& name : dir_.Names()) {
      if (!fs::is_directory(Path(name))) after.emplace_back(name, ReadFile(Path(name)));
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(UpdateRunTest, WordsTheMergeCannotTakeAreSkipped) {
  // In order: a 50-letter word that the format cannot code (the writer refuses it), banana,
  // apple (out of order), a word with bytes above 127, egg, "~x" and a DEL word (both sort after
  // the end marker), zebra.
  const std::string fifty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx";
  const std::string change = fifty + "\nbanana\napple\nd\xE9j\xE0\negg\n~x\n\x7Fq\nzebra\n";
  struct Case {
    const char* keys;
    Words words;
    std::string changed;
    std::string skipped;
  };
  const std::vector<Case> cases = {
      {"\r\r\r\r",
       {"apple", "banana", "cherry", "egg", "zebra"},
       "3 words added",
       "5 words skipped: out of order or not storable"},
      {"\r\rd\r",
       {"apple", "cherry"},
       "0 words deleted",
       "4 words skipped: out of order or not storable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Fruit();
    WriteFile(Path("KV_AUX.DIC"), change);
    RunOutcome outcome = WholeRun(c.keys);
    ASSERT_FALSE(outcome.ended) << ScreenText();
    EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), c.words);
    EXPECT_EQ(WindowRows(10), (Words{"Input file " + Shown("KV_AUX.DIC") + " contained 8 words",
                                     kIndent + c.changed, kIndent + c.skipped}));
  }
}

// The merge against a plain one: both streams walked with the library's string order, every
// word that would go out kept only when it sorts after the one kept before (the writer's rule).
// The old dictionaries are words of "a" and "b" starting with "a", all in block 0, so that each
// record's shared count stands in every relation to the common prefix with the change word
// (above, below, equal; a word that is the shared part itself in a file out of order).
TEST_F(UpdateRunTest, MergeOrderAgreesWithAPlainMerge) {
  const auto plain_merge = [](const Words& dict, const Words& change, bool adding) {
    Words kept;
    const auto put = [&](const std::string& w) {
      if (kept.empty() || w > kept.back()) kept.push_back(w);
    };
    std::size_t d = 0;
    std::size_t c = 0;
    while (d < dict.size() || c < change.size()) {
      if (c == change.size() || (d < dict.size() && dict[d] < change[c])) {
        put(dict[d++]);
      } else if (d < dict.size() && dict[d] == change[c]) {
        if (adding) put(dict[d]);
        ++d;
        ++c;
      } else {
        if (adding) put(change[c]);
        ++c;
      }
    }
    return kept;
  };
  // An old dictionary holding `words` in the order given, coded record by record.
  const auto raw_dictionary = [](const std::string& path, const Words& words) {
    dictfile::DictionaryHeader header = dictfile::BuildNewHeader();
    header.SetBlockOffset(0, dictfile::kHeaderSize);
    std::string bytes(header.bytes.begin(), header.bytes.end());
    std::string previous;
    for (const std::string& w : words) {
      const dictfile::WordRecord record = dictfile::EncodeRecord(w, previous);
      bytes.append(record.bytes.begin(), record.bytes.begin() + record.size);
      previous = w;
    }
    bytes.push_back('\0');
    WriteFile(path, bytes);
  };
  Words all;
  for (int length = 1; length <= 7; ++length) {
    for (int bits = 0; bits < (1 << (length - 1)); ++bits) {
      std::string w = "a";
      for (int i = 0; i < length - 1; ++i) w += (bits >> i & 1) != 0 ? 'b' : 'a';
      all.push_back(w);
      // Words sharing more than the 14 characters that a record can say.
      if (length <= 5) all.push_back("a" + std::string(14, 'b') + w);
    }
  }
  std::sort(all.begin(), all.end());
  // Most words in the dictionary, so that runs of them fall between two change words; a few
  // of the changes are dictionary words as well.
  Words ascending;
  Words change;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % 4 != 1) ascending.push_back(all[i]);
    if (i % 6 == 1 || i % 9 == 4) change.push_back(all[i]);
  }
  // Out of order: a word, then the shared part of it alone, then one below it and one above.
  const Words unordered = {"aab", "abaab", "aba", "abaa", "ab", "abbab", "aabba", "abb", "abba"};
  // Three below "abab" in a row: sharing 1, 4 and 2 characters with the word before.
  const Words run_below = {"aaab", "aaaba", "aab", "abb"};
  struct Case {
    const char* name;
    const char* keys;
    bool raw;
    const Words& dict;
    Words change;
  };
  const std::vector<Case> cases = {
      {"add", "\r\r\r\r", false, ascending, change},
      {"delete", "\r\rd\r", false, ascending, change},
      {"add out of order", "\r\r\r\r", true, unordered, change},
      {"delete out of order", "\r\rd\r", true, unordered, change},
      {"run below", "\r\r\r\r", false, run_below, {"abab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.raw) {
      raw_dictionary(Path("KV_MAIN.DIC"), c.dict);
    } else {
      MakeDictionary(Path("KV_MAIN.DIC"), c.dict);
    }
    // (A dictionary out of order cannot be read: every reader stops on it.)
    if (!c.raw) {
      ASSERT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), c.dict);
    }
    std::string change_text;
    for (const std::string& w : c.change) change_text += w + "\r\n";
    WriteFile(Path("KV_AUX.DIC"), change_text);
    std::error_code ignored;
    fs::remove(Path("KV_MAIN.BAK"), ignored);
    const std::string before = ReadFile(Path("KV_MAIN.DIC"));
    RunOutcome outcome = WholeRun(c.keys);
    if (c.raw) {
      // A dictionary out of order is never merged: a word of it would be dropped.
      ASSERT_TRUE(outcome.ended) << ScreenText();
      EXPECT_NE(ScreenText().find("is out of order in the dictionary"), std::string::npos);
      EXPECT_EQ(ReadFile(Path("KV_MAIN.DIC")), before);
      continue;
    }
    ASSERT_FALSE(outcome.ended) << ScreenText();
    EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")),
              plain_merge(c.dict, c.change, c.keys[2] == '\r'));
  }
}

TEST_F(UpdateRunTest, TildeLineEndsTheChangeStream) {
  Fruit();
  WriteFile(Path("KV_AUX.DIC"), "banana\r\n~\r\ndate\r\n");
  WholeRun("\r\r\r\r");
  EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), (Words{"apple", "banana", "cherry"}));
  EXPECT_EQ(WindowRow(10), "Input file " + Shown("KV_AUX.DIC") + " contained 2 words");
  EXPECT_EQ(WindowRow(11), kIndent + "1 words added");
}

TEST_F(UpdateRunTest, ChangeFileReadErrorKeepsTheDictionary) {
  Fruit();
  const std::string before = ReadFile(Path("KV_MAIN.DIC"));
  testing::StartProgram();
  FailNext(files::FileOp::Read, 101, "KV_AUX.DIC");
  platform::PushText("\r\r\r\r\r");
  RunOutcome outcome = testing::RunWithKeys();
  EXPECT_TRUE(outcome.ended);
  EXPECT_TRUE(ScreenHas("IO error 101 on file " + Shown("KV_AUX.DIC"))) << ScreenText();
  EXPECT_EQ(ReadFile(Path("KV_MAIN.DIC")), before);
  EXPECT_FALSE(fs::exists(Path("KV_MAIN.BAK")));
}

TEST_F(UpdateRunTest, ProgressLineEvery32Steps) {
  // Mode A into a just-created dictionary: one word written per step. The listing sink sees the
  // progress row as it stands when each word is handed on.
  std::string change;
  Words words;
  for (int i = 0; i < 70; ++i) {
    words.push_back("w" + std::to_string(100 + i));
    change += words.back() + "\n";
  }
  WriteFile(Path("KV_AUX.DIC"), change);
  static std::vector<std::string>* rows;
  std::vector<std::string> seen;
  rows = &seen;
  testing::StartProgram({"/O"});
  run::Run().Printer = [](std::string_view) { rows->push_back(WindowRow(8)); };
  platform::PushText("\r\r\r\ry\r");
  testing::RunWithKeys();
  ASSERT_EQ(seen.size(), 70u);
  for (std::size_t step = 1; step <= seen.size(); ++step) {
    SCOPED_TRACE(step);
    std::string expected;
    if (step > 64) {
      expected = "Processed 64 words ->" + words[63];
    } else if (step > 32) {
      expected = "Processed 32 words ->" + words[31];
    }
    EXPECT_EQ(seen[step - 1], expected);
  }
}

TEST_F(UpdateRunTest, ProgressLineBlanksOutALongerWord) {
  // Step 32 writes a 50-letter word, step 64 a short one: none of the long one may stay.
  const std::string long_word = std::string(49, 'q') + "r";
  std::string list;
  for (int i = 0; i < 31; ++i) list += "a" + std::to_string(100 + i) + "\n";
  list += long_word + "\n";
  for (int i = 0; i < 33; ++i) list += "s" + std::to_string(100 + i) + "\n";
  WriteFile(Path("KV_AUX.DIC"), list);
  static std::vector<std::string>* rows;
  std::vector<std::string> seen;
  rows = &seen;
  testing::StartProgram({"/O"});
  run::Run().Printer = [](std::string_view) { rows->push_back(WindowRow(8)); };
  platform::PushText("\r\r\r\ry\r");
  testing::RunWithKeys();
  ASSERT_EQ(seen.size(), 65u);
  EXPECT_EQ(seen[32], "Processed 32 words ->" + long_word);
  EXPECT_EQ(seen[64], "Processed 64 words ->s131");
}

// From a million words on, the count takes seven digits: the line with a 50-letter word still
// fills exactly the 76 columns of the interior and not one cell of the row below it.
TEST_F(UpdateRunTest, ProgressLineAtSevenDigitCountsKeepsToItsRow) {
  constexpr int kShort = 1'000'000;
  std::string list;
  list.reserve(kShort * 9 + 40 * 51);
  for (int i = 0; i < kShort; ++i) {
    const std::string digits = std::to_string(i);
    list += 'a';
    list.append(7 - digits.size(), '0');
    list += digits;
    list += '\n';
  }
  const auto long_word = [](int i) { return "b" + std::string(47, 'x') + std::to_string(10 + i); };
  for (int i = 0; i < 40; ++i) list += long_word(i) + "\n";
  WriteFile(Path("KV_AUX.DIC"), list);
  static int calls;
  static std::string line;
  static std::string below;
  calls = 0;
  line.clear();
  below.clear();
  testing::StartProgram({"/O"});
  run::Run().Printer = [](std::string_view) {
    // Window row 9 is screen row 17; its interior starts in the second column.
    std::uint8_t* mark = platform::VideoMemory().data() + (16 * 80 + 1) * 2;
    ++calls;
    if (calls == kShort + 20) {
      for (char c : std::string_view("MARK")) *mark = static_cast<std::uint8_t>(c), mark += 2;
    } else if (calls == kShort + 33) {
      line = platform::ScreenText(16).substr(1, 77);
      below = WindowRow(9);
    }
  };
  platform::PushText("\r\r\r\ry\r");
  testing::RunWithKeys();
  ASSERT_EQ(calls, kShort + 40);
  EXPECT_EQ(line, "Processed 1000032 words ->" + long_word(31) + "\xBA");
  EXPECT_EQ(below, "MARK");
}

TEST_F(UpdateRunTest, PrinterListing) {
  struct Case {
    std::vector<std::string> args;
    std::string listing;
  };
  auto line = [](const std::string& word, const char* tag) {
    return word + std::string(51 - word.size(), ' ') + tag + "\r\n";
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"/i", "/o"}, ""},  // switches are upper case
      {{"/O"},
       line("apple", " - Output") + line("banana", " - Output") + line("cherry", " - Output")},
      {{"x/Iy"}, ""},  // a switch is an argument made of switches only

      {{"/I/O"},
       line("apple", " - input") + line("apple", " - Output") + line("cherry", " - input") +
           line("banana", " - Output") + line("cherry", " - Output")},
      {{"/B", "/Ix", "/O"},
       line("apple", " - Output") + line("banana", " - Output") + line("cherry", " - Output")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args.front());
    for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
    Fruit();
    {
      testing::FakeSpooler spooler(dir_.path() / "bin", dir_.path() / "caught.txt");
      RunOutcome outcome = WholeRun("\r\r\r\r", c.args);
      EXPECT_FALSE(outcome.ended);
    }
    EXPECT_EQ(fs::exists(Path("caught.txt")), !c.listing.empty());
    if (!c.listing.empty()) {
      EXPECT_EQ(ReadFile(Path("caught.txt")), c.listing);
    }
    EXPECT_EQ(WindowRow(12), "");  // no note when the spooler took the listing
  }
}

TEST_F(UpdateRunTest, ListingGoesToAFileWithoutSpooler) {
  Fruit();
  {
    testing::FakeSpooler no_spooler(dir_.path() / "bin", dir_.path() / "caught.txt", false);
    WholeRun("\r\r\r\r", {"/O"});
  }
  EXPECT_EQ(ReadFile(Path("LPT1.PRN")).size(), 3u * (51 + 9 + 2));
  EXPECT_EQ(WindowRow(12), "Printer listing written to " + Path("LPT1.PRN"));
}

TEST_F(UpdateRunTest, ReplacedDictionaryKeepsItsPermissions) {
  Fruit();
  ::chmod(Path("KV_MAIN.DIC").c_str(), 0640);
  struct stat old_stat {};
  ::stat(Path("KV_MAIN.DIC").c_str(), &old_stat);
  WholeRun("\r\r\r\r");
  struct stat now {};
  ASSERT_EQ(::stat(Path("KV_MAIN.DIC").c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  struct stat backup {};
  ASSERT_EQ(::stat(Path("KV_MAIN.BAK").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_ino, old_stat.st_ino);  // the old file itself, not a copy
  EXPECT_NE(now.st_ino, old_stat.st_ino);
}

TEST_F(UpdateRunTest, FinishFailuresNeverLeaveTheDictionaryMissing) {
  struct Case {
    const char* what;
    std::vector<files::FileFault> faults;
    Words files;
    Words dict_words;  // what KV_MAIN.DIC holds afterwards
    std::string problem;
    std::string first_line;  // the summary's first line ("" when as usual)
  };
  auto fault = [](files::FileOp op, const char* path) {
    files::FileFault f;
    f.op = op;
    f.error = 5;
    f.path_contains = path;
    return f;
  };
  const Words old_words{"apple", "cherry"};
  const Words new_words{"apple", "banana", "cherry"};
  const std::vector<Case> cases = {
      {"no hard links: the old order of renames",
       {fault(files::FileOp::Link, "")},
       {"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"},
       new_words,
       "",
       ""},
      // The new dictionary is kept under a name no later run takes for a killed run's work file.
      {"the work file cannot be renamed",
       {fault(files::FileOp::Rename, "$$$")},
       {"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC", "KV_MAIN.DIC.KEPT"},
       old_words,
       "IO error 5 renaming file " + Shown("KV_MAIN.$$$") + " to " + Shown("KV_MAIN.DIC"),
       "Dictionary " + Shown("KV_MAIN.DIC.KEPT") + " written with 3 words"},
      // The link refused and its copy not renamed to the backup's name.
      {"no backup can be made",
       {fault(files::FileOp::Link, ""), fault(files::FileOp::Rename, "KV_MAIN.BAK")},
       {"KV_AUX.DIC", "KV_MAIN.DIC", "KV_MAIN.DIC.KEPT"},
       old_words,
       "IO error 5 renaming file",
       "Dictionary " + Shown("KV_MAIN.DIC.KEPT") + " written with 3 words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
    Fruit();
    testing::StartProgram();
    for (const files::FileFault& f : c.faults) files::InjectFileFault(f);
    platform::PushText("\r\r\r\r");
    RunOutcome outcome = testing::RunWithKeys();
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(dir_.Names(), c.files);
    EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), c.dict_words);
    if (!c.problem.empty()) {
      EXPECT_TRUE(ScreenHas(c.problem)) << ScreenText();
    }
    // No line claims what did not happen: where the new dictionary is, and the old one kept
    // where it was when no backup could be made.
    if (!c.first_line.empty()) {
      EXPECT_TRUE(ScreenHas(c.first_line)) << ScreenText();
    }
    if (c.files.size() == 3 && c.dict_words == old_words) {
      EXPECT_TRUE(ScreenHas("Old dictionary saved as " + Shown("KV_MAIN.DIC") + " contains 2"))
          << ScreenText();
    }
  }
}

TEST_F(UpdateRunTest, OnlyAnEmptyOldDictionaryIsErased) {
  struct Case {
    const char* what;
    std::string old_bytes;
    bool erased;
  };
  std::string empty_dict(3977, '\0');
  {
    dictfile::DictionaryHeader header = dictfile::BuildNewHeader();
    empty_dict.assign(header.bytes.begin(), header.bytes.end());
    empty_dict += '\0';
  }
  // Block 0's offset points at a lone block end: no words, but not an empty dictionary.
  std::string odd = empty_dict;
  {
    dictfile::DictionaryHeader header = dictfile::BuildNewHeader();
    header.SetBlockOffset(0, 3976);
    odd.assign(header.bytes.begin(), header.bytes.end());
    odd += '\0';
  }
  const std::vector<Case> cases = {
      {"size 0", "", true},
      {"header with every offset 0", empty_dict, true},
      {"offsets that lead to no word", odd, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
    WriteFile(Path("KV_MAIN.DIC"), c.old_bytes);
    WriteFile(Path("KV_AUX.DIC"), "banana\r\n");
    WholeRun("\rother.dic\r\r\r\r");
    EXPECT_EQ(fs::exists(Path("KV_MAIN.DIC")), !c.erased) << ScreenText();
    if (!c.erased) {
      EXPECT_EQ(ReadFile(Path("KV_MAIN.DIC")), c.old_bytes);
    }
  }
}

// A new name with another base that already holds a file: the file is kept as its backup and
// one more summary line says so. Also when only the Dictionary field names another directory,
// and the new name is the current directory's dictionary.
TEST_F(UpdateRunTest, ExistingFileUnderTheNewNameIsKept) {
  struct Case {
    const char* what;
    std::string keys;
    std::string dict;  // the old dictionary (apple, cherry)
  };
  const std::vector<Case> cases = {
      {"another base", "\rother.dic\r\r\r", "KV_MAIN.DIC"},
      {"a dictionary in another directory", "sub/kv_main.dic\r\r\r\r", "sub/KV_MAIN.DIC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
    fs::create_directory(Path("sub"));
    MakeDictionary(Path(c.dict), {"apple", "cherry"});
    WriteFile(Path("KV_AUX.DIC"), "banana\r\n");
    const std::string target = c.dict == "KV_MAIN.DIC" ? "OTHER.DIC" : "KV_MAIN.DIC";
    const std::string kept_name = c.dict == "KV_MAIN.DIC" ? "OTHER.BAK" : "KV_MAIN.BAK";
    MakeDictionary(Path(target), {"unrelated", "words"});
    const std::string unrelated = ReadFile(Path(target));
    RunOutcome outcome = WholeRun(c.keys);
    ASSERT_FALSE(outcome.ended) << ScreenText();
    EXPECT_EQ(DictionaryWords(Path(target)), (Words{"apple", "banana", "cherry"}));
    EXPECT_EQ(ReadFile(Path(kept_name)), unrelated);
    EXPECT_EQ(DictionaryWords(Path(c.dict)), (Words{"apple", "cherry"}));
    EXPECT_FALSE(fs::exists(Path("OTHER.$$$")) || fs::exists(Path("KV_MAIN.$$$")));
    // The window's rows read on: the last line may be longer than a row.
    std::string summary;
    for (const std::string& line :
         {"Dictionary " + Shown(target) + " written with 3 words",
          "Old dictionary saved as " + Shown(c.dict) + " contains 2 words",
          "Input file " + Shown("KV_AUX.DIC") + " contained 1 words", kIndent + "1 words added",
          "Previous " + Shown(target) + " saved as " + Shown(kept_name)}) {
      summary += (summary.empty() ? "" : " ") + line;
    }
    EXPECT_TRUE(ScreenHas(summary)) << ScreenText();
  }
}

// Blanks before and after a name are no part of it: " KV_MAIN.DIC" is the dictionary, not a
// missing file to create over it.
TEST_F(UpdateRunTest, BlanksAroundANameAreDropped) {
  Fruit();
  RunOutcome outcome = WholeRun(" KV_MAIN.DIC \r KV_MAIN.DIC\r\r KV_AUX.DIC \ry\r");
  ASSERT_FALSE(outcome.ended) << ScreenText();
  EXPECT_FALSE(ScreenHas("Create")) << ScreenText();
  EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), (Words{"apple", "banana", "cherry"}));
  EXPECT_EQ(DictionaryWords(Path("KV_MAIN.BAK")), (Words{"apple", "cherry"}));
  EXPECT_EQ(WindowRow(8), "Dictionary " + Shown("KV_MAIN.DIC") + " written with 3 words");
}

// A relative name starts from the real current directory, never from its upper-cased name; and
// a typed name that two entries match ignoring case (none exactly) is refused naming both,
// before any file is touched.
TEST_F(UpdateRunTest, RealPathsAndAmbiguousNames) {
  fs::create_directories(Path("ab/w"));
  fs::create_directories(Path("AB/W"));
  MakeDictionary(Path("AB/W/KV_MAIN.DIC"), {"apple", "cherry"});
  WriteFile(Path("AB/W/KV_AUX.DIC"), "banana\r\n");
  const std::string other_bytes = ReadFile(Path("AB/W/KV_MAIN.DIC"));
  MakeDictionary(Path("ab/w/KV_MAIN.DIC"), {"apple"});
  WriteFile(Path("ab/w/KV_AUX.DIC"), "zebra\r\n");
  fs::current_path(Path("ab/w"));
  RunOutcome outcome = WholeRun("\r\r\r\r");
  ASSERT_FALSE(outcome.ended) << ScreenText();
  EXPECT_EQ(DictionaryWords(Path("ab/w/KV_MAIN.DIC")), (Words{"apple", "zebra"}));
  EXPECT_EQ(ReadFile(Path("AB/W/KV_MAIN.DIC")), other_bytes);
  EXPECT_FALSE(fs::exists(Path("AB/W/KV_MAIN.BAK")));

  WriteFile(Path("ab/w/Words.txt"), "kiwi\r\n");
  WriteFile(Path("ab/w/words.txt"), "lime\r\n");
  const std::string before = ReadFile(Path("ab/w/KV_MAIN.DIC"));
  const std::string backup_before = ReadFile(Path("ab/w/KV_MAIN.BAK"));
  outcome = WholeRun("\r\r\rwords.txt\r\r");
  EXPECT_TRUE(outcome.ended);
  EXPECT_TRUE(ScreenHas("Name " + Shown("ab/w/WORDS.TXT") + " is ambiguous: " +
                        Path("ab/w/Words.txt") + " and " + Path("ab/w/words.txt")))
      << ScreenText();
  EXPECT_EQ(ReadFile(Path("ab/w/KV_MAIN.DIC")), before);
  EXPECT_FALSE(fs::exists(Path("ab/w/KV_MAIN.$$$")));
  EXPECT_EQ(ReadFile(Path("ab/w/KV_MAIN.BAK")), backup_before);
}

// A directory or FIFO where the backup goes is refused at set-up, before the work file is
// written: no summary claims a backup, and nothing waits on the FIFO.
TEST_F(UpdateRunTest, SpecialBackupNameIsRefusedBeforeTheMerge) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
    Fruit();
    const std::string before = ReadFile(Path("KV_MAIN.DIC"));
    if (fifo) {
      ASSERT_EQ(::mkfifo(Path("KV_MAIN.BAK").c_str(), 0600), 0);
    } else {
      fs::create_directory(Path("KV_MAIN.BAK"));
    }
    ::alarm(20);  // a run that opened the FIFO would wait here for ever
    RunOutcome outcome = WholeRun("\r\r\r\r\r");
    ::alarm(0);
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(ScreenHas("File " + Shown("KV_MAIN.BAK") + " is not a regular file"))
        << ScreenText();
    EXPECT_FALSE(ScreenHas("saved as"));
    EXPECT_EQ(ReadFile(Path("KV_MAIN.DIC")), before);
    EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"}));
  }
}

// A run whose dictionary another run is updating (it holds the lock on the work name) is
// refused at once, and neither the other run's work file nor anything else is touched.
TEST_F(UpdateRunTest, RunOnADictionaryAnotherRunUpdatesIsRefused) {
  for (const char* new_name : {"", "other.dic"}) {
    SCOPED_TRACE(new_name);
    for (const std::string& name : dir_.Names()) fs::remove_all(Path(name));
    Fruit();
    WriteFile(Path("KV_MAIN.$$$"), "the other run's work");
    const int held = ::open(Path("KV_MAIN.$$$").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const Words before = dir_.Names();
    RunOutcome outcome = WholeRun(std::string("\r") + new_name + "\r\r\r\r");
    ::close(held);
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(ScreenHas("Another run is updating " + Shown("KV_MAIN.DIC"))) << ScreenText();
    EXPECT_EQ(dir_.Names(), before);
    EXPECT_EQ(ReadFile(Path("KV_MAIN.$$$")), "the other run's work");
  }
}

// A work file that no run holds is a killed run's: it is replaced, and the run completes.
TEST_F(UpdateRunTest, StaleWorkFileIsReplaced) {
  Fruit();
  WriteFile(Path("KV_MAIN.$$$"), std::string(5000, '\0'));
  RunOutcome outcome = WholeRun("\r\r\r\r");
  ASSERT_FALSE(outcome.ended) << ScreenText();
  EXPECT_EQ(DictionaryWords(Path("KV_MAIN.DIC")), (Words{"apple", "banana", "cherry"}));
  EXPECT_EQ(dir_.Names(), (Words{"KV_AUX.DIC", "KV_MAIN.BAK", "KV_MAIN.DIC"}));
}

// Ctrl-C typed while the merge works: the run stops before any rename, its work file removed
// (and a dictionary that it had just created), says that it was interrupted and waits for
// Enter (the form's exit code).
TEST_F(UpdateRunTest, InterruptDuringTheMergeLeavesTheDictionary) {
  std::string change;
  for (int i = 0; i < 200; ++i) change += "w" + std::to_string(1000 + i) + "\n";
  StopLeavesTheDictionary(
      change, {"/O"},
      [] { run::Run().Printer = [](std::string_view) { platform::InterruptRunForTest(); }; },
      "Run interrupted - dictionary " + Shown("KV_MAIN.DIC") + " left unchanged");
}

// A new dictionary that would pass the largest offset the header can hold stops the run before
// any rename, the old dictionary byte for byte as it was and no work file left (the limit is
// lowered here so that a few blocks pass it).
TEST_F(UpdateRunTest, DictionaryPastTheOffsetLimitStopsTheRun) {
  std::string change;
  for (char c = 'a'; c <= 'z'; ++c) change += std::string(1, c) + "word\n";
  StopLeavesTheDictionary(
      change, {}, [] { run::Run().NewWords.SetOffsetLimit(dictfile::kHeaderSize + 40); },
      "New dictionary " + Shown("KV_MAIN.$$$") +
          " would pass 2147483647 bytes - old dictionary left unchanged");
}

}  // namespace
}  // namespace kv::run
