// The raw heap: zero-filled blocks, resizing across the small and mapped kinds, and its gate.
#include "base/Heap.h"

#include "base/Exception.h"
#include "tests/support/Expect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

TEST(Heap, AllocatesZeroFilledBlocksOfEverySize) {
  // 1 and 100 bytes, 1 << 17 = 131072 bytes and 5 << 20 = 5242880 bytes, to reach both kinds of
  // block.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{100}, std::size_t{1} << 17, std::size_t{5} << 20}) {
    THeapBlock block(Heap::AllocateZeroed(size));
    ASSERT_TRUE(block);
    EXPECT_TRUE(std::all_of(block.Data(), block.Data() + size, [](unsigned char b) {
      return b == 0;
    })) << size;
  }
  // A zero size gives a null block, not an empty allocation.
  EXPECT_EQ(Heap::AllocateZeroed(0), nullptr);
}

TEST(Heap, KeepsTheContentsThroughEveryResize) {
  // Sizes that cross from a small block to a mapped one and back, grow in place and shrink.
  const std::size_t sizes[] = {10, 1000, 200000, 3000000, 3000001, 50000, 300, 7};
  THeapBlock block;
  std::size_t filled = 0;
  for (const std::size_t size : sizes) {
    block.Resize(size);
    // When shrinking, only the bytes that still fit are checked; from 3000001 down to 50000, bytes
    // 0 to 49999.
    const std::size_t kept = std::min(filled, size);
    for (std::size_t i = 0; i < kept; ++i) {
      // Byte i holds i * 7 truncated to a byte: i = 40 gives 280, stored as 24.
      ASSERT_EQ(block.Data()[i], static_cast<unsigned char>(i * 7)) << size << " at " << i;
    }
    // The new tail is filled so that the next resize checks every byte.
    for (std::size_t i = kept; i < size; ++i) {
      block.Data()[i] = static_cast<unsigned char>(i * 7);
    }
    filled = size;
  }
  block.Resize(0);
  EXPECT_FALSE(block);
}

TEST(Heap, RefusedGrowthRaisesOutOfMemoryAndKeepsTheBlock) {
  THeapBlock block(Heap::AllocateZeroed(16));
  block.Data()[0] = 42;
  // The gate sees each requested size; here anything from 1000 bytes up is refused.
  Heap::SetAllocationGate([](std::size_t Size) { return Size < 1000; });
  EXPECT_TRUE(Fixtures::Raises<EOutOfMemory>([&] { block.Resize(1 << 20); }, "Out of memory"));
  EXPECT_TRUE(Fixtures::Raises<EOutOfMemory>([] { Heap::AllocateZeroed(5000); }, "Out of memory"));
  block.Resize(8); // shrinking asks nobody
  // The gate is shared state, so it is reset before any check that could fail and skip the reset.
  Heap::SetAllocationGate(nullptr);
  ASSERT_TRUE(block);
  // The byte survives both the refused growth and the shrink.
  EXPECT_EQ(block.Data()[0], 42);
}

TEST(Heap, RaisesOutOfMemoryForSizesNoMachineHas) {
  EXPECT_TRUE(
      Fixtures::Raises<EOutOfMemory>([] { Heap::AllocateZeroed(SIZE_MAX); }, "Out of memory"));
  THeapBlock block(Heap::AllocateZeroed(1 << 20));
  // A size just below SIZE_MAX raises too, and the block held before stays valid.
  EXPECT_TRUE(Fixtures::Raises<EOutOfMemory>([&] { block.Resize(SIZE_MAX - 8); }, "Out of memory"));
  EXPECT_TRUE(block);
}
