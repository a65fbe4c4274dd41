#include "run/change_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_fixture.h"

namespace kv::run {
namespace {

using testing::WorkDir;

// What the form's reader is made to ask of each read here (its own pieces are larger): more
// piece ends in small files.
constexpr std::size_t kPiece = 512;

// The reader's rule applied a byte at a time, the plainest way: the file as the pieces the file
// layer hands out (512 bytes, or less where `limits` says for the first reads), looked at one
// byte ahead and read when a byte past the piece is looked at.
class ByteByByteReader {
 public:
  struct Call {
    std::string word;  // "~" at the end of the text
    int reads;         // reads made by the end of the call
  };

  explicit ByteByByteReader(std::string_view file, std::vector<std::size_t> limits = {})
      : file_(file), limits_(std::move(limits)) {}

  // Every call up to the first end marker.
  std::vector<Call> Calls() {
    std::vector<Call> calls;
    std::string previous;
    for (;;) {
      int c = Peek();
      if (c == kEnd || c == 0x1A) {
        calls.push_back({"~", reads_});
        return calls;
      }
      std::string word;
      for (int taken = 0; taken < 50; ++taken) {
        c = Peek();
        if (c == kEnd || c == 0x1A || c == '\r' || c == '\n') break;
        ++at_;
        if (c > ' ') word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      }
      for (c = Peek(); c != kEnd && c != 0x1A; c = Peek()) {
        ++at_;
        if (c == '\n') break;
        if (c == '\r') {
          if (Peek() == '\n') ++at_;
          break;
        }
      }
      if (word.empty() || word == previous) continue;
      previous = word;
      calls.push_back({word, reads_});
    }
  }

 private:
  static constexpr int kEnd = -1;

  int Peek() {
    if (at_ == piece_.size()) {
      if (ended_) return kEnd;
      std::size_t limit = kPiece;
      if (static_cast<std::size_t>(reads_) < limits_.size()) limit = limits_[reads_];
      piece_ = file_.substr(std::min(read_, file_.size()), limit);
      read_ += piece_.size();
      at_ = 0;
      ++reads_;
      if (piece_.empty()) {
        ended_ = true;
        return kEnd;
      }
    }
    return static_cast<unsigned char>(piece_[at_]);
  }

  std::string_view file_;
  std::vector<std::size_t> limits_;
  std::string_view piece_;
  std::size_t at_ = 0;
  std::size_t read_ = 0;
  int reads_ = 0;
  bool ended_ = false;
};

// The words of ByteByByteReader's calls, the end marker left out.
std::vector<std::string> ModelWords(std::string_view file, std::vector<std::size_t> limits = {}) {
  std::vector<std::string> words;
  for (const ByteByByteReader::Call& call : ByteByByteReader(file, std::move(limits)).Calls()) {
    if (call.word != "~") words.push_back(call.word);
  }
  return words;
}

// Random change files: mostly words of letters in both cases, with the bytes around A to Z,
// bytes from 80h, blanks and control characters, every line end, repeated lines, long lines
// and, now and then, a Ctrl-Z. A fixed seed gives the same files everywhere (the engine's
// output is fixed by the standard; distributions are not, so none is used).
class RandomChangeFiles {
 public:
  explicit RandomChangeFiles(std::uint32_t seed) : bits_(seed) {}

  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(bits_() % n); }

  // `lines` lines; in one file of four a Ctrl-Z stands somewhere, in one of three the last
  // line end or two are cut off.
  std::string File(std::size_t lines) {
    std::string file;
    std::string line;
    const std::size_t ctrl_z = Below(4) == 0 ? Below(lines + 1) : lines;
    for (std::size_t i = 0; i < lines; ++i) {
      if (Below(8) != 0 || line.empty()) line = Line();  // else the line before again
      if (i == ctrl_z) line.insert(Below(line.size() + 1), "\x1A");
      file += line;
      const std::size_t end = Below(10);
      file += end == 0 ? "\r" : end < 4 ? "\r\n" : "\n";
    }
    if (Below(3) == 0) file.resize(file.size() - std::min(file.size(), Below(3)));
    return file;
  }

 private:
  std::string Line() {
    static constexpr std::string_view kOdd = "@[`{AZaz \t\x01\x1F\x7F\x80\xC1\xFF";
    std::size_t length = Below(14);
    if (Below(10) == 0) length = 14 + Below(50);
    std::string line;
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t kind = Below(16);
      if (kind < 8) {
        line += static_cast<char>('a' + Below(26));
      } else if (kind < 12) {
        line += static_cast<char>('A' + Below(26));
      } else {
        line += kOdd[Below(kOdd.size())];
      }
    }
    return line;
  }

  std::mt19937 bits_;
};

struct ReaderCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> words;  // delivered before the end marker
  int input_count;
};

