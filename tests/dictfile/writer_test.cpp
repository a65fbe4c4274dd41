#include "run/run_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dictfile/dictionary_files.h"

namespace kv::dictfile {
namespace {

using fixtures::Bytes;

std::vector<std::string> printed;
void CapturePrinter(std::string_view line) { printed.emplace_back(line); }

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::StartFreshRun();
    printed.clear();
  }
  void TearDown() override { files::ClearFileFaults(); }

  Bytes Write(const std::vector<std::string>& words) {
    std::string path = dir_.Path("NEW.DIC");
    fixtures::WriteDictionary(path, words);
    return fixtures::FileBytes(path);
  }

  fixtures::TempDir dir_;
};

Bytes HeaderWith(std::initializer_list<std::pair<int, std::int32_t>> offsets) {
  DictionaryHeader header = BuildNewHeader();
  for (auto [block, offset] : offsets) header.SetBlockOffset(block, offset);
  return {header.bytes.begin(), header.bytes.end()};
}

Bytes Concat(const Bytes& head, const Bytes& tail) {
  Bytes all(head.size() + tail.size());
  std::copy(head.begin(), head.end(), all.begin());
  std::copy(tail.begin(), tail.end(), all.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return all;
}

TEST_F(WriterTest, SmallDictionariesByteForByte) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    Bytes expected;
  };
  const Case cases[] = {
      {"the six words of the format's example",
       {"abbey", "abbot", "about", "absent", "balloon", "bookkeeper"},
       Concat(HeaderWith({{0, 3976}, {1, 3989}, {22, 3997}, {36, 4004}}),
              {0x61, 0xE2, 0x65, 0x79, 0x00, 0x6F, 0x74, 0x03, 0x6F, 0x75, 0x74, 0x02, 0x00,
               0x61, 0x62, 0x73, 0x65, 0x6E, 0x74, 0x00, 0x00, 0x62, 0x61, 0xEC, 0xEF, 0x6E,
               0x00, 0x00, 0x62, 0xEF, 0xEB, 0xE5, 0x70, 0x65, 0x72, 0x00, 0x00})},
      {"zebra alone: a lone 0 byte before its block",
       {"zebra"},
       Concat(HeaderWith({{476, 3977}}), {0x00, 0x7A, 0x65, 0x62, 0x72, 0x61, 0x00, 0x00})},
      {"no words", {}, Concat(HeaderWith({}), {0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::StartFreshRun();
    Bytes file = Write(c.words);
    EXPECT_EQ(file, fixtures::SealedImage(c.expected));
    EXPECT_EQ(run::Run().WrittenCount, static_cast<std::int32_t>(c.words.size()));
    EXPECT_EQ(fixtures::ReadDictionary(dir_.Path("NEW.DIC")), c.words);
  }
  // The example's sizes, for a reader of this test.
  EXPECT_EQ(cases[0].expected.size(), 4013u);
  EXPECT_EQ(cases[1].expected.size(), 3984u);
  EXPECT_EQ(cases[2].expected.size(), 3977u);
}

TEST_F(WriterTest, BlockThatFillsTheBufferExactly) {
  constexpr int kPiece = RecordSink::kPiece;
  std::vector<std::string> words = fixtures::WordsFillingBlockZero(kPiece);
  int sum = 0;
  std::string previous;
  for (const std::string& w : words) {
    sum += EncodeRecord(w, previous).size;
    previous = w;
  }
  ASSERT_EQ(sum, kPiece);

  std::string path = dir_.Path("NEW.DIC");
  RunState& run = run::Run();
  run.NewName = path;
  ASSERT_EQ(run.NewFile.Create(path), 0);
  run.OldExhausted = true;
  SetUpHeaders();
  for (const std::string& w : words) EmitWord(w);
  // The full buffer went to the file at once.
  EXPECT_EQ(run.NewWords.Buffered(), 0);
  EXPECT_EQ(run.NewFile.Size().count, 3976 + kPiece);
  // Block 1 begins: its 0 byte is written alone, and the block starts after it.
  EmitWord("absent");
  EXPECT_EQ(run.NewFile.Size().count, 3976 + kPiece + 1);
  EXPECT_EQ(run.NewWords.Header().BlockOffset(1), 3976 + kPiece + 1);
  EndWriting();
  ASSERT_EQ(run.NewFile.Close(), 0);

  words.push_back("absent");
  EXPECT_EQ(fixtures::FileBytes(path), fixtures::ModelImage(words));
  EXPECT_EQ(fixtures::ReadDictionary(path), words);
}

// A model word list that reaches every block that can hold words.
std::vector<std::string> ModelWords(unsigned seed) {
  std::mt19937 random(seed);
  std::set<std::string> words;
  auto letters = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + random() % 26));
    return s;
  };
  for (const BlockKeyBytes& key : BuiltInBlockKeyTable()) {
    std::string k(key.begin(), key.end());
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (k == "~~~~") continue;
    words.insert(k);
    words.insert(k + letters(1 + static_cast<int>(random() % 8)));
    words.insert(k.substr(0, 3) + letters(static_cast<int>(random() % 5)));
  }
  words.insert("a");
  words.insert("z");
  words.insert("~");
  words.insert("~~~~~~");
  words.insert("\x7F");                  // block 480
  words.insert("\x7F\x7F\x7F\x7F\x7F");  // pairs of the highest character
  words.insert("\x10\x10-\x10");         // pairs of the lowest
  words.insert(std::string(50, 'm'));    // one long run of equal letters
  words.insert(std::string(49, 'm') + "n");
  words.insert("mmmnnnooo");
  words.insert("internationalisation");  // shares more than 14 characters...
  words.insert("internationalise");      // ...with this one
  words.insert("internationalised");
  std::string long_stem = "pneumonoultramicroscopicsilicovolcanoconiosis";  // 45 letters
  for (int i = 0; i < 20; ++i) words.insert(long_stem + letters(5));
  words.insert(long_stem);
  for (int i = 0; i < 400; ++i) words.insert(letters(1 + static_cast<int>(random() % 50)));
  // A 50-character word that pairs nothing and starts its own block would need 51 bytes; keep
  // the list to words the format can hold (refusals are tested on their own).
  std::vector<std::string> kept;
  std::string previous;
  int block = -1;
  for (const std::string& w : words) {
    int b = BlockFor(w);
    if (EncodeRecord(w, b == block ? previous : std::string()).size > kMaxRecordBytes) continue;
    kept.push_back(w);
    previous = w;
    block = b;
  }
  return kept;
}

