// tarnwick-thumbnailer end to end: the picture at the size asked for, the sheet's own pixels where
// the size is the sheet's, and for every file that has no picture, no output and status 1.
#include "tests/image/ImageSupport.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

// Every run in this file starts the program at the path that the macro TARNWICK_THUMBNAILER
// supplies.
constexpr const char* Program = TARNWICK_THUMBNAILER;

class TThumbnailerTest : public ::testing::Test {
protected:
  // Each run is given Scratch's path, not Dir's. This keeps Dir free of anything except the files
  // a test writes, which NamesInDir relies on.
  Child::TRun Run(const std::vector<std::string>& Arguments) {
    return Child::Run(Program, Arguments, Scratch.Path());
  }

  // The small tileset's file.
  static TBytes SmallTilesetFile() {
    const ImageTests::TTileset tileset = ImageTests::SmallTileset();
    return ImageTests::TilesetFile(tileset.Version, tileset.Stream0(), tileset.Stream1());
  }

  // The names in Dir, which must hold only what the test put there.
  std::vector<std::string> NamesInDir() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(Dir.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Fixtures::TScratchDir Dir;
  Fixtures::TScratchDir Scratch;
};

} // namespace

// The small tileset's 20 tiles form a sheet of 2 rows of 10 tiles, 32 pixels each, that is 320 ×
// 64. A size of 320 is the sheet's own width, so the PNG must hold the sheet's exact pixels.
TEST_F(TThumbnailerTest, DrawsTheSheetItselfAtItsOwnSizeAndEachPixelTwiceAtTwice) {
  const ImageTests::TTileset tileset = ImageTests::SmallTileset();
  Fixtures::WriteFile(Dir / "tiles.j2t", SmallTilesetFile());
  const TBytes sheet = ImageTests::ExpectedSheet(tileset, 2, 20);

  const Child::TRun same =
      Run({"-s", "320", (Dir / "tiles.j2t").string(), (Dir / "same.png").string()});
  ASSERT_EQ(same.ExitStatus, 0) << same.Err;
  // A successful run prints nothing, on either stream.
  EXPECT_EQ(same.Out + same.Err, "");
  const ImageTests::TDecoded one = ImageTests::DecodePng(Fixtures::ReadFile(Dir / "same.png"));
  ASSERT_EQ(one.Width, 320u);
  ASSERT_EQ(one.Height, 64u);
  EXPECT_EQ(ImageTests::FirstDifference(one.Rgba, sheet, 320), "");

  // The long option with "=" is tested here; at 640 every source pixel must become a 2 × 2 block.
  const Child::TRun larger =
      Run({"--size=640", (Dir / "tiles.j2t").string(), (Dir / "twice.png").string()});
  ASSERT_EQ(larger.ExitStatus, 0) << larger.Err;
  const ImageTests::TDecoded two = ImageTests::DecodePng(Fixtures::ReadFile(Dir / "twice.png"));
  ASSERT_EQ(two.Width, 640u);
  ASSERT_EQ(two.Height, 128u);
  TBytes doubled;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 640; ++x) {
      // Target (x, y) takes source (x / 2, y / 2). For example, (5, 3) takes (2, 1), at byte (1 ×
      // 320 + 2) × 4 = 1288 of the sheet.
      const auto at = static_cast<std::size_t>((y / 2) * 320 + x / 2) * 4;
      doubled.insert(doubled.end(), sheet.begin() + static_cast<std::ptrdiff_t>(at),
                     sheet.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
  }
  EXPECT_EQ(ImageTests::FirstDifference(two.Rgba, doubled, 640), "");
}

TEST_F(TThumbnailerTest, FitsTheSizeAskedForWithTheAspectKept) {
  Fixtures::WriteFile(Dir / "tiles.j2t", SmallTilesetFile());
  struct TCase {
    std::vector<std::string> Size;
    std::uint32_t Width, Height;
  };
  // The height is 64 × size / 320, rounded to the nearest whole pixel and at least 1. For example,
  // 128 gives 25.6, so 26; 1024 gives 204.8, so 205; 1 gives 0.2, so 1. Without -s, the size is
  // 256.
  const TCase cases[] = {
      {{}, 256, 51}, // the default
      {{"-s", "128"}, 128, 26},
      {{"-s512"}, 512, 102},
      {{"--size", "1024"}, 1024, 205},
      {{"-s", "1"}, 1, 1},
      {{"-s", "4096"}, 4096, 819},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> arguments = c.Size;
    arguments.push_back((Dir / "tiles.j2t").string());
    arguments.push_back((Dir / "thumbnail.png").string());
    const Child::TRun run = Run(arguments);
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
    const ImageTests::TDecoded png =
        ImageTests::DecodePng(Fixtures::ReadFile(Dir / "thumbnail.png"));
    EXPECT_EQ(png.Width, c.Width) << testing::PrintToString(c.Size);
    EXPECT_EQ(png.Height, c.Height) << testing::PrintToString(c.Size);
    // Tile 0 is empty in every tileset: the top left corner is transparent wherever a tile is
    // wider than a pixel.
    if (png.Width >= 20) {
      // Byte 3 is the alpha of pixel (0, 0).
      EXPECT_EQ(png.Rgba[3], 0) << testing::PrintToString(c.Size);
    }
    // The output is removed so that each case must write its own file; a file left from an earlier
    // case cannot pass for it.
    fs::remove(Dir / "thumbnail.png");
  }
}

