// A stream whose deflated form would not fit 2^31 bytes: refused as "Range error", its block given
// back. Holds 2 GiB of memory for a few seconds (label "slow").
#include "tests/faults/FaultSupport.h"
#include "tests/support/Expect.h"

#include "inflate/Deflate.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>

namespace {

// Pages that read as zeros and cost nothing until written; never written here. Where the kernel
// has transparent huge pages, they are read as its huge zero page: a fault for every 2 MiB read
// rather than for every 4 KiB.
class TZeroPages {
public:
  explicit TZeroPages(std::size_t Size) : FSize(Size) {
    FData = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (FData != MAP_FAILED) {
      madvise(FData, Size, MADV_HUGEPAGE);
    }
  }
  TZeroPages(const TZeroPages&) = delete;
  TZeroPages& operator=(const TZeroPages&) = delete;
  ~TZeroPages() {
    if (FData != MAP_FAILED) {
      munmap(FData, FSize);
    }
  }
  const void* Data() const { return FData != MAP_FAILED ? FData : nullptr; }

private:
  void* FData;
  std::size_t FSize;
};

TEST(DeflateBufferLimit, AStreamThatWouldReach2GiBIsARangeErrorAndKeepsNothing) {
  // Stored, the largest input grows by its block headers past the largest block.
  const TZeroPages input(INT32_MAX);
  ASSERT_NE(input.Data(), nullptr);
  const std::size_t before = Faults::AddressSpace();
  int sentinel = 0;
  void* out = &sentinel;
  std::int32_t size = 77;
  EXPECT_TRUE(Fixtures::Raises<ERangeError>(
      [&] { DeflateBuffer(input.Data(), INT32_MAX, out, size, 0); }, "Range error"));
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(size, 77);
  EXPECT_LE(Faults::AddressSpace(), before + 1024 * 1024);
}

} // namespace
