// Helpers of the pack tests.
#include "tests/pack/PackTestSupport.h"

#include "jj2/JJ2File.h"

#include <sys/mount.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace PackTests {
namespace {

// Bytes 222 to 229 hold the file size and the CRC, and 230 to 261 hold four pairs of int32 sizes,
// compressed then inflated. 230 + 4 × 8 = 262, where the first chunk starts.
constexpr std::size_t HeaderLength = 262;

// Reads a little-endian value; the caller must keep At + 3 inside Data. For example, the bytes 01
// 02 00 00 read as 513.
std::uint32_t UInt32At(const TBytes& Data, std::size_t At) {
  return std::uint32_t{Data[At]} | std::uint32_t{Data[At + 1]} << 8 |
         std::uint32_t{Data[At + 2]} << 16 | std::uint32_t{Data[At + 3]} << 24;
}

std::int32_t Int32At(const TBytes& Data, std::size_t At) {
  // The same bits read as signed, so a stored size of 2^31 or more comes out negative, which
  // IsContainer rejects.
  return static_cast<std::int32_t>(UInt32At(Data, At));
}

std::uint32_t Crc(const unsigned char* Data, std::size_t Size) {
  // The CRC is seeded with 0 and covers only the bytes it is given.
  return static_cast<std::uint32_t>(crc32(0, Data, static_cast<uInt>(Size)));
}

// Inflates the Size bytes at Data as one zlib stream that must end exactly at their end.
bool InflateWhole(const unsigned char* Data, std::size_t Size, TBytes& Out, std::string& Problem) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    Problem = "inflateInit failed";
    return false;
  }
  stream.next_in = const_cast<Bytef*>(Data);
  stream.avail_in = static_cast<uInt>(Size);
  Out.clear();
  unsigned char buffer[1 << 15];
  int result = Z_OK;
  // Output is drained in 32 KiB pieces while inflate returns Z_OK. Z_STREAM_END ends the loop, and
  // so does any error, including Z_BUF_ERROR when the input ends before the stream does.
  while (result == Z_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    // Bytes from the last call are kept too, including the call that reached the stream's end.
    Out.insert(Out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    Problem = "zlib gave " + std::to_string(result);
    return false;
  }
  // Bytes left in the chunk after the stream's end also count as a failure; Build's ChunkSlack
  // padding is one such case.
  if (stream.total_in != Size) {
    Problem = "the stream ends after " + std::to_string(stream.total_in) + " of its " +
              std::to_string(Size) + " bytes";
    return false;
  }
  return true;
}

} // namespace

TBytes Build(const TJJ2Fixture& Fixture) {
  std::vector<Fixtures::TChunk> chunks;
  for (const TBytes& stream : Fixture.Streams) {
    TBytes compressed = Fixtures::Compress(stream, Fixture.ChunkLevel);
    // ChunkSlack bytes of 0x5A pad the chunk, and its recorded compressed size includes them.
    compressed.insert(compressed.end(), Fixture.ChunkSlack, 0x5A);
    const auto size = static_cast<std::int32_t>(compressed.size());
    chunks.push_back({std::move(compressed), size, static_cast<std::int32_t>(stream.size())});
  }
  TBytes file = Fixtures::Container(chunks, Fixture.Magic);
  // A notice like the one editors write, ending in the end-of-file mark.
  const char* notice = "                      Jazz Jackrabbit 2 Data File\r\n\r\n"
                       "         Retail distribution of this data is prohibited\r\n\r\n\x1A";
  // The copy is capped at 180 bytes, so the magic from offset 180 onward is kept.
  std::memcpy(file.data(), notice, std::min<std::size_t>(std::strlen(notice), 180));
  for (int i = 0; i < 4; ++i) {
    // The value is written little-endian into bytes 184 to 187. For a level, byte 187 is then
    // overwritten by the hidden flag.
    file[184 + i] = static_cast<unsigned char>(Fixture.PasswordOrSignature >> (8 * i));
  }
  if (Fixture.Magic == "LEVL") {
    file[187] = Fixture.Hidden ? 1 : 0;
  }
  // The title field is bytes 188 to 219, zeroed first. A title of 32 bytes or more fills it with
  // no terminator.
  std::fill(file.begin() + 188, file.begin() + 220, 0);
  std::memcpy(file.data() + 188, Fixture.Title.data(),
              std::min<std::size_t>(Fixture.Title.size(), 32));
  file[220] = static_cast<unsigned char>(Fixture.Version);
  file[221] = static_cast<unsigned char>(Fixture.Version >> 8);
  // Trailing bytes go in before the size and the CRC are set, so both of them count these bytes.
  file.insert(file.end(), Fixture.Trailing.begin(), Fixture.Trailing.end());
  if (Fixture.TrueSizeAndCrc) {
    Fixtures::PutInt32(file, 222, static_cast<std::int32_t>(file.size()));
    Fixtures::PutInt32(
        file, 226,
        static_cast<std::int32_t>(Crc(file.data() + HeaderLength, file.size() - HeaderLength)));
  } else {
    // These are fixed values in place of the real size and CRC.
    Fixtures::PutInt32(file, 222, 12345);
    Fixtures::PutInt32(file, 226, 0x0BADF00D);
  }
  return file;
}

