// What the picture tests share: tilesets built in code from a known palette and known tile images,
// the picture such a tileset must give, and a PNG decoder (libpng's own reading side).
#pragma once

#include "jj2/JJ2File.h"
#include "tests/support/Fixtures.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ImageTests {

using Fixtures::TBytes;

// A tileset's parts before they are packed into a file. Images holds whole 32 by 32 images, which
// become stream 1 back to back; ImageOf says which image each tile shows.
struct TTileset {
  std::uint16_t Version = 0x200;
  std::int32_t MaximumTiles = 1024; // the layout stream 0 is built with
  std::int32_t TileCount = 0;
  std::array<std::array<unsigned char, 3>, 256> Palette{};
  std::vector<TBytes> Images;
  std::vector<std::int32_t> ImageOf; // one per tile of the count, up to MaximumTiles

  // The image offsets of the tables, ImageOf's images at 1024 bytes apart; tiles beyond ImageOf
  // show image 0.
  std::vector<std::int32_t> Offsets() const;
  TBytes Stream0() const;
  TBytes Stream1() const;
};

// The small tileset most tests start from: version 0x200, 20 tiles, four images (empty, a gradient
// without index 0, a checker of index 0 and 200, and a pattern with scattered zeros), tile 3
// sharing tile 1's image, tile 19 the last one shown. Palette entry 0 has a colour of its own,
// which must never be drawn.
TTileset SmallTileset();

// A tileset file whose streams 0 and 1 are given; streams 2 and 3 hold a few bytes each.
TBytes TilesetFile(std::uint16_t Version, const TBytes& Stream0, const TBytes& Stream1);

// Writes the file to Path and opens it; fails the test when OpenFile does not return true.
void Open(TJJ2File& File, const std::filesystem::path& Path, const TBytes& Contents);

// The picture Tileset must give as RGBA rows of 320 pixels, Rows rows of tiles high: tile i at
// column i mod 10 and row i div 10, index 0 as (0, 0, 0, 0), others opaque in their palette colour.
// Tiles at Shown or beyond, and those in Missing, stay transparent.
TBytes ExpectedSheet(const TTileset& Tileset, int Rows, std::int32_t Shown,
                     const std::vector<std::int32_t>& Missing = {});

// A PNG file decoded with libpng.
struct TDecoded {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  int BitDepth = 0;
  int ColourType = 0;
  int Interlace = 0;
  TBytes Rgba;
};
TDecoded DecodePng(const TBytes& Png);

// Where two pictures of the same width first differ, for a readable failure: "" when they are
// equal, else the pixel and both values.
std::string FirstDifference(const TBytes& Actual, const TBytes& Expected, int Width);

} // namespace ImageTests
