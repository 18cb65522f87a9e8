// Replacing files through File::ReplaceContents and File::TReplacement: what is kept of the old
// file (owner, group, mode; not a hard link's sharing), and failures that must not lead to writing
// in place (a file system without a free inode).
#include "tests/pack/PackTestSupport.h"

#include "base/File.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

// The user and group that own nothing on most systems.
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

struct stat StatusOf(const fs::path& Path) {
  struct stat status {};
  EXPECT_EQ(::lstat(Path.c_str(), &status), 0) << Path;
  return status;
}

File::TReplaceResult Replace(const fs::path& Path, const TBytes& Data) {
  return File::ReplaceContents(Path.string(), Data.data(), Data.size());
}

struct TOwnerCase {
  const char* Name;
  bool AsNobody; // the replacing process runs as nobody instead of root
  uid_t Owner;   // of the old file
  gid_t Group;
  mode_t Mode;
  uid_t ExpectedOwner; // of the new file
  gid_t ExpectedGroup;
  mode_t ExpectedMode;
};
void PrintTo(const TOwnerCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class TOwnerAndMode : public ::testing::TestWithParam<TOwnerCase> {};

// Root may give the new file the old one's owner and group; a user who may not keeps neither
// setuid nor setgid, so that replacing never makes a file that runs with someone else's rights.
TEST_P(TOwnerAndMode, AreKeptWherePossibleAndSetuidGoesWhereNot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "owners can be given only as root";
  }
  const TOwnerCase& c = GetParam();
  Fixtures::TScratchDir dir;
  fs::permissions(dir.Path(), fs::perms::all);
  const fs::path file = dir / "tool.j2l";
  Fixtures::WriteFile(file, TBytes(100, 1));
  ASSERT_EQ(::chown(file.c_str(), c.Owner, c.Group), 0);
  ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);

  const TBytes contents(300, 2);
  const pid_t child = fork();
  if (child == 0) {
    if (c.AsNobody && (setgroups(0, nullptr) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0)) {
      _exit(2);
    }
    _exit(Replace(file, contents).Failure == File::TReplaceFailure::None ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const struct stat after = StatusOf(file);
  EXPECT_EQ(after.st_uid, c.ExpectedOwner);
  EXPECT_EQ(after.st_gid, c.ExpectedGroup);
  EXPECT_EQ(after.st_mode & 07777, c.ExpectedMode);
  EXPECT_EQ(Fixtures::ReadFile(file), contents);
}

INSTANTIATE_TEST_SUITE_P(Replacements, TOwnerAndMode,
                         ::testing::Values(TOwnerCase{"RootKeepsASetuidFileOfNobody", false, Nobody,
                                                      NoGroup, 04755, Nobody, NoGroup, 04755},
                                           TOwnerCase{"RootKeepsASetgidFileOfNobody", false, Nobody,
                                                      NoGroup, 02775, Nobody, NoGroup, 02775},
                                           TOwnerCase{"RootKeepsItsOwnFile", false, 0, 0, 0640, 0,
                                                      0, 0640},
                                           TOwnerCase{"NobodyDropsSetuidAndSetgidOfRoot", true, 0,
                                                      0, 06777, Nobody, NoGroup, 0777},
                                           TOwnerCase{"NobodyKeepsTheGroupItIsIn", true, 0, NoGroup,
                                                      06777, Nobody, NoGroup, 02777}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The new contents go to a new file: the other names of a hard link keep the old contents.
TEST(Replace, AHardLinkStopsSharingItsContents) {
  Fixtures::TScratchDir dir;
  const TBytes old(100, 1);
  Fixtures::WriteFile(dir / "castle.j2l", old);
  fs::create_hard_link(dir / "castle.j2l", dir / "copy.j2l");
  const TBytes contents(200, 2);
  ASSERT_EQ(Replace(dir / "castle.j2l", contents).Failure, File::TReplaceFailure::None);
  EXPECT_EQ(Fixtures::ReadFile(dir / "castle.j2l"), contents);
  EXPECT_EQ(Fixtures::ReadFile(dir / "copy.j2l"), old);
}

// A file system without a free inode takes no new file: the output keeps its contents, and the
// failure says why, instead of the output being cut and written in place.
TEST(Replace, NoFreeInodeLeavesTheOutputAsItWas) {
  PackTests::TSmallMount disk(4 * 1024 * 1024, 16);
  if (!disk.IsMounted()) {
    GTEST_SKIP() << "no small file system to fill: " << disk.Refusal();
  }
  const fs::path output = disk.Path() / "castle.j2l.data0";
  const TBytes old = Fixtures::LevelLikeBytes(900, 1);
  Fixtures::WriteFile(output, old);
  PackTests::UseUpFileSlots(disk.Path());
  const std::set<std::string> listing = PackTests::Listing(disk.Path());

  const File::TReplaceResult result = Replace(output, TBytes(4096, 3));
  EXPECT_EQ(result.Failure, File::TReplaceFailure::Create);
  EXPECT_EQ(result.Error, ENOSPC);
  EXPECT_EQ(Fixtures::ReadFile(output), old);
  EXPECT_EQ(PackTests::Listing(disk.Path()), listing);
}

// A folder that refuses new files by its permissions: an output that may be written is written in
// place, the one exception to replacing; a new output there cannot be made at all.
TEST(Replace, AFolderThatRefusesNewFilesIsWrittenInPlaceOnlyWhereTheOutputMayBe) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the folder is made unwritable for another user, which needs root";
  }
  Fixtures::TScratchDir dir;
  fs::permissions(dir.Path(), fs::perms::all);
  const fs::path folder = dir / "shut";
  fs::create_directory(folder);
  const fs::path output = folder / "castle.j2l.data0";
  Fixtures::WriteFile(output, TBytes(100, 1));
  fs::permissions(output, fs::perms::all);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const ino_t inode = StatusOf(output).st_ino;

  const TBytes contents(300, 2);
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0) {
      _exit(9);
    }
    const File::TReplaceResult kept = Replace(output, contents);
    const File::TReplaceResult refused = Replace(folder / "castle.j2l.data1", contents);
    _exit(kept.Failure == File::TReplaceFailure::None &&
                  refused.Failure == File::TReplaceFailure::Create && refused.Error == EACCES
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Fixtures::ReadFile(output), contents);
  EXPECT_EQ(StatusOf(output).st_ino, inode);
  EXPECT_EQ(PackTests::Listing(folder), std::set<std::string>{"castle.j2l.data0"});
}

