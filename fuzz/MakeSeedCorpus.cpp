// Writes the seed inputs of the fuzz targets, built from the tests' fixtures:
//
//   tarnwick-fuzz-seeds DIRECTORY
//
// creates DIRECTORY/container/seed-*, DIRECTORY/inflate/seed-*, DIRECTORY/fastinflate/seed-* and
// DIRECTORY/stream/seed-*. The
// committed corpus under fuzz/corpus/ was made with it; the output is the same on every run.
#include "tests/support/Fixtures.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Fixtures::PutInt32;
using Fixtures::TBytes;

// A zlib stream that can only be inflated with the preset dictionary "tarnwick".
TBytes CompressWithDictionary(const TBytes& Data) {
  // The eight bytes spell the dictionary, so the seeds that use it need that same dictionary to
  // inflate.
  return Fixtures::CompressWithDictionary(Data, {'t', 'a', 'r', 'n', 'w', 'i', 'c', 'k'});
}

class TSeedWriter {
public:
  // create_directories does nothing when the directory already exists and throws
  // std::filesystem::filesystem_error when it cannot be made, which ends the program before any
  // seed is written.
  explicit TSeedWriter(std::filesystem::path Directory) : FDirectory(std::move(Directory)) {
    std::filesystem::create_directories(FDirectory);
  }
  void Add(const std::string& Name, const TBytes& Data) {
    // Every file gets the prefix "seed-", so a name passed twice overwrites the earlier seed
    // instead of adding one.
    Fixtures::WriteFile(FDirectory / ("seed-" + Name), Data);
  }

private:
  std::filesystem::path FDirectory;
};

void WriteContainerSeeds(TSeedWriter& Seeds) {
  const TBytes small = Fixtures::LevelLikeBytes(300, 1);
  const TBytes medium = Fixtures::LevelLikeBytes(4000, 2);
  const TBytes tiny = Fixtures::LevelLikeBytes(40, 3);
  // The fourth stream is empty, so even this well-formed seed has an empty chunk.
  const TBytes level = Fixtures::Level({small, medium, tiny, {}});

  Seeds.Add("level", level);
  Seeds.Add("tileset", Fixtures::Level({tiny, small, tiny, small}, "TILE"));
  Seeds.Add("four-empty-chunks",
            Fixtures::Container({{{}, 0, 0}, {{}, 0, 0}, {{}, 0, 0}, {{}, 0, 0}}));
  Seeds.Add("empty-streams", Fixtures::Level({{}, {}, {}, {}}));
  Seeds.Add("unknown-magic", Fixtures::Level({small, tiny, tiny, tiny}, "levl"));
  // The three truncations keep 120, 240 and 262 + 200 = 462 bytes of the same level, each cut at a
  // different depth.
  Seeds.Add("short-before-magic", TBytes(level.begin(), level.begin() + 120));
  Seeds.Add("short-in-size-table", TBytes(level.begin(), level.begin() + 240));
  Seeds.Add("cut-in-chunk-1", TBytes(level.begin(), level.begin() + 262 + 200));

  TBytes corrupt = level;
  // XOR with 0x55 changes four bits of one byte at offset 302, leaving every size field as it was.
  corrupt[262 + 40] ^= 0x55;
  Seeds.Add("corrupt-chunk-0", corrupt);

  TBytes wrongCheck = level;
  const auto chunk0 = Fixtures::ChunkOf(small);
  // Flips the lowest bit of the byte at 262 plus chunk 0's compressed size minus one, so no other
  // chunk's bytes change.
  wrongCheck[262 + chunk0.Compressed.size() - 1] ^= 0x01;
  Seeds.Add("wrong-check-value", wrongCheck);

  std::vector<Fixtures::TChunk> chunks = {Fixtures::ChunkOf(small), Fixtures::ChunkOf(tiny),
                                          Fixtures::ChunkOf(tiny), Fixtures::ChunkOf(tiny)};
  // The recorded compressed size grows by 16 and the next line appends 16 bytes of 0xAB, so chunk
  // 1's zlib stream ends 16 bytes before its chunk does.
  chunks[1].CompressedSize += 16;
  chunks[1].Compressed.resize(chunks[1].Compressed.size() + 16, 0xAB);
  Seeds.Add("surplus-after-stream", Fixtures::Container(chunks));

  TBytes pastEnd = Fixtures::Level({small, tiny, tiny, tiny});
  // Writes 100000 as a 32-bit value at offset 254; the level's data itself is unchanged.
  PutInt32(pastEnd, 254, 100000);
  Seeds.Add("last-chunk-past-end", pastEnd);

  TBytes negative = level;
  PutInt32(negative, 238, -1);
  Seeds.Add("negative-size", negative);

  TBytes largest = level;
  PutInt32(largest, 254, INT32_MAX);
  Seeds.Add("largest-size", largest);

  // Level 0 gives stored deflate blocks; the compressed size starts at 0 and is set on the next
  // line, once the compressed bytes exist.
  Fixtures::TChunk stored{Fixtures::Compress(medium, 0), 0, 4000};
  stored.CompressedSize = static_cast<std::int32_t>(stored.Compressed.size());
  Seeds.Add("stored-chunk",
            Fixtures::Container({stored, Fixtures::ChunkOf(tiny), Fixtures::ChunkOf(tiny),
                                 Fixtures::ChunkOf(tiny)}));

  Fixtures::TChunk dictionary{CompressWithDictionary(small), 0, 300};
  dictionary.CompressedSize = static_cast<std::int32_t>(dictionary.Compressed.size());
  Seeds.Add("preset-dictionary",
            Fixtures::Container({Fixtures::ChunkOf(tiny), dictionary, Fixtures::ChunkOf(tiny),
                                 Fixtures::ChunkOf(tiny)}));

  const TBytes zeros(20000, 0);
  // Two 20000-byte runs of zeros compress to very few bytes.
  Seeds.Add("high-ratio", Fixtures::Level({zeros, zeros, tiny, Fixtures::LevelLikeBytes(9000, 4)}));
}

