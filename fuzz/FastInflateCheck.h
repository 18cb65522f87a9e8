// The differential check of the one-pass inflation against the zlib loop, shared by its fuzz target
// and by the test that shows the check can catch a lenient decoder.
#pragma once

#include "base/Heap.h"
#include "inflate/ZLibEx.h"

#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

// A one-pass way of inflating a zlib stream of known size, and the raw deflate decoder behind it.
struct TOnePassDecoder {
  // Inflates the raw deflate stream at Data (Size bytes, possibly followed by others) into Out,
  // which holds Capacity bytes. True when the stream is whole and valid and its data fits; Inflated
  // is then the number of bytes it gives and Used the bytes of Data it takes.
  bool (*RawInflate)(const unsigned char* Data, std::size_t Size, unsigned char* Out,
                     std::size_t Capacity, std::size_t& Inflated, std::size_t& Used);
  // As InflateExactly.
  THeapBlock (*OnePass)(const void* InBuffer, std::int32_t InSize, std::int32_t Size,
                        TInflateDetails& Details) noexcept;
};

// The engine's: zlib's raw inflation and InflateExactly.
extern const TOnePassDecoder EngineOnePass;

// InflateExactly again, now from the streams that its own quick decoder inflates: any stream that
// InflateStrict takes and zlib refuses, or inflates otherwise, shows here.
extern const TOnePassDecoder StrictOnePass;

// Takes Data as raw deflate. When Decoder's raw decoder inflates it, frames it as a zlib stream
// with a correct header and the Adler-32 of what it gave (followed by the bytes of Data that the
// stream did not take), and compares the verdict of the one pass at the exact size with that of
// the zlib loop: the same bytes, the stream's end reached and the same input read, or the one pass
// refusing. Returns the promise the pair broke, or null when they agree or Data is no stream that
// Decoder inflates.
const char* OnePassDisagreement(const unsigned char* Data, std::size_t Size,
                                const TOnePassDecoder& Decoder);

} // namespace FuzzSupport
