#include "files/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace kv::files {
namespace {

namespace fs = std::filesystem;

// `skip` lets that many calls through before the fault fires, so 2 hits the third call. Giving
// path_contains limits the fault to files whose path holds that text.
FileFault Fails(FileOp op, int error, int skip = 0, std::string path_contains = {}) {
  FileFault fault;
  fault.op = op;
  fault.error = error;
  fault.skip = skip;
  fault.path_contains = std::move(path_contains);
  return fault;
}

// Leaves the fault's error at its default, so the caller sees a count of at most `count` together
// with error 0, not a failure.
FileFault StopsShort(FileOp op, std::int64_t count) {
  FileFault fault;
  fault.op = op;
  fault.short_count = count;
  return fault;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearFileFaults(); }
  // Runs even when an ASSERT ends the test early, so a fault that was queued but never fired
  // cannot reach the next test.
  void TearDown() override { ClearFileFaults(); }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Contents(const std::string& path) { return test_support::ReadFile(path); }
  static void Put(const std::string& path, const std::string& bytes) {
    test_support::WriteFile(path, bytes);
  }
  // The span borrows the string's storage. A temporary, as in Bytes("abc") inside a Write call,
  // lives until that full expression ends; a span kept in a variable would dangle.
  static std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  // Must stay above dir_, because members are initialised in order of declaration and dir_ is
  // taken from it.
  test_support::Scratch scratch_{fs::temp_directory_path(), "file"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(FileTest, WritesReadsSeeksAndSizes) {
  std::string path = PathOf("a.dic");
  File file;
  ASSERT_EQ(file.Create(path), 0);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.path(), path);
  FileResult w = file.Write(Bytes("hello, world"));
  EXPECT_EQ(w.count, 12);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(file.Position().count, 12);
  EXPECT_EQ(file.Size().count, 12);

  // Offset 7 is the "w" after "hello, ", so 12 - 7 = 5 bytes remain for a buffer of 10.
  ASSERT_EQ(file.Seek(7), 0);
  std::vector<std::uint8_t> buffer(10);
  FileResult r = file.Read(buffer);
  EXPECT_EQ(r.count, 5);  // up to the end of the file
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "world");
  // The end of the file is told by a count of 0 with error 0, so a reader must look at the count
  // to stop.
  r = file.Read(buffer);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.error, 0);

  // Writing one byte at the start replaces it in place and keeps the other 11.
  ASSERT_EQ(file.Seek(0), 0);
  EXPECT_EQ(file.Write(Bytes("J")).count, 1);
  EXPECT_EQ(file.Sync(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_FALSE(file.IsOpen());
  // Closing a second time is allowed and answers 0.
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Contents(path), "Jello, world");

  // Create truncates an existing file.
  ASSERT_EQ(file.Create(path), 0);
  EXPECT_EQ(file.Size().count, 0);
}

// The pieces of a run on other threads: a temporary file without a name, a second descriptor
// of an open file, and bytes of one file appended to another after what waits in its window.
TEST_F(FileTest, TemporaryFilesDuplicatesAndAppends) {
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 26);
  File part;
  ASSERT_EQ(part.OpenTemporaryIn(dir_.string(), 4096), 0);
  EXPECT_EQ(part.Write(Bytes(big)).count, static_cast<std::int64_t>(big.size()));
  ASSERT_EQ(part.Flush(), 0);
  EXPECT_TRUE(fs::is_empty(dir_));  // no name anywhere

  const std::string path = PathOf("joined.dic");
  File joined;
  ASSERT_EQ(joined.Create(path), 0);
  EXPECT_EQ(joined.Write(Bytes("head:")).count, 5);  // waits in the window
  ASSERT_EQ(joined.AppendFrom(part.descriptor(), 7, 200000), 0);
  EXPECT_EQ(joined.Position().count, 200005);
  EXPECT_EQ(joined.Write(Bytes(":tail")).count, 5);
  ASSERT_EQ(joined.Close(), 0);
  EXPECT_EQ(Contents(path), "head:" + big.substr(7, 200000) + ":tail");
  // Past the source's end: an error, not a short file taken for whole.
  ASSERT_EQ(joined.Create(path), 0);
  EXPECT_NE(joined.AppendFrom(part.descriptor(), 299990, 100), 0);
  ASSERT_EQ(joined.Close(), 0);

  File reader;
  ASSERT_EQ(reader.OpenRead(path), 0);
  File second;
  ASSERT_EQ(second.OpenDuplicate(reader, 1024), 0);
  ASSERT_EQ(reader.Close(), 0);
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(second.Read(buffer).count, 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), big.substr(299990, 4));
}