void WriteInflateSeeds(TSeedWriter& Seeds) {
  const TBytes data = Fixtures::LevelLikeBytes(5000, 5);
  // Packs a kind byte, then Estimate in little-endian order, the five bytes the inflate target
  // reads before the stream: kind 1 keeps Estimate & 0xFFFF, so 100 stays 100; kind 2 keeps 24
  // bits, so 1 << 20 stays 1048576; kind 3 turns 0xFFFFFFF0 into -16; kind 0 always yields 0.
  auto withEstimate = [](unsigned char Kind, std::uint32_t Estimate, const TBytes& Stream) {
    TBytes input = {
        Kind, static_cast<unsigned char>(Estimate), static_cast<unsigned char>(Estimate >> 8),
        static_cast<unsigned char>(Estimate >> 16), static_cast<unsigned char>(Estimate >> 24)};
    input.insert(input.end(), Stream.begin(), Stream.end());
    return input;
  };
  const TBytes stream = Fixtures::Compress(data);

  Seeds.Add("no-estimate", withEstimate(0, 0, stream));
  Seeds.Add("small-estimate", withEstimate(1, 100, stream));
  Seeds.Add("exact-estimate", withEstimate(1, 5000, stream));
  Seeds.Add("large-estimate", withEstimate(2, 1 << 20, stream));
  Seeds.Add("negative-estimate", withEstimate(3, 0xFFFFFFF0u, stream));
  // Only the five choice bytes, so the compressed input is zero bytes long.
  Seeds.Add("empty-input", withEstimate(0, 0, {}));
  Seeds.Add("empty-stream", withEstimate(0, 0, Fixtures::Compress({})));
  Seeds.Add("cut-off",
            withEstimate(0, 0, TBytes(stream.begin(), stream.begin() + stream.size() / 2)));

  TBytes trailing = stream;
  trailing.insert(trailing.end(), 300, 0x5A);
  Seeds.Add("trailing-bytes", withEstimate(0, 0, trailing));

  TBytes corrupt = stream;
  corrupt[30] ^= 0xFF;
  Seeds.Add("corrupt", withEstimate(0, 0, corrupt));
  // Sixty-four zero bytes are not a valid zlib header, so this seed is refused before any
  // inflation.
  Seeds.Add("no-zlib-header", withEstimate(0, 0, TBytes(64, 0)));
  Seeds.Add("preset-dictionary", withEstimate(0, 0, CompressWithDictionary(data)));
  Seeds.Add("stored", withEstimate(1, 256, Fixtures::Compress(data, 0)));
  // 100000 zeros stay under the 2 MiB cap of the inflate target, so the engine must inflate them
  // rather than report out of memory.
  Seeds.Add("zeros", withEstimate(0, 0, Fixtures::Compress(TBytes(100000, 0), 9)));
}

