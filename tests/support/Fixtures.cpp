// Test fixtures built in code.
#include "tests/support/Fixtures.h"

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Fixtures {

TBytes LevelLikeBytes(std::size_t Count, std::uint32_t Seed) {
  TBytes data;
  data.reserve(Count);
  std::uint32_t state = Seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (data.size() < Count) {
    const std::uint32_t kind = next() % 4;
    const std::size_t run = 1 + next() % 64;
    for (std::size_t i = 0; i < run && data.size() < Count; ++i) {
      if (kind == 0) {
        data.push_back(static_cast<unsigned char>(next()));
      } else if (kind == 1 && data.size() >= 32) {
        data.push_back(data[data.size() - 32]);
      } else {
        data.push_back(static_cast<unsigned char>(kind * 17 + (run & 3)));
      }
    }
  }
  return data;
}

TBytes OrdinaryStream0Bytes(std::size_t Count, std::uint32_t Seed) {
  TBytes data = LevelLikeBytes(Count, Seed);
  for (const std::size_t at : {2, 3, 6, 7}) {
    if (at < Count) {
      data[at] = 0;
    }
  }
  return data;
}

TBytes Compress(const TBytes& Data, int Level) {
  uLongf size = compressBound(static_cast<uLong>(Data.size()));
  TBytes out(size);
  if (compress2(out.data(), &size, Data.data(), static_cast<uLong>(Data.size()), Level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

void TBitWriter::Bits(std::uint32_t Value, int Count) {
  for (int i = 0; i < Count; ++i) {
    Bit((Value >> i) & 1);
  }
}

void TBitWriter::Code(std::uint32_t Code, int Length) {
  for (int i = Length - 1; i >= 0; --i) {
    Bit((Code >> i) & 1);
  }
}

void TBitWriter::ToByte() {
  FUsed = (FUsed + 7) / 8 * 8;
}

void TBitWriter::Bit(std::uint32_t Value) {
  if (FUsed % 8 == 0) {
    FBytes.push_back(0);
  }
  FBytes.back() = static_cast<unsigned char>(FBytes.back() | Value << (FUsed % 8));
  ++FUsed;
}

namespace {

// The header of a final dynamic block whose literal/length code gives 'a' the code 0, the end of
// the block 10 and length 3 (symbol 257) 11, and whose distance code lengths are DistanceLengths
// (each 0 to 2). The code lengths go through a code of four two-bit codes: 0 is 00, 1 is 01, 2 is
// 10, and 18 (a run of 11 to 138 zeros) is 11.
void DynamicHeader(TBitWriter& Out, const std::vector<int>& DistanceLengths) {
  Out.Bits(1, 1); // the final block
  Out.Bits(2, 2); // dynamic Huffman codes
  Out.Bits(1, 5); // 258 literal/length codes
  Out.Bits(static_cast<std::uint32_t>(DistanceLengths.size() - 1), 5);
  Out.Bits(14, 4); // 18 code length code lengths, in the format's order
  constexpr int Order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (const int symbol : Order) {
    Out.Bits(symbol == 0 || symbol == 1 || symbol == 2 || symbol == 18 ? 2 : 0, 3);
  }
  const auto zeros = [&Out](int Count) {
    Out.Code(3, 2);
    Out.Bits(static_cast<std::uint32_t>(Count - 11), 7);
  };
  zeros(97);      // 0 to 96
  Out.Code(1, 2); // 'a' (97): one bit
  zeros(138);     // 98 to 235
  zeros(20);      // 236 to 255
  Out.Code(2, 2); // the end of the block (256): two bits
  Out.Code(2, 2); // length 3 (257): two bits
  for (const int length : DistanceLengths) {
    Out.Code(static_cast<std::uint32_t>(length), 2);
  }
}

// Feeds Count zero bytes to Stream and flushes to a byte boundary; returns what came out.
TBytes DeflateZeros(z_stream& Stream, std::uint64_t Count, int Flush) {
  static const TBytes zeros(1 << 20, 0);
  TBytes out;
  unsigned char buffer[1 << 14];
  do {
    const auto take = static_cast<uInt>(std::min<std::uint64_t>(Count, zeros.size()));
    Count -= take;
    Stream.next_in = const_cast<Bytef*>(zeros.data());
    Stream.avail_in = take;
    const int flush = Count == 0 ? Flush : Z_NO_FLUSH;
    do {
      Stream.next_out = buffer;
      Stream.avail_out = sizeof buffer;
      if (deflate(&Stream, flush) == Z_STREAM_ERROR) {
        throw std::runtime_error("deflate failed");
      }
      out.insert(out.end(), buffer, buffer + (sizeof buffer - Stream.avail_out));
    } while (Stream.avail_out == 0);
  } while (Count > 0);
  return out;
}

// "aa", then a match of length 3 whose distance is sent as Bit of a distance code that has one
// code of one bit, 0: bit 0 is distance 1, bit 1 no code.
TBytes MatchThroughASingleDistanceCode(unsigned Bit) {
  TBitWriter out;
  DynamicHeader(out, {1});
  out.Code(0, 1); // 'a'
  out.Code(0, 1); // 'a'
  out.Code(3, 2); // length 3
  out.Code(Bit, 1);
  out.Code(2, 2); // the end of the block
  return out.Finish();
}

} // namespace

TBytes FixedBlockUsingDistance30() {
  TBitWriter out;
  out.Bits(1, 1); // the final block
  out.Bits(1, 2); // fixed Huffman codes
  out.Code(0x30 + 'a', 8);
  // 128 copies of 258 bytes at distance 1 (length symbol 285, distance symbol 0), so that 33,025
  // bytes are there for the largest distance a lenient decoder might give symbol 30.
  for (int i = 0; i < 128; ++i) {
    out.Code(0xC0 + 5, 8);
    out.Code(0, 5);
  }
  out.Code(1, 7);  // length 3 (symbol 257)
  out.Code(30, 5); // distance symbol 30
  out.Bits(0, 14); // extra bits, as for symbols 28 and 29
  out.Code(0, 7);  // the end of the block
  return out.Finish();
}

TBytes DynamicBlockUsingAnEmptyDistanceCode() {
  TBitWriter out;
  DynamicHeader(out, {0});
  out.Code(0, 1); // 'a'
  out.Code(0, 1); // 'a'
  out.Code(3, 2); // length 3, with a distance from the empty code
  out.Code(0, 1);
  out.Code(2, 2); // the end of the block
  return out.Finish();
}

TBytes DynamicBlockUsingBit1OfASingleDistanceCode() {
  return MatchThroughASingleDistanceCode(1);
}

TBytes DynamicBlockWithASingleDistanceCode() {
  return MatchThroughASingleDistanceCode(0);
}

TBytes DynamicBlockWithAnIncompleteDistanceCode() {
  TBitWriter out;
  DynamicHeader(out, {2, 2}); // two codes of two bits, where four would fill the code
  out.Code(0, 1);             // 'a'
  out.Code(0, 1);             // 'a'
  out.Code(3, 2);             // length 3
  out.Code(0, 2);             // distance 1
  out.Code(2, 2);             // the end of the block
  return out.Finish();
}

TBytes ZlibFrame(const TBytes& Deflate, const TBytes& Inflated) {
  TBytes out(2 + Deflate.size());
  out[0] = 0x78;
  out[1] = 0x9C;
  std::copy(Deflate.begin(), Deflate.end(), out.begin() + 2);
  const auto check = static_cast<std::uint32_t>(
      adler32(adler32(0, nullptr, 0), Inflated.data(), static_cast<uInt>(Inflated.size())));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<unsigned char>(check >> shift));
  }
  return out;
}

TBytes ZeroStream(std::uint64_t Count) {
  constexpr std::uint64_t Unit = 1 << 20;
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) {
    throw std::runtime_error("deflateInit failed");
  }
  // After a sync flush the next blocks start on a byte boundary and refer back only to zeros, so
  // once the window is all zeros the blocks for one more unit can be repeated as often as needed.
  const std::uint64_t units = Count / Unit;
  TBytes out = DeflateZeros(stream, Count % Unit, Z_SYNC_FLUSH);
  if (units > 0) {
    const TBytes first = DeflateZeros(stream, Unit, Z_SYNC_FLUSH);
    const TBytes repeated = DeflateZeros(stream, Unit, Z_SYNC_FLUSH);
    out.insert(out.end(), first.begin(), first.end());
    for (std::uint64_t i = 1; i < units; ++i) {
      out.insert(out.end(), repeated.begin(), repeated.end());
    }
  }
  const TBytes last = DeflateZeros(stream, 0, Z_FINISH);
  deflateEnd(&stream);
  out.insert(out.end(), last.begin(), last.end());

  // The trailer deflate wrote sums what it saw; put in the sum of all Count zeros.
  static const TBytes zeros(Unit, 0);
  const uLong unitSum = adler32(1, zeros.data(), static_cast<uInt>(Unit));
  uLong sum = adler32(1, zeros.data(), static_cast<uInt>(Count % Unit));
  for (std::uint64_t i = 0; i < units; ++i) {
    sum = adler32_combine(sum, unitSum, static_cast<z_off_t>(Unit));
  }
  for (int i = 0; i < 4; ++i) {
    out[out.size() - 4 + i] = static_cast<unsigned char>(sum >> (24 - 8 * i));
  }
  return out;
}

TBytes CompressWithDictionary(const TBytes& Data, const TBytes& Dictionary) {
  z_stream stream{};
  if (deflateInit(&stream, 6) != Z_OK ||
      deflateSetDictionary(&stream, Dictionary.data(), static_cast<uInt>(Dictionary.size())) !=
          Z_OK) {
    throw std::runtime_error("deflate with a dictionary failed");
  }
  TBytes out(deflateBound(&stream, static_cast<uLong>(Data.size())));
  stream.next_in = const_cast<Bytef*>(Data.data());
  stream.avail_in = static_cast<uInt>(Data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    throw std::runtime_error("deflate with a dictionary failed");
  }
  return out;
}

TChunk ChunkOf(const TBytes& Data) {
  TBytes compressed = Compress(Data);
  const auto size = static_cast<std::int32_t>(compressed.size());
  return {std::move(compressed), size, static_cast<std::int32_t>(Data.size())};
}

void PutInt32(TBytes& Out, std::size_t At, std::int32_t Value) {
  const auto bits = static_cast<std::uint32_t>(Value);
  for (std::size_t i = 0; i < 4; ++i) {
    Out[At + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}

void PutUInt(TBytes& Out, std::size_t At, std::uint32_t Value, std::size_t Size) {
  for (std::size_t i = 0; i < Size; ++i) {
    Out[At + i] = static_cast<unsigned char>(Value >> (8 * i));
  }
}

void PutText(TBytes& Out, std::size_t At, const std::string& Text, std::size_t Length) {
  for (std::size_t i = 0; i < Length; ++i) {
    Out[At + i] = i < Text.size() ? static_cast<unsigned char>(Text[i]) : 0;
  }
}

std::uint32_t HeaderCrc(const TBytes& File) {
  constexpr std::size_t ChunksStart = 262;
  const std::size_t count = File.size() > ChunksStart ? File.size() - ChunksStart : 0;
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), File.data() + ChunksStart, static_cast<uInt>(count)));
}