// A set of which one file cannot be made leaves every file of it as it was, those added before the
// failing one included, and nothing new beside them.
TEST(Replace, ASetWithAFileThatCannotBeMadeChangesNothing) {
  Fixtures::TScratchDir dir;
  const TBytes old(10, 1);
  Fixtures::WriteFile(dir / "a", old);
  fs::create_directory(dir / "b");
  const std::set<std::string> listing = PackTests::Listing(dir.Path());
  const TBytes contents(20, 2);
  {
    File::TReplacement set;
    ASSERT_EQ(set.Add((dir / "a").string(), contents.data(), contents.size()).Failure,
              File::TReplaceFailure::None);
    const File::TReplaceResult failed =
        set.Add((dir / "b").string(), contents.data(), contents.size());
    EXPECT_EQ(failed.Failure, File::TReplaceFailure::Create);
    EXPECT_EQ(failed.Error, EISDIR);
  }
  EXPECT_EQ(Fixtures::ReadFile(dir / "a"), old);
  EXPECT_EQ(PackTests::Listing(dir.Path()), listing);
}

} // namespace

namespace {

// What stands on the way below the root, and how the walk down refuses it: the step it stopped
// at, and nothing made outside the root.
struct TWalkCase {
  const char* Name;
  const char* Below;
  enum TObstacle { None, LinkToFolder, DanglingLink, File } Obstacle; // at root/x
  int Error;
  const char* Failed; // below the root
};
void PrintTo(const TWalkCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class TWalkDown : public ::testing::TestWithParam<TWalkCase> {};

TEST_P(TWalkDown, OpensRealFoldersOnlyAndStopsAtAnythingElse) {
  const TWalkCase& c = GetParam();
  Fixtures::TScratchDir dir;
  const fs::path root = dir / "out";
  const fs::path outside = dir / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  switch (c.Obstacle) {
  case TWalkCase::None:
    break;
  case TWalkCase::LinkToFolder:
    fs::create_directory_symlink(outside, root / "x");
    break;
  case TWalkCase::DanglingLink:
    fs::create_symlink(outside / "gone", root / "x");
    break;
  case TWalkCase::File:
    Fixtures::WriteFile(root / "x", TBytes{'k'});
    break;
  }
  File::THandle folder;
  std::string failed;
  EXPECT_EQ(File::WalkDown(root.string(), c.Below, folder, failed), c.Error);
  if (c.Error == 0) {
    EXPECT_TRUE(folder.IsOpen());
    EXPECT_TRUE(fs::is_directory(root / c.Below));
  } else {
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_EQ(failed, (root / c.Failed).string());
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(outside / "gone"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TWalkDown,
    ::testing::Values(
        TWalkCase{"MakesEveryFolder", "x/y/z", TWalkCase::None, 0, ""},
        TWalkCase{"PassesOverDotsAndEmptyParts", "x/./y//z", TWalkCase::None, 0, ""},
        TWalkCase{"RefusesALinkToAFolder", "x/y", TWalkCase::LinkToFolder, ENOTDIR, "x"},
        TWalkCase{"RefusesADanglingLink", "x/y", TWalkCase::DanglingLink, ENOTDIR, "x"},
        TWalkCase{"RefusesAFile", "x/y", TWalkCase::File, ENOTDIR, "x"},
        TWalkCase{"RefusesTheLastStepAsALink", "x", TWalkCase::LinkToFolder, ENOTDIR, "x"},
        TWalkCase{"RefusesTwoDots", "x/../../outside", TWalkCase::None, EINVAL, "x/.."}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A set made in a folder that the walk opened goes into that folder, even when a link to a folder
// outside takes its place, or its parent's, before the set is written: nothing is looked up by
// path on the way.
TEST(ReplaceBelow, AFolderSwappedForALinkAfterTheWalkStillGetsTheSet) {
  Fixtures::TScratchDir dir;
  const fs::path root = dir / "out";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "b");
  File::THandle folder;
  std::string failed;
  ASSERT_EQ(File::WalkDown(root.string(), "a/b", folder, failed), 0);
  fs::rename(root / "a", root / "moved");
  fs::create_directory_symlink(outside, root / "a");

  const TBytes contents(100, 3);
  File::TReplaceOptions options;
  options.WriteThroughLinks = false;
  options.Folder = folder.Descriptor();
  {
    File::TReplacement set;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(set.Add((root / ("a/b/castle.j2l.data" + std::to_string(i))).string(),
                        contents.data(), contents.size(), options)
                    .Failure,
                File::TReplaceFailure::None);
    }
    std::size_t failing = 0;
    EXPECT_EQ(set.Commit(failing).Failure, File::TReplaceFailure::None);
  }
  EXPECT_TRUE(fs::is_empty(outside / "b"));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Fixtures::ReadFile(root / ("moved/b/castle.j2l.data" + std::to_string(i))), contents);
  }
  File::THandle again;
  EXPECT_EQ(File::WalkDown(root.string(), "a/b", again, failed), ENOTDIR);
  EXPECT_EQ(failed, (root / "a").string());
}

} // namespace
