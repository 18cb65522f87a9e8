// Deflation of bytes in memory into one zlib stream, and zlib's CRC-32.
#include "inflate/Deflate.h"

#include "base/Heap.h"
#include "inflate/ZStreamGuard.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

std::uint32_t Crc32(const void* Data, std::size_t Size) noexcept {
  uLong crc = crc32(0, nullptr, 0);
  const auto* bytes = static_cast<const Bytef*>(Data);
  while (Size > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(Size, 1U << 30));
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    Size -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

namespace {

// zlib's allocator for the deflate state: blocks from the program's heap, so that its gate sees
// them as it sees every other block. zlib takes a null pointer as a failed allocation.
voidpf HeapAllocate(voidpf, uInt Items, uInt Size) noexcept {
  try {
    return Heap::AllocateZeroed(std::size_t{Items} * Size);
  } catch (...) {
    return Z_NULL;
  }
}

void HeapRelease(voidpf, voidpf Block) noexcept {
  Heap::Release(Block);
}

} // namespace

std::int32_t CheckDeflateResult(std::int32_t Code, bool BufferErrorIsFatal) {
  // One rule decides what a zlib result means, whichever way the data goes; only the class of the
  // error tells the two apart.
  try {
    return CheckInflateResult(Code, BufferErrorIsFatal);
  } catch (const EZDecompressionError&) {
    throw EZCompressionError(Code);
  }
}

void DeflateBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                   std::int32_t& OutSize, int Level) {
  if (InSize < 0) {
    throw ERangeError();
  }
  z_stream stream{};
  stream.zalloc = HeapAllocate;
  stream.zfree = HeapRelease;
  CheckDeflateResult(deflateInit_(&stream, Level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))),
                     true);
  TZStreamGuard guard(stream, deflateEnd);

  // deflateBound holds every stream of InSize bytes at this level, so one call with Z_FINISH ends
  // the stream, unless the block had to stop short at the largest block.
  const std::int64_t blockSize = std::min<std::int64_t>(
      static_cast<std::int64_t>(deflateBound(&stream, static_cast<uLong>(InSize))), LargestBlock());
  THeapBlock block(Heap::Resize(nullptr, static_cast<std::size_t>(blockSize)));
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  stream.avail_in = static_cast<uInt>(InSize);
  stream.next_out = block.Data();
  stream.avail_out = static_cast<uInt>(blockSize);
  if (CheckDeflateResult(deflate(&stream, Z_FINISH), true) != Z_STREAM_END) {
    throw ERangeError();
  }

  // Ending the record can itself fail; the block is still owned here, so it goes with that error.
  CheckDeflateResult(guard.End(), true);

  const auto total = static_cast<std::int32_t>(stream.total_out);
  block.Resize(static_cast<std::size_t>(total));
  OutBuffer = block.Detach();
  OutSize = total;
}
