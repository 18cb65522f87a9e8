// Buffer inflation with zlib, and the rule that turns a zlib result into an exception.
#include "inflate/ZLibEx.h"

#include "base/Heap.h"
#include "inflate/StrictInflate.h"
#include "inflate/ZStreamGuard.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <string>

namespace {

// One text per zlib result from 2 (index 0) down to -7 (index 9).
constexpr std::array<const char*, 10> ErrorMessages = {
    "Need dictionary",      // Z_NEED_DICT
    "Stream end",           // Z_STREAM_END
    "OK",                   // Z_OK
    "File error",           // Z_ERRNO
    "Stream error",         // Z_STREAM_ERROR
    "Data error",           // Z_DATA_ERROR
    "Insufficient memory",  // Z_MEM_ERROR
    "Buffer error",         // Z_BUF_ERROR
    "Incompatible version", // Z_VERSION_ERROR
    "",                     // -7: zlib has no name for it
};

std::string MessageFor(std::int32_t Code) {
  const std::int64_t index = std::int64_t{2} - Code;
  if (index < 0 || index >= static_cast<std::int64_t>(ErrorMessages.size())) {
    return {};
  }
  return ErrorMessages[static_cast<std::size_t>(index)];
}

// The largest block; INT32_MAX unless a test lowered it.
std::atomic<std::int32_t> LargestBlockSize{INT32_MAX};

// Deflate's densest encoding gives at most 1032 bytes for one byte of data; a stream that claims
// more per byte cannot hold the size it claims.
constexpr std::int64_t LargestRatio = 1032;

// The one place that judges what inflate returned: failures raise, and so does a stream that asks
// for a preset dictionary, since none is supplied and it could never be finished. What comes back
// is Z_OK, Z_STREAM_END or a harmless Z_BUF_ERROR.
int InflateStep(z_stream& Stream) {
  const int result = CheckInflateResult(inflate(&Stream, Z_NO_FLUSH), false);
  if (result == Z_NEED_DICT) {
    throw EZDecompressionError(Z_NEED_DICT);
  }
  return result;
}

// Everything from the growth step to inflateEnd, on a stream record that inflateInit_ accepted.
void InflateLoop(z_stream& Stream, const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                 std::int32_t& OutSize, std::int32_t Estimate, TInflateDetails& Details) {
  TZStreamGuard guard(Stream, inflateEnd);
  const std::int64_t largestBlock = LargestBlock();
  const std::int64_t growthStep = (std::int64_t{InSize} + 255) & ~std::int64_t{255};
  std::int64_t nextSize = Estimate > 0 ? Estimate : growthStep;
  THeapBlock block;
  OutBuffer = nullptr;

  int result = Z_OK;
  Stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  Stream.avail_in = InSize > 0 ? static_cast<uInt>(InSize) : 0;

  while (result != Z_STREAM_END && static_cast<std::int32_t>(Stream.avail_in) > 0) {
    do {
      const std::int64_t blockSize = std::min(nextSize, largestBlock);
      block.Resize(static_cast<std::size_t>(blockSize));
      Stream.next_out = block.Data() + Stream.total_out;
      Stream.avail_out = static_cast<uInt>(blockSize - static_cast<std::int64_t>(Stream.total_out));
      result = InflateStep(Stream);
      nextSize += growthStep;

      if (result != Z_STREAM_END && Stream.avail_out == 0 && blockSize == largestBlock) {
        // The block cannot grow any more. Offer zlib one byte elsewhere: if it takes it, the data
        // needs more than the largest block; if not, the stream ended or its input ran out right at
        // the limit, and the loop tests end the inflation with the block as it is.
        unsigned char probe = 0;
        Stream.next_out = &probe;
        Stream.avail_out = 1;
        result = InflateStep(Stream);
        if (Stream.avail_out == 0) {
          throw ERangeError();
        }
      }
    } while (result != Z_STREAM_END && Stream.avail_out == 0);
  }

  // Ending the record can itself fail; the block is still owned here, so it goes with that error.
  CheckInflateResult(guard.End(), true);

  const auto total = static_cast<std::int32_t>(Stream.total_out);
  block.Resize(static_cast<std::size_t>(total));
  OutBuffer = block.Detach();
  OutSize = total;
  Details.StreamEnded = result == Z_STREAM_END;
  Details.InputUsed = static_cast<std::int64_t>(Stream.total_in);
}

// True when the zlib header at Stream is one that zlib takes with no preset dictionary and a
// window of 32 KiB, the largest: deflate, a check that holds and no dictionary. Only such a stream
// goes the one-pass way: with a smaller window, whether a distance reaches too far back can depend
// on how the output is cut into calls, and the one pass and the loop cut it differently.
bool HasPlainHeader(const unsigned char* Stream) noexcept {
  const unsigned method = Stream[0];
  const unsigned flags = Stream[1];
  return method == 0x78 && (method << 8 | flags) % 31 == 0 && (flags & 0x20) == 0;
}

} // namespace

