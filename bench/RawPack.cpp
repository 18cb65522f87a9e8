// The yardstick pack: one read per file, one compress2 per stream, one write, fsync, rename.
#include "bench/RawPack.h"

#include "base/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Layout shared with RawUnpack: a size table of four 8-byte entries at 230 (compressed size, then
// inflated size, each little-endian 32-bit), so the chunks start at 230 + 4 × 8 = 262.
constexpr int StreamCount = 4;
// KeptHeader and FileSizeOffset are both 222 because the copied bytes stop exactly where the
// file-size field begins; the size then fills 222 to 225 and the CRC 226 to 229.
constexpr std::size_t KeptHeader = 222;
constexpr std::size_t FileSizeOffset = 222;
constexpr std::size_t CrcOffset = 226;
constexpr std::size_t SizeTableOffset = 230;
constexpr std::size_t ChunksOffset = 262;

struct TFree {
  void operator()(unsigned char* Data) const { std::free(Data); }
};
using TBuffer = std::unique_ptr<unsigned char[], TFree>;

TBuffer Allocate(std::size_t Size) {
  // An empty size still asks malloc for one byte, so a null result here means only that memory ran
  // out.
  TBuffer buffer(static_cast<unsigned char*>(std::malloc(Size == 0 ? 1 : Size)));
  if (!buffer) {
    throw std::runtime_error("out of memory");
  }
  return buffer;
}

void Fail(const std::string& Path, const char* What) {
  throw std::runtime_error(Path + ": " + What);
}

// The whole of the file Path, its size in Size and its mode in Mode.
TBuffer ReadWhole(const std::string& Path, std::size_t& Size, mode_t& Mode) {
  File::THandle input(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!input.IsOpen() || fstat(input.Descriptor(), &status) != 0) {
    Fail(Path, "cannot open");
  }
  Size = static_cast<std::size_t>(status.st_size);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, as
  // fchmod expects.
  Mode = status.st_mode & 07777;
  TBuffer data = Allocate(Size);
  if (File::ReadAllFromStart(input, data.get(), Size) != 0) {
    Fail(Path, "cannot read");
  }
  return data;
}

void PutUInt32(unsigned char* At, std::uint32_t Value) {
  for (int i = 0; i < 4; ++i) {
    At[i] = static_cast<unsigned char>(Value >> (8 * i));
  }
}

std::uint32_t UInt32At(const unsigned char* At) {
  return std::uint32_t{At[0]} | std::uint32_t{At[1]} << 8 | std::uint32_t{At[2]} << 16 |
         std::uint32_t{At[3]} << 24;
}

} // namespace

void RawPack(const std::string& Path, int Level) {
  std::size_t fileSize = 0;
  mode_t mode = 0;
  const TBuffer file = ReadWhole(Path, fileSize, mode);
  if (fileSize < ChunksOffset) {
    Fail(Path, "too short");
  }
  std::size_t chunksEnd = ChunksOffset;
  for (int i = 0; i < StreamCount; ++i) {
    // Only the compressed sizes are summed to find where the fourth chunk ends; the inflated sizes
    // in the table are replaced below.
    chunksEnd += UInt32At(file.get() + SizeTableOffset + 8 * i);
  }
  // Trailing is 0 when the summed chunks reach or pass the end of the file.
  const std::size_t trailing = fileSize > chunksEnd ? fileSize - chunksEnd : 0;

  std::array<TBuffer, StreamCount> chunks;
  std::array<uLongf, StreamCount> chunkSizes{};
  std::array<std::size_t, StreamCount> streamSizes{};
  // Header, size table and trailing bytes, plus each new chunk below: with 10 trailing bytes and
  // chunks of 100, 200, 50 and 30 bytes, total is 262 + 10 + 380 = 652.
  std::size_t total = ChunksOffset + trailing;
  for (int i = 0; i < StreamCount; ++i) {
    const std::string name = Path + ".data" + std::to_string(i);
    mode_t ignored = 0;
    // Each stream's buffer is freed at the end of its iteration, so at most one stream is held at
    // a time beside the compressed chunks.
    const TBuffer stream = ReadWhole(name, streamSizes[i], ignored);
    // compressBound is the most compress2 can write; compress2 then lowers chunkSizes[i] to the
    // bytes it actually wrote, and that smaller figure is what total, the size table and the copy
    // use.
    chunkSizes[i] = compressBound(static_cast<uLong>(streamSizes[i]));
    chunks[i] = Allocate(chunkSizes[i]);
    if (compress2(chunks[i].get(), &chunkSizes[i], stream.get(), static_cast<uLong>(streamSizes[i]),
                  Level) != Z_OK) {
      Fail(name, "compress2 failed");
    }
    total += chunkSizes[i];
  }

  TBuffer packed = Allocate(total);
  std::memcpy(packed.get(), file.get(), KeptHeader);
  // The new size and CRC overwrite what the old file's header held at those offsets.
  PutUInt32(packed.get() + FileSizeOffset, static_cast<std::uint32_t>(total));
  std::size_t offset = ChunksOffset;
  for (int i = 0; i < StreamCount; ++i) {
    PutUInt32(packed.get() + SizeTableOffset + 8 * i, static_cast<std::uint32_t>(chunkSizes[i]));
    PutUInt32(packed.get() + SizeTableOffset + 8 * i + 4,
              static_cast<std::uint32_t>(streamSizes[i]));
    std::memcpy(packed.get() + offset, chunks[i].get(), chunkSizes[i]);
    offset += chunkSizes[i];
  }
  std::memcpy(packed.get() + offset, file.get() + chunksEnd, trailing);
  // The CRC covers every byte from the first chunk to the end, trailing bytes included, so it is
  // computed only after everything else is in place.
  PutUInt32(packed.get() + CrcOffset, static_cast<std::uint32_t>(crc32_z(
                                          0, packed.get() + ChunksOffset, total - ChunksOffset)));

  const std::string temporary = Path + ".rawpack~";
  // The temporary file sits beside Path; the 0666 is narrowed by the umask, but fchmod below sets
  // Path's own mode regardless.
  File::THandle output(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!output.IsOpen()) {
    Fail(temporary, "cannot create");
  }
  // The steps run in order and stop at the first failure: mode, every byte, fsync and close all
  // happen before rename, so Path is only ever replaced by a complete file, and on failure the
  // temporary is removed while Path stays as it was.
  if (fchmod(output.Descriptor(), mode) != 0 || File::WriteAll(output, packed.get(), total) != 0 ||
      fsync(output.Descriptor()) != 0 || output.Close() != 0 ||
      ::rename(temporary.c_str(), Path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    Fail(Path, "cannot write");
  }
}
