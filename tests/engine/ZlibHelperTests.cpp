// Memory streams, field readers, the container base class and chunk inflation.
#include "container/ZlibHelper.h"

#include "inflate/ZLibEx.h"
#include "tests/support/Expect.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using Fixtures::Raises;
using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

// Copies the stream's whole contents, from Memory() for Size() bytes, whatever the current
// position, so checks compare everything the stream holds.
TBytes Bytes(const TMainStream& Stream) {
  return TBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Writes Data and then rewinds to 0, so the first read or Seek in each check starts from a known
// place.
void Fill(TMainStream& Stream, const TBytes& Data) {
  Stream.Write(Data.data(), static_cast<std::int32_t>(Data.size()));
  Stream.Seek(0);
}

// Each byte equals its own offset, so a copied byte shows where it was read from, e.g. position 6
// yields 6.
const TBytes TenBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

} // namespace

// Read copies only the bytes between the position and the end: from 6, asking 8 of ten bytes
// copies 4 and leaves the position at 10. A position outside 0..size copies nothing and is left as
// set, even -3.
TEST(TMainStream, ReadsNothingOutsideItsContents) {
  struct {
    TBytes Contents;
    std::int32_t Position;
    std::int32_t Count;
    std::int32_t Copied;
    std::int32_t PositionAfter;
  } const cases[] = {
      {{}, 0, 4, 0, 0},             // empty
      {TenBytes, 1000, 4, 0, 1000}, // beyond the end
      {TenBytes, 10, 1, 0, 10},     // at the end
      {TenBytes, -3, 4, 0, -3},     // before the start
      {TenBytes, 6, 8, 4, 10},      // short
      {TenBytes, 2, 3, 3, 5},       // whole
      {TenBytes, 2, 0, 0, 2},       // nothing asked
  };
  for (const auto& c : cases) {
    TMainStream stream;
    Fill(stream, c.Contents);
    stream.Seek(c.Position);
    // Sixteen bytes cover the largest count in the table (8).
    unsigned char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, c.Count), c.Copied) << c.Position;
    EXPECT_EQ(stream.Position(), c.PositionAfter);
    // Only checked when something was copied, since Contents[Position] would index outside the
    // vector for the other cases.
    if (c.Copied > 0) {
      EXPECT_EQ(buffer[0], c.Contents[c.Position]);
    }
  }
}

// ReadExact copies what is there before raising: from 7 the bytes 7, 8 and 9 land, the fourth
// keeps 0xAA, and the position ends at 10.
TEST(TMainStream, ReadExactRaisesAfterCopyingWhatWasThere) {
  TMainStream stream;
  Fill(stream, TenBytes);
  stream.Seek(7);
  unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_TRUE(Raises<EReadError>([&] { stream.ReadExact(buffer, 4); }, "Stream read error"));
  EXPECT_EQ(stream.Position(), 10);
  EXPECT_EQ(TBytes(buffer, buffer + 4), (TBytes{7, 8, 9, 0xAA}));

  TMainStream empty;
  EXPECT_TRUE(Raises<EReadError>([&] { empty.ReadExact(buffer, 1); }, "Stream read error"));
  // A count of zero must not raise, even on an empty stream.
  empty.ReadExact(buffer, 0);
}

TEST(TMainStream, WriteGrowsTheStreamAndMovesPastTheBytes) {
  TMainStream stream;
  // Writing zero bytes neither grows the stream nor moves its position.
  EXPECT_EQ(stream.Write(TenBytes.data(), 0), 0);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);

  EXPECT_EQ(stream.Write(TenBytes.data(), 10), 10);
  // Writing 4 bytes at 8 overwrites offsets 8 and 9 and extends the size to 12, the end of the
  // write.
  stream.Seek(8);
  EXPECT_EQ(stream.Write(TenBytes.data(), 4), 4);
  EXPECT_EQ(stream.Position(), 12);
  EXPECT_EQ(Bytes(stream), (TBytes{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3}));

  // Writing at 14 when the size is 12 makes the size 15, and offsets 12 and 13 read back as zero.
  stream.Seek(14); // a gap reads as zero bytes
  stream.Write(TenBytes.data() + 9, 1);
  EXPECT_EQ(Bytes(stream), (TBytes{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 0, 0, 9}));
}

