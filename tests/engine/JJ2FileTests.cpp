// JJ2 level and tileset files: recognising them, taking their four streams out, and saving them.
#include "jj2/JJ2File.h"
#include "jj2/Unpack.h"

#include "inflate/ZLibEx.h"
#include "tests/support/Expect.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

using Fixtures::PutInt32;
using Fixtures::Raises;
using Fixtures::TBytes;
using Fixtures::TChunk;
namespace fs = std::filesystem;

namespace {

const std::vector<TBytes> FourStreams = {
    Fixtures::LevelLikeBytes(3000, 1), Fixtures::LevelLikeBytes(12000, 2),
    Fixtures::LevelLikeBytes(1, 3), Fixtures::LevelLikeBytes(800, 4)};

TBytes Bytes(const TMainStream& Stream) {
  return TBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

class TJJ2FileTest : public ::testing::Test {
protected:
  // Writes the file and opens it in File.
  bool Open(const TBytes& Contents, const std::string& Name = "level.j2l") {
    Path = Dir / Name;
    Fixtures::WriteFile(Path, Contents);
    return File.OpenFile(Path);
  }

  void ExpectStreams(const std::vector<TBytes>& Expected) {
    ASSERT_EQ(File.Streams.size(), Expected.size());
    for (std::size_t i = 0; i < Expected.size(); ++i) {
      ASSERT_TRUE(File.Streams[i]) << i;
      EXPECT_EQ(Bytes(*File.Streams[i]), Expected[i]) << i;
      EXPECT_EQ(File.Streams[i]->Position(), 0) << i;
    }
  }

  void ExpectNoOutput() {
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(fs::exists(Path.string() + ".data" + std::to_string(i))) << i;
    }
  }

  Fixtures::TScratchDir Dir;
  fs::path Path;
  TJJ2File File;
};

} // namespace

TEST_F(TJJ2FileTest, TakesOutTheFourStreamsOfLevelsAndTilesets) {
  for (const char* magic : {"LEVL", "TILE"}) {
    TJJ2File file;
    const fs::path path = Dir / (std::string(magic) + ".j2l");
    Fixtures::WriteFile(path, Fixtures::Level(FourStreams, magic));
    ASSERT_TRUE(file.OpenFile(path)) << magic;
    ASSERT_EQ(file.Streams.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Bytes(*file.Streams[i]), FourStreams[i]) << magic << " " << i;
      EXPECT_EQ(file.Streams[i]->Position(), 0);
    }
  }
}

TEST_F(TJJ2FileTest, RecognisesOnlyTheExactMagicAtItsOffset) {
  const TBytes level = Fixtures::Level(FourStreams);
  struct {
    const char* Name;
    std::string Magic;
  } const cases[] = {
      {"lower case", "levl"},
      {"mixed case", "Tile"},
      {"zero in the magic", std::string("LEV\0", 4)},
      {"three letters", "LEV"},
      {"other", "J2L "},
  };
  for (const auto& c : cases) {
    TJJ2File file;
    const fs::path path = Dir / "other.j2l";
    Fixtures::WriteFile(path, Fixtures::Level(FourStreams, c.Magic));
    EXPECT_FALSE(file.OpenFile(path)) << c.Name;
    EXPECT_TRUE(file.Streams.empty()) << c.Name;
    EXPECT_EQ(file.MainStream->Position(), 184) << c.Name;
  }

  TBytes shifted = level;
  std::copy(level.begin() + 180, level.begin() + 184, shifted.begin());
  std::fill(shifted.begin() + 180, shifted.begin() + 184, 'x');
  EXPECT_FALSE(Open(shifted));
}

