// Inflating one zlib stream held in memory into a heap block of its own, and the errors that
// inflation raises.
#pragma once

#include "base/Exception.h"
#include "base/Heap.h"

#include <cstddef>
#include <cstdint>

// A failure reported by zlib. ErrorCode is zlib's result code; the message is a fixed English text
// chosen by it (never zlib's own explanation), empty for a code without one.
class EZLibError : public Exception {
public:
  explicit EZLibError(std::int32_t Code);

  std::int32_t ErrorCode;
};

// The error that inflation raises.
class EZDecompressionError : public EZLibError {
public:
  using EZLibError::EZLibError;
};

// Returns Code when it is not a failure: 0 or more, or Z_BUF_ERROR when BufferErrorIsFatal is
// false. Otherwise throws EZDecompressionError(Code).
std::int32_t CheckInflateResult(std::int32_t Code, bool BufferErrorIsFatal);

// The largest block, in bytes, that InflateBuffer, InflateExactly and DeflateBuffer give:
// INT32_MAX, so that every size fits a signed 32-bit count. Data that would need more is a range
// error. Tests lower it, so as to reach that limit with kilobytes instead of 2 GiB; like the heap's
// allocation gate it holds for the whole process. SetLargestBlock takes a Size from 1 to INT32_MAX
// and returns the previous limit.
std::int32_t LargestBlock() noexcept;
std::int32_t SetLargestBlock(std::int32_t Size) noexcept;

// Inflates the zlib stream at InBuffer (InSize bytes, possibly followed by other bytes, which are
// never inflated) into a new heap block. On return OutBuffer holds the inflated bytes, to be
// released with Heap::Release, or null when there are none, and OutSize their number. A stream cut
// off before its end gives the bytes inflated so far. The block starts at Estimate bytes (when not
// 0) and grows by InSize rounded up to a multiple of 256 whenever zlib fills it.
//
// The values of OutBuffer and OutSize on entry are ignored and never released.
// Throws:
//   EZDecompressionError  zlib refused to start (ErrorCode -6, -4 or -2; OutBuffer and OutSize are
//                         then untouched), the data is corrupt (-3), zlib ran out of memory (-4),
//                         or the stream needs a preset dictionary (2);
//   EOutOfMemory          the output block could not grow;
//   ERangeError           the inflated data would need more than LargestBlock() bytes (by
//                         default 2^31 or more).
// After any failure OutBuffer is null (unless zlib refused to start) and nothing is leaked.
void InflateBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                   std::int32_t& OutSize, std::int32_t Estimate);

// How an inflation ended, beyond the bytes it gave.
struct TInflateDetails {
  bool StreamEnded = false;   // the stream's end was reached; false when its input ran out first
  std::int64_t InputUsed = 0; // the bytes of input read, up to the stream's end
};

// InflateBuffer, telling also how the stream ended.
void InflateBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                   std::int32_t& OutSize, std::int32_t Estimate, TInflateDetails& Details);

// The fast way for a stream whose inflated size is known: inflates the zlib stream at InBuffer
// (InSize bytes, possibly followed by other bytes) in one pass into a block of exactly Size bytes,
// with no growth and no copy: with InflateStrict where it takes the stream, otherwise with zlib.
// Returns the block when the stream is whole and valid within InSize bytes and inflates to exactly
// Size bytes; the bytes are then those InflateBuffer gives. In every other case (another size,
// damaged or cut-off data, a preset dictionary, a window below 32 KiB, a Size beyond
// LargestBlock(), no memory for the block) it returns an empty block and keeps nothing, and
// InflateBuffer is the way to learn what the stream holds. The block is never larger than 1032
// times InSize, the most deflate can give. Sets Details when it succeeds.
THeapBlock InflateExactly(const void* InBuffer, std::int32_t InSize, std::int32_t Size,
                          TInflateDetails& Details) noexcept;
