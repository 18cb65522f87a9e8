// The yardstick unpack: one read, one uncompress per chunk, one write per stream.
#include "bench/RawUnpack.h"

#include "base/File.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Same layout as RawPack: four size-table entries of 8 bytes at 230, chunks from 262.
constexpr int StreamCount = 4;
constexpr std::size_t SizeTableOffset = 230;
constexpr std::size_t ChunksOffset = 262;

constexpr std::size_t HugePageSize = 2 * 1024 * 1024;

// One buffer, from malloc or a mapping of its own, released when it goes.
class TBuffer {
public:
  TBuffer() = default;
  TBuffer(std::size_t Size, TRawBuffers Buffers) {
    // With Malloc, or below one huge page, the buffer comes from malloc and FMapped stays 0, which
    // is how the destructor tells the two kinds apart.
    if (Buffers == TRawBuffers::HugePages && Size >= HugePageSize) {
      // A whole number of huge pages: the kernel then places the mapping on a huge-page boundary.
      FMapped = (Size + HugePageSize - 1) / HugePageSize * HugePageSize;
      // A 5 MiB buffer maps (5 + 2 − 1) / 2 × 2 = 6 MiB.
      void* mapping =
          mmap(nullptr, FMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapping == MAP_FAILED) {
        throw std::runtime_error("out of memory");
      }
      // The result of madvise is not checked; if huge pages are refused, the mapping still works
      // with ordinary pages.
      madvise(mapping, FMapped, MADV_HUGEPAGE);
      FData = static_cast<unsigned char*>(mapping);
    } else {
      FData = static_cast<unsigned char*>(std::malloc(Size == 0 ? 1 : Size));
      if (FData == nullptr) {
        throw std::runtime_error("out of memory");
      }
    }
  }
  TBuffer(TBuffer&& Other) noexcept
      : FData(std::exchange(Other.FData, nullptr)), FMapped(Other.FMapped) {}
  // Swapping hands this buffer's old memory to Other, whose destructor then releases it with the
  // right call.
  TBuffer& operator=(TBuffer&& Other) noexcept {
    std::swap(FData, Other.FData);
    std::swap(FMapped, Other.FMapped);
    return *this;
  }
  ~TBuffer() {
    if (FMapped != 0) {
      munmap(FData, FMapped);
    } else {
      std::free(FData);
    }
  }
  unsigned char* get() const { return FData; }

private:
  unsigned char* FData = nullptr;
  std::size_t FMapped = 0;
};

// Reads a little-endian 32-bit value as signed, so a size with its top bit set comes out negative
// and is rejected by the size-table checks.
std::int32_t Int32At(const unsigned char* Data) {
  return static_cast<std::int32_t>(std::uint32_t{Data[0]} | std::uint32_t{Data[1]} << 8 |
                                   std::uint32_t{Data[2]} << 16 | std::uint32_t{Data[3]} << 24);
}

void Fail(const std::string& Path, const char* What) {
  throw std::runtime_error(Path + ": " + What);
}

// One output made at its size and mapped for writing, unmapped and closed when it goes.
class TMappedOutput {
public:
  // ftruncate gives the file its full size before mapping, since a shared mapping can be written
  // only where the file has bytes; a size of 0 maps nothing and Data stays null.
  TMappedOutput(const std::string& Path, std::size_t Size) : FSize(Size) {
    FFile = File::THandle(::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!FFile.IsOpen() || ftruncate(FFile.Descriptor(), static_cast<off_t>(Size)) != 0) {
      Fail(Path, "cannot create");
    }
    if (Size > 0) {
      void* mapping =
          mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, FFile.Descriptor(), 0);
      if (mapping == MAP_FAILED) {
        Fail(Path, "cannot map");
      }
      FData = static_cast<unsigned char*>(mapping);
    }
  }
  TMappedOutput(const TMappedOutput&) = delete;
  TMappedOutput& operator=(const TMappedOutput&) = delete;
  // The destructor body unmaps first; FFile is closed afterwards, when the members are destroyed.
  ~TMappedOutput() {
    if (FData != nullptr) {
      munmap(FData, FSize);
    }
  }
  unsigned char* Data() const { return FData; }
  std::size_t Size() const { return FSize; }

private:
  File::THandle FFile;
  unsigned char* FData = nullptr;
  std::size_t FSize = 0;
};

