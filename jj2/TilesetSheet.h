// A tileset's tiles drawn as one picture, the way editors show them: ten tiles to a row, in RGBA.
#pragma once

#include "jj2/TilesetLayout.h"

#include <cstdint>
#include <string>
#include <vector>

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

  // Why there is nothing to draw at all, as TTilesetTables::NothingToDraw says.
  std::string NothingToDraw;
};

// Draws the tiles of File, which OpenFile has opened (it returned true), and lists the problems
// found on the way. Reads nothing outside File's main stream and streams; tiles whose image or
// image offset lies outside them are left transparent and named among the problems. Throws
// std::bad_alloc only, when the picture's memory (at most about 17 MB) cannot be had.
TTilesetSheet DrawTilesetSheet(const TJJ2File& File);
