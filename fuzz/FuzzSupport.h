// What the fuzz targets share: the allocation cap, a plain second inflater to check the engine's
// results against, and a check that ends the run loudly when a promise of the engine is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace FuzzSupport {

// The largest block the heap hands out under fuzzing; a larger request becomes EOutOfMemory
// instead of exhausting the fuzzer's memory. The cap also bounds the time one input can take: a few
// kilobytes of zlib data can inflate a thousand times over, and every byte is inflated twice, by
// the engine and by the independent inflater. The paths above the cap are the same as below it.
constexpr std::size_t AllocationCap = std::size_t{2} << 20;

// Installs the cap as the heap's allocation gate. Called once per process.
void CapAllocations();

// Prints What and aborts (so the fuzzer keeps the input) when Condition is false.
void Check(bool Condition, const char* What);

// Aborts when the process's address space has grown by far more than any single input can explain:
// the heap's large blocks are private mappings, which the leak checker does not see, so a block
// that is never released shows up here instead. Cheap; call it once per input.
void WatchAddressSpace();

// The outcome of inflating a zlib stream with a loop written independently of the engine's: zlib's
// inflate with Z_NO_FLUSH over the whole input, output collected in fixed pieces.
struct TReference {
  enum class TOutcome {
    Inflated, // Bytes holds the data, complete or cut off where the input ended
    Failed,   // zlib refused the data; Code is its result (Z_DATA_ERROR, or Z_NEED_DICT)
    TooLarge, // the data inflates to more than the limit
  };
  // In every outcome, Bytes holds what was inflated before inflation stopped. It points into a
  // buffer that the next call reuses, so that checking an input allocates nothing of its own.
  TOutcome Outcome = TOutcome::Inflated;
  int Code = 0;
  bool Ended = false; // the stream's end was reached
  std::span<const unsigned char> Bytes;
};

// Inflates the Size bytes at Data, as one input.
TReference ReferenceInflate(const unsigned char* Data, std::size_t Size, std::size_t Limit);

// The growth step of the engine's output block for an input of Size bytes: Size rounded up to a
// multiple of 256. Used to judge whether an EOutOfMemory under the cap is explained by the data.
std::int64_t GrowthStep(std::int64_t Size);

} // namespace FuzzSupport
