// The fixed header that starts every JJ2 level and tileset file: where each of its fields lies.
// Every part of the program that reads or writes the header takes its offsets from here.
#pragma once

#include <cstdint>
#include <string_view>

// Offsets in bytes; integers little-endian, those of the size table signed 32-bit. Texts are
// Windows-1252, zero-padded.
//
//     0  180  copyright text, not read
//   180    4  magic: LevelMagic for a level, TilesetMagic for a tileset
//   184    3  level: password hash (NoPassword for none)
//   184    4  tileset: signature (TilesetSignature)
//   187    1  level: hide flag (0 or 1)
//   188   32  level name or tileset title
//   220    2  version
//   222    4  file size
//   226    4  CRC-32 of every byte from 262 to the end of the file
//   230   32  size table: for streams 0 to 3, compressed size then declared uncompressed size
//   262       the four compressed chunks back to back, each one zlib stream of its compressed size
//
// What follows the header is described beside the code that reads it: a level's stream 0 in
// LevelLayout.h, a tileset's in TilesetLayout.h.
namespace JJ2Layout {
constexpr std::int32_t MagicOffset = 180;
constexpr std::int32_t MagicLength = 4;
constexpr std::string_view LevelMagic = "LEVL";
constexpr std::string_view TilesetMagic = "TILE";
constexpr std::int32_t PasswordOffset = 184;
constexpr std::int32_t PasswordLength = 3;
constexpr std::uint32_t NoPassword = 0xBEBA00;
constexpr std::int32_t SignatureOffset = 184;
constexpr std::uint32_t TilesetSignature = 0xAFBEADDE;
constexpr std::int32_t HideFlagOffset = 187;
constexpr std::int32_t TitleOffset = 188;
constexpr std::int32_t TitleLength = 32;
constexpr std::int32_t VersionOffset = 220;
constexpr std::int32_t FileSizeOffset = 222;
constexpr std::int32_t CrcOffset = 226;
constexpr std::int32_t SizeTableOffset = 230;
constexpr std::int32_t ChunksOffset = 262; // the header's length
} // namespace JJ2Layout
