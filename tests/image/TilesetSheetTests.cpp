// A tileset's tiles drawn as one picture: every tile at its place in its palette colours, the
// picture's size from the tile count, and what is drawn and reported for damaged tables.
#include "jj2/TilesetSheet.h"

#include "image/Png.h"
#include "tests/image/ImageSupport.h"
#include "tests/support/Expect.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <numeric>

using Fixtures::TBytes;
using ImageTests::TTileset;
namespace fs = std::filesystem;

namespace {

// The four bytes of pixel (X, Y) of a picture 320 pixels wide.
TBytes PixelAt(const TBytes& Rgba, int X, int Y) {
  // For example, pixel (32, 0) begins at byte 128 of the picture.
  const auto at = static_cast<std::size_t>(Y * 320 + X) * 4;
  return TBytes(Rgba.begin() + static_cast<std::ptrdiff_t>(at),
                Rgba.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

class TTilesetSheetTest : public ::testing::Test {
protected:
  // Opens a tileset file made of these parts.
  void OpenTileset(std::uint16_t Version, const TBytes& Stream0, const TBytes& Stream1) {
    ImageTests::Open(File, Dir / "tiles.j2t", ImageTests::TilesetFile(Version, Stream0, Stream1));
  }

  // Draws the sheet of File, writes it as a PNG and reads that back.
  ImageTests::TDecoded DrawWriteAndDecode() {
    // The sheet is passed through WritePng and libpng's reader, so the test checks the PNG path as
    // well as the drawing.
    const TTilesetSheet sheet = DrawTilesetSheet(File);
    const fs::path png = Dir / "tiles.j2t.png";
    WritePng(png, sheet.Rgba.data(), sheet.Width, sheet.Height);
    return ImageTests::DecodePng(Fixtures::ReadFile(png));
  }

  Fixtures::TScratchDir Dir;
  TJJ2File File;
};

} // namespace

TEST_F(TTilesetSheetTest, DrawsEveryTileAtItsPlaceInItsPaletteColours) {
  const TTileset tileset = ImageTests::SmallTileset();
  OpenTileset(tileset.Version, tileset.Stream0(), tileset.Stream1());
  // The sheet is expected to have no problems, version 0x200, and all 20 tiles drawn.
  ASSERT_TRUE(IsTileset(File));

  const TTilesetSheet sheet = DrawTilesetSheet(File);
  EXPECT_EQ(sheet.Problems, std::vector<std::string>{});
  EXPECT_EQ(sheet.Version, 0x200);
  EXPECT_EQ(sheet.TileCount, 20);
  EXPECT_EQ(sheet.TilesDrawn, 20);

  const ImageTests::TDecoded png = DrawWriteAndDecode();
  EXPECT_EQ(png.Width, 320u);
  EXPECT_EQ(png.Height, 64u);
  EXPECT_EQ(png.BitDepth, 8);
  EXPECT_EQ(png.ColourType, 6); // RGBA
  EXPECT_EQ(png.Interlace, 0);
  EXPECT_EQ(ImageTests::FirstDifference(png.Rgba, ImageTests::ExpectedSheet(tileset, 2, 20), 320),
            "");

  // A few pixels by hand. Tile 1, the gradient, starts with index 1; tile 3 shares its image;
  // tile 2 starts with index 0, drawn transparent and not in palette entry 0's colour; tile 19 at
  // the end of the second row shows the checker's index 200.
  EXPECT_EQ(PixelAt(png.Rgba, 32, 0), (TBytes{1, 254, 10, 255}));
  // Tile 3 starts at x 96 and tile 1 at x 32; both show the same image, so the same offset into
  // each tile gives the same pixel.
  EXPECT_EQ(PixelAt(png.Rgba, 96 + 5, 7), PixelAt(png.Rgba, 32 + 5, 7));
  EXPECT_EQ(PixelAt(png.Rgba, 64, 0), (TBytes{0, 0, 0, 0}));
  // Tile 19 is column 9 of row 1, covering x 288 to 319 and y 32 to 63; (319, 32) is its top right
  // pixel.
  EXPECT_EQ(PixelAt(png.Rgba, 319, 32), (TBytes{200, 55, 123, 255}));
  // Tile 0 is drawn transparent.
  EXPECT_EQ(PixelAt(png.Rgba, 0, 0), (TBytes{0, 0, 0, 0}));
}

// Version 0x201 allows up to 4096 tiles. 1500 tiles at 10 per row make 150 rows, a height of 4800
// pixels.
TEST_F(TTilesetSheetTest, DrawsAllTheTilesOfA124TilesetBeyond1024) {
  TTileset tileset = ImageTests::SmallTileset();
  tileset.Version = 0x201;
  tileset.MaximumTiles = 4096;
  tileset.TileCount = 1500;
  tileset.ImageOf.resize(1500);
  for (std::size_t i = 20; i < tileset.ImageOf.size(); ++i) {
    // The added tiles cycle through images 0 to 3. For example, tile 21 gets 147 % 4 = 3.
    tileset.ImageOf[i] = static_cast<std::int32_t>(i * 7 % 4);
  }
  OpenTileset(tileset.Version, tileset.Stream0(), tileset.Stream1());

  const TTilesetSheet sheet = DrawTilesetSheet(File);
  EXPECT_EQ(sheet.Problems, std::vector<std::string>{});
  EXPECT_EQ(sheet.MaximumTiles, 4096);
  EXPECT_EQ(sheet.TilesDrawn, 1500);
  const ImageTests::TDecoded png = DrawWriteAndDecode();
  EXPECT_EQ(png.Width, 320u);
  EXPECT_EQ(png.Height, 32u * 150);
  EXPECT_EQ(
      ImageTests::FirstDifference(png.Rgba, ImageTests::ExpectedSheet(tileset, 150, 1500), 320),
      "");
}

namespace {

// These are the version and the two streams given to TilesetFile. A Make function may edit them
// after PartsOf, to damage bytes that no field of TTileset controls.
struct TParts {
  std::uint16_t Version;
  TBytes Stream0;
  TBytes Stream1;
};

TParts PartsOf(const TTileset& Tileset) {
  return {Tileset.Version, Tileset.Stream0(), Tileset.Stream1()};
}

// The range is half open: Tiles(5, 20) gives tiles 5 to 19, which is 15 tiles.
std::vector<std::int32_t> Tiles(std::int32_t First, std::int32_t End) {
  std::vector<std::int32_t> tiles(static_cast<std::size_t>(End - First));
  std::iota(tiles.begin(), tiles.end(), First);
  return tiles;
}

// "tile i's image at offset O runs past the end of stream 1 (S bytes)" for tiles 0 to 19, O the
// i-th of Offsets.
std::vector<std::string> ImagesPastTheEnd(const std::vector<std::int32_t>& Offsets,
                                          std::int32_t Stream1Size) {
  std::vector<std::string> problems;
  // The loop covers the small tileset's 20 tiles in order, so Offsets must hold at least 20
  // entries.
  for (std::size_t i = 0; i < 20; ++i) {
    problems.push_back("tile " + std::to_string(i) + "'s image at offset " +
                       std::to_string(Offsets[i]) + " runs past the end of stream 1 (" +
                       std::to_string(Stream1Size) + " bytes)");
  }
  return problems;
}

// Where the image offsets of a 1.23 tileset begin in stream 0.
constexpr std::size_t OffsetsAt123 = 1028 + 2 * 1024;

struct TDamage {
  const char* Name;
  std::function<TParts(TTileset&)> Make; // from the small tileset, which it may change first
  std::vector<std::string> Problems;
  // The sheet's height in rows of 32 pixels: TilesInSheet divided by 10 and rounded up, but never
  // less than 1. For example, 1024 gives 103, 13 gives 2, and 0 gives 1.
  int Rows;
  std::int32_t TileCount;                 // as the sheet reads it
  std::int32_t TilesInSheet;              // the tiles the sheet has room for
  std::vector<std::int32_t> Missing = {}; // of those, the ones left transparent
};

// Each entry starts from a fresh small tileset, version 0x200 with 20 tiles and 4 images in a
// stream 1 of 4096 bytes. A count above the maximum is reported and drawn only up to the maximum.
const TDamage Damages[] = {
    {"a sound tileset", [](TTileset& T) { return PartsOf(T); }, {}, 2, 20, 20},
    {"a tile count above the maximum",
     [](TTileset& T) {
       // The 6 tiles past 1024 get no room in the sheet.
       T.TileCount = 1030;
       return PartsOf(T);
     },
     {"the tile count 1030 is above the maximum of 1024 for version 0x200"},
     103,
     1030,
     1024},
    {"a tile count above the maximum and no multiple of 10",
     [](TTileset& T) {
       T.TileCount = 1025;
       return PartsOf(T);
     },
     {"the tile count 1025 is above the maximum of 1024 for version 0x200",
      "the tile count 1025 is not a multiple of 10"},
     103,
     1025,
     1024},
    {"a tile count above the maximum of a 1.24 tileset, the last tile shown",
     [](TTileset& T) {
       T.Version = 0x201;
       T.MaximumTiles = 4096;
       T.TileCount = 5000;
       T.ImageOf.resize(4096);
       // Tile 4095, the last one the sheet has room for, is given image 1 so that it is drawn with
       // visible pixels.
       T.ImageOf[4095] = 1;
       return PartsOf(T);
     },
     {"the tile count 5000 is above the maximum of 4096 for version 0x201"},
     410,
     5000,
     4096},
    {"a tile count that is no multiple of 10",
     [](TTileset& T) {
       // A count that is not a multiple of 10 is reported but still drawn: the second row holds 3
       // tiles.
       T.TileCount = 13;
       return PartsOf(T);
     },
     {"the tile count 13 is not a multiple of 10"},
     2,
     13,
     13},
    {"a negative tile count",
     [](TTileset& T) {
       // A negative count leaves room for no tile, yet the sheet keeps one transparent row.
       T.TileCount = -20;
       return PartsOf(T);
     },
     {"the tile count -20 is negative"},
     1,
     -20,
     0},
    {"the most negative tile count",
     [](TTileset& T) {
       // INT32_MIN has no positive counterpart in int32; the message must still give its exact
       // value.
       T.TileCount = INT32_MIN;
       return PartsOf(T);
     },
     {"the tile count -2147483648 is negative"},
     1,
     INT32_MIN,
     0},
    {"a tile count of 0",
     [](TTileset& T) {
       T.TileCount = 0;
       return PartsOf(T);
     },
     {"the tile count is 0, but every tileset has tile 0"},
     1,
     0,
     0},
    {"image offsets outside stream 1",
     [](TTileset& T) {
       T.ImageOf[7] = 3; // the last whole image, which ends at the end of stream 1
       TParts parts = PartsOf(T);
       // Tile i's offset is at OffsetsAt123 + 4 × i. 3073 + 1024 = 4097, so tile 4's image runs
       // one byte past the 4096-byte stream.
       Fixtures::PutInt32(parts.Stream0, OffsetsAt123 + 4 * 4, 4096 - 1023);
       Fixtures::PutInt32(parts.Stream0, OffsetsAt123 + 4 * 5, INT32_MAX);
       Fixtures::PutInt32(parts.Stream0, OffsetsAt123 + 4 * 6, -1024);
       return parts;
     },
     {"tile 4's image at offset 3073 runs past the end of stream 1 (4096 bytes)",
      "tile 5's image at offset 2147483647 runs past the end of stream 1 (4096 bytes)",
      "tile 6's image offset -1024 is negative"},
     2,
     20,
     20,
     {4, 5, 6}},
    {"an empty stream 1",
     [](TTileset& T) {
       TParts parts = PartsOf(T);
       // With no image bytes at all, every tile's offset lies past the end. The sheet still has
       // its 2 rows, all of them transparent.
       parts.Stream1.clear();
       return parts;
     },
     ImagesPastTheEnd(ImageTests::SmallTileset().Offsets(), 0), 2, 20, 20, Tiles(0, 20)},
    {"stream 0 cut inside the image offsets",
     [](TTileset& T) {
       TParts parts = PartsOf(T);
       // 3076 + 22 = 3098 bytes: tiles 0 to 4 keep whole offsets, and tile 5 has only 2 of its 4
       // bytes, so tiles 5 to 19 are left transparent.
       parts.Stream0.resize(OffsetsAt123 + 4 * 5 + 2);
       return parts;
     },
     {"stream 0 is 3098 bytes, too short for the tables of version 0x200 (27652 bytes)",
      "the image offsets of tiles 5 to 19 are missing from stream 0"},
     2,
     20,
     20,
     Tiles(5, 20)},
    {"stream 0 cut before the last image offset",
     [](TTileset& T) {
       TParts parts = PartsOf(T);
       // 3076 + 76 = 3152 bytes: only tile 19 loses its offset.
       parts.Stream0.resize(OffsetsAt123 + 4 * 19);
       return parts;
     },
     {"stream 0 is 3152 bytes, too short for the tables of version 0x200 (27652 bytes)",
      "the image offset of tile 19 is missing from stream 0"},
     2,
     20,
     20,
     {19}},
    {"stream 0 ending behind the tile count",
     [](TTileset& T) {
       TParts parts = PartsOf(T);
       // The four bytes of the tile count, at 1024 to 1027, are all there, but no offset follows.
       parts.Stream0.resize(1028);
       return parts;
     },
     {"stream 0 is 1028 bytes, too short for the tables of version 0x200 (27652 bytes)",
      "the image offsets of tiles 0 to 19 are missing from stream 0"},
     2,
     20,
     20,
     Tiles(0, 20)},
    {"stream 0 ending inside the tile count",
     [](TTileset& T) {
       TParts parts = PartsOf(T);
       // The tile count is cut after 3 of its 4 bytes, so no count is read and the sheet has one
       // empty row.
       parts.Stream0.resize(1027);
       return parts;
     },
     {"stream 0 is 1027 bytes, too short for the tables of version 0x200 (27652 bytes)",
      "stream 0 ends before the tile count at offset 1024, so no tile can be drawn"},
     1,
     0,
     0},
    {"an empty stream 0",
     [](TTileset& T) {
       TParts parts = PartsOf(T);
       parts.Stream0.clear();
       return parts;
     },
     {"stream 0 is 0 bytes, too short for the tables of version 0x200 (27652 bytes)",
      "stream 0 ends before the tile count at offset 1024, so no tile can be drawn"},
     1,
     0,
     0},
    {"stream 0 longer than its tables",
     [](TTileset& T) {
       TParts parts = PartsOf(T);
       // Ten extra bytes are only reported, and every tile is still drawn.
       parts.Stream0.resize(parts.Stream0.size() + 10, 0xFF);
       return parts;
     },
     {"stream 0 is 27662 bytes, longer than the tables of version 0x200 (27652 bytes)"},
     2,
     20,
     20},
    {"a 1.24 version over 1.23 tables",
     [](TTileset& T) {
       TParts parts = PartsOf(T);
       // The layout of version 0x201 expects 107524 bytes, so its offsets are read from a
       // different place in these 1.23 tables, and all 20 of them lie past the end of stream 1.
       parts.Version = 0x201;
       return parts;
     },
     [] {
       // The image offsets are then read from a later table of the 1.23 layout.
       std::vector<std::string> problems = {
           "stream 0 is 27652 bytes, too short for the tables of version 0x201 (107524 bytes)"};
       const std::vector<std::string> images =
           ImagesPastTheEnd(std::vector<std::int32_t>(20, 0x7EADBEEF), 4096);
       problems.insert(problems.end(), images.begin(), images.end());
       return problems;
     }(),
     2, 20, 20, Tiles(0, 20)},
    {"an unknown version with 1.23 tables",
     [](TTileset& T) {
       // When the version is unknown but stream 0 has the exact length of a known layout, that
       // layout is used and no problem is reported.
       T.Version = 0x123;
       return PartsOf(T);
     },
     {},
     2,
     20,
     20},
    {"an unknown version with 1.24 tables",
     [](TTileset& T) {
       T.Version = 0x300;
       T.MaximumTiles = 4096;
       return PartsOf(T);
     },
     {},
     2,
     20,
     20},
    {"an unknown version with 1.24 tables and too many tiles",
     [](TTileset& T) {
       T.Version = 0x300;
       T.MaximumTiles = 4096;
       // 4100 is measured against the 4096-tile maximum of the layout that stream 0's length
       // picked.
       T.TileCount = 4100;
       return PartsOf(T);
     },
     {"the tile count 4100 is above the maximum of 4096 for the tables of version 0x201"},
     410,
     4100,
     4096},
    {"an unknown version with a stream 0 of another length",
     [](TTileset& T) {
       T.Version = 0x202;
       TParts parts = PartsOf(T);
       // 27752 bytes match no layout, so they are read as version 0x200 and this is reported.
       parts.Stream0.resize(parts.Stream0.size() + 100);
       return parts;
     },
     {"the version 0x202 is unknown, and stream 0's 27752 bytes match the tables of no known "
      "version; they are read as those of version 0x200 (27652 bytes)"},
     2,
     20,
     20},
    {"an unknown version with a stream 0 longer than 1.24 tables",
     [](TTileset& T) {
       T.Version = 0xFFFF;
       T.MaximumTiles = 4096;
       TParts parts = PartsOf(T);
       // 107528 bytes, four more than the 0x201 layout, are read as version 0x201.
       parts.Stream0.resize(parts.Stream0.size() + 4);
       return parts;
     },
     {"the version 0xFFFF is unknown, and stream 0's 107528 bytes match the tables of no known "
      "version; they are read as those of version 0x201 (107524 bytes)"},
     2,
     20,
     20},
};

} // namespace

// Every damaged tileset must still be taken as a tileset. DrawTilesetSheet and TilesetProblems
// must report the same problems, and the width must stay 320.
TEST_F(TTilesetSheetTest, DrawsWhatCanBeDrawnOfDamagedTablesAndNamesTheRest) {
  for (const TDamage& damage : Damages) {
    SCOPED_TRACE(damage.Name);
    TTileset tileset = ImageTests::SmallTileset();
    const TParts parts = damage.Make(tileset);
    TJJ2File file;
    ImageTests::Open(file, Dir / "damaged.j2t",
                     ImageTests::TilesetFile(parts.Version, parts.Stream0, parts.Stream1));
    ASSERT_TRUE(IsTileset(file));

    const TTilesetSheet sheet = DrawTilesetSheet(file);
    EXPECT_EQ(sheet.Problems, damage.Problems);
    EXPECT_EQ(TilesetProblems(file), damage.Problems);
    EXPECT_EQ(sheet.Width, 320);
    EXPECT_EQ(sheet.Height, 32 * damage.Rows);
    EXPECT_EQ(sheet.TileCount, damage.TileCount);
    EXPECT_EQ(sheet.TilesInSheet, damage.TilesInSheet);
    // The tiles drawn are the tiles the sheet has room for, minus those left transparent. For
    // example, image offsets outside stream 1 give 20 − 3 = 17.
    EXPECT_EQ(sheet.TilesDrawn,
              damage.TilesInSheet - static_cast<std::int32_t>(damage.Missing.size()));
    EXPECT_EQ(
        ImageTests::FirstDifference(
            sheet.Rgba,
            ImageTests::ExpectedSheet(tileset, damage.Rows, damage.TilesInSheet, damage.Missing),
            320),
        "");
  }
}

TEST_F(TTilesetSheetTest, GivesALevelNoPicture) {
  const TTileset tileset = ImageTests::SmallTileset();
  TBytes level = ImageTests::TilesetFile(0x200, tileset.Stream0(), tileset.Stream1());
  // "LEVL" at offset 180 makes the file a level.
  std::copy_n("LEVL", 4, level.begin() + 180);
  ImageTests::Open(File, Dir / "level.j2l", level);
  EXPECT_FALSE(IsTileset(File));

  const TTilesetSheet sheet = DrawTilesetSheet(File);
  const std::vector<std::string> problems = {"this file is a level, not a tileset"};
  EXPECT_EQ(sheet.Problems, problems);
  EXPECT_EQ(TilesetProblems(File), problems);
  // A level gets a sheet 320 wide, 0 high and with no pixels. WritePng refuses that size, so no
  // PNG file is made.
  EXPECT_EQ(sheet.Height, 0);
  EXPECT_TRUE(sheet.Rgba.empty());
  EXPECT_TRUE(Fixtures::Raises<EPngError>(
      [&] { WritePng(Dir / "level.j2l.png", sheet.Rgba.data(), sheet.Width, sheet.Height); },
      "A picture of 320 by 0 pixels cannot be written as PNG"));
  EXPECT_FALSE(fs::exists(Dir / "level.j2l.png"));
}