// An old dictionary of records, some coded otherwise than the writer codes, merged the way the
// update run merges: `inserted` words go in before the first dictionary word above them,
// `deleted` ones are dropped. The result must be the file the writer makes from the merged words
// alone, whether a record is copied as it lies or coded again.
TEST_F(WriterTest, MergedRecordsAreThoseOfTheWordsAlone) {
  const auto record = [](std::string_view suffix, std::uint8_t shared) {
    Bytes bytes(suffix.begin(), suffix.end());
    bytes.push_back(shared);
    return bytes;
  };
  // Block 0 ("a" to "abou"); the comment gives the decoded word and how it is coded.
  const std::vector<Bytes> block_zero = {
      record("abc", 0),           // abc
      record("d", 3),             // abcd
      record("ef", 4),            // abcdef
      record("eg", 4),            // abcdeg: shares 5, says 4
      record("h", 5),             // abcdeh: as written, after a re-coded word
      record("oo", 5),            // abcdeoo: an unpaired double letter
      record("z", 7),             // abcdeooz
      record("f", 4),             // abcdf
      record("g", 4),             // abcdg
      record("h", 4),             // abcdh
      record("ijklmnopqrst", 4),  // abcdijklmnopqrst
      record("su", 14),           // abcdijklmnopqrsu: a count of 14, as written
      record("v", 15),            // abcdijklmnopqrsv: a count above 14
      record("w", 15),            // abcdijklmnopqrsw
      record("e", 2),             // abe
  };
  const std::vector<Bytes> block_one = {record("abx", 0), record("y", 3), record("z", 3)};
  Bytes body;
  for (const Bytes& r : block_zero) body.insert(body.end(), r.begin(), r.end());
  body.push_back(0);
  const auto block_one_at = static_cast<std::int32_t>(kHeaderSize + body.size());
  for (const Bytes& r : block_one) body.insert(body.end(), r.begin(), r.end());
  body.push_back(0);
  const Bytes old_file = Concat(HeaderWith({{0, kHeaderSize}, {1, block_one_at}}), body);
  const std::string old_path = dir_.Path("OLD.DIC");
  fixtures::PutFileBytes(old_path, old_file);
  const std::vector<std::string> old_words = fixtures::ReadDictionary(old_path);
  ASSERT_EQ(old_words.size(), block_zero.size() + block_one.size());

  struct Case {
    const char* name;
    std::vector<std::string> inserted;
    std::set<std::string> deleted;
  };
  const std::vector<Case> cases = {
      {"unchanged", {}, {}},
      {"inserted", {"ab", "abcde", "abcdeh", "abcdeooy", "abcdii", "abx", "abxyz", "abz"}, {}},
      {"deleted", {}, {"abc", "abcd", "abcdeh", "abcdg", "abcdijklmnopqrsu", "abxy"}},
      {"deleted after", {}, {"abcdef", "abcdeoo", "abcdf"}},
      {"both", {"abcdeb", "abcdijklmnopqrsuu"}, {"abcdeooz", "abcdijklmnopqrsv", "abx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::StartFreshRun();
    std::vector<std::string> merged;
    RunState& run = run::Run();
    run.DictName = old_path;
    ASSERT_EQ(run.DictFile.OpenRead(old_path), 0);
    run.NewName = dir_.Path("NEW.DIC");
    ASSERT_EQ(run.NewFile.Create(run.NewName.str()), 0);
    SetUpHeaders();
    auto next_insert = c.inserted.begin();
    for (NextDictionaryWord(); !(run.OldExhausted && run.DictWord == kEndMarker);
         NextDictionaryWord()) {
      for (; next_insert != c.inserted.end() && *next_insert < run.DictWord.view(); ++next_insert) {
        merged.push_back(*next_insert);
        EmitWord(*next_insert);
      }
      if (c.deleted.count(run.DictWord.str()) != 0) continue;
      merged.push_back(run.DictWord.str());
      EmitWord(run.DictWord);
    }
    for (; next_insert != c.inserted.end(); ++next_insert) {
      merged.push_back(*next_insert);
      EmitWord(*next_insert);
    }
    EndWriting();
    ASSERT_EQ(run.NewFile.Close(), 0);
    run.DictFile.Close();
    const Bytes written = fixtures::FileBytes(run.NewName.str());
    const std::int32_t refused = run.RefusedCount;
    const std::int32_t count = run.WrittenCount;

    fixtures::StartFreshRun();
    EXPECT_EQ(written, Write(merged));
    EXPECT_EQ(refused, run::Run().RefusedCount);
    EXPECT_EQ(count, run::Run().WrittenCount);
  }
}

TEST_F(WriterTest, RoundTripsOfModelLists) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    fixtures::StartFreshRun();
    std::vector<std::string> words = ModelWords(seed);
    std::set<int> blocks;
    for (const std::string& w : words) blocks.insert(BlockFor(w));
    EXPECT_EQ(blocks.size(), std::size_t{kBlockCount - 2});  // 478 and 479 never hold words

    Bytes file = Write(words);
    EXPECT_EQ(file, fixtures::ModelImage(words));
    EXPECT_EQ(run::Run().WrittenCount, static_cast<std::int32_t>(words.size()));
    EXPECT_EQ(run::Run().RefusedCount, 0);

    fixtures::OpenOldDictionary(dir_.Path("NEW.DIC"));
    EXPECT_EQ(fixtures::ReadAllWords(), words);
    EXPECT_EQ(run::Run().OldCount, static_cast<std::int32_t>(words.size()));
    NextDictionaryWord();
    EXPECT_EQ(run::Run().DictWord, kEndMarker);
    EXPECT_EQ(run::Run().OldCount, static_cast<std::int32_t>(words.size()));
  }
}