// The chunks of File (FileSize bytes, read whole) inflated with libdeflate on a thread each,
// straight into the outputs of Path mapped at their declared sizes; Mark as RawUnpack's.
void DeflateMappedUnpack(const std::string& Path, const unsigned char* File, std::size_t FileSize,
                         const std::function<void()>& Mark) {
  // Held through unique_ptr because TMappedOutput can be neither copied nor moved.
  std::vector<std::unique_ptr<TMappedOutput>> outputs;
  std::array<const unsigned char*, StreamCount> chunks{};
  std::array<std::size_t, StreamCount> compressedSizes{};
  std::size_t offset = ChunksOffset;
  for (int i = 0; i < StreamCount; ++i) {
    const std::int32_t compressed = Int32At(File + SizeTableOffset + 8 * i);
    const std::int32_t declared = Int32At(File + SizeTableOffset + 8 * i + 4);
    // Each chunk must lie within the bytes read, and the sizes must not be negative; every entry
    // is checked and every output created before any thread starts, so a bad entry fails with no
    // inflation under way.
    if (compressed < 0 || declared < 0 ||
        offset + static_cast<std::size_t>(compressed) > FileSize) {
      Fail(Path, "bad size table");
    }
    chunks[i] = File + offset;
    compressedSizes[i] = static_cast<std::size_t>(compressed);
    outputs.push_back(std::make_unique<TMappedOutput>(Path + ".data" + std::to_string(i),
                                                      static_cast<std::size_t>(declared)));
    offset += static_cast<std::size_t>(compressed);
  }
  std::array<bool, StreamCount> inflated{};
  // Each call has its own decompressor and writes only its own output and its own slot of
  // inflated, so the threads share nothing writable; with a null actual-size pointer, libdeflate
  // reports success only when the output is filled exactly.
  auto inflate = [&](int I) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    inflated[I] =
        decompressor != nullptr &&
        libdeflate_zlib_decompress(decompressor, chunks[I], compressedSizes[I], outputs[I]->Data(),
                                   outputs[I]->Size(), nullptr) == LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(decompressor);
  };
  std::vector<std::thread> threads;
  // Chunks 1 to 3 go to new threads while the calling thread inflates chunk 0.
  for (int i = 1; i < StreamCount; ++i) {
    threads.emplace_back(inflate, i);
  }
  inflate(0);
  // Every thread is joined before any failure can throw, so no thread is still writing into an
  // output when outputs are destroyed.
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const bool done : inflated) {
    if (!done) {
      Fail(Path, "chunk does not inflate to its declared size");
    }
  }
  // The first call marks every chunk inflated; clearing the outputs unmaps and closes them, which
  // stands in for the writes of the other path before the second call.
  Mark();
  outputs.clear();
  Mark();
}

} // namespace

void RawUnpack(const std::string& Path, const TRawOptions& Options) {
  const TRawBuffers Buffers = Options.Buffers;
  const auto mark = [&] {
    if (Options.Mark) {
      Options.Mark();
    }
  };
  File::THandle input(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!input.IsOpen() || fstat(input.Descriptor(), &status) != 0) {
    Fail(Path, "cannot open");
  }
  const auto fileSize = static_cast<std::size_t>(status.st_size);
  TBuffer file(fileSize, Buffers);
  if (File::ReadAllFromStart(input, file.get(), fileSize) != 0) {
    Fail(Path, "cannot read");
  }
  // The descriptor is closed once the file is in memory; only the buffer is used from here on.
  input.Close();
  // A file shorter than 262 bytes cannot hold the size table.
  if (fileSize < ChunksOffset) {
    Fail(Path, "too short");
  }
  mark();

  if (Options.Inflate == TRawInflate::DeflateMapped) {
    // The file buffer lives until this call returns, since the chunk pointers point into it.
    DeflateMappedUnpack(Path, file.get(), fileSize, mark);
    return;
  }
  std::array<TBuffer, StreamCount> streams;
  std::array<std::size_t, StreamCount> sizes{};
  std::size_t offset = ChunksOffset;
  for (int i = 0; i < StreamCount; ++i) {
    const std::int32_t compressed = Int32At(file.get() + SizeTableOffset + 8 * i);
    const std::int32_t declared = Int32At(file.get() + SizeTableOffset + 8 * i + 4);
    if (compressed < 0 || declared < 0 ||
        offset + static_cast<std::size_t>(compressed) > fileSize) {
      Fail(Path, "bad size table");
    }
    // The buffer is exactly the declared size, and length is both the room given and the bytes
    // written, so a chunk needing more room fails in uncompress, and one that inflates short fails
    // the length check.
    streams[i] = TBuffer(static_cast<std::size_t>(declared), Buffers);
    uLongf length = static_cast<uLongf>(declared);
    if (uncompress(streams[i].get(), &length, file.get() + offset,
                   static_cast<uLong>(compressed)) != Z_OK ||
        length != static_cast<uLongf>(declared)) {
      Fail(Path, "chunk does not inflate to its declared size");
    }
    sizes[i] = length;
    offset += static_cast<std::size_t>(compressed);
  }
  mark();

  for (int i = 0; i < StreamCount; ++i) {
    const std::string name = Path + ".data" + std::to_string(i);
    if (Options.Writes == TRawWrites::Replace) {
      // With default options ({}), any failure other than None counts.
      if (File::ReplaceContents(name, streams[i].get(), sizes[i], {}).Failure !=
          File::TReplaceFailure::None) {
        Fail(name, "cannot replace");
      }
      continue;
    }
    // Plain writes truncate an existing output in place rather than making a new file.
    File::THandle output(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!output.IsOpen()) {
      Fail(name, "cannot create");
    }
    if (File::WriteAll(output, streams[i].get(), sizes[i]) != 0) {
      Fail(name, "cannot write");
    }
    if (output.Close() != 0) {
      Fail(name, "cannot close");
    }
  }
  // The four stream buffers and the file buffer are released when RawUnpack returns, after this
  // last call.
  mark();
}