TEST_F(FileTest, OpenReadCannotWrite) {
  std::string path = PathOf("in.txt");
  Put(path, "abc");
  File file;
  ASSERT_EQ(file.OpenRead(path), 0);
  FileResult w = file.Write(Bytes("x"));
  EXPECT_EQ(w.count, 0);
  EXPECT_NE(w.error, 0);
  EXPECT_EQ(Contents(path), "abc");
}

TEST_F(FileTest, OpenFailuresGiveDosNumbers) {
  fs::create_directory(dir_ / "sub");
  struct Case {
    const char* what;
    std::string path;
    bool create;
    int error;
  };
  // A missing file and a missing folder both arise as ENOENT; whether the parent folder exists
  // decides between 2 and 3.
  const Case cases[] = {
      {"missing file", PathOf("none.dic"), false, 2},
      {"missing folder", PathOf("nodir/none.dic"), false, 3},
      {"create in a missing folder", PathOf("nodir/new.dic"), true, 3},
      {"a folder is no file", PathOf("sub"), false, 5},
      {"create over a folder", PathOf("sub"), true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File file;
    EXPECT_EQ(c.create ? file.Create(c.path) : file.OpenRead(c.path), c.error);
    EXPECT_FALSE(file.IsOpen());
    // Later operations answer with the same number and move nothing.
    std::uint8_t byte = 0;
    EXPECT_EQ(file.Read({&byte, 1}).error, c.error);
    EXPECT_EQ(file.Write(std::span<const std::uint8_t>(&byte, 1)).error, c.error);
    EXPECT_EQ(file.Size().error, c.error);
    EXPECT_EQ(file.Seek(0), c.error);
  }
  File never_opened;
  // With no failed open whose number could be repeated, a File that was never opened answers 6.
  EXPECT_EQ(never_opened.Size().error, 6);
}

TEST_F(FileTest, ErrnoMapping) {
  struct Case {
    int err;
    int dos;
  };
  // Values without a DOS number of their own come back unchanged, as EBADF and EINVAL show, so a
  // caller can meet a plain errno here.
  const Case cases[] = {{0, 0},        {ENOENT, 2}, {EMFILE, 4},    {ENFILE, 4},     {EACCES, 5},
                        {EPERM, 5},    {EROFS, 5},  {EISDIR, 5},    {ENOTDIR, 5},    {ENOSPC, 101},
                        {EDQUOT, 101}, {EIO, 101},  {EBADF, EBADF}, {EINVAL, EINVAL}};
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << "errno " << c.err;
  }
  // Given a path, ENOENT is split by its parent: the scratch folder exists, so 2; "no" was never
  // made, so 3.
  EXPECT_EQ(DosErrorFromErrno(ENOENT, PathOf("x.dic")), 2);
  EXPECT_EQ(DosErrorFromErrno(ENOENT, PathOf("no/x.dic")), 3);
  EXPECT_EQ(DosErrorFromErrno(ENOENT, "x.dic"), 2);  // relative: the current folder exists
}

TEST_F(FileTest, FullDeviceReportsDiskError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  File file;
  // On Linux /dev/full opens normally and refuses writes with ENOSPC, which maps to 101. The error
  // has to come from Write itself, not from a later Sync or Close.
  ASSERT_EQ(file.Create("/dev/full"), 0);
  FileResult w = file.Write(Bytes("abc"));
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(w.error, 101);
}

