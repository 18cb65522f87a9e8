// Deflating bytes held in memory into one zlib stream, its error, and zlib's CRC-32: what the
// packer writes and the check verifies.
#pragma once

#include "base/Heap.h"
#include "inflate/ZLibEx.h"

#include <cstddef>
#include <cstdint>

// zlib's CRC-32 of Size bytes at Data.
std::uint32_t Crc32(const void* Data, std::size_t Size) noexcept;

// The error that deflation raises.
class EZCompressionError : public EZLibError {
public:
  using EZLibError::EZLibError;
};

// Returns Code when it is not a failure: 0 or more, or Z_BUF_ERROR when BufferErrorIsFatal is
// false. Otherwise throws EZCompressionError(Code). The same rule, and the same messages, as
// CheckInflateResult.
std::int32_t CheckDeflateResult(std::int32_t Code, bool BufferErrorIsFatal);

// The best compression DeflateBuffer offers, and the fastest that still compresses.
constexpr int BestCompression = 9;
constexpr int BestSpeed = 1;

// Deflates the InSize bytes at InBuffer into one complete zlib stream (a 32 KiB window, zlib's
// default memory level and strategy: the stream zlib's compress2 gives at the same level) in a new
// heap block. Level is zlib's: 0 (stored) to 9, or -1 for zlib's default. On return OutBuffer holds
// the stream, to be released with Heap::Release, and OutSize its length, never 0: even no bytes
// make a stream of a few bytes. zlib's own state is taken from the same heap as the block.
//
// The values of OutBuffer and OutSize on entry are ignored and never released.
// Throws:
//   EZCompressionError  zlib refused to start (ErrorCode -2 for a Level outside -1 to 9, -4 when
//                       its state could not be had, -6) or failed while deflating (-2);
//   EOutOfMemory        the output block could not be had;
//   ERangeError         InSize is negative, or the stream would need more than LargestBlock()
//                       bytes (by default 2^31 or more).
// After any failure OutBuffer and OutSize are untouched and nothing is leaked.
void DeflateBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                   std::int32_t& OutSize, int Level);