TEST_F(WriterTest, RepeatsAndRefusals) {
  const std::string fifty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx";  // no pairs
  ASSERT_EQ(fifty.size(), 50u);
  struct Case {
    const char* what;
    std::vector<std::string> given;
    std::vector<std::string> stored;
    int refused;
  };
  const Case cases[] = {
      {"a direct repeat is skipped silently", {"cat", "cat", "dog"}, {"cat", "dog"}, 0},
      {"a repeat after another word is refused", {"cat", "dog", "cat"}, {"cat", "dog"}, 1},
      {"a word out of order is refused", {"dog", "cat", "emu"}, {"dog", "emu"}, 1},
      {"characters the format cannot hold", {"a\x0F", "b\x80", "c\xC8", "dog"}, {"dog"}, 3},
      {"a word longer than 50", {std::string(51, 'q'), "dog"}, {"dog"}, 1},
      {"an empty word after a word", {"cat", ""}, {"cat"}, 1},
      // As the first word of its block it needs 51 bytes; after a word sharing its first letter
      // it fits. The refused one must not move the search past the next word's block.
      {"a record of 51 bytes", {"aardvark", "z" + fifty.substr(1), "b"}, {"aardvark", "b"}, 1},
      {"the same word sharing a letter", {"a", fifty}, {"a", fifty}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::StartFreshRun();
    run::Run().EchoOutput = true;
    run::Run().Printer = CapturePrinter;
    printed.clear();
    Bytes file = Write(c.given);
    EXPECT_EQ(run::Run().RefusedCount, c.refused);
    EXPECT_EQ(run::Run().WrittenCount, static_cast<std::int32_t>(c.stored.size()));
    EXPECT_EQ(file, fixtures::ModelImage(c.stored));
    EXPECT_EQ(fixtures::ReadDictionary(dir_.Path("NEW.DIC")), c.stored);
    // Every word handed over is listed, written or not.
    EXPECT_EQ(printed.size(), c.given.size());
  }
}

TEST_F(WriterTest, OutputListingLines) {
  run::Run().EchoOutput = true;
  run::Run().Printer = CapturePrinter;
  Write({"cat", "cat", std::string(50, 'x')});
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0], "cat" + std::string(48, ' ') + " - Output\r\n");
  EXPECT_EQ(printed[1], printed[0]);
  EXPECT_EQ(printed[2], std::string(50, 'x') + "  - Output\r\n");  // always one blank at least
  printed.clear();
  run::Run().EchoOutput = false;
  Write({"cat"});
  EXPECT_TRUE(printed.empty());
}

