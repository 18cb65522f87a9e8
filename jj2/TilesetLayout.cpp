// Reading a tileset's tables, and the problems that keep its tiles from being drawn.
#include "jj2/TilesetLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using namespace TilesetLayout;

// The bytes of one stream, or none when it is missing.
struct TBytesView {
  const unsigned char* Data = nullptr;
  std::int64_t Size = 0;

  // Written as Count <= Size - Offset rather than Offset + Count <= Size, so no sum can overflow.
  // A view of no stream has Size 0 and holds nothing but zero bytes at offset 0.
  bool Holds(std::int64_t Offset, std::int64_t Count) const {
    return Offset >= 0 && Count >= 0 && Offset <= Size && Count <= Size - Offset;
  }
  // The caller must first check Holds(Offset, 4). The four bytes are read little-endian and then
  // taken as signed, so FF FF FF FF gives -1.
  std::int32_t Int32At(std::int64_t Offset) const {
    const unsigned char* p = Data + Offset;
    const std::uint32_t value = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    return static_cast<std::int32_t>(value);
  }
};

// A missing or empty stream gives a view with no data, and every Holds with a positive Count fails
// on it.
TBytesView ViewOf(const TMainStream* Stream) {
  if (Stream == nullptr || Stream->Size() <= 0) {
    return {};
  }
  return {Stream->Memory(), Stream->Size()};
}

// A stream index past the file's streams gives the same empty view.
TBytesView StreamOf(const TJJ2File& File, std::size_t Index) {
  return Index < File.Streams.size() ? ViewOf(File.Streams[Index].get()) : TBytesView{};
}

std::string Hex(unsigned Value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", Value);
  return text;
}

} // namespace

std::string TilesetVersionText(unsigned Version) {
  return Hex(Version);
}