void SealHeader(TBytes& File) {
  PutUInt(File, 222, static_cast<std::uint32_t>(File.size()), 4);
  PutUInt(File, 226, HeaderCrc(File), 4);
}

TBytes Container(const std::vector<TChunk>& Chunks, const std::string& Magic) {
  TBytes file(262, 0);
  // Filler that a parser must not read: it is neither zero nor anything it could mistake for data.
  for (std::size_t i = 0; i < 180; ++i) {
    file[i] = static_cast<unsigned char>('A' + i % 26);
  }
  for (std::size_t i = 0; i < Magic.size() && 180 + i < file.size(); ++i) {
    file[180 + i] = static_cast<unsigned char>(Magic[i]);
  }
  for (std::size_t i = 0; i < Chunks.size() && i < 4; ++i) {
    PutInt32(file, 230 + 8 * i, Chunks[i].CompressedSize);
    PutInt32(file, 234 + 8 * i, Chunks[i].UncompressedSize);
  }
  for (const TChunk& chunk : Chunks) {
    file.insert(file.end(), chunk.Compressed.begin(), chunk.Compressed.end());
  }
  return file;
}

TBytes Level(const std::vector<TBytes>& Streams, const std::string& Magic) {
  std::vector<TChunk> chunks;
  for (const TBytes& stream : Streams) {
    chunks.push_back(ChunkOf(stream));
  }
  return Container(chunks, Magic);
}

void WriteFile(const std::filesystem::path& Path, const TBytes& Data) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + Path.string());
  }
}

std::string WriteBelow(const std::filesystem::path& Folder, const std::string& Name,
                       const TBytes& Data) {
  const std::filesystem::path path = Folder / Name;
  std::filesystem::create_directories(path.parent_path());
  WriteFile(path, Data);
  return path.string();
}

TBytes ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + Path.string());
  }
  // In blocks, not a byte at a time through istreambuf_iterator: the tests read files of tens of
  // megabytes, and under the sanitizers a byte at a time takes seconds.
  TBytes bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block, block + in.gcount());
  }
  if (in.bad()) {
    throw std::runtime_error("cannot read " + Path.string());
  }
  return bytes;
}

std::map<std::string, TBytes> FolderContents(const std::filesystem::path& Folder) {
  std::map<std::string, TBytes> contents;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(Folder)) {
    contents[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return contents;
}

std::string ReadText(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TScratchDir::TScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  FPath = pattern;
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(FPath, ignored);
}

} // namespace Fixtures