TBytes KeptHeader(const TBytes& File) {
  // Bytes 0 to 221 are what a pack keeps from the old file. The File must hold at least 222 bytes.
  return TBytes(File.begin(), File.begin() + 222);
}

TBytes TrailingBytes(const TBytes& File) {
  std::size_t end = HeaderLength;
  for (int i = 0; i < 4; ++i) {
    // The end of the chunks is 262 plus the four compressed sizes. For example, sizes 100, 50, 8
    // and 20 end the chunks at 440, so a 450-byte file has 10 trailing bytes.
    end += static_cast<std::uint32_t>(Int32At(File, 230 + 8 * i));
  }
  return end < File.size() ? TBytes(File.begin() + static_cast<std::ptrdiff_t>(end), File.end())
                           : TBytes();
}

::testing::AssertionResult IsContainer(const TBytes& Packed, const TBytes& Header,
                                       const std::vector<TBytes>& Streams, const TBytes& Trailing) {
  // This guard keeps the header and size-table reads below inside Packed. The checks run in order,
  // and the first to fail is the one reported.
  if (Packed.size() < HeaderLength) {
    return ::testing::AssertionFailure() << "only " << Packed.size() << " bytes";
  }
  if (!std::equal(Header.begin(), Header.end(), Packed.begin())) {
    return ::testing::AssertionFailure() << "bytes 0 to 221 are not the old file's";
  }
  if (UInt32At(Packed, 222) != Packed.size()) {
    return ::testing::AssertionFailure()
           << "the file size at 222 is " << UInt32At(Packed, 222) << ", not " << Packed.size();
  }
  const std::uint32_t crc = Crc(Packed.data() + HeaderLength, Packed.size() - HeaderLength);
  if (UInt32At(Packed, 226) != crc) {
    return ::testing::AssertionFailure()
           << "the CRC at 226 is " << std::hex << UInt32At(Packed, 226) << ", not " << crc;
  }
  std::size_t offset = HeaderLength;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::int32_t compressed = Int32At(Packed, 230 + 8 * i);
    const std::int32_t inflated = Int32At(Packed, 234 + 8 * i);
    // Any zlib stream is at least a few bytes long, even an empty one's, so a size of zero or less
    // cannot be a chunk.
    if (compressed <= 0 || offset + static_cast<std::size_t>(compressed) > Packed.size()) {
      return ::testing::AssertionFailure()
             << "chunk " << i << " has a compressed size of " << compressed;
    }
    if (inflated != static_cast<std::int32_t>(Streams[i].size())) {
      return ::testing::AssertionFailure() << "the size table gives stream " << i << " " << inflated
                                           << " bytes, not " << Streams[i].size();
    }
    TBytes stream;
    std::string problem;
    if (!InflateWhole(Packed.data() + offset, static_cast<std::size_t>(compressed), stream,
                      problem)) {
      return ::testing::AssertionFailure() << "chunk " << i << ": " << problem;
    }
    if (stream != Streams[i]) {
      return ::testing::AssertionFailure() << "chunk " << i << " inflates to other bytes";
    }
    offset += static_cast<std::size_t>(compressed);
  }
  // Whatever follows the fourth chunk must equal Trailing exactly; an empty Trailing means nothing
  // may follow.
  if (TBytes(Packed.begin() + static_cast<std::ptrdiff_t>(offset), Packed.end()) != Trailing) {
    return ::testing::AssertionFailure()
           << Packed.size() - offset << " bytes follow the chunks, not the " << Trailing.size()
           << " trailing bytes of the old file";
  }
  return ::testing::AssertionSuccess();
}