TEST(TMainStream, TakesOverABlockOnlyWhenEmpty) {
  // Builds a THeapBlock holding Data, for the Write overload that takes a block rather than a
  // pointer.
  auto blockOf = [](const TBytes& Data) {
    THeapBlock block(Heap::AllocateZeroed(Data.size()));
    std::copy(Data.begin(), Data.end(), block.Data());
    return block;
  };
  TMainStream stream;
  EXPECT_EQ(stream.Write(blockOf({1, 2, 3}), 3), 3);
  // The second block lands after the first, so the result matches two plain writes: 1 to 5, with
  // the position at 5.
  EXPECT_EQ(stream.Write(blockOf({4, 5}), 2), 2);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(Bytes(stream), (TBytes{1, 2, 3, 4, 5}));
}

// From INT32_MAX - 2 a 4-byte write would end two past INT32_MAX; Write raises ERangeError and the
// size stays 0, so nothing was grown.
TEST(TMainStream, WriteRaisesRangeErrorPast2GiB) {
  TMainStream stream;
  stream.Seek(INT32_MAX - 2);
  EXPECT_TRUE(Raises<ERangeError>([&] { stream.Write(TenBytes.data(), 4); }, "Range error"));
  EXPECT_EQ(stream.Size(), 0);
}

// Gives each file check its own scratch directory, Dir, to build paths under.
class TMainStreamFiles : public ::testing::Test {
protected:
  Fixtures::TScratchDir Dir;
};

TEST_F(TMainStreamFiles, SavesTheWholeContentsWhateverThePosition) {
  TMainStream stream;
  Fill(stream, TenBytes);
  stream.Seek(4);
  const fs::path path = Dir / "out";
  // The older, longer file must not survive: reading back yields exactly the ten bytes, not ten
  // followed by the old 0x55 bytes.
  Fixtures::WriteFile(path, TBytes(100, 0x55));
  stream.SaveFile(path);
  EXPECT_EQ(Fixtures::ReadFile(path), TenBytes);
  // SaveFile writes from offset 0 and leaves the position where it was.
  EXPECT_EQ(stream.Position(), 4);
}

TEST_F(TMainStreamFiles, SavingAnEmptyStreamLeavesAnEmptyFile) {
  const fs::path existing = Dir / "existing";
  Fixtures::WriteFile(existing, TenBytes);
  // A new path and an existing ten-byte file both end up as zero-length files.
  for (const fs::path& path : {Dir / "new", existing}) {
    TMainStream().SaveFile(path);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
  }
}

