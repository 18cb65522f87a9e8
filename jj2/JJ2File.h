// JJ2 level (.j2l) and tileset (.j2t) files: their four compressed streams and their export.
#pragma once

#include "container/ZlibHelper.h"

#include <cstdint>

// A size in the size table that cannot describe a chunk.
class EJJ2SizeTableError : public Exception {
public:
  EJJ2SizeTableError() : Exception("The size table of this file is corrupt") {}
};

// A JJ2 level or tileset file. The layout, offsets in bytes, integers signed 32-bit little-endian:
//
//     0  180  not read
//   180    4  magic: "LEVL" for a level, "TILE" for a tileset
//   184   46  not read
//   230   32  size table: for streams 0 to 3, compressed size then declared uncompressed size
//   262       the four compressed chunks back to back, each one zlib stream of its compressed size
//
// After a successful parse Streams holds exactly four streams, stream i with the inflated bytes of
// chunk i and its position at 0. The declared uncompressed sizes are read but never trusted.
class TJJ2File : public TZlibFile {
public:
  static constexpr std::int32_t MagicOffset = 180;
  static constexpr std::int32_t MagicLength = 4;
  static constexpr std::int32_t SizeTableOffset = 230;
  static constexpr std::int32_t ChunksOffset = 262;
  static constexpr int StreamCount = 4;

  // Writes stream i to FileName followed by ".data" and i, in ascending order, each file complete
  // before the next one begins. Existing files are overwritten.
  // Throws EFCreateError or EWriteError; the files written before the failing one stay.
  void SaveStreams() const;

protected:
  // False when the magic is neither "LEVL" nor "TILE". Otherwise inflates the four chunks in order
  // and returns true.
  // Throws EReadError when the file is too short for the magic or the size table,
  // EJJ2SizeTableError when a compressed size is negative (before any stream is made), and what
  // DecompressChunk throws. After a failure in chunk k, Streams holds the streams of chunks before
  // k, an empty stream for k and no stream after it.
  bool ParseHeader() override;
};