std::vector<TBytes> EngineStreams(const TBytes& File, const std::filesystem::path& Scratch) {
  const std::filesystem::path path = Scratch / "engine-view.j2l";
  // The engine reads from a path, so File is written to a scratch file that is removed afterwards.
  Fixtures::WriteFile(path, File);
  TJJ2File jj2File;
  std::vector<TBytes> streams;
  // If the engine cannot open the file, the result is an empty vector.
  if (jj2File.OpenFile(path.string())) {
    for (const auto& stream : jj2File.Streams) {
      streams.emplace_back(stream->Memory(), stream->Memory() + stream->Size());
    }
  }
  std::filesystem::remove(path);
  return streams;
}

std::set<std::string> Listing(const std::filesystem::path& Folder) {
  std::set<std::string> names;
  // Only the names are kept, sorted, so a new or vanished entry shows up when two listings are
  // compared.
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string StreamFile(const std::string& File, int Index) {
  // For example, "castle.j2l" and index 2 give "castle.j2l.data2".
  return File + ".data" + std::to_string(Index);
}

void WriteStreamFiles(const std::string& File, const std::vector<TBytes>& Streams) {
  // Streams must hold at least four elements.
  for (int i = 0; i < 4; ++i) {
    Fixtures::WriteFile(StreamFile(File, i), Streams[static_cast<std::size_t>(i)]);
  }
}

TSmallMount::TSmallMount(std::size_t Bytes, std::size_t Files) : FPath(FParent / "mount") {
  std::filesystem::create_directory(FPath);
  // The size caps the bytes the tmpfs holds. When Files is nonzero, nr_inodes caps how many
  // entries it can hold.
  std::string options = "size=" + std::to_string(Bytes) + ",mode=0755";
  if (Files != 0) {
    options += ",nr_inodes=" + std::to_string(Files);
  }
  // Mounting needs privileges; when it is refused, FRefusal holds the reason, and the tests skip
  // on it.
  if (::mount("tmpfs", FPath.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    FMounted = true;
  } else {
    FRefusal = std::string("mount refused: ") + std::strerror(errno);
  }
}

TSmallMount::~TSmallMount() {
  if (FMounted) {
    ::umount2(FPath.c_str(), MNT_DETACH);
  }
}

bool TSmallMount::MakeReadOnly() {
  // The remount keeps the files that are already there but makes the whole mount refuse writes.
  return ::mount("tmpfs", FPath.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void FillUp(const std::filesystem::path& Folder) {
  std::FILE* filler = std::fopen((Folder / "filler").c_str(), "wb");
  if (filler == nullptr) {
    throw std::runtime_error("cannot make the filler file");
  }
  // Unbuffered writes reach the file system at once, so a full disk shows as a short fwrite right
  // away.
  std::setvbuf(filler, nullptr, _IONBF, 0);
  static const TBytes block(4096, 0xEE);
  // Whole 4 KiB blocks are written until one does not fit.
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
  }
  // The last block may have gone in part: fill the rest byte by byte.
  while (std::fwrite(block.data(), 1, 1, filler) == 1) {
  }
  std::fclose(filler);
}

void UseUpFileSlots(const std::filesystem::path& Folder) {
  // Empty files are created until the file system refuses one; 100000 successes are taken to mean
  // it has no limit on entries.
  for (int i = 0; i < 100000; ++i) {
    std::FILE* file = std::fopen((Folder / ("slot" + std::to_string(i))).c_str(), "wb");
    if (file == nullptr) {
      return;
    }
    std::fclose(file);
  }
  throw std::runtime_error("the file system takes file after file");
}

} // namespace PackTests