TEST_F(TMainStreamFiles, NewFilesAreReadableAndWritableForAllLessTheMask) {
  // With mask 027 the expected mode is 0640, which is 0666 with the mask's bits cleared; the old
  // mask is restored before any assertion can return early.
  const mode_t previous = umask(027);
  TMainStream stream;
  Fill(stream, TenBytes);
  stream.SaveFile(Dir / "masked");
  umask(previous);
  struct stat status {};
  ASSERT_EQ(stat((Dir / "masked").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(TMainStreamFiles, SaveFileNamesThePathItCannotCreate) {
  fs::create_directory(Dir / "dir");
  // A path under a missing directory, a directory, and an 8-byte name with an embedded NUL; the
  // message quotes the whole std::string, NUL included.
  const std::string paths[] = {(Dir / "missing" / "out").string(), (Dir / "dir").string(),
                               std::string("bad\0name", 8)};
  for (const std::string& path : paths) {
    EXPECT_TRUE(Raises<EFCreateError>([&] { TMainStream().SaveFile(path); },
                                      "Unable to create file \"" + path + "\""));
  }
}

TEST_F(TMainStreamFiles, SaveFileRaisesWriteErrorOnAFullDevice) {
  const fs::path full = Dir / "full";
  // /dev/full opens normally but every write to it fails, so the error comes from writing, not
  // from creating the file.
  fs::create_symlink("/dev/full", full);
  TMainStream stream;
  Fill(stream, TenBytes);
  EXPECT_TRUE(Raises<EWriteError>([&] { stream.SaveFile(full); }, "Stream write error"));
}

// LoadFile replaces the five 0xEE bytes. The position is kept when it lies inside the new contents
// and is otherwise set to their end: 9 with a two-byte file gives 2, and an empty file gives 0.
TEST_F(TMainStreamFiles, LoadsWholeFilesAndKeepsThePositionInside) {
  struct {
    TBytes Contents;
    std::int32_t PositionBefore;
    std::int32_t PositionAfter;
  } const cases[] = {{{}, 0, 0}, {TenBytes, 0, 0}, {TenBytes, 4, 4}, {{1, 2}, 9, 2}};
  for (const auto& c : cases) {
    Fixtures::WriteFile(Dir / "in", c.Contents);
    TMainStream stream;
    Fill(stream, TBytes(5, 0xEE));
    stream.Seek(c.PositionBefore);
    stream.LoadFile(Dir / "in");
    EXPECT_EQ(Bytes(stream), c.Contents);
    EXPECT_EQ(stream.Position(), c.PositionAfter);
  }
}

TEST_F(TMainStreamFiles, LoadFileNamesThePathItCannotOpen) {
  fs::create_directory(Dir / "dir");
  const fs::path unreadable = Dir / "unreadable";
  Fixtures::WriteFile(unreadable, TenBytes);
  fs::permissions(unreadable, fs::perms::none);
  // Root passes the permission check, so the unreadable file is only added to the paths when the
  // effective user is not root.
  const bool rootReadsAnything = geteuid() == 0;

  std::vector<std::string> paths = {(Dir / "missing").string(), (Dir / "dir").string(),
                                    std::string("in\0put", 6)};
  if (!rootReadsAnything) {
    paths.push_back(unreadable.string());
  }
  for (const std::string& path : paths) {
    EXPECT_TRUE(Raises<EFOpenError>([&] { TMainStream().LoadFile(path); },
                                    "Unable to open file \"" + path + "\""));
  }
}

TEST_F(TMainStreamFiles, LoadFileRaisesRangeErrorFor2GiBOrMore) {
  const fs::path path = Dir / "huge.j2l";
  Fixtures::WriteFile(path, {});
  // 2^31 bytes is one past INT32_MAX, the first size a 32-bit stream cannot hold.
  fs::resize_file(path, std::uintmax_t{1} << 31); // sparse: costs no disk
  TMainStream stream;
  EXPECT_TRUE(Raises<ERangeError>([&] { stream.LoadFile(path); }, "Range error"));
}

TEST_F(TMainStreamFiles, LoadFileRefusesAFileLockedExclusivelyByAnotherProcess) {
  const fs::path path = Dir / "locked.j2l";
  Fixtures::WriteFile(path, TenBytes);
  // The child reports over locked whether it took the lock, then waits on release, so the parent
  // tries LoadFile only while the lock is held.
  int locked[2];
  int release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int file = open(path.c_str(), O_RDONLY);
    // 'F' reports a failed flock, which the parent's check against 'L' turns into a failure.
    char byte = flock(file, LOCK_EX) == 0 ? 'L' : 'F';
    (void)!write(locked[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    // _exit ends the child without unwinding, so the fixture's cleanup and gtest's exit work run
    // only in the parent.
    _exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried to take the lock.
  ASSERT_EQ(read(locked[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'L');

  EXPECT_TRUE(Raises<EFOpenError>([&] { TMainStream().LoadFile(path); },
                                  "Unable to open file \"" + path.string() + "\""));

  // Lets the child exit, which closes its descriptor and drops the lock; waitpid then reaps it.
  ASSERT_EQ(write(release[1], &byte, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (const int end : {locked[0], locked[1], release[0], release[1]}) {
    close(end);
  }
  // Once the lock is gone the same file loads, also while someone else only reads it.
  const int reader = open(path.c_str(), O_RDONLY);
  // This process holds only a shared lock, and LoadFile must still succeed under it.
  ASSERT_EQ(flock(reader, LOCK_SH), 0);
  TMainStream stream;
  stream.LoadFile(path);
  EXPECT_EQ(Bytes(stream), TenBytes);
  close(reader);
}

TEST_F(TMainStreamFiles, PathsAreBytesNotText) {
  // The bytes 0xFF 0xFE 0x80 are not valid UTF-8; saving and loading through the same string must
  // reach the same file.
  const std::string name = (Dir.Path() / "lev\xff\xfe\x80.j2l").string();
  TMainStream stream;
  Fill(stream, TenBytes);
  stream.SaveFile(name);
  TMainStream loaded;
  loaded.LoadFile(name);
  EXPECT_EQ(Bytes(loaded), TenBytes);
  EXPECT_TRUE(fs::exists(fs::path(name)));
}

// The bytes are read little-endian and signed: 00 00 00 80 gives INT32_MIN and FF FF FF FF gives
// -1. Each read moves the position by 4.
TEST(ReadInt32, ReadsSignedLittleEndian) {
  struct {
    TBytes Bytes;
    std::int32_t Value;
  } const cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},         {{0x01, 0x00, 0x00, 0x00}, 1},
      {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},  {{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
  };
  for (const auto& c : cases) {
    TMainStream stream;
    Fill(stream, c.Bytes);
    EXPECT_EQ(ReadInt32(stream), c.Value);
    EXPECT_EQ(stream.Position(), 4);
  }
}

// Like ReadExact, it consumes the three bytes that are there before raising.
TEST(ReadInt32, RaisesWithTooFewBytesLeft) {
  TMainStream stream;
  Fill(stream, {1, 2, 3});
  EXPECT_TRUE(Raises<EReadError>([&] { ReadInt32(stream); }, "Stream read error"));
  EXPECT_EQ(stream.Position(), 3);
}

// Exactly Count bytes are consumed and the text keeps what precedes the first zero, replacing any
// earlier value: TILEX with count 4 gives TILE, leaves the X unread and ends at position 4.
TEST(ReadFixedString, CutsAtTheFirstZeroByte) {
  struct {
    TBytes Bytes;
    std::int32_t Count;
    std::string Text;
  } const cases[] = {
      {{'L', 'E', 0, 'L'}, 4, "LE"},
      {{'L', 'E', 'V', 'L'}, 4, "LEVL"},
      {{0, 'E', 'V', 'L'}, 4, ""},
      {{'T', 'I', 'L', 'E', 'X'}, 4, "TILE"},
  };
  for (const auto& c : cases) {
    TMainStream stream;
    Fill(stream, c.Bytes);
    std::string text = "previous";
    ReadFixedString(stream, text, c.Count);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(stream.Position(), c.Count);
  }
}

// A count of zero clears the text and leaves the position alone, even at 10 or 500 past the end.
// From 8, a count of 4 needs two bytes more than remain, so it raises.
TEST(ReadFixedString, ReadsNothingForCountZeroWhereverThePosition) {
  TMainStream stream;
  Fill(stream, TenBytes);
  for (const std::int32_t position : {0, 10, 500}) {
    stream.Seek(position);
    std::string text = "previous";
    ReadFixedString(stream, text, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(stream.Position(), position);
  }
  stream.Seek(8);
  std::string text;
  EXPECT_TRUE(Raises<EReadError>([&] { ReadFixedString(stream, text, 4); }, "Stream read error"));
}

namespace {

// A container that takes nothing apart and counts how often it was asked to.
class TCountingFile : public TZlibFile {
public:
  // The number of ParseHeader calls made through OpenFile.
  int Parses = 0;

protected:
  // Counts the call, then returns the base class's answer unchanged, so OpenFile behaves as it
  // does for TZlibFile itself.
  bool ParseHeader() override {
    ++Parses;
    return TZlibFile::ParseHeader();
  }
};

} // namespace

// The first OpenFile loads the file into MainStream, records FileName and parses once, adding no
// streams. A second call returns false without parsing, so Parses stays 1.
TEST_F(TMainStreamFiles, OpenFileLoadsOnceAndParsesOnce) {
  const fs::path path = Dir / "any.bin";
  Fixtures::WriteFile(path, TenBytes);
  TCountingFile file;
  EXPECT_TRUE(file.OpenFile(path));
  EXPECT_EQ(file.FileName, path.string());
  EXPECT_EQ(Bytes(*file.MainStream), TenBytes);
  EXPECT_TRUE(file.Streams.empty());
  EXPECT_FALSE(file.OpenFile(path));
  EXPECT_EQ(file.Parses, 1);
}

// After the open fails, MainStream is still there but empty and FileName stays empty. Once the
// file exists, OpenFile still returns false without parsing: the first call uses the object up.
TEST_F(TMainStreamFiles, AFailedOpenLeavesTheObjectSpent) {
  const fs::path missing = Dir / "missing.j2l";
  TCountingFile file;
  EXPECT_TRUE(Raises<EFOpenError>([&] { file.OpenFile(missing); },
                                  "Unable to open file \"" + missing.string() + "\""));
  ASSERT_TRUE(file.MainStream);
  EXPECT_EQ(file.MainStream->Size(), 0);
  EXPECT_EQ(file.FileName, "");

  Fixtures::WriteFile(missing, TenBytes);
  EXPECT_FALSE(file.OpenFile(missing));
  EXPECT_EQ(file.Parses, 0);
}

// The declared size is only a hint: for 0, -1, 7000, 1 or INT32_MAX it is overwritten with the
// true 7000, dest holds exactly the data, and the source ends at the chunk's end.
TEST(DecompressChunk, WritesExactlyTheInflatedBytesWhateverTheDeclaredSize) {
  const TBytes data = Fixtures::LevelLikeBytes(7000, 21);
  for (const std::int32_t declared : {0, -1, 7000, 1, INT32_MAX}) {
    TMainStream source;
    Fill(source, Fixtures::Compress(data));
    TMainStream dest;
    const std::int32_t compressed = source.Size();
    std::int32_t uncompressed = declared;
    EXPECT_TRUE(DecompressChunk(source, dest, compressed, uncompressed));
    EXPECT_EQ(uncompressed, 7000);
    EXPECT_EQ(Bytes(dest), data);
    EXPECT_EQ(dest.Position(), 7000);
    EXPECT_EQ(source.Position(), compressed);
  }
}

// A compressed size of 0 returns true, sets the size to 0 and reads nothing, so the source stays
// at 3.
TEST(DecompressChunk, ReadsNothingForAnEmptyChunk) {
  TMainStream source;
  Fill(source, TenBytes);
  source.Seek(3);
  TMainStream dest;
  std::int32_t uncompressed = 99;
  EXPECT_TRUE(DecompressChunk(source, dest, 0, uncompressed));
  EXPECT_EQ(uncompressed, 0);
  EXPECT_EQ(dest.Size(), 0);
  EXPECT_EQ(source.Position(), 3);
}

TEST(DecompressChunk, ReadsConsecutiveChunksAndSkipsWhatFollowsAStreamsEnd) {
  const TBytes first = Fixtures::LevelLikeBytes(3000, 1);
  const TBytes second = Fixtures::LevelLikeBytes(2000, 2);
  TBytes chunk1 = Fixtures::Compress(first);
  // The 17 surplus bytes follow the end of the first zlib stream but lie inside its declared size,
  // so after the first call the source must stand past them, at the second chunk's header.
  const auto size1 = static_cast<std::int32_t>(chunk1.size() + 17);
  chunk1.resize(chunk1.size() + 17, 0x78); // surplus that belongs to the first chunk
  const TBytes chunk2 = Fixtures::Compress(second);
  TBytes all = chunk1;
  all.insert(all.end(), chunk2.begin(), chunk2.end());

  TMainStream source;
  Fill(source, all);
  TMainStream dest1;
  TMainStream dest2;
  std::int32_t unused = 0;
  DecompressChunk(source, dest1, size1, unused);
  EXPECT_EQ(source.Position(), size1);
  DecompressChunk(source, dest2, static_cast<std::int32_t>(chunk2.size()), unused);
  EXPECT_EQ(Bytes(dest1), first);
  EXPECT_EQ(Bytes(dest2), second);
}

// A chunk that reaches past the end of the source is inflated from the bytes that are there and
// nothing else: its stream must end within them, or the read ran past the end of the data.
TEST(DecompressChunk, InflatesOnlyTheBytesTheSourceHolds) {
  const TBytes data = Fixtures::LevelLikeBytes(3000, 4);
  const TBytes stream = Fixtures::Compress(data);
  const auto length = static_cast<std::int32_t>(stream.size());
  // Source variants: the first half of the stream, the stream with byte 5 flipped, and its first
  // header byte alone.
  const TBytes firstHalf(stream.begin(), stream.begin() + length / 2);
  TBytes corrupt = stream;
  corrupt[5] ^= 0xFF;
  const TBytes cutHeader(stream.begin(), stream.begin() + 1);

  struct TCase {
    const char* Name;
    // A reference: the cases refer to byte vectors declared above, which outlive the loop.
    const TBytes& Source;
    std::int32_t Start;          // where the chunk begins
    std::int32_t CompressedSize; // the chunk's size, reaching past the end or not
    std::int32_t Hint;           // the declared size
    const char* Error;           // null: inflates to the bytes of the stream up to where it stops
  };
  // A chunk of length + 5000 over the whole stream inflates all 3000 bytes, while one of length /
  // 2 inflates a prefix without error. A chunk whose stream runs past the source's last byte
  // raises instead.
  const TCase cases[] = {
      {"a whole stream, the chunk past the end", stream, 0, length + 5000, 0, nullptr},
      {"a whole stream, the chunk past the end, hinted", stream, 0, length + 5000, 3000, nullptr},
      {"a cut stream, the chunk inside the source", stream, 0, length / 2, 0, nullptr},
      {"a stream the end cuts off", firstHalf, 0, length, 0, "Stream read error"},
      {"a stream the end cuts off, hinted", firstHalf, 0, length, 3000, "Stream read error"},
      {"a header the end cuts off", cutHeader, 0, length, 0, "Stream read error"},
      {"a chunk wholly past the end", stream, length, 2, 0, "Stream read error"},
      {"a chunk wholly past the end, hinted", stream, length, 2, INT32_MAX, "Stream read error"},
      {"a stream that fails before the end", corrupt, 0, length + 100, 0, "Data error"},
  };
  for (const TCase& c : cases) {
    TMainStream source;
    Fill(source, c.Source);
    source.Seek(c.Start);
    TMainStream dest;
    std::int32_t uncompressed = c.Hint;
    TInflateDetails details;
    const auto decompress = [&] {
      DecompressChunk(source, dest, c.CompressedSize, uncompressed, details);
    };
    if (c.Error == nullptr) {
      EXPECT_NO_THROW(decompress()) << c.Name;
      // Whatever length dest got, it must equal that prefix of the original data.
      const TBytes expected(data.begin(), data.begin() + dest.Size());
      EXPECT_EQ(Bytes(dest), expected) << c.Name;
      EXPECT_EQ(uncompressed, dest.Size()) << c.Name;
      // The no-error cases have sizes length + 5000 (the end is reached) and length / 2 (it is
      // not), so the comparison picks the expected flag.
      EXPECT_EQ(details.StreamEnded, c.CompressedSize > length / 2) << c.Name;
    } else if (std::string(c.Error) == "Data error") {
      EXPECT_TRUE(Raises<EZDecompressionError>(decompress, c.Error)) << c.Name;
    } else {
      EXPECT_TRUE(Raises<EReadError>(decompress, c.Error)) << c.Name;
      // Runs the call again to inspect the exception's fields: it carries ChunkPastEndReason and
      // no system error code.
      try {
        decompress();
      } catch (const EReadError& error) {
        EXPECT_EQ(error.Reason, ChunkPastEndReason) << c.Name;
        EXPECT_EQ(error.SystemError, 0) << c.Name;
      }
    }
    if (c.Error != nullptr) {
      // On any error dest stays empty.
      EXPECT_EQ(dest.Size(), 0) << c.Name;
    }
    // Success or failure, the source ends at the chunk's end clamped to the source size: a chunk
    // of length + 5000 stops at Size(), and one starting at length stops at length.
    EXPECT_EQ(source.Position(), std::min(c.Start + c.CompressedSize, source.Size())) << c.Name;
  }
}

TEST(DecompressChunk, LeavesDestUntouchedWhenTheChunkIsCorrupt) {
  TBytes corrupt = Fixtures::Compress(Fixtures::LevelLikeBytes(3000, 5));
  // With byte 5 flipped the inflation raises "Data error". Dest stays empty, and the source still
  // moves to the chunk's end.
  corrupt[5] ^= 0xFF;
  TMainStream source;
  Fill(source, corrupt);
  TMainStream dest;
  std::int32_t uncompressed = 0;
  EXPECT_TRUE(Raises<EZDecompressionError>(
      [&] { DecompressChunk(source, dest, source.Size(), uncompressed); }, "Data error"));
  EXPECT_EQ(dest.Size(), 0);
  EXPECT_EQ(source.Position(), source.Size());
}

TEST(DecompressChunk, RefusesANegativeSizeWithoutReading) {
  TMainStream source;
  Fill(source, TenBytes);
  TMainStream dest;
  // Negative sizes raise before anything is read. The same source serves both values, so the
  // second check also shows the first left it at 0.
  for (const std::int32_t size : {-1, INT32_MIN}) {
    std::int32_t uncompressed = 0;
    EXPECT_TRUE(Raises<ERangeError>([&] { DecompressChunk(source, dest, size, uncompressed); },
                                    "Range error"));
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(dest.Size(), 0);
  }
}
