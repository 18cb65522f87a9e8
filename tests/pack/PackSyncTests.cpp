// What a pack flushes to disk, and when: the new file before it takes the old one's place, its
// folder after. This program stands in for the system's fsync, which it watches and then calls.
#include "tests/pack/PackTestSupport.h"

#include "jj2/JJ2Pack.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One flush: of a folder or a file, which file, and which file the packed path named then.
struct TFlush {
  bool Folder = false;
  ino_t Inode = 0;
  ino_t PackedPathInode = 0;
};

std::vector<TFlush> Flushes;
fs::path PackedPath;

} // namespace

extern "C" int fsync(int Descriptor) {
  static const auto System = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  struct stat flushed {};
  struct stat packed {};
  if (!PackedPath.empty() && fstat(Descriptor, &flushed) == 0 &&
      stat(PackedPath.c_str(), &packed) == 0) {
    Flushes.push_back({S_ISDIR(flushed.st_mode), flushed.st_ino, packed.st_ino});
  }
  return System(Descriptor);
}

namespace {

TEST(PackFlushes, TheNewFileBeforeItsRenameAndTheFolderAfter) {
  Fixtures::TScratchDir dir;
  const std::string level = (dir / "castle.j2l").string();
  const std::vector<Fixtures::TBytes> streams = {
      Fixtures::LevelLikeBytes(3000, 1), Fixtures::LevelLikeBytes(9000, 2), {}, {}};
  Fixtures::WriteFile(level, PackTests::Build({.Streams = streams}));
  PackTests::WriteStreamFiles(level, {Fixtures::LevelLikeBytes(4000, 3), streams[1], {}, {}});
  struct stat old {};
  ASSERT_EQ(stat(level.c_str(), &old), 0);
  struct stat folderStatus {};
  ASSERT_EQ(stat(dir.Path().c_str(), &folderStatus), 0);

  Flushes.clear();
  PackedPath = level;
  const TPackResult result = PackFile(level);
  PackedPath.clear();
  ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << result.Message;
  struct stat packed {};
  ASSERT_EQ(stat(level.c_str(), &packed), 0);
  ASSERT_NE(packed.st_ino, old.st_ino);

  // The new file is flushed while the old one still holds the name; then the folder, once the
  // name is the new file's.
  std::size_t file = Flushes.size();
  std::size_t folder = Flushes.size();
  for (std::size_t i = 0; i < Flushes.size(); ++i) {
    if (!Flushes[i].Folder && Flushes[i].Inode == packed.st_ino && file == Flushes.size()) {
      file = i;
      EXPECT_EQ(Flushes[i].PackedPathInode, old.st_ino) << "the file was flushed after its rename";
    }
    if (Flushes[i].Folder && Flushes[i].Inode == folderStatus.st_ino &&
        Flushes[i].PackedPathInode == packed.st_ino) {
      folder = i;
    }
  }
  EXPECT_LT(file, Flushes.size()) << "the new file was never flushed";
  EXPECT_LT(folder, Flushes.size()) << "the folder was never flushed after the rename";
  EXPECT_LT(file, folder);
}

} // namespace