class ChangeReaderTest : public ::testing::Test {
 protected:
  void Open(const std::string& bytes, std::size_t piece = kPiece) {
    platform::StartHeadless();
    files::ClearFileFaults();
    screen::ConsoleStart();
    run::ResetRunState();
    std::string path = dir_.Path("aux.dic");
    testing::WriteFile(path, bytes);
    run::Run().ChangeName = path;
    ASSERT_EQ(run::Run().ChangeFile.OpenRead(path), 0);
    StartChangeReader(piece);
  }
  // Every word up to the end marker; a reader that never ends fails the test.
  static std::vector<std::string> ReadAll() {
    std::vector<std::string> words;
    for (int guard = 0; guard < 100000; ++guard) {
      ReadChangeWord();
      if (run::Run().ChangeWord == "~") return words;
      words.push_back(run::Run().ChangeWord.str());
    }
    ADD_FAILURE() << "the reader did not end";
    return words;
  }

  // The first reads give at most these many bytes (each at least 1: a read that gives none is
  // the end of the file).
  static void LimitReads(const std::vector<std::size_t>& limits) {
    for (std::size_t limit : limits) {
      files::FileFault fault;
      fault.op = files::FileOp::Read;
      fault.short_count = static_cast<std::int64_t>(limit);
      fault.path_contains = "aux.dic";
      files::InjectFileFault(fault);  // armed faults fire one per read, in this order
    }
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
      {"the bytes around A to Z stay", "@AZ[`az{\r\n", {"@az[`az{"}, 1},
      {"bytes from 80h stay", "\x80\xC1\xDA\xFF\n", {"\x80\xC1\xDA\xFF"}, 1},
      {"controls inside a word go", "a\001b\037\177\033\r\n", {"ab\x7F"}, 1},
      {"CR CR LF is a line and an empty line", "ab\r\r\ncd\r\n", {"ab", "cd"}, 2},
      {"LF CR is a line and an empty line", "ab\n\rcd\n", {"ab", "cd"}, 2},
      {"repeat under other line ends", "apple\nAPPLE\r\napple\rApplE", {"apple"}, 1},
      {"repeat of a long word",
       "abcdefghijklmnopqrstu\r\nABCDEFGHIJKLMNOPQRSTU\r\n",
       {"abcdefghijklmnopqrstu"},
       1},
      {"repeat of a word with blanks", "ice cream\r\nicecream\r\n", {"icecream"}, 1},
      {"a longer or shorter word is no repeat", "abc\nabcd\nabc\n", {"abc", "abcd", "abc"}, 3},
      {"15 and 16 bytes",
       "abcdefghijklmno\nABCDEFGHIJKLMNOP\n",
       {"abcdefghijklmno", "abcdefghijklmnop"},
       2},
      {"50 bytes and the line end",
       std::string(50, 'K') + "\r\nzoo\n",
       {std::string(50, 'k'), "zoo"},
       2},
      {"51 bytes", std::string(51, 'k') + "\nzoo\n", {std::string(50, 'k'), "zoo"}, 2},
      {"repeat after the 50-byte cut",
       sixty + "\r\n" + std::string(55, 'q') + "\r\n",
       {sixty.substr(0, 50)},
       1},
      {"Ctrl-Z right after a line end", "apple\n\x1Azoo\n", {"apple"}, 1},
      {"Ctrl-Z after CR", "apple\r\x1A\nzoo\n", {"apple"}, 1},
      {"Ctrl-Z in a long line", sixty + "\x1A\r\nzoo\n", {sixty.substr(0, 50)}, 1},
      {"Ctrl-Z first", "\032apple\n", {}, 0},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.bytes);
    EXPECT_EQ(ReadAll(), c.words);
    EXPECT_EQ(run::Run().InputCount, c.input_count);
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

TEST_F(ChangeReaderTest, LinesAcrossThePieceEnd) {
  // Each line is put so that the first piece (512 bytes, then the form's own size) ends at every
  // place in it, from just before its first byte to just after its line end: with CR LF, the CR
  // is the piece's last byte once. Ordinary lines before it fill the piece exactly.
  struct AcrossCase {
    const char* what;
    std::string line;
    std::vector<std::string> words;
    bool ends_text;  // by a Ctrl-Z
  };
  const std::vector<AcrossCase> cases = {
      {"CR LF", "AbcDe\r\n", {"abcde"}, false},
      {"LF", "AbcDe\n", {"abcde"}, false},
      {"CR", "AbcDe\r", {"abcde"}, false},
      {"CR CR LF", "AbcDe\r\r\n", {"abcde"}, false},
      {"blank and tab inside", "Ab cD\te\r\n", {"abcde"}, false},
      {"a blank line", "   \r\n", {}, false},
      {"15 bytes", "ABCDEFGHIJKLMNO\r\n", {"abcdefghijklmno"}, false},
      {"16 bytes", "ABCDEFGHIJKLMNOP\r\n", {"abcdefghijklmnop"}, false},
      {"50 bytes", std::string(50, 'M') + "\r\n", {std::string(50, 'm')}, false},
      {"51 bytes", std::string(51, 'M') + "\r\n", {std::string(50, 'm')}, false},
      {"70 bytes", std::string(70, 'M') + "\n", {std::string(50, 'm')}, false},
      {"the bytes around A to Z", "@AZ[`az{\x80\xFF\r\n", {"@az[`az{\x80\xFF"}, false},
      {"a repeat", "ENDE\r\nende\r\n", {"ende"}, false},
      {"Ctrl-Z in the line", "abc\032de\r\n", {"abc"}, true},
      {"Ctrl-Z after the line end", "abc\r\n\x1A", {"abc"}, true},
  };
  for (const std::size_t piece : {kPiece, kFormPiece}) {
    for (const AcrossCase& c : cases) {
      for (std::size_t before = 0; before <= c.line.size() + 1; ++before) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << ", " << before << " bytes in the piece of " << piece);
        // Lines "wNNNNNN\n", and one shorter line to make up the rest.
        const std::size_t filler = piece - before;
        std::string bytes;
        std::vector<std::string> expected;
        for (int n = 0; filler - bytes.size() >= 8; ++n) {
          std::string word = "w" + std::to_string(1000000 + n).substr(1);
          bytes += word + "\n";
          expected.push_back(word);
        }
        if (bytes.size() < filler) {
          std::string last(filler - bytes.size() - 1, 'u');
          bytes += last + "\n";
          if (!last.empty()) expected.push_back(last);
        }
        ASSERT_EQ(bytes.size(), filler);
        bytes += c.line + "ende\r\nzz\n";
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        if (!c.ends_text) {
          if (c.words.empty() || c.words.back() != "ende") expected.push_back("ende");
          expected.push_back("zz");
        }
        Open(bytes, piece);
        EXPECT_EQ(ReadAll(), expected);
        EXPECT_EQ(run::Run().InputCount, static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(expected, ModelWords(bytes));
      }
    }
  }
}

