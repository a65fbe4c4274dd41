#include "run/change_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_fixture.h"

namespace kv::run {
namespace {

using testing::WorkDir;

struct ReaderCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> words;  // delivered before the end marker
  int input_count;
};

class ChangeReaderTest : public ::testing::Test {
 protected:
  void Open(const std::string& bytes) {
    platform::StartHeadless();
    platform::ClearFileFaults();
    screen::ConsoleStart();
    dictfile::ResetRunState();
    std::string path = dir_.Path("aux.dic");
    testing::WriteFile(path, bytes);
    dictfile::Run().ChangeName = path;
    ASSERT_EQ(dictfile::Run().ChangeFile.OpenRead(path), 0);
    StartChangeReader();
  }
  // Every word up to the end marker; a reader that never ends fails the test.
  static std::vector<std::string> ReadAll() {
    std::vector<std::string> words;
    for (int guard = 0; guard < 1000; ++guard) {
      ReadChangeWord();
      if (dictfile::Run().ChangeWord == "~") return words;
      words.push_back(dictfile::Run().ChangeWord.str());
    }
    ADD_FAILURE() << "the reader did not end";
    return words;
  }

  WorkDir dir_;
};

TEST_F(ChangeReaderTest, LinesBecomeNormalisedWords) {
  const std::string sixty(60, 'q');
  const std::vector<ReaderCase> cases = {
      {"blanks around", " Apple \r\n", {"apple"}, 1},
      {"inner blanks and tabs go", "ice cream\r\n\tsoft\tserve\r\n", {"icecream", "softserve"}, 2},
      {"repeat after lower-casing", "apple\r\nApple\r\n", {"apple"}, 1},
      {"repeat across an empty line", "apple\r\n\r\n  \r\napple\r\n", {"apple"}, 1},
      {"only direct repeats", "apple\r\nbanana\r\napple\r\n", {"apple", "banana", "apple"}, 3},
      {"first 50 bytes of a long line", sixty + "\r\nzoo\r\n", {sixty.substr(0, 50), "zoo"}, 2},
      {"limit before stripping", std::string(45, ' ') + "abcdefghij\r\n", {"abcde"}, 1},
      {"last line without line end", "apple\r\nbanana", {"apple", "banana"}, 2},
      {"Ctrl-Z ends the text", "app\x1Ale\r\nzoo\r\n", {"app"}, 1},
      {"Ctrl-Z on a line of its own", "apple\r\n\x1A\r\nzoo\r\n", {"apple"}, 1},
      {"LF line ends", "apple\nbanana\ncherry\n", {"apple", "banana", "cherry"}, 3},
      {"CR line ends", "apple\rbanana\r", {"apple", "banana"}, 2},
      {"mixed line ends", "a\r\nb\nc\rd\n\re", {"a", "b", "c", "d", "e"}, 5},
      {"empty file", "", {}, 0},
      {"blank lines only", "  \r\n\t\r\n\r\n", {}, 0},
      {"bytes above 127 stay", "\x82t\xE9\r\n", {"\x82t\xE9"}, 1},
      {"out of order is delivered", "banana\r\napple\r\n", {"banana", "apple"}, 2},
      {"only A to Z are lowered", "\xC9T\xC9\r\n", {"\xC9t\xC9"}, 1},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.bytes);
    EXPECT_EQ(ReadAll(), c.words);
    EXPECT_EQ(dictfile::Run().InputCount, c.input_count);
  }
}

TEST_F(ChangeReaderTest, LongLinesKeepEveryByteAboveBlankAndLowerOnlyAToZ) {
  // Runs of every byte from 21h to FFh, with a few blanks or tabs put in, each line's first 50
  // bytes lying inside the reader's buffer; the words are checked against the rule applied a
  // byte at a time.
  const auto model = [](std::string_view line) {
    std::string word;
    for (std::size_t i = 0; i < line.size() && i < 50; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c == '\r' || c == '\n' || c == 0x1A) break;
      if (c > ' ') word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return word;
  };
  std::string all;
  for (int b = 0x21; b <= 0xFF; ++b) all += static_cast<char>(b);
  std::string bytes;
  std::vector<std::string> expected;
  for (std::size_t start = 0; start + 60 <= all.size(); start += 5) {
    for (int blanks = 0; blanks < 5; ++blanks) {
      std::string line = all.substr(start, 60);
      line.insert(static_cast<std::size_t>(blanks * 7 % 20),
                  std::string(blanks, " \t"[blanks % 2]));
      bytes += line + "\r\n";
      expected.push_back(model(line));
    }
  }
  bytes += std::string(60, 'z') + "\r\n";
  expected.push_back(std::string(50, 'z'));
  Open(bytes);
  EXPECT_EQ(ReadAll(), expected);
}

TEST_F(ChangeReaderTest, TildeLineIsDeliveredAndCounted) {
  Open("~\r\nzebra\r\n");
  ReadChangeWord();
  EXPECT_EQ(dictfile::Run().ChangeWord, "~");
  EXPECT_EQ(dictfile::Run().InputCount, 1);
}

TEST_F(ChangeReaderTest, EndMarkerRepeatsAtTheEnd) {
  Open("apple");
  ReadChangeWord();
  for (int i = 0; i < 3; ++i) {
    ReadChangeWord();
    EXPECT_EQ(dictfile::Run().ChangeWord, "~");
  }
  EXPECT_EQ(dictfile::Run().InputCount, 1);
}

TEST_F(ChangeReaderTest, WordsAcrossPiecesOfTheFile) {
  // Lines that straddle the reader's 512-byte pieces, CR LF split between two of them.
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    std::string word = "w" + std::to_string(1000 + i);
    bytes += word + (i % 2 ? "\r\n" : "\n");
    expected.push_back(word);
  }
  std::string long_line(700, 'x');
  bytes += long_line + "\r\nzz\r\n";
  expected.push_back(std::string(50, 'x'));
  expected.push_back("zz");
  Open(bytes);
  EXPECT_EQ(ReadAll(), expected);
}

TEST_F(ChangeReaderTest, ReadErrorStopsTheRun) {
  // A failed first read, and one that fails after the first piece was read.
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += "w" + std::to_string(1000 + i) + "\r\n";
    Open(bytes);
    platform::FileFault fault;
    fault.op = platform::FileOp::Read;
    fault.error = 101;
    fault.skip = skip;
    fault.path_contains = "aux.dic";
    platform::InjectFileFault(fault);
    int delivered = 0;
    testing::Stopped stop = testing::CatchStop([&] {
      for (int guard = 0; guard < 1000 && dictfile::Run().ChangeWord != "~"; ++guard) {
        ReadChangeWord();
        ++delivered;
      }
    });
    ASSERT_TRUE(stop.stopped) << "the stream ended silently after " << delivered << " words";
    EXPECT_EQ(stop.exit_code, 0);
    EXPECT_NE(testing::AllScreenText().find("IO error 101 on file " + dir_.Path("aux.dic")),
              std::string::npos);
    EXPECT_EQ(delivered > 0, skip > 0);
  }
}

}  // namespace
}  // namespace kv::run