// A copy run: the old dictionary is read while the new one is written, as the merge does.
class WriteFailureTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    old_words_ = ModelWords(7);
    old_path_ = dir_.Path("KV_MAIN.DIC");
    fixtures::WriteDictionary(old_path_, old_words_);
    old_bytes_ = fixtures::FileBytes(old_path_);
    fixtures::StartFreshRun();
  }

  // With `at_end`, the fault is armed only once every word has been emitted.
  fixtures::Stop CopyWith(const files::FileFault& fault, const std::string& new_path,
                         bool at_end = false) {
    RunState& run = run::Run();
    run.DictName = old_path_;
    EXPECT_EQ(run.DictFile.OpenRead(old_path_), 0);
    run.NewName = new_path;
    run.NewFile.Create(new_path);  // not examined, as in the update run
    if (!at_end) files::InjectFileFault(fault);
    return fixtures::CatchStop([&] {
      SetUpHeaders();
      // The list holds "~" itself, so the end is told by the reader's state.
      for (NextDictionaryWord(); !run::Run().OldExhausted; NextDictionaryWord()) {
        EmitWord(run::Run().DictWord);
      }
      if (at_end) files::InjectFileFault(fault);
      EndWriting();
    });
  }

  std::vector<std::string> old_words_;
  std::string old_path_;
  Bytes old_bytes_;
};