// Raw deflate for the one-pass target: the streams that lenient decoders take, and the deflate data
// of a few zlib streams.
void WriteFastInflateSeeds(TSeedWriter& Seeds) {
  Seeds.Add("distance-symbol-30", Fixtures::FixedBlockUsingDistance30());
  Seeds.Add("empty-distance-code-used", Fixtures::DynamicBlockUsingAnEmptyDistanceCode());
  Seeds.Add("single-distance-code-bit-1", Fixtures::DynamicBlockUsingBit1OfASingleDistanceCode());
  Seeds.Add("incomplete-distance-code", Fixtures::DynamicBlockWithAnIncompleteDistanceCode());
  const auto deflateOf = [](const TBytes& Stream) {
    // Drops zlib's two header bytes and four Adler-32 trailer bytes, leaving the raw deflate data;
    // it needs a stream of at least six bytes.
    return TBytes(Stream.begin() + 2, Stream.end() - 4);
  };
  const TBytes data = Fixtures::LevelLikeBytes(5000, 7);
  Seeds.Add("dynamic", deflateOf(Fixtures::Compress(data)));
  // Forty bytes is short enough that zlib may pick fixed Huffman codes.
  Seeds.Add("fixed", deflateOf(Fixtures::Compress(TBytes(data.begin(), data.begin() + 40))));
  Seeds.Add("stored", deflateOf(Fixtures::Compress(data, 0)));
  Seeds.Add("zeros", deflateOf(Fixtures::Compress(TBytes(100000, 0), 9)));
  TBytes trailing = deflateOf(Fixtures::Compress(data, 1));
  // The 40 bytes of 0x5A come after the final deflate block, so a decoder must stop at the block's
  // end.
  trailing.insert(trailing.end(), 40, 0x5A);
  Seeds.Add("trailing-bytes", trailing);
}

// Programs for the stream target: one operation byte, then its operands.
void WriteStreamSeeds(TSeedWriter& Seeds) {
  const TBytes level = Fixtures::Level({Fixtures::LevelLikeBytes(100, 6), {}, {}, {}});
  // Operation 3 takes its byte count from the next byte, 200, and then those 200 bytes of the
  // level.
  TBytes write = {3, 200};
  write.insert(write.end(), level.begin(), level.begin() + 200);
  // Write 200 bytes, seek to 180, read a four-byte string, seek to 10, read an integer, read 50.
  TBytes fields = write;
  fields.insert(fields.end(), {0, 0, 180, 7, 4, 0, 0, 10, 6, 1, 50});
  Seeds.Add("write-then-read-fields", fields);
  // Seek far beyond the end, read, then write there: the gap reads as zeros.
  Seeds.Add("gap", {0, 0,   0xF0, 0x00, 0x10, 0x00, 0x00, 1, 20, 3,
                    4, 'L', 'E',  'V',  'L',  0,    0,    0, 2,  0xFF});
  // Seek before the start and try every read.
  Seeds.Add("before-start", {3, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 5, 1, 4, 2, 4, 6, 7, 4});
  // A long run of one byte, then a block written at the end.
  Seeds.Add("long-run",
            {5, 0xC0, 0x00, 0x40, 0x61, 4, 3, 'e', 'n', 'd', 0, 0, 0, 2, 0xC0, 0x00, 0x80});
  // Seek to just below 2 GiB and write past it.
  Seeds.Add("past-2GiB", {0,  0,  0xF0, 0xF0, 0xFF, 0xFF, 0x7F, 3,  32, 1,  2,  3,  4,  5,
                          6,  7,  8,    9,    10,   11,   12,   13, 14, 15, 16, 17, 18, 19,
                          20, 21, 22,   23,   24,   25,   26,   27, 28, 29, 30, 31, 32});
}

} // namespace

// Returns 2 for a wrong argument count; otherwise writes the four directories in a fixed order and
// returns 0, and any filesystem error escapes as an exception.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  TSeedWriter containerSeeds(directory / "container");
  WriteContainerSeeds(containerSeeds);
  TSeedWriter inflateSeeds(directory / "inflate");
  WriteInflateSeeds(inflateSeeds);
  TSeedWriter fastInflateSeeds(directory / "fastinflate");
  WriteFastInflateSeeds(fastInflateSeeds);
  TSeedWriter streamSeeds(directory / "stream");
  WriteStreamSeeds(streamSeeds);
  return 0;
}