namespace {

std::string Bytes(std::int64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

// The layout that stream 0's tables are read with, and how it is named in the problems.
struct TLayoutChoice {
  std::int32_t MaximumTiles = MaximumTiles123;
  std::string Name; // "version 0x200", or "the tables of version 0x200" when only guessed
};

// Chooses the layout: the version's own, or for an unknown version the one whose tables are
// exactly as long as stream 0. When none is, the larger one whose tables fit, else the smaller.
TLayoutChoice ChooseLayout(std::uint16_t Version, std::int64_t Stream0Size,
                           std::vector<std::string>& Problems) {
  // For a known version the version decides the layout even when stream 0's size disagrees; the
  // mismatch is only reported. Version 0x200 with a stream 0 of 27000 bytes is still read with
  // 1024 tiles and reported as too short for 27652.
  if (Version == Version123 || Version == Version124) {
    const std::int32_t maximum = Version == Version123 ? MaximumTiles123 : MaximumTiles124;
    const std::string name = "version " + Hex(Version);
    const std::int64_t expected = TablesSize(maximum);
    if (Stream0Size < expected) {
      Problems.push_back("stream 0 is " + Bytes(Stream0Size) + ", too short for the tables of " +
                         name + " (" + Bytes(expected) + ")");
    } else if (Stream0Size > expected) {
      Problems.push_back("stream 0 is " + Bytes(Stream0Size) + ", longer than the tables of " +
                         name + " (" + Bytes(expected) + ")");
    }
    return {maximum, name};
  }
  // For an unknown version, an exact size match picks that layout with no problem recorded: 107524
  // bytes are read as the tables of version 0x201.
  for (const std::uint16_t known : {Version123, Version124}) {
    const std::int32_t maximum = known == Version123 ? MaximumTiles123 : MaximumTiles124;
    if (Stream0Size == TablesSize(maximum)) {
      return {maximum, "the tables of version " + Hex(known)};
    }
  }
  // With no exact match, any size of at least 107524 bytes is read as 0x201 and anything shorter
  // as 0x200, so 50000 bytes give the tables of 0x200.
  const bool large = Stream0Size >= TablesSize(MaximumTiles124);
  const std::uint16_t guess = large ? Version124 : Version123;
  const std::string name = "the tables of version " + Hex(guess);
  Problems.push_back("the version " + Hex(Version) + " is unknown, and stream 0's " +
                     Bytes(Stream0Size) + " match the tables of no known version; they are read " +
                     "as those of version " + Hex(guess) + " (" +
                     Bytes(TablesSize(large ? MaximumTiles124 : MaximumTiles123)) + ")");
  return {large ? MaximumTiles124 : MaximumTiles123, name};
}

// True when File's main stream holds Magic where the header keeps its magic.
bool HasMagic(const TJJ2File& File, std::string_view Magic) {
  // The size test comes before memcmp, so the magic is compared only within the main stream; a
  // file with no main stream fails.
  return File.MainStream &&
         File.MainStream->Size() >= JJ2Layout::MagicOffset + JJ2Layout::MagicLength &&
         std::memcmp(File.MainStream->Memory() + JJ2Layout::MagicOffset, Magic.data(),
                     JJ2Layout::MagicLength) == 0;
}

} // namespace

bool IsTileset(const TJJ2File& File) {
  // Unlike IsLevel, this also needs the full stream count, so a "TILE" file whose streams were not
  // all made is not taken for a tileset.
  return HasMagic(File, JJ2Layout::TilesetMagic) && File.Streams.size() == TJJ2File::StreamCount;
}

bool IsLevel(const TJJ2File& File) {
  return HasMagic(File, JJ2Layout::LevelMagic);
}

TTilesetTables ReadTilesetTables(const TJJ2File& File) {
  TTilesetTables tables;
  // A file that is no tileset returns with MaximumTiles still 0, which is how DrawTilesetSheet
  // knows to give it no rows.
  if (!IsTileset(File)) {
    tables.Problems.push_back(IsLevel(File) ? "this file is a level, not a tileset"
                                            : "this file is not a tileset");
    return tables;
  }

  const TBytesView header = ViewOf(File.MainStream.get());
  const TBytesView stream0 = StreamOf(File, 0);
  const TBytesView stream1 = StreamOf(File, 1);
  // When the header is too short, Version stays 0, which is no known version, so ChooseLayout
  // picks the layout by stream 0's size.
  if (header.Holds(JJ2Layout::VersionOffset, 2)) {
    tables.Version = static_cast<std::uint16_t>(header.Data[JJ2Layout::VersionOffset] |
                                                header.Data[JJ2Layout::VersionOffset + 1] << 8);
  }
  // ChooseLayout's problems are pushed before those of the tile count, keeping the problems in the
  // order the tables are read.
  const TLayoutChoice layout = ChooseLayout(tables.Version, stream0.Size, tables.Problems);
  tables.MaximumTiles = layout.MaximumTiles;

  const bool hasCount = stream0.Holds(TileCountOffset, 4);
  if (!hasCount) {
    tables.Problems.push_back("stream 0 ends before the tile count at offset " +
                              std::to_string(TileCountOffset) + ", so no tile can be drawn");
  } else {
    tables.TileCount = stream0.Int32At(TileCountOffset);
    if (tables.TileCount < 0) {
      tables.Problems.push_back("the tile count " + std::to_string(tables.TileCount) +
                                " is negative");
    } else if (tables.TileCount == 0) {
      tables.Problems.push_back("the tile count is 0, but every tileset has tile 0");
    } else if (tables.TileCount > layout.MaximumTiles) {
      tables.Problems.push_back("the tile count " + std::to_string(tables.TileCount) +
                                " is above the maximum of " + std::to_string(layout.MaximumTiles) +
                                " for " + layout.Name);
    }
    // This test is separate from the range tests above, so a count of 4097 under the layout of
    // 0x201 gets both the maximum problem and the multiple-of-ten problem.
    if (tables.TileCount > 0 && tables.TileCount % TileCountStep != 0) {
      tables.Problems.push_back("the tile count " + std::to_string(tables.TileCount) +
                                " is not a multiple of " + std::to_string(TileCountStep));
    }
  }
  // A negative count becomes 0, and a count above the maximum becomes the maximum: 5000 under the
  // layout of 0x201 becomes 4096.
  tables.TilesInTables = std::clamp(tables.TileCount, 0, layout.MaximumTiles);

  // The tiles whose image offset stream 0 holds; those after them have none.
  const std::int64_t offsetsAt = ImageOffsetsAt(layout.MaximumTiles);
  // Counts the whole 4-byte offsets that stream 0 holds from offsetsAt, capped at TilesInTables.
  // For the layout of 0x200, offsetsAt is 1028 + 2048 = 3076, so a 3096-byte stream 0 holds (3096
  // - 3076) / 4 = 5 offsets. The clamp keeps the value within int32 before the cast.
  const std::int32_t withOffsets = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      stream0.Size >= offsetsAt ? (stream0.Size - offsetsAt) / 4 : 0, 0, tables.TilesInTables));
  if (withOffsets < tables.TilesInTables) {
    // The wording names a single tile when exactly one offset is missing, and a range of tiles
    // otherwise.
    tables.Problems.push_back(withOffsets + 1 == tables.TilesInTables
                                  ? "the image offset of tile " + std::to_string(withOffsets) +
                                        " is missing from stream 0"
                                  : "the image offsets of tiles " + std::to_string(withOffsets) +
                                        " to " + std::to_string(tables.TilesInTables - 1) +
                                        " are missing from stream 0");
  }

  // NothingToDraw is set only in these two cases and stays empty whenever stream 0 holds tile 0's
  // image offset.
  if (!hasCount) {
    tables.NothingToDraw = "stream 0 is " + Bytes(stream0.Size) +
                           ", too short to hold the tile count at offset " +
                           std::to_string(TileCountOffset);
  } else if (!stream0.Holds(offsetsAt, 4)) {
    tables.NothingToDraw = "stream 0 is " + Bytes(stream0.Size) +
                           ", too short to hold any tile's image offset (they start at offset " +
                           std::to_string(offsetsAt) + " for " + layout.Name + ")";
  }

  // Every slot starts at -1 and is overwritten only by an offset that passes both checks below.
  tables.ImageOffsets.assign(static_cast<std::size_t>(withOffsets), -1);
  for (std::int32_t tile = 0; tile < withOffsets; ++tile) {
    // The position is computed in 64 bits; withOffsets already guarantees the four bytes lie
    // within stream 0.
    const std::int32_t offset = stream0.Int32At(offsetsAt + 4 * std::int64_t{tile});
    if (offset < 0) {
      tables.Problems.push_back("tile " + std::to_string(tile) + "'s image offset " +
                                std::to_string(offset) + " is negative");
    } else if (!stream1.Holds(offset, ImageSize)) {
      tables.Problems.push_back("tile " + std::to_string(tile) + "'s image at offset " +
                                std::to_string(offset) + " runs past the end of stream 1 (" +
                                Bytes(stream1.Size) + ")");
    } else {
      tables.ImageOffsets[static_cast<std::size_t>(tile)] = offset;
    }
  }
  return tables;
}

// Does the full read of the tables and keeps only the problems it found.
std::vector<std::string> TilesetProblems(const TJJ2File& File) {
  return ReadTilesetTables(File).Problems;
}