// Writes wait in memory; when they cannot go out later (here past a file-size limit), the call
// that sends them answers with the error, and a short write of the waiting bytes is no success.
// The long file goes out in 512-byte pieces, as the dictionary does, past several stretches of
// early write-back: the piece that finds no room, or else Sync or Close, still reports it.
TEST_F(FileTest, WaitingWritesThatFailAreReportedLater) {
  struct Case {
    const char* name;
    rlim_t limit;
    std::size_t pieces;
    std::size_t piece_size;
  };
  // The first case puts 300 bytes against a limit of 100. The second asks for 4,000 * 512 =
  // 2,048,000 bytes against 1,500,000, which is crossed inside piece 2,930.
  const Case cases[] = {
      {"one write", 100, 1, 300},
      {"long file", 1'500'000, 4'000, 512},
  };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit fails with EFBIG instead.
  auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the saved value can be restored
    // without privileges.
    small.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string piece(c.piece_size, 'x');
    for (const bool by_sync : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (by_sync ? ", Sync" : ", Close"));
      File file;
      ASSERT_EQ(file.Create(PathOf("limited.dic")), 0);
      int error = 0;
      std::size_t written = 0;
      // A piece that fails is still counted, since ++written runs before the error is tested
      // again.
      for (; written < c.pieces && error == 0; ++written) {
        const FileResult w = file.Write(Bytes(piece));
        error = w.error;
        if (error == 0) {
          EXPECT_EQ(w.count, static_cast<std::int64_t>(c.piece_size));
        }
      }
      // Every Write succeeded, so Size must count the waiting bytes too, even those the limit will
      // refuse; the error is then due from Sync or Close.
      if (error == 0) {
        EXPECT_EQ(file.Size().count, static_cast<std::int64_t>(c.pieces * c.piece_size));
        error = by_sync ? file.Sync() : file.Close();
      } else {
        // Only a piece that needed the room of the window that failed.
        EXPECT_GT(written * c.piece_size, c.limit);
      }
      EXPECT_EQ(error, DosErrorFromErrno(EFBIG));
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
}

// A file written as the dictionary is: pieces over many windows and write-back stretches, then
// its start written again (the header), and one stretch in the middle rewritten out of order.
TEST_F(FileTest, LongFileReadsBackAsWritten) {
  std::string expected(1'800'000, '\0');
  std::uint32_t seed = 12345;
  for (char& c : expected) {
    // Unsigned arithmetic wraps modulo 2^32, giving the same bytes on every run. The top byte is
    // taken because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  const std::string path = PathOf("long.dic");
  File file;
  ASSERT_EQ(file.Create(path), 0);
  constexpr std::size_t kPiece = 512;
  for (std::size_t at = 0; at < expected.size(); at += kPiece) {
    // substr clips the last piece: 3,515 full pieces make 1,799,680 bytes, leaving 320.
    const std::string piece = expected.substr(at, kPiece);
    ASSERT_EQ(file.Write(Bytes(piece)).count, static_cast<std::int64_t>(piece.size()));
  }
  for (const auto& [at, length] : {std::pair<std::size_t, std::size_t>{0, 3976},
                                   std::pair<std::size_t, std::size_t>{700'001, 70'000}}) {
    // Inverting the bits makes each rewritten byte differ from the old one, so any byte of the
    // rewrite that got lost shows in the final comparison.
    for (std::size_t i = at; i < at + length; ++i) expected[i] = static_cast<char>(~expected[i]);
    ASSERT_EQ(file.Seek(static_cast<std::int64_t>(at)), 0);
    ASSERT_EQ(file.Write(Bytes(expected.substr(at, length))).count,
              static_cast<std::int64_t>(length));
  }
  EXPECT_EQ(file.Sync(), 0);
  EXPECT_EQ(file.Close(), 0);
  // Through EXPECT_TRUE a mismatch does not print two strings of 1.8 million bytes.
  EXPECT_TRUE(Contents(path) == expected);
}

TEST_F(FileTest, InjectedFaults) {
  std::string path = PathOf("new.dic");
  File file;
  ASSERT_EQ(file.Create(path), 0);

  // The third write fails; the two before it go through.
  InjectFileFault(Fails(FileOp::Write, 29, 2));
  EXPECT_EQ(file.Write(Bytes("ab")).error, 0);
  EXPECT_EQ(file.Write(Bytes("cd")).error, 0);
  FileResult failed = file.Write(Bytes("ef"));
  EXPECT_EQ(failed.error, 29);
  EXPECT_EQ(failed.count, 0);
  EXPECT_EQ(file.Write(Bytes("gh")).error, 0);  // a fault fires once

  // A short write moves only part of the bytes and reports no error.
  InjectFileFault(StopsShort(FileOp::Write, 1));
  FileResult short_write = file.Write(Bytes("ij"));
  EXPECT_EQ(short_write.error, 0);
  EXPECT_EQ(short_write.count, 1);
  file.Close();
  // "ab", "cd", "gh" and the "i" of "ij". The failed "ef" neither left bytes nor moved the
  // position, so "gh" follows "cd" directly.
  EXPECT_EQ(Contents(path), "abcdghi");

  // A fault bound to a path leaves other files alone.
  Put(PathOf("other.txt"), "xyz");
  InjectFileFault(Fails(FileOp::Read, 5, 0, "new.dic"));
  File other;
  ASSERT_EQ(other.OpenRead(PathOf("other.txt")), 0);
  std::vector<std::uint8_t> buffer(8);
  EXPECT_EQ(other.Read(buffer).count, 3);
  // This read is the first on a path containing new.dic, so the fault is still waiting for it.
  ASSERT_EQ(file.OpenRead(path), 0);
  FileResult read_failed = file.Read(buffer);
  EXPECT_EQ(read_failed.error, 5);
  EXPECT_EQ(read_failed.count, 0);

  InjectFileFault(StopsShort(FileOp::Read, 2));
  ASSERT_EQ(file.Seek(0), 0);
  // The cut read advances the position by the 2 bytes it delivered, so the next one gets the other
  // 5 of 7.
  EXPECT_EQ(file.Read(buffer).count, 2);
  EXPECT_EQ(file.Read(buffer).count, 5);

  InjectFileFault(Fails(FileOp::OpenRead, 4));
  // `other` was still open from its read above; a failed reopen must leave it closed, not on its
  // earlier file.
  EXPECT_EQ(other.OpenRead(PathOf("other.txt")), 4);
  EXPECT_FALSE(other.IsOpen());
  InjectFileFault(Fails(FileOp::Create, 5));
  EXPECT_EQ(other.Create(PathOf("made.dic")), 5);
  EXPECT_FALSE(FileExists(PathOf("made.dic")));

  // Several faults can wait together, each taken by its own kind of operation.
  InjectFileFault(Fails(FileOp::Seek, 25));
  InjectFileFault(Fails(FileOp::Size, 21));
  InjectFileFault(Fails(FileOp::Sync, 101));
  EXPECT_EQ(file.Seek(0), 25);
  EXPECT_EQ(file.Size().error, 21);
  EXPECT_EQ(file.Sync(), 101);

  // An injected failure stops the name operations before they touch the disk, so the old name
  // stays and no new one appears.
  InjectFileFault(Fails(FileOp::Erase, 5));
  EXPECT_EQ(EraseFile(path), 5);
  EXPECT_TRUE(FileExists(path));
  InjectFileFault(Fails(FileOp::Rename, 5));
  EXPECT_EQ(RenameFile(path, PathOf("renamed.dic")), 5);
  EXPECT_TRUE(FileExists(path));
  InjectFileFault(Fails(FileOp::Link, 5));
  EXPECT_EQ(LinkFile(path, PathOf("linked.dic")), 5);
  EXPECT_FALSE(FileExists(PathOf("linked.dic")));

  ClearFileFaults();
  InjectFileFault(Fails(FileOp::Erase, 5));
  ClearFileFaults();
  EXPECT_EQ(EraseFile(path), 0);
}

TEST_F(FileTest, NamesEraseRenameAndLink) {
  std::string a = PathOf("a.dic");
  std::string b = PathOf("a.bak");
  std::string c = PathOf("c.dic");
  Put(a, "old");
  Put(c, "new");

  EXPECT_EQ(LinkFile(a, b), 0);
  EXPECT_EQ(Contents(b), "old");
  EXPECT_NE(LinkFile(a, b), 0);  // the second name exists already

  EXPECT_EQ(RenameFile(c, a), 0);  // replaces the file of that name
  EXPECT_EQ(Contents(a), "new");
  // The hard link still leads to the first file; the rename only gave the name a.dic to another
  // one.
  EXPECT_EQ(Contents(b), "old");
  EXPECT_FALSE(FileExists(c));
  // The source is gone now but its folder exists, hence 2. Next, the source exists and the
  // target's folder does not, hence 3.
  EXPECT_EQ(RenameFile(c, a), 2);
  EXPECT_EQ(RenameFile(a, PathOf("no/where.dic")), 3);
  EXPECT_EQ(SyncDirectoryOf(a), 0);

  EXPECT_EQ(EraseFile(b), 0);
  EXPECT_FALSE(FileExists(b));
  EXPECT_EQ(EraseFile(b), 2);
  EXPECT_EQ(EraseFile(PathOf("no/where.dic")), 3);
  EXPECT_FALSE(FileExists(dir_.string()));  // a folder is no file
}

TEST_F(FileTest, MovedFileKeepsItsDescriptor) {
  std::string path = PathOf("m.dic");
  File first;
  ASSERT_EQ(first.Create(path), 0);
  File second(std::move(first));
  EXPECT_FALSE(first.IsOpen());  // NOLINT: the moved-from state is part of the contract
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Write(Bytes("xy")).count, 2);
  File third;
  // Moving into an existing File must carry the write position along as well: "z" lands after the
  // "xy" written through `second`.
  third = std::move(second);
  EXPECT_EQ(third.Write(Bytes("z")).count, 1);
  EXPECT_EQ(third.Close(), 0);
  EXPECT_EQ(Contents(path), "xyz");
}

}  // namespace
}  // namespace kv::files
