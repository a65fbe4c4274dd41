#include "run/run_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictfile/dictionary_files.h"

namespace kv::dictfile {
namespace {

using fixtures::Bytes;

std::vector<std::string> printed;
void CapturePrinter(std::string_view line) { printed.emplace_back(line); }

const std::vector<std::string> kExampleWords = {"abbey",  "abbot",   "about",
                                                "absent", "balloon", "bookkeeper"};

// A header with the given offsets, followed by `body` at offset 3976.
Bytes Dictionary(std::initializer_list<std::pair<int, std::int32_t>> offsets, const Bytes& body) {
  DictionaryHeader header = BuildNewHeader();
  for (auto [block, offset] : offsets) header.SetBlockOffset(block, offset);
  Bytes file(header.bytes.size() + body.size());
  std::copy(header.bytes.begin(), header.bytes.end(), file.begin());
  std::copy(body.begin(), body.end(), file.begin() + kHeaderSize);
  return file;
}

void SetOffset(Bytes& file, int block, std::int32_t offset) {
  for (int i = 0; i < 4; ++i) {
    file[static_cast<std::size_t>(kOffsetTableAt + 4 * block + i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(offset) >> (8 * i));
  }
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::StartFreshRun();
    printed.clear();
    path_ = dir_.Path("KV_MAIN.DIC");
  }
  void TearDown() override { files::ClearFileFaults(); }

  std::vector<std::string> Read(const Bytes& file) {
    fixtures::PutFileBytes(path_, file);
    return fixtures::ReadDictionary(path_);
  }
  Bytes Example() {
    fixtures::WriteDictionary(path_, kExampleWords);
    return fixtures::FileBytes(path_);
  }

  fixtures::TempDir dir_;
  std::string path_;
};

TEST_F(ReaderTest, DictionariesWithoutWords) {
  const Bytes cases[] = {
      {},                      // size 0
      Dictionary({}, {}),      // the header alone
      Dictionary({}, {0x00}),  // as the writer leaves it
  };
  for (const Bytes& file : cases) {
    SCOPED_TRACE(file.size());
    fixtures::StartFreshRun();
    EXPECT_TRUE(Read(file).empty());
    EXPECT_EQ(run::Run().OldCount, 0);
    EXPECT_TRUE(run::Run().OldExhausted);
    EXPECT_EQ(run::Run().DictWord, kEndMarker);
  }
}

TEST_F(ReaderTest, TheBannersLastByteIsNotLookedAt) {
  for (const std::uint8_t mark : {0x00, 0x1B, 0x20, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(mark));
    fixtures::StartFreshRun();
    Bytes file = Example();
    file[127] = mark;
    EXPECT_EQ(Read(file), kExampleWords);
  }
}

TEST_F(ReaderTest, JustCreatedDictionaryIsNeverRead) {
  // The run could not even create it; an exhausted reader does not look at the file.
  run::Run().OldExhausted = true;
  run::Run().DictName = dir_.Path("none.dic");
  LoadOldHeader();
  NextDictionaryWord();
  EXPECT_EQ(run::Run().DictWord, kEndMarker);
  EXPECT_EQ(run::Run().OldCount, 0);
}

TEST_F(ReaderTest, ReadsTheFormatsExample) {
  Bytes file = Example();
  ASSERT_EQ(file.size(), 4013u);
  EXPECT_EQ(Read(file), kExampleWords);
  EXPECT_EQ(run::Run().OldCount, 6);
  // Once exhausted, every call gives the end marker at once.
  for (int i = 0; i < 3; ++i) {
    NextDictionaryWord();
    EXPECT_EQ(run::Run().DictWord, kEndMarker);
  }
  EXPECT_EQ(run::Run().OldCount, 6);
}

TEST_F(ReaderTest, LastRecordRightAtTheEndOfTheFile) {
  // (Unsealed: the byte left out would break the seal.)
  Bytes file = fixtures::UnsealedImage(Example());
  file.pop_back();  // the last block end
  fixtures::PutFileBytes(path_, file);
  fixtures::OpenOldDictionary(path_);
  for (const std::string& word : kExampleWords) {
    NextDictionaryWord();
    EXPECT_EQ(run::Run().DictWord, word);
  }
  NextDictionaryWord();
  EXPECT_EQ(run::Run().DictWord, kEndMarker);
  EXPECT_EQ(run::Run().OldCount, 6);
}

void ExpectDamaged(const std::string& path, const Bytes& file, std::int64_t offset) {
  fixtures::StartFreshRun();
  fixtures::PutFileBytes(path, file);
  fixtures::Stop stop = fixtures::CatchStop([&] {
    fixtures::OpenOldDictionary(path);
    fixtures::ReadAllWords();
  });
  ASSERT_TRUE(stop.stopped);
  EXPECT_EQ(stop.exit_code, 0);
  std::string message = "Damaged dictionary " + path + " at offset " + std::to_string(offset);
  EXPECT_NE(stop.screen.find(message), std::string::npos) << stop.screen;
  EXPECT_EQ(fixtures::FileBytes(path), file);
}

TEST_F(ReaderTest, BlocksOutOfTheirOrderInTheFileAreDamage) {
  // Block 1 (absent) lies first in the file, block 0 (abbey, abbot) after it: block 0, read
  // first, leaves the bytes before it to no block. (Read in index order, they once gave the
  // words; but a file no writer makes cannot be told from one whose offsets were changed.)
  Bytes body = {0x62, 0x61, 0xEC, 0xEF, 0x6E, 0x00, 0x00,         // 3976: block 22, balloon
                0x61, 0x62, 0x73, 0x65, 0x6E, 0x74, 0x00, 0x00,   // 3983: block 1, absent
                0x61, 0xE2, 0x65, 0x79, 0x00, 0x6F, 0x74, 0x03};  // 3991: block 0
  Bytes file = Dictionary({{0, 3991}, {1, 3983}, {22, 3976}}, body);
  ExpectDamaged(path_, file, 3976);
}

// Words of block 0 whose records end exactly at the end of the reader's first piece: the
// reader must fetch the next piece at once to see whether the block ends there.
constexpr int kPiece = RecordCursor::kPiece;
std::vector<std::string> FillingWords() { return fixtures::WordsFillingBlockZero(kPiece); }

TEST_F(ReaderTest, SharedCountAtTheEndOfAPiece) {
  const std::vector<std::string> filling = FillingWords();
  struct Case {
    const char* what;
    std::string next;  // the word after the filling words
  };
  const Case cases[] = {
      {"the block ends with the piece", "absent"},       // block 1: the next piece starts with 0
      {"the block goes on in the next piece", "abort"},  // still block 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::StartFreshRun();
    std::vector<std::string> words = filling;
    words.push_back(c.next);
    words.push_back("zebra");
    Bytes file = fixtures::ModelImage(words);
    // The filling words' records take exactly the first piece of block 0.
    ASSERT_LT(file[3976 + kPiece - 1], 16);
    ASSERT_EQ(file[3976 + kPiece] == 0, c.next == "absent");
    EXPECT_EQ(Read(file), words);
  }
}

TEST_F(ReaderTest, InputListingLines) {
  run::Run().EchoInput = true;
  run::Run().Printer = CapturePrinter;
  Read(Example());
  ASSERT_EQ(printed.size(), kExampleWords.size());
  EXPECT_EQ(printed[0], "abbey" + std::string(46, ' ') + " - input\r\n");
  EXPECT_EQ(printed[5], "bookkeeper" + std::string(41, ' ') + " - input\r\n");
  NextDictionaryWord();
  NextDictionaryWord();
  EXPECT_EQ(printed.size(), kExampleWords.size());  // the end marker is never listed
}

// The run's answer to a file it must not take for a dictionary.

TEST_F(ReaderTest, DamagedFilesStopTheRun) {
  const Bytes example = Example();
  struct Case {
    const char* what;
    Bytes file;
    std::int64_t offset;
  };
  std::vector<Case> cases;
  cases.push_back({"shorter than the header", Bytes(example.begin(), example.begin() + 100), 100});
  for (std::int32_t bad : {100, 3975, 4013, 99999, -5}) {
    Bytes file = example;
    SetOffset(file, 300, bad);
    cases.push_back({"an offset off the words", file, 128 + 4 * 300});
  }
  {
    Bytes body(51, 0x61);
    body.push_back(0x00);
    body.push_back(0x00);
    cases.push_back({"a record of 52 bytes", Dictionary({{0, 3976}}, body), 3976});
  }
  {
    // ... 70 65 | 72 00 00: bookkeeper loses its count.
    cases.push_back(
        {"a record cut off by the end", Bytes(example.begin(), example.end() - 3), 4004});
  }
  cases.push_back({"a count longer than the word before",
                   Dictionary({{0, 3976}}, {0x61, 0x62, 0x00, 0x63, 0x03, 0x00}), 3979});
  cases.push_back(
      {"a first record that shares", Dictionary({{0, 3976}}, {0x61, 0x01, 0x00}), 3976});
  {
    Bytes body(26, 0xE1);  // 52 characters from 26 pair bytes
    body.push_back(0x00);
    body.push_back(0x00);
    cases.push_back({"a word of 52 characters", Dictionary({{0, 3976}}, body), 3976});
  }
  {
    // 40 characters, then 14 shared and 40 more: 54.
    Bytes first;
    for (int i = 0; i < 40; ++i) first.push_back(static_cast<std::uint8_t>(i % 2 ? 0x62 : 0x61));
    first.push_back(0x00);
    Bytes second;
    for (int i = 0; i < 40; ++i) second.push_back(static_cast<std::uint8_t>(i % 2 ? 0x63 : 0x64));
    second.push_back(0x0E);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    both.push_back(0x00);
    cases.push_back({"a shared word grown past 50", Dictionary({{0, 3976}}, both), 3976 + 41});
  }
  // Offsets all 0 with more than the one 0 byte after the header: a killed run's work file,
  // not a dictionary without words.
  cases.push_back({"offsets all 0, words after them", Dictionary({}, {0x61, 0x00, 0x00}), 128});
  cases.push_back({"offsets all 0, two bytes after them", Dictionary({}, {0x00, 0x00}), 128});
  cases.push_back(
      {"an offset at a block end", Dictionary({{0, 3976}, {5, 3978}}, {0x61, 0x00, 0x00}), 3978});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectDamaged(path_, c.file, c.offset);
  }
}

TEST_F(ReaderTest, ReadErrorsStopTheRun) {
  const Bytes example = Example();
  struct Case {
    const char* what;
    files::FileOp op;
    int skip;
    int words_before;  // delivered before the failure
  };
  const Case cases[] = {
      {"the size", files::FileOp::Size, 0, 0},
      {"the header", files::FileOp::Read, 0, 0},
      {"the first block", files::FileOp::Read, 1, 0},
      {"a later block", files::FileOp::Read, 3, 4},
      {"a block's position", files::FileOp::Seek, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::StartFreshRun();
    fixtures::PutFileBytes(path_, example);
    files::FileFault fault;
    fault.op = c.op;
    fault.skip = c.skip;
    fault.error = 5;
    fault.path_contains = "KV_MAIN.DIC";
    files::InjectFileFault(fault);
    std::vector<std::string> words;
    fixtures::Stop stop = fixtures::CatchStop([&] {
      fixtures::OpenOldDictionary(path_);
      for (NextDictionaryWord(); !run::Run().OldExhausted; NextDictionaryWord()) {
        words.push_back(run::Run().DictWord.str());
      }
    });
    ASSERT_TRUE(stop.stopped);
    EXPECT_EQ(stop.exit_code, 0);
    EXPECT_NE(stop.screen.find("IO error 5 on file " + path_), std::string::npos) << stop.screen;
    EXPECT_EQ(static_cast<int>(words.size()), c.words_before);
  }
}

}  // namespace
}  // namespace kv::dictfile