TEST_F(TJJ2FileTest, RaisesReadErrorForFilesTooShortForTheHeader) {
  const TBytes level = Fixtures::Level(FourStreams);
  const TBytes unknown = Fixtures::Level(FourStreams, "NONE");
  struct {
    TBytes Contents;
    bool Raises;
  } const cases[] = {
      {{}, true},
      {TBytes(level.begin(), level.begin() + 183), true},      // cut inside the magic
      {TBytes(level.begin(), level.begin() + 184), true},      // no size table
      {TBytes(level.begin(), level.begin() + 261), true},      // size table one byte short
      {TBytes(unknown.begin(), unknown.begin() + 184), false}, // not ours: no size table needed
      {TBytes(unknown.begin(), unknown.begin() + 261), false},
  };
  for (const auto& c : cases) {
    TJJ2File file;
    const fs::path path = Dir / "short.j2l";
    Fixtures::WriteFile(path, c.Contents);
    if (c.Raises) {
      EXPECT_TRUE(Raises<EReadError>([&] { file.OpenFile(path); }, "Stream read error"))
          << c.Contents.size();
      // The reason says why, for the command line; the message stays what the window shows.
      TJJ2File again;
      try {
        again.OpenFile(path);
      } catch (const EReadError& error) {
        EXPECT_EQ(error.Reason, "the file is " + std::to_string(c.Contents.size()) +
                                    " bytes, shorter than the 262-byte header");
      }
    } else {
      EXPECT_FALSE(file.OpenFile(path)) << c.Contents.size();
    }
    EXPECT_TRUE(file.Streams.empty());
  }
}

TEST_F(TJJ2FileTest, AllEmptyChunksGiveFourEmptyStreams) {
  const TBytes header = Fixtures::Container({{{}, 0, 0}, {{}, 0, 0}, {{}, 0, 0}, {{}, 0, 0}});
  ASSERT_EQ(header.size(), 262u);
  ASSERT_TRUE(Open(header));
  ExpectStreams({{}, {}, {}, {}});
}

TEST_F(TJJ2FileTest, PlacesChunksByTheirSizesAlone) {
  // Chunk 1 carries 40 surplus bytes after its stream; chunk 2 is empty; the declared uncompressed
  // sizes are wrong every way they can be; bytes after the last chunk are ignored.
  std::vector<TChunk> chunks = {Fixtures::ChunkOf(FourStreams[0]),
                                Fixtures::ChunkOf(FourStreams[1]),
                                {{}, 0, 500},
                                Fixtures::ChunkOf(FourStreams[3])};
  chunks[1].Compressed.resize(chunks[1].Compressed.size() + 40, 0x9C);
  chunks[1].CompressedSize += 40;
  chunks[0].UncompressedSize = 1;
  chunks[1].UncompressedSize = -5;
  chunks[3].UncompressedSize = INT32_MAX;
  TBytes file = Fixtures::Container(chunks);
  file.insert(file.end(), 300, 0x42);
  ASSERT_TRUE(Open(file));
  ExpectStreams({FourStreams[0], FourStreams[1], {}, FourStreams[3]});
  EXPECT_EQ(File.MainStream->Position(), static_cast<std::int32_t>(file.size()) - 300);
}

TEST_F(TJJ2FileTest, BytesOutsideTheHeaderFieldsHaveNoEffect) {
  TBytes file = Fixtures::Level(FourStreams);
  std::fill(file.begin(), file.begin() + 180, 0);
  std::fill(file.begin() + 184, file.begin() + 230, 0xFF);
  ASSERT_TRUE(Open(file));
  ExpectStreams(FourStreams);
}

TEST_F(TJJ2FileTest, AChunkPastTheEndInflatesOnlyWhenItsStreamEndsInTheFile) {
  // Chunk 2 claims 100 bytes more than the file has: its stream is complete, so it inflates; chunk
  // 3 then lies wholly past the end, and empty it is no stream.
  std::vector<TChunk> chunks = {
      Fixtures::ChunkOf(FourStreams[0]), {{}, 0, 0}, Fixtures::ChunkOf(FourStreams[2]), {{}, 0, 0}};
  chunks[2].CompressedSize += 100;
  ASSERT_TRUE(Open(Fixtures::Container(chunks)));
  ExpectStreams({FourStreams[0], {}, FourStreams[2], {}});

  chunks[3].CompressedSize = 10;
  TJJ2File beyond;
  Fixtures::WriteFile(Dir / "beyond.j2l", Fixtures::Container(chunks));
  EXPECT_TRUE(
      Raises<EReadError>([&] { beyond.OpenFile(Dir / "beyond.j2l"); }, "Stream read error"));
  ASSERT_EQ(beyond.Streams.size(), 4u);
  EXPECT_EQ(beyond.Streams[3]->Size(), 0);

  // The last chunk cut off inside its stream, declared at its true size and at far more: nothing
  // is made up for the missing part either way.
  for (const std::int32_t declared : {800, 5000000}) {
    std::vector<TChunk> cut = {Fixtures::ChunkOf(FourStreams[0]), Fixtures::ChunkOf(FourStreams[1]),
                               Fixtures::ChunkOf(FourStreams[2]),
                               Fixtures::ChunkOf(FourStreams[3])};
    cut[3].UncompressedSize = declared;
    cut[3].Compressed.resize(cut[3].Compressed.size() / 2);
    TJJ2File file;
    const fs::path path = Dir / "cut.j2l";
    Fixtures::WriteFile(path, Fixtures::Container(cut));
    EXPECT_TRUE(Raises<EReadError>([&] { file.OpenFile(path); }, "Stream read error")) << declared;
    EXPECT_EQ(Bytes(*file.Streams[2]), FourStreams[2]);
    EXPECT_EQ(file.Streams[3]->Size(), 0);
  }
}

