// Buffer inflation with zlib, and the rule that turns a zlib result into an exception.
#include "inflate/ZLibEx.h"

#include "base/Heap.h"

#include <zlib.h>

#include <algorithm>
#include <array>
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

// The block never reaches 2^31 bytes, so its size always fits a 32-bit signed count.
constexpr std::int64_t LargestBlock = INT32_MAX;

// Thin forwarders, so that every zlib call of the loop reads alike.
enum class TFlush { NoFlush, PartialFlush, SyncFlush, FullFlush, Finish, Block, Trees };
constexpr std::array<int, 7> FlushCodes = {Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH,
                                           Z_FINISH,   Z_BLOCK,         Z_TREES};

int ZInflateInit(z_stream& Stream) {
  return inflateInit_(&Stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}
int ZInflate(z_stream& Stream, TFlush Flush) {
  return inflate(&Stream, FlushCodes[static_cast<std::size_t>(Flush)]);
}
int ZInflateEnd(z_stream& Stream) {
  return inflateEnd(&Stream);
}

// Runs one call of inflate and classifies its result. A stream that asks for a preset dictionary
// can never be finished, since none is supplied: it ends the inflation at once.
int InflateStep(z_stream& Stream) {
  const int result = CheckInflateResult(ZInflate(Stream, TFlush::NoFlush), false);
  if (result == Z_NEED_DICT) {
    throw EZDecompressionError(Z_NEED_DICT);
  }
  return result;
}

// Everything from the growth step to inflateEnd, on a stream record that inflateInit_ accepted.
void InflateLoop(z_stream& Stream, const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                 std::int32_t& OutSize, std::int32_t Estimate) {
  const std::int64_t growthStep = (std::int64_t{InSize} + 255) & ~std::int64_t{255};
  std::int64_t nextSize = Estimate > 0 ? Estimate : growthStep;
  THeapBlock block;
  OutBuffer = nullptr;

  try {
    int result = Z_OK;
    Stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
    Stream.avail_in = InSize > 0 ? static_cast<uInt>(InSize) : 0;

    while (result != Z_STREAM_END && static_cast<std::int32_t>(Stream.avail_in) > 0) {
      do {
        const std::int64_t blockSize = std::min(nextSize, LargestBlock);
        block.Resize(static_cast<std::size_t>(blockSize));
        Stream.next_out = block.Data() + Stream.total_out;
        Stream.avail_out =
            static_cast<uInt>(blockSize - static_cast<std::int64_t>(Stream.total_out));
        result = InflateStep(Stream);
        nextSize += growthStep;

        if (result != Z_STREAM_END && Stream.avail_out == 0 && blockSize == LargestBlock) {
          // The block cannot grow any more. Offer zlib one byte elsewhere: if it takes it, the
          // data needs 2^31 bytes or more; if not, the stream ended or its input ran out right at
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
  } catch (...) {
    // The stream record is ended before the exception goes on; its own failure would only hide the
    // first one.
    ZInflateEnd(Stream);
    throw;
  }

  // Ending the record can itself fail; the block is still owned here, so it goes with that error.
  CheckInflateResult(ZInflateEnd(Stream), true);

  const auto total = static_cast<std::int32_t>(Stream.total_out);
  block.Resize(static_cast<std::size_t>(total));
  OutBuffer = block.Detach();
  OutSize = total;
}

} // namespace

EZLibError::EZLibError(std::int32_t Code) : Exception(MessageFor(Code)), ErrorCode(Code) {}

std::int32_t CheckInflateResult(std::int32_t Code, bool BufferErrorIsFatal) {
  if (Code >= 0 || (Code == Z_BUF_ERROR && !BufferErrorIsFatal)) {
    return Code;
  }
  throw EZDecompressionError(Code);
}

void InflateBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                   std::int32_t& OutSize, std::int32_t Estimate) {
  z_stream stream{};
  CheckInflateResult(ZInflateInit(stream), true);
  InflateLoop(stream, InBuffer, InSize, OutBuffer, OutSize, Estimate);
}
