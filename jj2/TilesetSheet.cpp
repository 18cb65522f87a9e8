// Drawing a tileset's tiles as one picture.
#include "jj2/TilesetSheet.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using namespace TilesetLayout;

// The 256 palette entries as the 4 bytes of a pixel each: index 0 transparent, the others opaque.
std::array<std::uint32_t, 256> PixelsOfPalette(const unsigned char* Palette) {
  std::array<std::uint32_t, 256> pixels{};
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const unsigned char* entry = Palette + 4 * i;
    const unsigned char rgba[4] = {entry[0], entry[1], entry[2], 255};
    std::memcpy(&pixels[i], rgba, sizeof rgba);
  }
  return pixels;
}

// Copies one tile's image into the sheet at its place, each palette index as its pixel.
void DrawTile(const std::array<std::uint32_t, 256>& Pixels, const unsigned char* Image,
              TTilesetSheet& Sheet, std::int32_t Tile) {
  const std::size_t rowBytes = static_cast<std::size_t>(Sheet.Width) * 4;
  const std::size_t column = static_cast<std::size_t>(Tile % TTilesetSheet::TilesPerRow);
  const std::size_t row = static_cast<std::size_t>(Tile / TTilesetSheet::TilesPerRow);
  unsigned char* target = Sheet.Rgba.data() + row * TileSize * rowBytes + column * TileSize * 4;
  for (int y = 0; y < TileSize; ++y) {
    std::uint32_t line[TileSize];
    for (int x = 0; x < TileSize; ++x) {
      line[x] = Pixels[Image[x]];
    }
    std::memcpy(target, line, sizeof line);
    Image += TileSize;
    target += rowBytes;
  }
}

} // namespace

TTilesetSheet DrawTilesetSheet(const TJJ2File& File) {
  TTilesetTables tables = ReadTilesetTables(File);
  TTilesetSheet sheet;
  sheet.Problems = std::move(tables.Problems);
  sheet.NothingToDraw = std::move(tables.NothingToDraw);
  if (tables.MaximumTiles == 0) {
    return sheet;
  }
  sheet.Version = tables.Version;
  sheet.MaximumTiles = tables.MaximumTiles;
  sheet.TileCount = tables.TileCount;
  sheet.TilesInSheet = tables.TilesInTables;
  const std::int32_t rows = std::max(1, (sheet.TilesInSheet + TTilesetSheet::TilesPerRow - 1) /
                                            TTilesetSheet::TilesPerRow);
  sheet.Height = rows * TileSize;
  sheet.Rgba.assign(static_cast<std::size_t>(sheet.Width) * sheet.Height * 4, 0);
  if (tables.ImageOffsets.empty()) {
    return sheet;
  }

  // Image offsets lie behind the palette, so a stream 0 that holds one holds the palette too.
  const std::array<std::uint32_t, 256> pixels = PixelsOfPalette(File.Streams[0]->Memory());
  const unsigned char* images = File.Streams[1]->Memory();
  for (std::size_t tile = 0; tile < tables.ImageOffsets.size(); ++tile) {
    if (const std::int32_t offset = tables.ImageOffsets[tile]; offset >= 0) {
      DrawTile(pixels, images + offset, sheet, static_cast<std::int32_t>(tile));
      ++sheet.TilesDrawn;
    }
  }
  return sheet;
}