TEST_F(TJJ2FileTest, ALargestCompressedSizeInASmallFileIsLegal) {
  std::vector<TChunk> chunks = {
      Fixtures::ChunkOf(FourStreams[0]), Fixtures::ChunkOf(FourStreams[1]),
      Fixtures::ChunkOf(FourStreams[2]), Fixtures::ChunkOf(FourStreams[3])};
  chunks[3].CompressedSize = INT32_MAX;
  ASSERT_TRUE(Open(Fixtures::Container(chunks)));
  ExpectStreams(FourStreams);
}

TEST_F(TJJ2FileTest, AFailingChunkLeavesTheStreamsBeforeIt) {
  std::vector<TChunk> chunks = {
      Fixtures::ChunkOf(FourStreams[0]), Fixtures::ChunkOf(FourStreams[1]),
      Fixtures::ChunkOf(FourStreams[2]), Fixtures::ChunkOf(FourStreams[3])};
  chunks[2].Compressed[4] ^= 0xFF;
  EXPECT_TRUE(
      Raises<EZDecompressionError>([&] { Open(Fixtures::Container(chunks)); }, "Data error"));
  ASSERT_EQ(File.Streams.size(), 4u);
  EXPECT_EQ(Bytes(*File.Streams[0]), FourStreams[0]);
  EXPECT_EQ(Bytes(*File.Streams[1]), FourStreams[1]);
  ASSERT_TRUE(File.Streams[2]);
  EXPECT_EQ(File.Streams[2]->Size(), 0);
  EXPECT_FALSE(File.Streams[3]);
}

TEST_F(TJJ2FileTest, RefusesANegativeCompressedSizeBeforeMakingAnyStream) {
  static std::size_t requests;
  for (int slot = 0; slot < 4; ++slot) {
    for (const std::int32_t size : {-1, INT32_MIN}) {
      TBytes file = Fixtures::Level(FourStreams);
      PutInt32(file, 230 + 8 * slot, size);
      TJJ2File jj2File;
      Fixtures::WriteFile(Dir / "negative.j2l", file);
      requests = 0;
      // The only allocation is the file's own storage.
      Heap::SetAllocationGate([](std::size_t) { return ++requests, true; });
      EXPECT_TRUE(Raises<EJJ2SizeTableError>([&] { jj2File.OpenFile(Dir / "negative.j2l"); },
                                             "The size table of this file is corrupt"))
          << slot;
      Heap::SetAllocationGate(nullptr);
      EXPECT_EQ(requests, 1u);
      EXPECT_TRUE(jj2File.Streams.empty());
    }
  }
}

TEST_F(TJJ2FileTest, SavesEachStreamNextToTheInput) {
  struct {
    const char* Name;
  } const cases[] = {{"castle.j2l"}, {"tiles.J2T"}, {"no-extension"}, {"lev\xff\x80 name.j2l"}};
  for (const auto& c : cases) {
    TJJ2File file;
    const fs::path input = Dir / c.Name;
    Fixtures::WriteFile(input, Fixtures::Level(FourStreams));
    ASSERT_TRUE(file.OpenFile(input));
    file.SaveStreams();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Fixtures::ReadFile(input.string() + ".data" + std::to_string(i)), FourStreams[i])
          << c.Name << " " << i;
    }
  }
}

