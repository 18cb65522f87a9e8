// Looking at a file before it is replaced: its bytes against new ones, a block at a time, without
// opening anything but a regular file; and its modification time to the nanosecond.
#include "base/FileCompare.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using File::TComparison;
using Fixtures::TBytes;

namespace {

// Bytes over three blocks of the comparison, so that a difference can sit on either side of a
// block's edge.
TBytes ThreeBlocks() {
  // 3 * 64 * 1024 - 7 is 196601 bytes: two full blocks of 65536 and a third of 65529, so the last
  // block read is a partial one.
  return Fixtures::LevelLikeBytes(3 * 64 * 1024 - 7, 5);
}

// Takes the bytes by value, so the caller's copy stays as it was and one base can give several
// changed variants.
TBytes ChangedAt(TBytes Bytes, std::size_t At) {
  // XOR with 0x20 flips one bit, so the byte at At differs from the original whatever its value
  // was.
  Bytes[At] ^= 0x20;
  return Bytes;
}

} // namespace

// Each case is compared both following and not following links; the path is a plain file, so both
// must agree.
TEST(CompareContents, TellsSameFromDifferentBytes) {
  const TBytes big = ThreeBlocks();
  TBytes longer = big;
  // longer and shorter match big over their common prefix, so only the length can tell them apart.
  longer.push_back(0);
  TBytes shorter = big;
  shorter.pop_back();
  struct {
    const char* Name;
    TBytes InFile;
    TBytes New;
    TComparison Expected;
  } const cases[] = {
      {"both empty", {}, {}, TComparison::Same},
      {"one byte", {'a'}, {'a'}, TComparison::Same},
      {"three blocks", big, big, TComparison::Same},
      {"an empty file against a byte", {}, {'a'}, TComparison::Different},
      {"a byte against nothing", {'a'}, {}, TComparison::Different},
      {"the first byte", ChangedAt(big, 0), big, TComparison::Different},
      {"the last byte of the first block", ChangedAt(big, 64 * 1024 - 1), big,
       TComparison::Different},
      {"the first byte of the second block", ChangedAt(big, 64 * 1024), big,
       TComparison::Different},
      {"the last byte", ChangedAt(big, big.size() - 1), big, TComparison::Different},
      {"one byte longer", longer, big, TComparison::Different},
      {"one byte shorter", shorter, big, TComparison::Different},
  };
  // Every case rewrites this one path before it is compared.
  const Fixtures::TScratchDir dir;
  const std::string path = (dir / "file").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixtures::WriteFile(path, c.InFile);
    // The flag only matters for links, so a regular file must give the same verdict either way.
    for (const bool follow : {true, false}) {
      EXPECT_EQ(File::CompareContents(path, c.New.data(), c.New.size(), follow), c.Expected);
    }
  }
}

// A FIFO is neither opened nor waited on, a link is followed only when asked, and a path that
// leads to nothing is missing.
TEST(CompareContents, OpensNothingButARegularFile) {
  const Fixtures::TScratchDir dir;
  const TBytes bytes = {'a', 'b'};
  const std::string file = (dir / "file").string();
  Fixtures::WriteFile(file, bytes);
  const std::string fifo = (dir / "fifo").string();
  // A FIFO opened for reading with no writer would block, so the test finishing at all shows it
  // was never opened that way.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(file, dir / "link");
  // The link's target does not exist, so following it leads to nothing.
  fs::create_symlink(dir / "nothing", dir / "dangling");
  // Only the link rows differ between the two columns: when not followed, the link itself is
  // looked at, and it is not a regular file. A path below a regular file and a path with an
  // embedded NUL both count as Missing.
  struct {
    std::string Path;
    TComparison Followed;
    TComparison NotFollowed;
  } const cases[] = {
      {file, TComparison::Same, TComparison::Same},
      {(dir / "missing").string(), TComparison::Missing, TComparison::Missing},
      {file + "/below", TComparison::Missing, TComparison::Missing},
      {fifo, TComparison::NotRegular, TComparison::NotRegular},
      {"/dev/null", TComparison::NotRegular, TComparison::NotRegular},
      {(dir / "folder").string(), TComparison::NotRegular, TComparison::NotRegular},
      {(dir / "link").string(), TComparison::Same, TComparison::NotRegular},
      {(dir / "dangling").string(), TComparison::Missing, TComparison::NotRegular},
      {std::string("fi\0le", 5), TComparison::Missing, TComparison::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(File::CompareContents(c.Path, bytes.data(), bytes.size(), true), c.Followed);
    EXPECT_EQ(File::CompareContents(c.Path, bytes.data(), bytes.size(), false), c.NotFollowed);
  }
}

TEST(ModificationTime, GivesTheTimeToTheNanosecondThroughALink) {
  const Fixtures::TScratchDir dir;
  const std::string file = (dir / "file").string();
  Fixtures::WriteFile(file, {'a'});
  const timespec times[2] = {{1700000000, 5}, {1700000000, 123456789}};
  // times[0] is the access time and times[1] the modification time; the two differ, so reading the
  // wrong one would show. Flags 0 means a link would be followed.
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // 1700000000 s * 1000000000 + 123456789 ns = 1700000000123456789, which fits in a signed 64-bit
  // value.
  EXPECT_EQ(File::ModificationTime(file), 1700000000123456789);
  fs::create_symlink(file, dir / "link");
  // Through the link the target's time comes back, not the link's own.
  EXPECT_EQ(File::ModificationTime((dir / "link").string()), 1700000000123456789);
  // A missing path gives no value rather than raising.
  EXPECT_EQ(File::ModificationTime((dir / "missing").string()), std::nullopt);
}
