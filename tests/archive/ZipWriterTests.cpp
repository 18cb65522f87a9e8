// The ZIP writer: what it writes is taken whole by Info-ZIP's unzip, by Python's zipfile and by the
// reader, with the UTF-8 flag exactly on the names that are not ASCII; it refuses names that are
// not plain, and stops at the first failure.
#include "archive/ZipWriter.h"

#include "archive/ArchiveReader.h"
#include "base/FileErrors.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace ArchiveTests;

namespace {

constexpr std::int64_t Time = 1700000001; // 2023-11-14 22:13:21 UTC: DOS time keeps it as :20

const std::vector<TMember> Members = {{"levels/a/castle1.j2l", Fixtures::LevelLikeBytes(50000, 3)},
                                      {"caf\xC3\xA9/tiles.j2t", Text("tiles", 3000)},
                                      {"empty.txt", {}},
                                      {"\xE6\x97\xA5\xE6\x9C\xAC.j2l", Text("nihon", 500)},
                                      {"plain.j2l", Text("plain", 500)}};

void WriteMembers(TZipWriter& Writer) {
  for (const TMember& member : Members) {
    Writer.AddFile(member.Path, member.Bytes.data(), member.Bytes.size(), Time);
  }
}

// Python's zipfile's view of each member, one line each: name, whether the UTF-8 flag is set,
// the compression method, whether the DOS time is the given time in the local time zone, and the
// size and CRC-32 of the bytes it reads, which it checks against the stored CRC-32 as it reads.
const char* const ZipfileView = R"(
import sys, time, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
local = time.localtime(int(sys.argv[2]))
expected = local[:5] + (local[5] // 2 * 2,)
for info in z.infolist():
    print(info.filename, bool(info.flag_bits & 0x800), info.compress_type,
          info.date_time == expected, len(z.read(info)), zlib.crc32(z.read(info)))
print(z.testzip())
)";

std::string SizeAndCrc(const TBytes& Bytes) {
  return std::to_string(Bytes.size()) + " " +
         std::to_string(crc32(0, Bytes.data(), static_cast<uInt>(Bytes.size())));
}

void ExpectAWholeArchiveOf(const std::filesystem::path& Zip, const std::vector<TMember>& Expected,
                           const Fixtures::TScratchDir& Scratch) {
  const Child::TRun unzip = Child::Run(TARNWICK_UNZIP, {"-t", Zip.string()}, Scratch.Path());
  EXPECT_EQ(unzip.ExitStatus, 0) << unzip.Out << unzip.Err;
  EXPECT_THAT(unzip.Out, testing::HasSubstr("No errors detected"));
  const Child::TRun python = Child::Run(
      TARNWICK_PYTHON, {"-c", ZipfileView, Zip.string(), std::to_string(Time)}, Scratch.Path());
  ASSERT_EQ(python.ExitStatus, 0) << python.Err;
  std::string expected;
  for (const TMember& member : Expected) {
    const bool ascii = std::all_of(member.Path.begin(), member.Path.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Every member is deflated (8), the empty one too.
    expected += member.Path + (ascii ? " False " : " True ") + "8" + " True " +
                SizeAndCrc(member.Bytes) + "\n";
  }
  EXPECT_EQ(python.Out, expected + "None\n");
  TArchiveReader reader(Zip.string());
  const TWalk walk = Walk(reader);
  ASSERT_EQ(walk.Members.size(), Expected.size());
  for (std::size_t i = 0; i < Expected.size(); ++i) {
    EXPECT_EQ(walk.Members[i].Member.Path, Expected[i].Path);
    EXPECT_EQ(walk.Members[i].Bytes, Expected[i].Bytes);
  }
}

} // namespace

TEST(ZipWriter, WritesAnArchiveThatUnzipZipfileAndTheReaderTakesWhole) {
  const Fixtures::TScratchDir scratch;
  {
    TZipWriter writer((scratch / "by-path.zip").string());
    WriteMembers(writer);
    writer.Finish();
  }
  ExpectAWholeArchiveOf(scratch / "by-path.zip", Members, scratch);
  const int descriptor =
      open((scratch / "by-descriptor.zip").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0);
  {
    TZipWriter writer(descriptor);
    WriteMembers(writer);
    writer.Finish();
  }
  // The descriptor stays the caller's, open.
  EXPECT_EQ(write(descriptor, "", 0), 0);
  EXPECT_EQ(close(descriptor), 0);
  ExpectAWholeArchiveOf(scratch / "by-descriptor.zip", Members, scratch);
}

TEST(ZipWriter, RefusesNamesThatAreNotPlainAndWritesNothingForThem) {
  const Fixtures::TScratchDir scratch;
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "the name is empty"},
      {"/etc/passwd", "the path is absolute"},
      {"C:/a.j2l", "the path starts with a drive letter"},
      {"../a.j2l", "the path has a \"..\" component"},
      {".", "the path names no file"},
      {"levels//a.j2l", "it is not in its plain form, \"levels/a.j2l\""},
      {"./a.j2l", "it is not in its plain form, \"a.j2l\""},
      {"levels/", "it is not in its plain form, \"levels\""},
      {"levels\\a.j2l", "it is not in its plain form, \"levels/a.j2l\""}};
  TZipWriter writer((scratch / "pack.zip").string());
  const TBytes bytes = Text("x");
  for (const auto& [name, reason] : refused) {
    SCOPED_TRACE(name);
    try {
      writer.AddFile(name, bytes.data(), bytes.size(), Time);
      ADD_FAILURE() << "taken";
    } catch (const EArchiveError& error) {
      EXPECT_EQ(error.what(), "the member name \"" + name + "\" is refused: " + reason);
    }
  }
  try {
    writer.AddFile("caf\xE9.j2l", bytes.data(), bytes.size(), Time);
    ADD_FAILURE() << "a name that is not UTF-8 was taken";
  } catch (const EArchiveError& error) {
    EXPECT_STREQ(error.what(), "the member name \"caf\xEF\xBF\xBD.j2l\" is not UTF-8");
  }
  // The refusals left the writer as it was.
  writer.AddFile("a.j2l", bytes.data(), bytes.size(), Time);
  writer.Finish();
  ExpectAWholeArchiveOf(scratch / "pack.zip", {{"a.j2l", bytes}}, scratch);
}

