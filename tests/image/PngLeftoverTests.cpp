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

// A tileset of Tiles tiles of noise, whose picture is about Tiles times 4 KB even as PNG (2000
// tiles: 8 MB, which takes a while to write); beside it an old picture.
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

TEST(PngLeftovers, ASignalRemovesTheNamedTemporaryAndEndsTheProgram) {
  if (!Child::CanRefuseUnnamedFiles()) {
    GTEST_SKIP() << "no way to refuse unnamed files here";
  }
  // The picture a run that is left alone draws, from a run into another folder.
  Fixtures::TScratchDir first;
  const std::string model = PlaceNoisyTileset(first / "work", 2000);
  const Fixtures::TRun drawn = Fixtures::Run(
      TARNWICK_UNPACK, {"-q", "--png", "-o", (first / "out").string(), model}, first.Path());
  ASSERT_EQ(drawn.ExitStatus, 0) << drawn.Err;
  const TBytes picture = Fixtures::ReadFile(first / "out" / "noise.j2t.png");

  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    Fixtures::TScratchDir dir;
    const std::string tileset = PlaceNoisyTileset(dir / "work", 2000);
    const std::map<std::string, TBytes> before = Fixtures::FolderContents(dir / "work");
    std::map<std::string, TBytes> done = before;
    done["noise.j2t.png"] = picture;
    Child::TConditions conditions;
    conditions.NoUnnamedFiles = true;
    conditions.Signal = signal;
    conditions.WatchedFolder = dir / "work";
    const Child::TEnd end = Child::Run(TARNWICK_UNPACK, {"--png", tileset}, conditions, dir.Path());
    ASSERT_TRUE(end.Finished);
    ASSERT_TRUE(end.Signalled) << end.Err;
    EXPECT_EQ(end.Signal, signal) << "exit status " << end.ExitStatus << ": " << end.Err;
    // A signal that comes during the rename waits for it: then the new picture is there whole.
    const std::map<std::string, TBytes> after = Fixtures::FolderContents(dir / "work");
    EXPECT_TRUE(after == before || after == done) << "a temporary or a cut-off picture";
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
    Child::TConditions conditions;
    conditions.FileSizeLimit = 16 * 1024;
    conditions.NoUnnamedFiles = !unnamed;
    const Child::TEnd end = Child::Run(TARNWICK_UNPACK, {"--png", tileset}, conditions, dir.Path());
    ASSERT_TRUE(end.Finished);
    EXPECT_EQ(end.Signal, 0);
    EXPECT_EQ(end.ExitStatus, 1);
    EXPECT_EQ(end.Err, "tarnwick-unpack: " + tileset +
                           ": Stream write error: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(Fixtures::FolderContents(dir / "work"), before);
  }
}

} // namespace
