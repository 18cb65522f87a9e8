// Test fixtures built in code: zlib streams of known bytes, JJ2 containers around them, and scratch
// directories that clean up after themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Fixtures {

using TBytes = std::vector<unsigned char>;

// Bytes that compress like real level data: runs and repeats mixed with noise, from a fixed seed.
TBytes LevelLikeBytes(std::size_t Count, std::uint32_t Seed = 1);

// LevelLikeBytes for a level's stream 0 that both level editors open: the two halves of its
// security value, the 16-bit fields at 2 and 6, hold an ordinary level's 0 as far as Count reaches.
TBytes OrdinaryStream0Bytes(std::size_t Count, std::uint32_t Seed = 1);

// One complete zlib stream of Data at the given level (0 stores it uncompressed).
TBytes Compress(const TBytes& Data, int Level = 6);

// One complete zlib stream of Count zero bytes, made without ever holding them: a stream far larger
// than memory costs about Count / 1000 bytes.
TBytes ZeroStream(std::uint64_t Count);

// One complete zlib stream of Data that can only be inflated with a preset dictionary.
TBytes CompressWithDictionary(const TBytes& Data, const TBytes& Dictionary);

// Writes a deflate bit stream: fields from their low bit up, Huffman codes from their high bit,
// the last byte padded with zero bits.
class TBitWriter {
public:
  void Bits(std::uint32_t Value, int Count);
  void Code(std::uint32_t Code, int Length);
  // Pads with zero bits up to the next whole byte, as before the length of a stored block.
  void ToByte();
  TBytes Finish() const { return FBytes; }

private:
  void Bit(std::uint32_t Value);
  TBytes FBytes;
  unsigned FUsed = 0;
};

// Raw deflate streams (no zlib header) that break a rule of the format in a way a lenient decoder
// lets pass. zlib refuses the first three with "invalid distance code", the fourth with "invalid
// distances set".
//   a fixed-Huffman block that uses distance symbol 30, which has no distance;
//   a dynamic block whose distance code is empty, and which then uses it;
//   a dynamic block whose distance code has one code of one bit, 0, and which then sends bit 1;
//   a dynamic block whose distance code is incomplete (two codes of two bits), and uses one of
//   them.
TBytes FixedBlockUsingDistance30();
TBytes DynamicBlockUsingAnEmptyDistanceCode();
TBytes DynamicBlockUsingBit1OfASingleDistanceCode();
TBytes DynamicBlockWithAnIncompleteDistanceCode();
// A dynamic block with a distance code of one symbol, used as bit 0: "aaaaa", which zlib takes.
TBytes DynamicBlockWithASingleDistanceCode();

// Raw deflate Deflate in a correct zlib header (a 32 KiB window, no dictionary) and trailer: the
// Adler-32 of Inflated, the bytes the stream stands for.
TBytes ZlibFrame(const TBytes& Deflate, const TBytes& Inflated);

// One entry of the size table and the chunk behind it.
struct TChunk {
  TBytes Compressed;
  std::int32_t CompressedSize;   // as written in the table
  std::int32_t UncompressedSize; // as written in the table
};

// A chunk holding the zlib stream of Data, with true sizes in the table.
TChunk ChunkOf(const TBytes& Data);

// Writes Value as a signed 32-bit little-endian integer at offset At of Out.
void PutInt32(TBytes& Out, std::size_t At, std::int32_t Value);

// Writes the Size low bytes of Value (1 to 4) little-endian at offset At of Out.
void PutUInt(TBytes& Out, std::size_t At, std::uint32_t Value, std::size_t Size);

// Writes Text at offset At of Out as a field of Length bytes: zero-padded when shorter, cut to
// Length when longer, so a text of Length bytes or more has no zero byte in the field.
void PutText(TBytes& Out, std::size_t At, const std::string& Text, std::size_t Length);

// The CRC-32 that a level's or tileset's header keeps at 226: of every byte from 262 to the end.
std::uint32_t HeaderCrc(const TBytes& File);

// Writes File's true size at 222 and its true CRC-32 at 226. Call it last, after every other
// change to File; a test that wants a header figure wrong changes it afterwards.
void SealHeader(TBytes& File);

// A whole container: 180 filler bytes, the magic, filler up to 230, the size table, the chunks.
TBytes Container(const std::vector<TChunk>& Chunks, const std::string& Magic = "LEVL");

// A valid level whose four streams are Streams[0..3].
TBytes Level(const std::vector<TBytes>& Streams, const std::string& Magic = "LEVL");

void WriteFile(const std::filesystem::path& Path, const TBytes& Data);

// Writes Data to Name below Folder, making the folders on the way; returns the file's path.
std::string WriteBelow(const std::filesystem::path& Folder, const std::string& Name,
                       const TBytes& Data);
TBytes ReadFile(const std::filesystem::path& Path);
// Every file in Folder (not below it), by name, with its bytes.
std::map<std::string, TBytes> FolderContents(const std::filesystem::path& Folder);
// The whole file as text; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& Path);

// A fresh directory under the system's temporary directory, removed with everything in it when the
// object goes.
class TScratchDir {
public:
  TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  ~TScratchDir();

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& Name) const { return FPath / Name; }

private:
  std::filesystem::path FPath;
};

} // namespace Fixtures