TEST_F(TJJ2FileTest, SavingAgainOverwritesInPlace) {
  ASSERT_TRUE(Open(Fixtures::Level({{}, FourStreams[1], {}, FourStreams[3]})));
  Fixtures::WriteFile(Path.string() + ".data0", TBytes(50000, 1));
  File.SaveStreams();
  File.SaveStreams();
  EXPECT_TRUE(fs::exists(Path.string() + ".data0"));
  EXPECT_EQ(fs::file_size(Path.string() + ".data0"), 0u);
  EXPECT_EQ(Fixtures::ReadFile(Path.string() + ".data1"), FourStreams[1]);
  EXPECT_EQ(File.Streams[1]->Position(), 0);
}

// The outputs are one set: one that cannot be made leaves the others as an earlier unpack left
// them, not a mix of the two.
TEST_F(TJJ2FileTest, AnOutputThatCannotBeCreatedLeavesTheOthersAsTheyWere) {
  ASSERT_TRUE(Open(Fixtures::Level(FourStreams)));
  const TBytes old = Fixtures::LevelLikeBytes(10, 5);
  Fixtures::WriteFile(Path.string() + ".data0", old);
  Fixtures::WriteFile(Path.string() + ".data1", old);
  const std::string blocked = Path.string() + ".data2";
  fs::create_directory(blocked);
  EXPECT_TRUE(Raises<EFCreateError>([&] { File.SaveStreams(); },
                                    "Unable to create file \"" + blocked + "\""));
  EXPECT_EQ(Fixtures::ReadFile(Path.string() + ".data0"), old);
  EXPECT_EQ(Fixtures::ReadFile(Path.string() + ".data1"), old);
  EXPECT_FALSE(fs::exists(Path.string() + ".data3"));
}

// An unpack writes only once every stream is inflated: a chunk that fails, wherever it is, leaves
// no output behind, not even of the streams before it.
TEST_F(TJJ2FileTest, WritesNothingWhenAChunkFails) {
  for (std::size_t failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE("failing chunk " + std::to_string(failing));
    std::vector<TChunk> chunks;
    for (const TBytes& stream : FourStreams) {
      chunks.push_back(Fixtures::ChunkOf(stream));
    }
    // The Adler-32 sum at the end of the failing chunk's stream no longer matches.
    TBytes& compressed = chunks[failing].Compressed;
    const unsigned char last = compressed[compressed.size() - 1];
    compressed.pop_back();
    compressed.push_back(static_cast<unsigned char>(last ^ 0x01));
    Path = Dir / ("chunk" + std::to_string(failing) + ".j2l");
    Fixtures::WriteFile(Path, Fixtures::Container(chunks));

    TJJ2File file;
    EXPECT_TRUE(
        Raises<EZDecompressionError>([&] { UnpackJJ2File(file, Path.string()); }, "Data error"));
    ExpectNoOutput();
  }
}

namespace {

// How a chunk of the table below is damaged: a flipped byte inside its deflate data, or a stream
// that needs a preset dictionary; each has a message of its own.
enum class TDamage { None, Flip, Dictionary };

struct TDamageCase {
  std::array<TDamage, 4> Damage;
  int FirstDamaged; // -1: none
  const char* Message;
};

// Streams of which 1 and 3 are large enough to be inflated at once by default, 0 and 2 not.
const std::vector<TBytes>& MixedStreams() {
  static const std::vector<TBytes> Streams = {
      Fixtures::LevelLikeBytes(3000, 11), Fixtures::LevelLikeBytes(1200000, 12),
      Fixtures::LevelLikeBytes(700, 13), Fixtures::LevelLikeBytes(1500000, 14)};
  return Streams;
}

TChunk DamagedChunk(const TBytes& Stream, TDamage Damage) {
  if (Damage == TDamage::Dictionary) {
    const TBytes compressed = Fixtures::CompressWithDictionary(Stream, {'j', 'j', '2'});
    return {compressed, static_cast<std::int32_t>(compressed.size()),
            static_cast<std::int32_t>(Stream.size())};
  }
  TChunk chunk = Fixtures::ChunkOf(Stream);
  if (Damage == TDamage::Flip) {
    chunk.Compressed[4] ^= 0xFF;
  }
  return chunk;
}

// What an inflation of the file left: its verdict and the streams it kept.
struct TInflated {
  TUnpackResult Result;
  std::vector<std::optional<TBytes>> Streams;
};

TInflated InflateWith(const fs::path& Path, std::int64_t AtOnceFrom) {
  TJJ2File file;
  file.InflateAtOnceFrom = AtOnceFrom;
  TUnpackOptions options;
  options.Save = false;
  TInflated inflated;
  inflated.Result = UnpackFile(file, Path.string(), options);
  for (const auto& stream : file.Streams) {
    inflated.Streams.push_back(stream ? std::optional<TBytes>(Bytes(*stream)) : std::nullopt);
  }
  return inflated;
}

} // namespace