TEST_F(ChangeReaderTest, RandomFilesReadAsByteByByte) {
  // The same words as ByteByByteReader's, in pieces of 512 bytes and in pieces of any size.
  RandomChangeFiles random(20240611);
  for (int round = 0; round < 300; ++round) {
    const std::string bytes = random.File(random.Below(400));
    std::vector<std::size_t> limits;
    if (round % 2 == 1) {
      for (std::size_t read = 0; read < bytes.size() / 8 + 2; ++read) {
        limits.push_back(1 + random.Below(random.Below(4) == 0 ? 600 : 40));
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << bytes.size() << " bytes");
    const std::vector<std::string> expected = ModelWords(bytes, limits);
    Open(bytes);
    LimitReads(limits);
    EXPECT_EQ(ReadAll(), expected);
    EXPECT_EQ(run::Run().InputCount, static_cast<std::int32_t>(expected.size()));
    for (int i = 0; i < 2; ++i) {
      ReadChangeWord();
      EXPECT_EQ(run::Run().ChangeWord, "~");
    }
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(ChangeReaderTest, ReadsWhenTheLineNeedsTheNextPiece) {
  // A read fails at each read in turn: the run stops in the call in which ByteByByteReader
  // makes that read, with the words before it delivered and not the one being taken. (A line
  // end at the piece's end is looked past only for a CR; the end of text is looked for at the
  // start of a line.)
  RandomChangeFiles random(77);
  for (int round = 0; round < 40; ++round) {
    const std::string bytes = random.File(100 + random.Below(300));
    const std::vector<ByteByByteReader::Call> calls = ByteByByteReader(bytes).Calls();
    for (int good_reads = 0; good_reads <= calls.back().reads; ++good_reads) {
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << ", " << good_reads << " reads before the failing one");
      std::int32_t before_stop = 0;
      while (before_stop < static_cast<std::int32_t>(calls.size()) &&
             calls[before_stop].reads <= good_reads) {
        ++before_stop;
      }
      Open(bytes);
      files::FileFault fault;
      fault.op = files::FileOp::Read;
      fault.error = 5;
      fault.skip = good_reads;
      fault.path_contains = "aux.dic";
      files::InjectFileFault(fault);
      testing::Stopped stop = testing::CatchStop([] { ReadAll(); });
      const bool fails = before_stop < static_cast<std::int32_t>(calls.size());
      ASSERT_EQ(stop.stopped, fails);
      EXPECT_EQ(run::Run().InputCount, fails ? before_stop : before_stop - 1);
    }
  }
}

TEST_F(ChangeReaderTest, TildeLineIsDeliveredAndCounted) {
  Open("~\r\nzebra\r\n");
  ReadChangeWord();
  EXPECT_EQ(run::Run().ChangeWord, "~");
  EXPECT_EQ(run::Run().InputCount, 1);
}

TEST_F(ChangeReaderTest, EndMarkerRepeatsAtTheEnd) {
  Open("apple");
  ReadChangeWord();
  for (int i = 0; i < 3; ++i) {
    ReadChangeWord();
    EXPECT_EQ(run::Run().ChangeWord, "~");
  }
  EXPECT_EQ(run::Run().InputCount, 1);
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
    files::FileFault fault;
    fault.op = files::FileOp::Read;
    fault.error = 101;
    fault.skip = skip;
    fault.path_contains = "aux.dic";
    files::InjectFileFault(fault);
    int delivered = 0;
    testing::Stopped stop = testing::CatchStop([&] {
      for (int guard = 0; guard < 1000 && run::Run().ChangeWord != "~"; ++guard) {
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

// The reader as the command line uses it, on bytes in memory: every line it passes over told,
// with its line number and whether it went on past its first 50 bytes.
struct ToldLine {
  ChangeLine kind;
  std::string word;  // empty for CutEmpty
  std::int64_t line;
  bool cut;
  bool operator==(const ToldLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ToldLine& l) {
  return out << static_cast<int>(l.kind) << " \"" << l.word << "\" line " << l.line
             << (l.cut ? " cut" : "");
}

// The rule a line at a time.
std::vector<ToldLine> ModelToldLines(std::string_view file) {
  std::vector<ToldLine> told;
  std::string previous;
  std::int64_t line = 0;
  std::size_t at = 0;
  const auto end_of_text = [&] { return at == file.size() || file[at] == '\x1A'; };
  while (!end_of_text()) {
    ++line;
    std::string word;
    bool cut = false;
    for (std::size_t taken = 0; !end_of_text() && file[at] != '\r' && file[at] != '\n';
         ++at, ++taken) {
      const auto c = static_cast<unsigned char>(file[at]);
      if (c <= ' ') continue;
      if (taken >= 50) {
        cut = true;
      } else {
        word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      }
    }
    if (!end_of_text()) {
      if (file[at] == '\r' && at + 1 < file.size() && file[at + 1] == '\n') ++at;
      ++at;
    }
    if (word.empty()) {
      if (cut) told.push_back({ChangeLine::CutEmpty, "", line, true});
    } else if (word == previous) {
      told.push_back({ChangeLine::Repeat, word, line, cut});
    } else {
      told.push_back({ChangeLine::Word, word, line, cut});
      previous = word;
    }
  }
  return told;
}

TEST(ChangeReaderTold, LineNumbersCutsAndRepeatsAsTheRule) {
  // Pieces of 512 bytes, and reads that give fewer bytes, as a pipe does.
  struct Bytes {
    std::string_view file;
    std::size_t at = 0;
    std::vector<std::size_t> limits;
    std::size_t reads = 0;
    static files::FileResult Read(void* self, std::span<std::uint8_t> piece) {
      auto& b = *static_cast<Bytes*>(self);
      std::size_t n = std::min(piece.size(), b.file.size() - b.at);
      if (b.reads < b.limits.size()) n = std::min(n, b.limits[b.reads]);
      ++b.reads;
      std::memcpy(piece.data(), b.file.data() + b.at, n);
      b.at += n;
      return {static_cast<std::int64_t>(n), 0};
    }
  };
  RandomChangeFiles random(4242);
  const std::string blanks_after_50 = std::string(50, 'b') + "  \t \r\n";
  const std::string cut_to_nothing = std::string(50, ' ') + "lost\r\n";
  for (int round = 0; round < 200; ++round) {
    std::string bytes = random.File(random.Below(300));
    if (round == 0) bytes = blanks_after_50 + cut_to_nothing + "b\nb\n" + std::string(51, 'B');
    Bytes source;
    source.file = bytes;
    if (round % 2 == 1) {
      for (std::size_t read = 0; read < bytes.size() / 8 + 2; ++read) {
        source.limits.push_back(1 + random.Below(40));
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << bytes.size() << " bytes");
    ChangeReader reader(Bytes::Read, &source, {.piece = 512, .tell_passed_over = true});
    strutil::ShortString word(50);
    std::vector<ToldLine> told;
    for (ChangeLine got; (got = reader.Next(word)) != ChangeLine::End;) {
      told.push_back(
          {got, got == ChangeLine::CutEmpty ? "" : word.str(), reader.line(), reader.cut()});
      ASSERT_LT(told.size(), 100000u);
    }
    EXPECT_EQ(reader.Next(word), ChangeLine::End);
    EXPECT_EQ(reader.error(), 0);
    EXPECT_EQ(told, ModelToldLines(bytes));
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace kv::run
