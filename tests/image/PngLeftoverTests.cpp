// The picture of a tileset replaced as a whole: tarnwick-unpack --png hit by a real signal while
// its named temporary exists, and by a real limit on file size. The old picture stays as it was
// and no new name is left beside it.
#include "tests/image/ImageSupport.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <random>

namespace fs = std::filesystem;
using Fixtures::TBytes;

namespace {

// A tileset of Tiles tiles of noise, whose picture is about Tiles times 4 KB even as PNG; beside it
// an old picture.
std::string PlaceNoisyTileset(const fs::path& Folder, int Tiles) {
  ImageTests::TTileset tileset = ImageTests::SmallTileset();
  tileset.Version = 0x201;
  tileset.MaximumTiles = 4096;
  tileset.TileCount = Tiles;
  std::mt19937 noise(3);
  tileset.Images.clear();
  tileset.ImageOf.clear();
  for (int i = 0; i < Tiles; ++i) {
    TBytes image(32 * 32);
    for (unsigned char& pixel : image) {
      pixel = static_cast<unsigned char>(noise() % 255 + 1);
    }
    tileset.Images.push_back(image);
    tileset.ImageOf.push_back(i);
  }
  fs::create_directory(Folder);
  const std::string path = (Folder / "noise.j2t").string();
  Fixtures::WriteFile(
      path, ImageTests::TilesetFile(tileset.Version, tileset.Stream0(), tileset.Stream1()));
  Fixtures::WriteFile(path + ".png", Fixtures::LevelLikeBytes(500, 4));
  return path;
}

// The signal comes while the program waits for the folder's lock to rename the new picture into
// place, which this test holds: the picture is written then, under a hidden name beside the old
// one, and not yet renamed, so the old picture must be there as it was and the temporary gone.
TEST(PngLeftovers, ASignalRemovesTheNamedTemporaryAndEndsTheProgram) {
  if (!Child::CanRefuseUnnamedFiles()) {
    GTEST_SKIP() << "no way to refuse unnamed files here";
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    Fixtures::TScratchDir dir;
    const std::string tileset = PlaceNoisyTileset(dir / "work", 20);
    const std::map<std::string, TBytes> before = Fixtures::FolderContents(dir / "work");
    std::vector<std::string> temporaries;
    const Child::TRun end =
        Child::Run(TARNWICK_UNPACK, {"--png", tileset}, dir.Path(),
                   {.Seconds = 120,
                    .NoUnnamedFiles = true,
                    .Signal = signal,
                    .SignalAtLockWait = dir / "work",
                    .BeforeSignal = [&] {
                      for (const auto& [name, bytes] : Fixtures::FolderContents(dir / "work")) {
                        if (before.count(name) == 0) {
                          temporaries.push_back(name);
                        }
                      }
                    }});
    ASSERT_TRUE(end.Finished);
    ASSERT_TRUE(end.Signalled) << "the program never waited for the folder: " << end.Err;
    EXPECT_EQ(end.Signal, signal) << "exit status " << end.ExitStatus << ": " << end.Err;
    ASSERT_EQ(temporaries.size(), 1u) << "the temporaries when the signal came";
    EXPECT_EQ(temporaries[0].rfind(".noise.j2t.png.", 0), 0u) << temporaries[0];
    EXPECT_EQ(Fixtures::FolderContents(dir / "work"), before) << "a temporary or a new picture";
  }
}

TEST(PngLeftovers, AFileSizeLimitIsReportedAndLeavesTheOldPicture) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    if (!unnamed && !Child::CanRefuseUnnamedFiles()) {
      continue;
    }
    Fixtures::TScratchDir dir;
    const std::string tileset = PlaceNoisyTileset(dir / "work", 20);
    const std::map<std::string, TBytes> before = Fixtures::FolderContents(dir / "work");
    const Child::TRun end =
        Child::Run(TARNWICK_UNPACK, {"--png", tileset}, dir.Path(),
                   {.Seconds = 120, .FileSizeLimit = 16 * 1024, .NoUnnamedFiles = !unnamed});
    ASSERT_TRUE(end.Finished);
    EXPECT_EQ(end.Signal, 0);
    EXPECT_EQ(end.ExitStatus, 1);
    EXPECT_EQ(end.Err, "tarnwick-unpack: " + tileset +
                           ": Stream write error: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(Fixtures::FolderContents(dir / "work"), before);
  }
}

} // namespace