files::FileFault WriteFault(int skip, int error, std::int64_t short_count = 0) {
  files::FileFault fault;
  fault.op = files::FileOp::Write;
  fault.skip = skip;
  fault.error = error;
  fault.short_count = short_count;
  fault.path_contains = ".$$$";
  return fault;
}

TEST_F(WriteFailureTest, CopyWithoutFaultsIsExact) {
  std::string new_path = dir_.Path("KV_MAIN.$$$");
  ASSERT_FALSE(CopyWith(WriteFault(1000000, 5), new_path).stopped);
  ASSERT_EQ(run::Run().NewFile.Close(), 0);
  EXPECT_EQ(fixtures::FileBytes(new_path), old_bytes_);
}

TEST_F(WriteFailureTest, EveryWriteIsExamined) {
  struct Case {
    const char* what;
    files::FileFault fault;
    bool at_end;
    int shown;
  };
  const Case cases[] = {
      {"the placeholder header", WriteFault(0, 5), false, 5},
      {"a piece", WriteFault(1, 29), false, 29},
      {"a full disk stops a piece short", WriteFault(1, 0, 1), false, 0},
      {"the disk takes nothing", WriteFault(2, 0, 0), false, 0},
      {"the last piece", WriteFault(0, 101), true, 101},
      {"the header at the end", WriteFault(1, 101), true, 101},
      {"the header at the end stops short", WriteFault(1, 0, 3975), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::StartFreshRun();
    std::string new_path = dir_.Path("KV_MAIN.$$$");
    fixtures::Stop stop = CopyWith(c.fault, new_path, c.at_end);
    ASSERT_TRUE(stop.stopped);
    EXPECT_EQ(stop.exit_code, 0);
    std::string message = "IO error " + std::to_string(c.shown) + " writing file " + new_path;
    EXPECT_NE(stop.screen.find(message), std::string::npos) << stop.screen;
    EXPECT_EQ(fixtures::FileBytes(old_path_), old_bytes_);
    if (!c.at_end && c.fault.skip > 0) {
      // The new file still has the placeholder header: it reads as a dictionary without words.
      DictionaryHeader placeholder = BuildNewHeader();
      Bytes written = fixtures::FileBytes(new_path);
      ASSERT_GE(written.size(), std::size_t{kHeaderSize});
      EXPECT_TRUE(std::equal(placeholder.bytes.begin(), placeholder.bytes.end(), written.begin()));
    }
  }
}

TEST_F(WriteFailureTest, NewFileThatCouldNotBeCreated) {
  std::string new_path = dir_.Path("no/such/KV_MAIN.$$$");
  fixtures::Stop stop = CopyWith(WriteFault(1000, 0), new_path);
  ASSERT_TRUE(stop.stopped);
  EXPECT_NE(stop.screen.find("IO error 3 writing file " + new_path), std::string::npos);
  EXPECT_EQ(fixtures::FileBytes(old_path_), old_bytes_);
}

TEST_F(WriteFailureTest, RealFullDevice) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fixtures::Stop stop = CopyWith(WriteFault(1000, 0), "/dev/full");
  ASSERT_TRUE(stop.stopped);
  EXPECT_NE(stop.screen.find("IO error 101 writing file /dev/full"), std::string::npos);
  EXPECT_EQ(fixtures::FileBytes(old_path_), old_bytes_);
}

}  // namespace
}  // namespace kv::dictfile