EZLibError::EZLibError(std::int32_t Code) : Exception(MessageFor(Code)), ErrorCode(Code) {}

std::int32_t CheckInflateResult(std::int32_t Code, bool BufferErrorIsFatal) {
  if (Code >= 0 || (Code == Z_BUF_ERROR && !BufferErrorIsFatal)) {
    return Code;
  }
  throw EZDecompressionError(Code);
}

std::int32_t LargestBlock() noexcept {
  return LargestBlockSize.load(std::memory_order_relaxed);
}

std::int32_t SetLargestBlock(std::int32_t Size) noexcept {
  return LargestBlockSize.exchange(Size);
}

void InflateBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                   std::int32_t& OutSize, std::int32_t Estimate) {
  TInflateDetails ignored;
  InflateBuffer(InBuffer, InSize, OutBuffer, OutSize, Estimate, ignored);
}

void InflateBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                   std::int32_t& OutSize, std::int32_t Estimate, TInflateDetails& Details) {
  z_stream stream{};
  CheckInflateResult(inflateInit_(&stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))), true);
  InflateLoop(stream, InBuffer, InSize, OutBuffer, OutSize, Estimate, Details);
}

THeapBlock InflateExactly(const void* InBuffer, std::int32_t InSize, std::int32_t Size,
                          TInflateDetails& Details) noexcept {
  const auto* input = static_cast<const unsigned char*>(InBuffer);
  if (InSize < 2 || Size <= 0 || Size > LargestBlock() || Size > LargestRatio * InSize ||
      !HasPlainHeader(input)) {
    return {};
  }
  THeapBlock block;
  try {
    block.Resize(static_cast<std::size_t>(Size));
  } catch (const EOutOfMemory&) {
    return {};
  }
  // The quick decoder takes the streams that deflaters make, whose codes are all complete; what it
  // takes, zlib would take with the same bytes. For the rest, zlib's own one pass.
  std::size_t strictUsed = 0;
  if (InflateStrict(input, static_cast<std::size_t>(InSize), block.Data(),
                    static_cast<std::size_t>(Size), strictUsed)) {
    Details.StreamEnded = true;
    Details.InputUsed = static_cast<std::int64_t>(strictUsed);
    return block;
  }
  z_stream stream{};
  if (inflateInit_(&stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
    return {};
  }
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(InSize);
  stream.next_out = block.Data();
  stream.avail_out = static_cast<uInt>(Size);
  // One call that may finish the stream: zlib then writes straight into the block, with no window
  // of its own to fill, and the stream is whole only when it ends having given exactly Size bytes.
  const bool whole =
      inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out == static_cast<uLong>(Size);
  const auto used = static_cast<std::int64_t>(stream.total_in);
  if (inflateEnd(&stream) != Z_OK || !whole) {
    return {};
  }
  Details.StreamEnded = true;
  Details.InputUsed = used;
  return block;
}
