// A lowered limit on the blocks of inflation and deflation, so that a test reaches the limit with
// kilobytes of data instead of 2 GiB.
#pragma once

#include "inflate/ZLibEx.h"

#include <cstdint>

namespace Fixtures {

// Sets LargestBlock() to Size while it lives, and then puts back the limit it found.
class TLargestBlock {
public:
  explicit TLargestBlock(std::int32_t Size) noexcept : FPrevious(SetLargestBlock(Size)) {}
  TLargestBlock(const TLargestBlock&) = delete;
  TLargestBlock& operator=(const TLargestBlock&) = delete;
  ~TLargestBlock() { SetLargestBlock(FPrevious); }

private:
  std::int32_t FPrevious;
};

} // namespace Fixtures
