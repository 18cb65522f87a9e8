// JJ2 level (.j2l) and tileset (.j2t) files: their four compressed streams and their export.
#pragma once

#include "container/ZlibHelper.h"
#include "jj2/JJ2Layout.h"

#include <array>
#include <cstdint>
#include <string>

// A size in the size table that cannot describe a chunk.
class EJJ2SizeTableError : public Exception {
public:
  EJJ2SizeTableError() : Exception("The size table of this file is corrupt") {}
};

// The reason of the EReadError for a file too short to hold the header with its size table.
std::string ShortHeaderReason(std::int64_t FileSize);

// A JJ2 level or tileset file, laid out as JJ2Layout gives. The parse reads the magic, the size
// table and the four chunks behind the header; the header's other fields it leaves to the report.
//
// After a successful parse Streams holds exactly four streams, stream i with the inflated bytes of
// chunk i and its position at 0. The declared uncompressed sizes are read but never trusted: they
// only let a stream that inflates to exactly its declared size take a faster way.
//
// Chunks records what the parse found out about each chunk, for the report and the warnings of
// the front ends; the parse itself does not depend on it.
class TJJ2File : public TZlibFile {
public:
  // One chunk as the size table gives it and as it inflated.
  struct TChunk {
    std::int64_t Offset = 0;         // where the chunk starts in the file
    std::int32_t CompressedSize = 0; // its length, from the size table
    std::int32_t DeclaredSize = 0;   // the inflated size that the size table declares
    std::int32_t InflatedSize = 0;   // what it inflated to
    bool Inflated = false;           // it was inflated (false after a failure before it or in it)
    bool StreamEnded = false;        // its zlib stream ended within the chunk; false: cut off
    std::int64_t StreamLength = 0;   // the bytes of the chunk that its zlib stream took
  };

  static constexpr int StreamCount = 4;

  std::array<TChunk, StreamCount> Chunks{};

  // Writes stream i to FileName followed by ".data" and i, as one set: each stream goes to a new
  // file first, and only when all of them are written do they take the outputs' places. Existing
  // files are replaced (see File::TReplacement for the owner and mode they keep).
  // Throws EFCreateError or EWriteError; the outputs are then left as they were, except one that
  // is written in place (a link or special file, or a file in a folder that refuses new files),
  // which holds what was written before the failure.
  void SaveStreams() const;

  // SaveStreams, into OutputBase followed by ".data" and i instead of next to the file.
  void SaveStreams(const std::string& OutputBase) const;

  // SaveStreams into OutputBase, replacing the outputs as Options say. When it throws, Saved is
  // the stream whose output failed.
  void SaveStreams(const std::string& OutputBase, const File::TReplaceOptions& Options,
                   int& Saved) const;

protected:
  // False when the magic is neither "LEVL" nor "TILE". Otherwise inflates the four chunks, the
  // large ones at once (see InflateAtOnceFrom), with the outcome of inflating them in order, and
  // returns true.
  // Throws EReadError with ShortHeaderReason's reason when the file is too short for the magic, or
  // has a level's or tileset's magic but is too short for the size table (262 bytes); EReadError
  // when it ends inside a chunk whose stream has not ended by then,
  // EJJ2SizeTableError when a compressed size is negative (before any stream is made), and what
  // DecompressChunk throws. After a failure in chunk k, Streams holds the streams of chunks before
  // k, an empty stream for k and no stream after it.
  bool ParseHeader() override;

public:
  // The compressed size from which a chunk is inflated at the same time as the others of that
  // size, each on a thread of its own, when there are two or more: a quarter of a megabyte, so
  // that a file of a megabyte or more in two or more large chunks gains, and a small one never
  // pays for starting threads. Whichever way they are inflated, the streams, the failure and what
  // Streams holds after it are the same.
  static constexpr std::int64_t DefaultInflateAtOnceFrom = std::int64_t{1} << 18;
  std::int64_t InflateAtOnceFrom = DefaultInflateAtOnceFrom;

private:
  // Inflates the four chunks (their places in Chunks set) into Streams, as ParseHeader says.
  void InflateChunks(const std::array<std::int32_t, StreamCount>& DeclaredSizes);
};