// The streams inflated at once, each on a thread of its own, give what inflating them one at a
// time gives: the same bytes, and for damaged chunks the same verdict, message, failing stream and
// streams kept, the first damaged chunk in stream order being the one reported, whichever chunk
// finishes first. Every row is tried with one stream at a time, with all four at once, and with
// the default choice, which takes streams 1 and 3 at once.
TEST_F(TJJ2FileTest, StreamsInflatedAtOnceGiveWhatOneAtATimeGives) {
  using enum TDamage;
  const std::vector<TDamageCase> cases = {
      {{None, None, None, None}, -1, ""},
      {{Flip, None, None, None}, 0, "Data error"},
      {{None, Flip, None, None}, 1, "Data error"},
      {{None, None, Dictionary, None}, 2, "Need dictionary"},
      {{None, None, None, Flip}, 3, "Data error"},
      {{None, None, None, Dictionary}, 3, "Need dictionary"},
      {{Flip, None, Dictionary, None}, 0, "Data error"},
      {{None, Dictionary, None, Flip}, 1, "Need dictionary"},
      {{None, Flip, None, Dictionary}, 1, "Data error"},
      {{None, None, Flip, Dictionary}, 2, "Data error"},
      {{Dictionary, None, None, Flip}, 0, "Need dictionary"},
  };
  for (const TDamageCase& row : cases) {
    SCOPED_TRACE("first damaged " + std::to_string(row.FirstDamaged) + ", " + row.Message);
    std::vector<TChunk> chunks;
    for (std::size_t i = 0; i < 4; ++i) {
      chunks.push_back(DamagedChunk(MixedStreams()[i], row.Damage[i]));
    }
    const fs::path path = Dir / "damaged.j2l";
    Fixtures::WriteFile(path, Fixtures::Container(chunks));

    const TInflated oneAtATime = InflateWith(path, INT64_MAX);
    if (row.FirstDamaged < 0) {
      EXPECT_EQ(oneAtATime.Result.Outcome, TUnpackOutcome::Unpacked);
      ASSERT_EQ(oneAtATime.Streams.size(), 4u);
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(oneAtATime.Streams[i], MixedStreams()[i]) << i;
      }
    } else {
      EXPECT_EQ(oneAtATime.Result.Outcome, TUnpackOutcome::Failed);
      EXPECT_EQ(oneAtATime.Result.Message, row.Message);
      EXPECT_EQ(oneAtATime.Result.FailedStream, row.FirstDamaged);
      EXPECT_EQ(oneAtATime.Result.Stage, TUnpackStage::Inflating);
    }
    for (const std::int64_t atOnceFrom : {std::int64_t{0}, TJJ2File::DefaultInflateAtOnceFrom}) {
      SCOPED_TRACE("at once from " + std::to_string(atOnceFrom) + " bytes");
      const TInflated atOnce = InflateWith(path, atOnceFrom);
      EXPECT_EQ(atOnce.Result.Outcome, oneAtATime.Result.Outcome);
      EXPECT_EQ(atOnce.Result.Message, oneAtATime.Result.Message);
      EXPECT_EQ(atOnce.Result.SystemError, oneAtATime.Result.SystemError);
      EXPECT_EQ(atOnce.Result.FailedStream, oneAtATime.Result.FailedStream);
      EXPECT_EQ(atOnce.Result.Stage, oneAtATime.Result.Stage);
      EXPECT_TRUE(atOnce.Streams == oneAtATime.Streams) << "the streams kept differ";
    }
  }
}
