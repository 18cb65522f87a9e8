// Tilesets built in code, the pictures they must give, and PNG decoding for the picture tests.
#include "tests/image/ImageSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace ImageTests {

namespace {

// Each tile is 32 by 32 pixels, and a sheet is 320 pixels wide, so it holds ten tiles a row.
constexpr int Side = 32;
constexpr int SheetWidth = 320;

// Fills a 32 by 32 image of palette indices row by row, so pixel (x, y) lands at index y * 32 + x.
TBytes Image(unsigned char (*Pixel)(int X, int Y)) {
  TBytes image(Side * Side);
  for (int y = 0; y < Side; ++y) {
    for (int x = 0; x < Side; ++x) {
      image[static_cast<std::size_t>(y * Side + x)] = Pixel(x, y);
    }
  }
  return image;
}

// Reads four bytes with the most significant first; for example, 00 00 01 40 gives 320.
std::uint32_t BigEndianAt(const TBytes& Bytes, std::size_t At) {
  return std::uint32_t{Bytes[At]} << 24 | std::uint32_t{Bytes[At + 1]} << 16 |
         std::uint32_t{Bytes[At + 2]} << 8 | Bytes[At + 3];
}

} // namespace

// There is one offset for each of the MaximumTiles slots, and every slot starts at zero, so tiles
// past ImageOf show image 0. Tile i gets ImageOf[i] * 1024; image 3, for example, gives 3072.
std::vector<std::int32_t> TTileset::Offsets() const {
  std::vector<std::int32_t> offsets(static_cast<std::size_t>(MaximumTiles), 0);
  for (std::size_t i = 0; i < ImageOf.size() && i < offsets.size(); ++i) {
    offsets[i] = ImageOf[i] * Side * Side;
  }
  return offsets;
}

TBytes TTileset::Stream0() const {
  // The layout is 1024 bytes of palette (four bytes an entry), the tile count at 1024, and then,
  // from 1028, two byte tables and six int32 tables of MaximumTiles entries each. That is 26 bytes
  // a tile, so 1024 tiles make 1028 + 26624 bytes.
  TBytes stream(1028 + 26 * static_cast<std::size_t>(MaximumTiles), 0);
  for (std::size_t i = 0; i < Palette.size(); ++i) {
    std::memcpy(&stream[4 * i], Palette[i].data(), 3);
    stream[4 * i + 3] = 0x5A; // the unused byte, neither 0 nor 255
  }
  Fixtures::PutInt32(stream, 1024, TileCount);
  const std::size_t maximum = static_cast<std::size_t>(MaximumTiles);
  // Flags and the other tables get values of their own, so that reading one of them for the image
  // offsets shows.
  for (std::size_t i = 0; i < maximum; ++i) {
    // The first byte table is all 1 and the second all 0xEE.
    stream[1028 + i] = 1;
    stream[1028 + maximum + i] = 0xEE;
  }
  const std::vector<std::int32_t> offsets = Offsets();
  for (std::size_t i = 0; i < maximum; ++i) {
    // The image offsets are the first int32 table, straight after the two byte tables; tables 1 to
    // 5 all hold 0x7EADBEEF.
    Fixtures::PutInt32(stream, 1028 + 2 * maximum + 4 * i, offsets[i]);
    for (std::size_t table = 1; table < 6; ++table) {
      Fixtures::PutInt32(stream, 1028 + 2 * maximum + 4 * maximum * table + 4 * i, 0x7EADBEEF);
    }
  }
  return stream;
}

// The images go back to back, so image k starts at k * 1024, which matches what Offsets gives.
TBytes TTileset::Stream1() const {
  TBytes stream;
  for (const TBytes& image : Images) {
    stream.insert(stream.end(), image.begin(), image.end());
  }
  return stream;
}

TTileset SmallTileset() {
  TTileset tileset;
  for (int i = 0; i < 256; ++i) {
    tileset.Palette[static_cast<std::size_t>(i)] = {static_cast<unsigned char>(i),
                                                    static_cast<unsigned char>(255 - i),
                                                    static_cast<unsigned char>(i * 7 + 3)};
  }
  // Entry 0 gets a colour of its own, so that a sheet which wrongly draws index 0 shows it.
  tileset.Palette[0] = {9, 8, 7};
  // The count matches the 20 entries of ImageOf.
  tileset.TileCount = 20;
  tileset.Images = {
      TBytes(Side * Side, 0),
      Image([](int X, int Y) { return static_cast<unsigned char>((X + Side * Y) % 255 + 1); }),
      Image([](int X, int Y) { return static_cast<unsigned char>((X + Y) % 2 == 0 ? 0 : 200); }),
      Image([](int X, int Y) { return static_cast<unsigned char>(X * Y % 5 == 0 ? 0 : X ^ Y); }),
  };
  tileset.ImageOf = {0, 1, 2, 1, 3, 2, 3, 1, 0, 2, 3, 0, 0, 1, 2, 3, 0, 0, 1, 2};
  return tileset;
}

