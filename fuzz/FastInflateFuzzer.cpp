// Fuzz target over the one-pass inflation of a stream of known size: whenever InflateExactly gives
// a block, the zlib loop must give the very same bytes from the same input, reach the stream's end
// and have read as much input; whenever it gives none, the zlib loop is the one taken, and then
// nothing may be left allocated by the attempt.
//
// Input: four bytes of declared size (little-endian, signed), then the zlib data.
#include "fuzz/FuzzSupport.h"
#include "inflate/ZLibEx.h"

#include <cstdint>
#include <cstring>

namespace {

using FuzzSupport::Check;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSupport::CapAllocations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 4 || Size - 4 > static_cast<std::size_t>(INT32_MAX)) {
    return -1;
  }
  FuzzSupport::WatchAddressSpace();
  std::uint32_t declared = 0;
  for (int i = 3; i >= 0; --i) {
    declared = declared << 8 | Data[i];
  }
  const auto size = static_cast<std::int32_t>(declared);
  const std::uint8_t* input = Data + 4;
  const auto inputSize = static_cast<std::int32_t>(Size - 4);

  TInflateDetails fast;
  const THeapBlock block = InflateExactly(input, inputSize, size, fast);
  if (!block) {
    return 0; // the zlib loop alone decides; the container target covers what it gives
  }
  Check(size > 0, "a block only for a positive size");
  Check(fast.StreamEnded, "the one pass gives only whole streams");

  void* inflated = nullptr;
  std::int32_t inflatedSize = -1;
  TInflateDetails slow;
  try {
    InflateBuffer(input, inputSize, inflated, inflatedSize, 0, slow);
  } catch (const EOutOfMemory&) {
    // The growing block may pass the cap where the one block of the known size did not.
    return 0;
  } catch (const Exception&) {
    Check(false, "the zlib loop refuses a stream the one pass accepted");
  }
  const THeapBlock owned(inflated);
  Check(inflatedSize == size, "both ways give the same number of bytes");
  Check(std::memcmp(owned.Data(), block.Data(), static_cast<std::size_t>(size)) == 0,
        "both ways give the same bytes");
  Check(slow.StreamEnded, "the zlib loop reaches the stream's end too");
  Check(slow.InputUsed == fast.InputUsed, "both ways read the same input");
  return 0;
}
