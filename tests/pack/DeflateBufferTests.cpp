// DeflateBuffer and CheckDeflateResult: the stream that zlib's compress2 gives, from the program's
// heap, and zlib's failures as EZCompressionError with the same messages as inflation's.
#include "tests/faults/FaultSupport.h"
#include "tests/support/Expect.h"
#include "tests/support/LargestBlock.h"

#include "inflate/Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <string>

using Fixtures::TBytes;

namespace {

// Deflates Data and gives the stream as bytes.
TBytes Deflate(const TBytes& Data, int Level) {
  void* out = nullptr;
  std::int32_t size = 0;
  DeflateBuffer(Data.data(), static_cast<std::int32_t>(Data.size()), out, size, Level);
  const THeapBlock block(out);
  return TBytes(block.Data(), block.Data() + size);
}

TBytes NoisyBytes(std::size_t Count) {
  TBytes data(Count);
  std::uint32_t state = 12345;
  for (unsigned char& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 23);
  }
  return data;
}

} // namespace

TEST(CheckDeflateResult, PassesWhatIsNoFailureAndRaisesTheRestWithZlibsName) {
  struct {
    std::int32_t Code;
    bool BufferErrorIsFatal;
    const char* Message; // null: the code comes back
  } const cases[] = {
      {Z_OK, true, nullptr},
      {Z_STREAM_END, true, nullptr},
      {Z_NEED_DICT, true, nullptr},
      {Z_BUF_ERROR, false, nullptr},
      {Z_BUF_ERROR, true, "Buffer error"},
      {Z_ERRNO, false, "File error"},
      {Z_STREAM_ERROR, false, "Stream error"},
      {Z_DATA_ERROR, false, "Data error"},
      {Z_MEM_ERROR, false, "Insufficient memory"},
      {Z_VERSION_ERROR, false, "Incompatible version"},
      {-7, false, ""},
      {-1000, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.Code));
    if (c.Message == nullptr) {
      EXPECT_EQ(CheckDeflateResult(c.Code, c.BufferErrorIsFatal), c.Code);
      continue;
    }
    try {
      CheckDeflateResult(c.Code, c.BufferErrorIsFatal);
      ADD_FAILURE() << "threw nothing";
    } catch (const EZCompressionError& error) {
      EXPECT_EQ(error.ErrorCode, c.Code);
      EXPECT_EQ(error.Message(), c.Message);
      // The deflate error is a zlib error, and never taken for a failed inflation.
      const EZLibError* asZLibError = &error;
      EXPECT_EQ(dynamic_cast<const EZDecompressionError*>(asZLibError), nullptr);
    }
  }
}

TEST(DeflateBuffer, GivesTheStreamCompress2GivesAtEveryLevel) {
  struct {
    const char* Name;
    TBytes Data;
  } const inputs[] = {
      {"no bytes", {}},
      {"one byte", {0x42}},
      {"level-like bytes", Fixtures::LevelLikeBytes(100000, 4)},
      {"zeros", TBytes(300000, 0)},
      {"noise", NoisyBytes(70000)},
  };
  for (const auto& input : inputs) {
    for (int level = -1; level <= 9; ++level) {
      SCOPED_TRACE(std::string(input.Name) + " at level " + std::to_string(level));
      EXPECT_EQ(Deflate(input.Data, level), Fixtures::Compress(input.Data, level));
    }
  }
}

TEST(DeflateBuffer, RefusesWhatZlibCannotDoAndLeavesTheOutputAlone) {
  const TBytes data = Fixtures::LevelLikeBytes(1000, 5);
  struct {
    std::int32_t Size;
    int Level;
    const char* Message;
    std::int32_t Code; // 0 for ERangeError
  } const cases[] = {
      {1000, 10, "Stream error", Z_STREAM_ERROR},
      {1000, -2, "Stream error", Z_STREAM_ERROR},
      {1000, INT_MIN, "Stream error", Z_STREAM_ERROR},
      {-1, 6, "Range error", 0},
      {INT32_MIN, 6, "Range error", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size) + " bytes at level " + std::to_string(c.Level));
    int sentinel = 0;
    void* out = &sentinel;
    std::int32_t size = 77;
    const auto deflate = [&] { DeflateBuffer(data.data(), c.Size, out, size, c.Level); };
    if (c.Code == 0) {
      EXPECT_TRUE(Fixtures::Raises<ERangeError>(deflate, c.Message));
    } else {
      EXPECT_TRUE(Fixtures::Raises<EZCompressionError>(deflate, c.Message));
    }
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(size, 77);
  }
}

// The limit of 2^31 bytes, lowered to the length of the stream itself: a stream that fits it
// exactly is whole, one a byte longer is refused and leaves the output alone. Stored and at the
// best compression, whose bound lies far above the stream.
TEST(DeflateBuffer, GivesAStreamUpToTheLargestBlockAndRaisesRangeErrorBeyondIt) {
  const TBytes data = NoisyBytes(5000);
  for (const int level : {0, BestCompression}) {
    const TBytes expected = Fixtures::Compress(data, level);
    const auto length = static_cast<std::int32_t>(expected.size());
    SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(length) + " bytes");
    {
      const Fixtures::TLargestBlock limit(length);
      EXPECT_EQ(Deflate(data, level), expected);
    }
    const Fixtures::TLargestBlock limit(length - 1);
    int sentinel = 0;
    void* out = &sentinel;
    std::int32_t size = 77;
    EXPECT_TRUE(Fixtures::Raises<ERangeError>(
        [&] {
          DeflateBuffer(data.data(), static_cast<std::int32_t>(data.size()), out, size, level);
        },
        "Range error"));
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(size, 77);
  }
}

// zlib's state comes from the program's heap, so a heap that runs dry shows in zlib's result.
TEST(DeflateBuffer, ReportsEveryRefusedBlockAndKeepsNothing) {
  const TBytes data = Fixtures::LevelLikeBytes(50000, 6);
  std::size_t requests = 0;
  {
    Faults::TFailingHeap counting(0);
    Deflate(data, 9);
    requests = counting.Requests();
  }
  // The deflate state, its window, its two hash tables and its pending buffer, then the output.
  ASSERT_GE(requests, 5u);
  for (std::size_t failAt = 1; failAt <= requests; ++failAt) {
    SCOPED_TRACE("block " + std::to_string(failAt) + " of " + std::to_string(requests));
    int sentinel = 0;
    void* out = &sentinel;
    std::int32_t size = 77;
    Faults::TFailingHeap failing(failAt);
    const auto deflate = [&] {
      DeflateBuffer(data.data(), static_cast<std::int32_t>(data.size()), out, size, 9);
    };
    if (failAt < requests) {
      EXPECT_TRUE(Fixtures::Raises<EZCompressionError>(deflate, "Insufficient memory"));
    } else {
      EXPECT_TRUE(Fixtures::Raises<EOutOfMemory>(deflate, "Out of memory"));
    }
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(size, 77);
  }
}