TBytes TilesetFile(std::uint16_t Version, const TBytes& Stream0, const TBytes& Stream1) {
  // The version goes little-endian into bytes 220 and 221; 0x201, for example, gives 0x01 and then
  // 0x02.
  TBytes file = Fixtures::Level({Stream0, Stream1, TBytes(64, 1), TBytes(16, 2)}, "TILE");
  file[220] = static_cast<unsigned char>(Version & 0xFF);
  file[221] = static_cast<unsigned char>(Version >> 8);
  return file;
}

void Open(TJJ2File& File, const std::filesystem::path& Path, const TBytes& Contents) {
  Fixtures::WriteFile(Path, Contents);
  // On failure, ASSERT_TRUE returns only from Open; the calling test keeps running.
  ASSERT_TRUE(File.OpenFile(Path));
}

TBytes ExpectedSheet(const TTileset& Tileset, int Rows, std::int32_t Shown,
                     const std::vector<std::int32_t>& Missing) {
  // The sheet starts all zero, so every pixel that is skipped stays (0, 0, 0, 0).
  TBytes sheet(static_cast<std::size_t>(SheetWidth) * Side * static_cast<std::size_t>(Rows) * 4, 0);
  for (int y = 0; y < Side * Rows; ++y) {
    for (int x = 0; x < SheetWidth; ++x) {
      // For example, pixel x = 70, y = 40 lies in row 1 and column 2, which is tile 12.
      const std::int32_t tile = y / Side * 10 + x / Side;
      if (tile >= Shown || std::find(Missing.begin(), Missing.end(), tile) != Missing.end()) {
        continue;
      }
      // Tiles past ImageOf fall back to image 0, as they do in Offsets.
      const std::size_t image =
          static_cast<std::size_t>(tile) < Tileset.ImageOf.size() ? Tileset.ImageOf[tile] : 0;
      const unsigned char index =
          Tileset.Images[image][static_cast<std::size_t>((y % Side) * Side + x % Side)];
      if (index == 0) {
        continue;
      }
      unsigned char* pixel = &sheet[(static_cast<std::size_t>(y) * SheetWidth + x) * 4];
      std::memcpy(pixel, Tileset.Palette[index].data(), 3);
      pixel[3] = 255;
    }
  }
  return sheet;
}

TDecoded DecodePng(const TBytes& Png) {
  TDecoded decoded;
  // 33 bytes are the 8-byte signature plus the 25-byte header chunk, so the fields read below lie
  // in range.
  if (Png.size() < 33) {
    throw std::runtime_error("not a PNG file: too short");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, Png.data(), Png.size()) == 0) {
    throw std::runtime_error(std::string("libpng cannot read it: ") + image.message);
  }
  // The header chunk comes first, right after the 8-byte signature.
  decoded.Width = BigEndianAt(Png, 16);
  decoded.Height = BigEndianAt(Png, 20);
  // Within the header chunk's data, the bit depth is at 24, the colour type at 25 and interlace at
  // 28.
  decoded.BitDepth = Png[24];
  decoded.ColourType = Png[25];
  decoded.Interlace = Png[28];
  // The format is set after begin_read, so finish_read turns any colour type into 8-bit RGBA, and
  // PNG_IMAGE_SIZE gives width * height * 4.
  image.format = PNG_FORMAT_RGBA;
  decoded.Rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.Rgba.data(), 0, nullptr) == 0) {
    // The message is copied before png_image_free is called.
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("libpng cannot decode it: " + message);
  }
  return decoded;
}

std::string FirstDifference(const TBytes& Actual, const TBytes& Expected, int Width) {
  // When the sizes differ, no pixel is compared; the report gives both sizes.
  if (Actual.size() != Expected.size()) {
    return std::to_string(Actual.size()) + " bytes, expected " + std::to_string(Expected.size());
  }
  // The loop steps one RGBA pixel at a time; at i = 1288 with Width 320, that is pixel 322,
  // reported as (2, 1).
  for (std::size_t i = 0; i < Actual.size(); i += 4) {
    if (std::memcmp(&Actual[i], &Expected[i], 4) != 0) {
      std::ostringstream text;
      const std::size_t pixel = i / 4;
      text << "pixel (" << pixel % static_cast<std::size_t>(Width) << ", "
           << pixel / static_cast<std::size_t>(Width) << ") is";
      for (std::size_t k = 0; k < 4; ++k) {
        text << ' ' << int{Actual[i + k]};
      }
      text << ", expected";
      for (std::size_t k = 0; k < 4; ++k) {
        text << ' ' << int{Expected[i + k]};
      }
      return text.str();
    }
  }
  return {};
}

} // namespace ImageTests
