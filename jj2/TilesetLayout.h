// What a tileset's stream 0 holds, and the walk over its tables that finds what keeps tiles from
// being drawn: one reading of the layout for the picture and the check alike.
#pragma once

#include "jj2/JJ2File.h"
#include "jj2/JJ2Layout.h"

#include <cstdint>
#include <string>
#include <vector>

// Where a tileset keeps its tiles. Integers are little-endian, offsets in bytes.
//
// The file's header holds the version (JJ2Layout::VersionOffset), 16 bits: 0x200 (JJ2 1.23 and
// earlier) allows MaximumTiles = 1024 tiles, 0x201 (1.24) 4096.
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
constexpr std::uint16_t Version123 = 0x200;
constexpr std::uint16_t Version124 = 0x201;
constexpr std::int32_t MaximumTiles123 = 1024;
constexpr std::int32_t MaximumTiles124 = 4096;
constexpr std::int64_t PaletteEntries = 256;
constexpr std::int64_t TileCountOffset = 1024;
constexpr std::int32_t TileCountStep = 10; // a tile count is a whole number of rows of ten
constexpr int TileSize = 32;               // pixels across and down
constexpr std::int64_t ImageSize = std::int64_t{TileSize} * TileSize;

constexpr std::int64_t ImageOffsetsAt(std::int32_t MaximumTiles) {
  return 1028 + 2 * std::int64_t{MaximumTiles};
}
constexpr std::int64_t TablesSize(std::int32_t MaximumTiles) {
  return 1028 + 26 * std::int64_t{MaximumTiles};
}
} // namespace TilesetLayout

// The largest tile count of a tileset version, 0 for a version that is not known.
constexpr std::int32_t MaximumTilesOf(std::uint16_t Version) {
  return Version == TilesetLayout::Version123   ? TilesetLayout::MaximumTiles123
         : Version == TilesetLayout::Version124 ? TilesetLayout::MaximumTiles124
                                                : 0;
}

// What the tables of a tileset say, read without trusting any number in them.
struct TTilesetTables {
  std::uint16_t Version = 0;      // as the header gives it
  std::int32_t MaximumTiles = 0;  // of the layout the tables were read with; 0 for no tileset
  std::int32_t TileCount = 0;     // as stream 0 gives it; 0 when stream 0 ends before it
  std::int32_t TilesInTables = 0; // the tile count held within 0 to MaximumTiles

  // For each tile from 0 whose image offset stream 0 holds (at most TilesInTables of them), where
  // its image starts in stream 1, or -1 when the offset is negative or the image runs past the end
  // of stream 1.
  std::vector<std::int32_t> ImageOffsets;

  // What keeps tiles from being drawn or breaks the layout, in words a modder understands, in the
  // order the tables are read. Empty for a sound tileset.
  std::vector<std::string> Problems;

  // Why there is nothing to draw at all: stream 0 ends before the tile count, or before the image
  // offset of tile 0. Empty when stream 0 holds at least one image offset, and for no tileset.
  std::string NothingToDraw;
};

// A tileset's version as it is known and shown: "0x200", "0x201".
std::string TilesetVersionText(unsigned Version);

// True when File, opened by OpenFile, is a tileset: its magic is "TILE" and it has its streams.
bool IsTileset(const TJJ2File& File);

// True when File's main stream, as far as OpenFile loaded it, has the magic "LEVL" of a level,
// whether or not its streams could be inflated.
bool IsLevel(const TJJ2File& File);

// Reads the tables of File, which OpenFile has opened (it returned true). Reads nothing outside
// File's main stream and streams. A file that is no tileset gets one problem that says so.
TTilesetTables ReadTilesetTables(const TJJ2File& File);

// The problems ReadTilesetTables lists.
std::vector<std::string> TilesetProblems(const TJJ2File& File);