TEST_F(TThumbnailerTest, WritesNoOutputForAFileWithoutAPicture) {
  const ImageTests::TTileset tileset = ImageTests::SmallTileset();
  const TBytes good = SmallTilesetFile();
  // The four bytes at offset 180 become "LEVL", the same change GivesALevelNoPicture makes, which
  // turns the tileset into a level.
  TBytes level = good;
  level[183] = 'L';
  level[180] = 'L';
  level[181] = 'E';
  level[182] = 'V';
  TBytes damaged = good;
  // XOR with 0x5A changes every byte from 300 to 399, corrupting data well past the start of the
  // file.
  for (std::size_t i = 300; i < 400; ++i) {
    damaged[i] ^= 0x5A;
  }
  ImageTests::TTileset noTiles = tileset;
  noTiles.TileCount = 0;
  // Stream 1 cut to half an image: tile 19's image lies beyond it.
  TBytes shortImages = tileset.Stream1();
  // Each tile image is 1024 bytes, so cutting 512 bytes leaves the last image only half there.
  shortImages.resize(shortImages.size() - 512);

  struct TCase {
    const char* What;
    TBytes Contents;
    std::string Says;
  };
  const TCase cases[] = {
      {"a file that is no level or tileset", TBytes(1000, 'x'), "not a JJ2 level or tileset"},
      {"a level", level, "a level has no picture"},
      {"a tileset cut off in its last stream", TBytes(good.begin(), good.end() - 10), ""},
      {"a tileset cut off in its header", TBytes(good.begin(), good.begin() + 200), ""},
      {"a tileset with damaged compressed bytes", damaged, ""},
      {"a tileset whose tile count is 0",
       ImageTests::TilesetFile(noTiles.Version, noTiles.Stream0(), noTiles.Stream1()),
       "tile count is 0"},
      {"a tileset whose last image is missing",
       ImageTests::TilesetFile(tileset.Version, tileset.Stream0(), shortImages),
       "runs past the end of stream 1"},
      {"an empty file", TBytes(), ""},
  };
  for (const TCase& c : cases) {
    Fixtures::WriteFile(Dir / "in.j2t", c.Contents);
    const Child::TRun run = Run({(Dir / "in.j2t").string(), (Dir / "out.png").string()});
    EXPECT_EQ(run.ExitStatus, 1) << c.What;
    EXPECT_EQ(run.Out, "") << c.What;
    // An rfind from position 0 that returns 0 means the error begins with the program name and the
    // input path.
    EXPECT_EQ(run.Err.rfind("tarnwick-thumbnailer: " + (Dir / "in.j2t").string() + ": ", 0), 0u)
        << c.What << ": " << run.Err;
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << c.What << ": " << run.Err;
    // The folder must still hold only the input file: no out.png and no temporary file.
    EXPECT_EQ(NamesInDir(), std::vector<std::string>{"in.j2t"}) << c.What;
  }

  const Child::TRun missing = Run({(Dir / "none.j2t").string(), (Dir / "out.png").string()});
  EXPECT_EQ(missing.ExitStatus, 1);
  // An input that does not exist also ends with status 1 and no output.
  EXPECT_FALSE(fs::exists(Dir / "out.png"));

  Fixtures::WriteFile(Dir / "tiles.j2t", good);
  const Child::TRun nowhere =
      Run({(Dir / "tiles.j2t").string(), (Dir / "no-folder" / "out.png").string()});
  EXPECT_EQ(nowhere.ExitStatus, 1);
  // When the output's folder does not exist, the message names the output path and not the input.
  EXPECT_NE(nowhere.Err.find("no-folder/out.png: "), std::string::npos) << nowhere.Err;
}

// Usage errors end with status 2, not the status 1 used for bad files. Every message must point to
// --help, and no output may be written.
TEST_F(TThumbnailerTest, RefusesABadCommandLineWithStatus2AndNoOutput) {
  Fixtures::WriteFile(Dir / "tiles.j2t", SmallTilesetFile());
  const std::string in = (Dir / "tiles.j2t").string();
  const std::string out = (Dir / "out.png").string();
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Says;
  };
  const TCase cases[] = {
      {{}, "missing FILE or OUTPUT"},
      {{in}, "missing FILE or OUTPUT"},
      {{in, out, out}, "one FILE and one OUTPUT only"},
      {{"-s", "0", in, out}, "invalid size '0' (1 to 4096)"},
      {{"-s", "4097", in, out}, "invalid size '4097' (1 to 4096)"},
      {{"-s", "12x", in, out}, "invalid size '12x'"},
      {{"-s", "-5", in, out}, "invalid size '-5'"},
      {{"--colour", in, out}, "unrecognized option '--colour'"},
      {{in, out, "-s"}, "option requires an argument -- 's'"},
  };
  for (const TCase& c : cases) {
    const Child::TRun run = Run(c.Arguments);
    EXPECT_EQ(run.ExitStatus, 2) << testing::PrintToString(c.Arguments);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos)
        << testing::PrintToString(c.Arguments) << ": " << run.Err;
    EXPECT_NE(run.Err.find("--help"), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(Dir / "out.png")) << testing::PrintToString(c.Arguments);
  }

  // --help succeeds, and it lists the three options on standard output.
  const Child::TRun help = Run({"--help"});
  EXPECT_EQ(help.ExitStatus, 0);
  for (const char* option : {"-s, --size=SIZE", "-h, --help", "-V, --version"}) {
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
  }
}
