// Fuzz target over InflateBuffer with an arbitrary Estimate. The first five bytes choose the
// Estimate (a kind byte, then a 32-bit little-endian value); the rest is the compressed input.
// Every result is checked against an independent inflation of the same bytes.
#include "base/Heap.h"
#include "fuzz/FuzzSupport.h"
#include "inflate/ZLibEx.h"

#include <cstdint>
#include <cstring>

namespace {

using FuzzSupport::Check;
using FuzzSupport::TReference;

constexpr std::size_t ChoiceBytes = 5;

// Small estimates are the interesting ones; a plain 32-bit value would nearly always be refused
// by the cap. Kind 3 still reaches every value, negative ones and INT32_MAX included.
std::int32_t EstimateOf(const std::uint8_t* Data) {
  std::uint32_t value = 0;
  for (int i = 4; i >= 1; --i) {
    value = value << 8 | Data[i];
  }
  switch (Data[0] % 4) {
  case 0:
    return 0;
  case 1:
    return static_cast<std::int32_t>(value & 0xFFFF);
  case 2:
    return static_cast<std::int32_t>(value & 0xFFFFFF);
  default:
    return static_cast<std::int32_t>(value);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSupport::CapAllocations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < ChoiceBytes || Size - ChoiceBytes > static_cast<std::size_t>(INT32_MAX)) {
    return -1;
  }
  FuzzSupport::WatchAddressSpace();
  const std::int32_t estimate = EstimateOf(Data);
  const std::uint8_t* input = Data + ChoiceBytes;
  const auto inputSize = static_cast<std::int32_t>(Size - ChoiceBytes);
  const TReference reference = FuzzSupport::ReferenceInflate(
      input, static_cast<std::size_t>(inputSize), FuzzSupport::AllocationCap);

  // Sentinels: the engine must overwrite both on success and must never release what OutBuffer
  // held on entry.
  unsigned char notABlock = 0;
  void* outBuffer = &notABlock;
  std::int32_t outSize = -12345;
  try {
    InflateBuffer(input, inputSize, outBuffer, outSize, estimate);
    THeapBlock owned(outBuffer);
    Check(reference.Outcome == TReference::TOutcome::Inflated,
          "what the engine inflated inflates the independent way too");
    Check(outSize >= 0 && static_cast<std::size_t>(outSize) == reference.Bytes.size(),
          "OutSize is the inflated length");
    Check((outBuffer == nullptr) == (outSize == 0),
          "OutBuffer is null exactly when nothing came out");
    Check(outSize == 0 ||
              std::memcmp(outBuffer, reference.Bytes.data(), reference.Bytes.size()) == 0,
          "OutBuffer holds the inflated bytes");
  } catch (const EZDecompressionError& error) {
    Check(outBuffer == nullptr, "a failure leaves OutBuffer null");
    Check(reference.Outcome == TReference::TOutcome::Failed,
          "data the engine refused is refused the independent way too");
    Check(error.ErrorCode == reference.Code, "the engine reports zlib's own verdict");
  } catch (const EOutOfMemory&) {
    Check(outBuffer == nullptr, "a failure leaves OutBuffer null");
    const auto cap = static_cast<std::int64_t>(FuzzSupport::AllocationCap);
    const std::int64_t growthStep = FuzzSupport::GrowthStep(inputSize);
    Check(estimate < 0 || estimate > cap || reference.Outcome == TReference::TOutcome::TooLarge ||
              static_cast<std::int64_t>(reference.Bytes.size()) + 2 * growthStep > cap,
          "out of memory only for an estimate or data beyond the cap");
  }
  return 0;
}
