// A tileset's tiles drawn as one picture, the way editors show them: ten tiles to a row, in RGBA.
// Also the check of the tables that the picture is drawn from, for the front ends to report.
#pragma once

#include "jj2/JJ2File.h"

#include <cstdint>
#include <string>
#include <vector>

// Where a tileset keeps its tiles. Integers are little-endian, offsets in bytes.
//
// The file's header holds the version at 220, 16 bits: 0x200 (JJ2 1.23 and earlier) allows
// MaximumTiles = 1024 tiles, 0x201 (1.24) 4096.
//
// Stream 0, with M = MaximumTiles:
//        0  1024  the palette: 256 entries of red, green, blue and an unused byte
//     1024     4  the tile count, signed 32-bit, a multiple of 10
//     1028     M  "fully opaque" flags, one byte per tile            (not read here)
//   1028+M     M  unused
//  1028+2M    4M  the image offsets: where each tile's image starts in stream 1, signed 32-bit
//  1028+6M   20M  five more tables of M 32-bit values: unused, transparency-mask offsets, unused,
//                 clipping-mask offsets, flipped clipping-mask offsets (not read here)
// which makes 1028 + 26M bytes: 27652 for 0x200, 107524 for 0x201.
//
// Stream 1: the images, 1024 bytes each, 32 rows of 32 palette indices, the top row first.
// Palette index 0 is transparent. Several tiles may share one image; tile 0 is always empty.
namespace TilesetLayout {
constexpr std::int32_t VersionOffset = 220;
constexpr std::uint16_t Version123 = 0x200;
constexpr std::uint16_t Version124 = 0x201;
constexpr std::int32_t MaximumTiles123 = 1024;
constexpr std::int32_t MaximumTiles124 = 4096;
constexpr std::int64_t PaletteEntries = 256;
constexpr std::int64_t TileCountOffset = 1024;
constexpr int TileSize = 32; // pixels across and down
constexpr std::int64_t ImageSize = std::int64_t{TileSize} * TileSize;

constexpr std::int64_t ImageOffsetsAt(std::int32_t MaximumTiles) {
  return 1028 + 2 * std::int64_t{MaximumTiles};
}
constexpr std::int64_t TablesSize(std::int32_t MaximumTiles) {
  return 1028 + 26 * std::int64_t{MaximumTiles};
}
} // namespace TilesetLayout

// The picture of a tileset's tiles. Tile i sits at column i mod 10 and row i div 10, each tile 32
// by 32 pixels, so the sheet is 320 pixels wide and 32 high for every started row of ten. Each
// pixel is 4 bytes, red, green, blue and alpha: palette index 0 is (0, 0, 0, 0), every other index
// its palette colour with alpha 255. A tile that cannot be drawn stays transparent like index 0.
//
// The sheet has room for the tile count, capped at the layout's maximum (so its size never depends
// on an unchecked number: at most 320 by 13120 pixels), and always at least one row, as every
// tileset has tile 0. A file that is no tileset gets no rows at all.
struct TTilesetSheet {
  static constexpr int TilesPerRow = 10;
  static constexpr int TileSize = TilesetLayout::TileSize;

  int Width = TilesPerRow * TileSize;
  int Height = 0;
  std::vector<unsigned char> Rgba; // Width * Height pixels, rows top first, empty when not drawn

  std::uint16_t Version = 0;     // as the header gives it
  std::int32_t MaximumTiles = 0; // of the layout the tables were read with
  std::int32_t TileCount = 0;    // as stream 0 gives it; 0 when stream 0 ends before it
  std::int32_t TilesInSheet = 0; // the tiles the sheet has room for
  std::int32_t TilesDrawn = 0;   // those whose image was there and was drawn

  // What keeps tiles from being drawn or breaks the layout, in words a modder understands, in the
  // order the tables are read. Empty for a sound tileset.
  std::vector<std::string> Problems;

  // Why there is nothing to draw at all: stream 0 ends before the tile count, or before the image
  // offset of tile 0. Empty when stream 0 holds at least one image offset.
  std::string NothingToDraw;
};

// True when File, opened by OpenFile, is a tileset: its magic is "TILE" and it has its streams.
bool IsTileset(const TJJ2File& File);

// True when File's main stream, as far as OpenFile loaded it, has the magic "LEVL" of a level,
// whether or not its streams could be inflated.
bool IsLevel(const TJJ2File& File);

// Draws the tiles of File, which OpenFile has opened (it returned true), and lists the problems
// found on the way. Reads nothing outside File's main stream and streams; tiles whose image or
// image offset lies outside them are left transparent and named among the problems. Throws
// std::bad_alloc only, when the picture's memory (at most about 17 MB) cannot be had.
TTilesetSheet DrawTilesetSheet(const TJJ2File& File);

// The problems DrawTilesetSheet would list, found by the same walk over the tables without
// drawing anything.
std::vector<std::string> TilesetProblems(const TJJ2File& File);
