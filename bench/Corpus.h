// Synthetic JJ2 levels for the benchmarks: four streams shaped like a level's own (mixed level
// information, sparse events, a tile dictionary, layer word maps), compressed with zlib.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Corpus {

using TBytes = std::vector<unsigned char>;

constexpr int StreamCount = 4;

// What a stream holds, and so how well it compresses.
enum class TStreamKind {
  LevelInfo,  // names, tile properties and animation tables: text, tables and repeats
  Events,     // one 32-bit event per tile of the sprite layer, most of them empty
  Dictionary, // words of four 16-bit tile numbers, neighbours alike
  WordMap     // one 16-bit word number per layer cell, long runs and repeated rows
};

// Count bytes of the given kind, the same for the same Seed.
TBytes StreamBytes(TStreamKind Kind, std::size_t Count, std::uint64_t Seed);

// A level file: 180 filler bytes, "LEVL", filler up to the size table, then the four chunks, each
// the zlib stream (default level) of one stream, with true sizes in the table.
struct TLevel {
  TBytes File;
  std::array<std::int32_t, StreamCount> CompressedSizes{};
  std::array<std::int32_t, StreamCount> UncompressedSizes{};
  std::array<std::uint32_t, StreamCount> Checksums{}; // CRC-32 of each inflated stream
};

TLevel MakeLevel(const std::array<TBytes, StreamCount>& Streams);

// One of a set of small levels, about 15 KB each: stream sizes and contents vary with Seed.
TLevel MakeSmallLevel(std::uint64_t Seed);

// Where level Index lies in a pack as packs lay them out, relative to the pack: a hundred levels to
// a world folder, ten worlds to an episode (episodeEE/worldWW/levelNNNNN.j2l).
std::string NestedLevelPath(int Index);

// The paths of Count levels below Root, each at its NestedLevelPath. Makes the folders.
std::vector<std::filesystem::path> NestedLevelPaths(const std::filesystem::path& Root, int Count);

// Makes the small levels of seeds FirstSeed, FirstSeed + 1 and so on, level i written to Paths[i]
// (whose folders must exist), on Threads threads at once. Returns them in order without their
// files' bytes (File empty): what is left tells what their outputs must hold. Throws
// std::runtime_error when a file cannot be written.
std::vector<TLevel> WriteSmallLevels(const std::vector<std::filesystem::path>& Paths,
                                     std::uint64_t FirstSeed, unsigned Threads);

// The large container: the four kinds in order, TotalBytes inflated in all, built one stream at a
// time so that no more than one inflated stream is held at once.
TLevel MakeLargeLevel(std::size_t TotalBytes, std::uint64_t Seed);

void WriteFile(const std::filesystem::path& Path, const TBytes& Data);

// CRC-32 of a whole file's contents.
std::uint32_t FileChecksum(const std::filesystem::path& Path);

} // namespace Corpus