TEST(ZipWriter, StopsAtAWriteThatFailsWithTheSystemsReason) {
  const int descriptor = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const TBytes bytes = Fixtures::LevelLikeBytes(1 << 20, 5);
  int error = 0;
  {
    TZipWriter writer(descriptor);
    try {
      writer.AddFile("big.j2l", bytes.data(), bytes.size(), Time);
      writer.Finish();
      ADD_FAILURE() << "the archive went to /dev/full";
    } catch (const EWriteError& failure) {
      error = failure.SystemError;
    }
    EXPECT_THROW(writer.AddFile("more.j2l", bytes.data(), 10, Time), EArchiveError);
    EXPECT_THROW(writer.Finish(), EArchiveError);
  }
  EXPECT_EQ(error, ENOSPC);
  close(descriptor);
}

TEST(ZipWriter, SaysWhyTheFileCannotBeMadeAndLeavesAnUnfinishedArchiveUnfinished) {
  const Fixtures::TScratchDir scratch;
  try {
    TZipWriter writer((scratch / "missing" / "pack.zip").string());
    ADD_FAILURE() << "made";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.SystemError, ENOENT);
  }
  {
    TZipWriter writer((scratch / "pack.zip").string());
    const TBytes bytes = Text("x", 100000);
    writer.AddFile("a.j2l", bytes.data(), bytes.size(), Time);
  }
  // Without Finish there is no end of the central directory: no archive, and not passed off as one.
  const TBytes written = Fixtures::ReadFile(scratch / "pack.zip");
  const std::string end = "PK\x05\x06";
  EXPECT_EQ(std::search(written.begin(), written.end(), end.begin(), end.end()), written.end());
  const Child::TRun unzip =
      Child::Run(TARNWICK_UNZIP, {"-t", (scratch / "pack.zip").string()}, scratch.Path());
  EXPECT_NE(unzip.ExitStatus, 0);
}
