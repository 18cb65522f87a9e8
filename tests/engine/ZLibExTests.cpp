// Inflation of one zlib stream into a growing block, and the errors it raises.
#include "inflate/ZLibEx.h"

#include "base/Heap.h"
#include "tests/support/Expect.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LargestBlock.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using Fixtures::Raises;
using Fixtures::TBytes;

namespace {

// Records the size of every allocation and growth that the heap is asked for while it lives.
class TGrowthRecorder {
public:
  TGrowthRecorder() {
    Sizes.clear();
    Heap::SetAllocationGate(&Record);
  }
  ~TGrowthRecorder() { Heap::SetAllocationGate(nullptr); }

  static inline std::vector<std::size_t> Sizes;

private:
  static bool Record(std::size_t Size) {
    Sizes.push_back(Size);
    return true;
  }
};

// The result of one InflateBuffer call, with the block copied out and released.
struct TInflated {
  TBytes Bytes;
  bool BlockIsNull;
};

TInflated Inflate(const TBytes& Input, std::int32_t Estimate = 0) {
  void* block = nullptr;
  std::int32_t size = -1;
  InflateBuffer(Input.data(), static_cast<std::int32_t>(Input.size()), block, size, Estimate);
  THeapBlock owner(block);
  TInflated result{TBytes(owner.Data(), owner.Data() + size), block == nullptr};
  return result;
}

// 5000 bytes whose zlib stream, padded with bytes behind its end, is exactly 1000 bytes long.
TBytes FiveThousandFromOneThousand(TBytes& Data) {
  // 800 bytes of noise that do not compress, then a pattern that nearly vanishes.
  Data = Fixtures::LevelLikeBytes(5000, 7);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < Data.size(); ++i) {
    state = state * 1103515245 + 12345;
    Data[i] = i < 800 ? static_cast<unsigned char>(state >> 23) : static_cast<unsigned char>(i % 7);
  }
  TBytes input = Fixtures::Compress(Data, 9);
  EXPECT_GT(input.size(), 768u);
  EXPECT_LE(input.size(), 1000u);
  input.resize(1000, 0xEE);
  return input;
}

} // namespace

TEST(CheckInflateResult, PassesResultsThatAreNoFailure) {
  for (const bool fatal : {false, true}) {
    for (const std::int32_t code : {Z_OK, Z_STREAM_END, Z_NEED_DICT, 7}) {
      EXPECT_EQ(CheckInflateResult(code, fatal), code) << code << " " << fatal;
    }
  }
  EXPECT_EQ(CheckInflateResult(Z_BUF_ERROR, false), Z_BUF_ERROR);
}

TEST(CheckInflateResult, RaisesFailuresWithTheirCodeAndFixedText) {
  struct {
    std::int32_t Code;
    bool BufferErrorIsFatal;
    const char* Message;
  } const cases[] = {
      {Z_BUF_ERROR, true, "Buffer error"},
      {Z_DATA_ERROR, false, "Data error"},
      {Z_DATA_ERROR, true, "Data error"},
      {Z_ERRNO, false, "File error"},
      {Z_STREAM_ERROR, true, "Stream error"},
      {Z_MEM_ERROR, false, "Insufficient memory"},
      {Z_VERSION_ERROR, true, "Incompatible version"},
      {-7, false, ""},
  };
  for (const auto& c : cases) {
    try {
      CheckInflateResult(c.Code, c.BufferErrorIsFatal);
      ADD_FAILURE() << "no exception for " << c.Code;
    } catch (const EZDecompressionError& error) {
      EXPECT_EQ(error.ErrorCode, c.Code);
      EXPECT_STREQ(error.what(), c.Message);
    }
  }
}

TEST(EZLibError, TakesItsMessageFromTheTableAndNothingOutsideIt) {
  struct {
    std::int32_t Code;
    const char* Message;
  } const cases[] = {
      {2, "Need dictionary"},
      {1, "Stream end"},
      {0, "OK"},
      {-1, "File error"},
      {-6, "Incompatible version"},
      {-7, ""},
      {3, ""},
      {-8, ""},
      {INT32_MAX, ""},
      {INT32_MIN, ""},
  };
  for (const auto& c : cases) {
    const EZLibError error(c.Code);
    EXPECT_STREQ(error.what(), c.Message) << c.Code;
    EXPECT_EQ(error.ErrorCode, c.Code);
  }
}

TEST(EZDecompressionError, IsCaughtAsEveryClassItDerivesFrom) {
  EXPECT_THROW(CheckInflateResult(Z_DATA_ERROR, false), EZDecompressionError);
  EXPECT_THROW(CheckInflateResult(Z_DATA_ERROR, false), EZLibError);
  EXPECT_THROW(CheckInflateResult(Z_DATA_ERROR, false), Exception);
  EXPECT_THROW(CheckInflateResult(Z_DATA_ERROR, false), std::exception);
}

TEST(InflateBuffer, GrowsByTheRoundedCompressedSize) {
  TBytes data;
  const TBytes input = FiveThousandFromOneThousand(data);
  TGrowthRecorder recorder;
  const TInflated inflated = Inflate(input);
  EXPECT_EQ(inflated.Bytes, data);
  EXPECT_EQ(TGrowthRecorder::Sizes, (std::vector<std::size_t>{1024, 2048, 3072, 4096, 5120}));
}

TEST(InflateBuffer, StartsAtTheEstimate) {
  TBytes data;
  const TBytes input = FiveThousandFromOneThousand(data);
  struct {
    std::int32_t Estimate;
    std::vector<std::size_t> Blocks;
  } const cases[] = {
      {10000, {10000}},     // one pass, then trimmed
      {5000, {5000}},       // exactly the inflated size
      {4000, {4000, 5024}}, // filled, then grown by one step
  };
  for (const auto& c : cases) {
    TGrowthRecorder recorder;
    EXPECT_EQ(Inflate(input, c.Estimate).Bytes, data) << c.Estimate;
    EXPECT_EQ(TGrowthRecorder::Sizes, c.Blocks) << c.Estimate;
  }
}

TEST(InflateBuffer, FillingTheBlockWithTheLastInputGrowsItOnceMore) {
  // A stored block cut after 249 of its bytes: the 256 bytes of input give exactly 249 bytes, which
  // fill a block of that size, so zlib is asked once more with no input left and answers with a
  // buffer error that is no failure.
  const TBytes data = Fixtures::LevelLikeBytes(1000, 3);
  TBytes input = Fixtures::Compress(data, 0);
  input.resize(2 + 5 + 249);
  TGrowthRecorder recorder;
  const TInflated inflated = Inflate(input, 249);
  EXPECT_EQ(inflated.Bytes, TBytes(data.begin(), data.begin() + 249));
  EXPECT_EQ(TGrowthRecorder::Sizes, (std::vector<std::size_t>{249, 249 + 256}));
}

TEST(InflateBuffer, GivesNoBlockWhenThereIsNothingToInflate) {
  const TBytes emptyStream = Fixtures::Compress({});
  const TBytes headerOnly(emptyStream.begin(), emptyStream.begin() + 2);
  for (const TBytes& input : {TBytes{}, emptyStream, headerOnly}) {
    for (const std::int32_t estimate : {0, 100}) {
      const TInflated inflated = Inflate(input, estimate);
      EXPECT_TRUE(inflated.BlockIsNull);
      EXPECT_TRUE(inflated.Bytes.empty());
    }
  }
}

TEST(InflateBuffer, MakesNoCallForNoInput) {
  TGrowthRecorder recorder;
  void* block = reinterpret_cast<void*>(0x1);
  std::int32_t size = 77;
  InflateBuffer(nullptr, 0, block, size, 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(TGrowthRecorder::Sizes.empty());
}

TEST(InflateBuffer, GivesWhatATruncatedStreamHoldsSoFar) {
  const TBytes data = Fixtures::LevelLikeBytes(20000, 5);
  const TBytes stream = Fixtures::Compress(data);
  const TBytes input(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
  const TInflated inflated = Inflate(input);
  ASSERT_GT(inflated.Bytes.size(), 0u);
  ASSERT_LT(inflated.Bytes.size(), data.size());
  EXPECT_TRUE(std::equal(inflated.Bytes.begin(), inflated.Bytes.end(), data.begin()));
}

TEST(InflateBuffer, IgnoresBytesBehindTheStreamsEnd) {
  const TBytes data = Fixtures::LevelLikeBytes(3000, 9);
  TBytes input = Fixtures::Compress(data);
  const TBytes second = Fixtures::Compress(Fixtures::LevelLikeBytes(3000, 10));
  input.insert(input.end(), second.begin(), second.end());
  EXPECT_EQ(Inflate(input).Bytes, data);
}

TEST(InflateBuffer, RaisesDataErrorForCorruptStreamsAndReleasesTheBlock) {
  const TBytes data = Fixtures::LevelLikeBytes(4000, 11);
  const TBytes good = Fixtures::Compress(data);
  TBytes badHeader = good;
  badHeader[0] = 0x79;                           // a compression method other than deflate
  TBytes badCheck(good.begin(), good.end() - 1); // the Adler-32 sum no longer matches
  badCheck.push_back(static_cast<unsigned char>(good.back() ^ 0x01));
  TBytes badData = good;
  badData[3] ^= 0xFF;
  const TBytes zeros(64, 0);

  for (const TBytes& input : {badHeader, badCheck, badData, zeros}) {
    void* block = reinterpret_cast<void*>(0x1); // neither read nor released
    std::int32_t size = 0;
    try {
      InflateBuffer(input.data(), static_cast<std::int32_t>(input.size()), block, size, 0);
      ADD_FAILURE() << "no exception";
    } catch (const EZDecompressionError& error) {
      EXPECT_EQ(error.ErrorCode, Z_DATA_ERROR);
      EXPECT_STREQ(error.what(), "Data error");
    }
    EXPECT_EQ(block, nullptr);
  }
}

TEST(InflateBuffer, RefusesAStreamThatNeedsAPresetDictionary) {
  const TBytes dictionary = Fixtures::LevelLikeBytes(500, 12);
  const TBytes input =
      Fixtures::CompressWithDictionary(Fixtures::LevelLikeBytes(9000, 12), dictionary);
  void* block = nullptr;
  std::int32_t size = 0;
  try {
    InflateBuffer(input.data(), static_cast<std::int32_t>(input.size()), block, size, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EZDecompressionError& error) {
    EXPECT_EQ(error.ErrorCode, Z_NEED_DICT);
    EXPECT_STREQ(error.what(), "Need dictionary");
  }
  EXPECT_EQ(block, nullptr);
}

TEST(InflateBuffer, RaisesOutOfMemoryWhenTheBlockCannotGrow) {
  TBytes data;
  const TBytes input = FiveThousandFromOneThousand(data);
  // The inflation takes five blocks; refuse the first, the second, ... the fifth.
  static int remaining;
  for (int allowed = 0; allowed < 5; ++allowed) {
    remaining = allowed;
    Heap::SetAllocationGate([](std::size_t) { return remaining-- > 0; });
    void* block = nullptr;
    std::int32_t size = 0;
    EXPECT_TRUE(Raises<EOutOfMemory>([&] { InflateBuffer(input.data(), 1000, block, size, 0); },
                                     "Out of memory"))
        << allowed;
    Heap::SetAllocationGate(nullptr);
    EXPECT_EQ(block, nullptr);
  }
}

// The limit of 2^31 bytes, lowered to an odd size that no growth step lands on, and reached from
// both sides: by zeros, whose stream ends as the block fills, and by a stored stream, which gives
// its bytes one for one and so can be cut off right at the limit, where the byte that zlib is
// offered beyond the block finds no input.
TEST(InflateBuffer, GivesDataUpToTheLargestBlockAndRaisesRangeErrorBeyondIt) {
  ASSERT_EQ(LargestBlock(), INT32_MAX);
  constexpr std::int32_t Limit = 50001;
  const TBytes data = Fixtures::LevelLikeBytes(Limit + 1000, 13);
  const TBytes stored = Fixtures::Compress(data, 0);
  // One stored block: the zlib header, the block's header, then the data as it is.
  const auto storedCut = [&](std::int32_t Count) {
    return TBytes(stored.begin(), stored.begin() + 2 + 5 + Count);
  };
  const auto zeros = [](std::int32_t Count) { return TBytes(static_cast<std::size_t>(Count), 0); };
  const auto prefix = [&](std::int32_t Count) {
    return TBytes(data.begin(), data.begin() + Count);
  };
  const std::nullopt_t rangeError = std::nullopt;
  struct TCase {
    const char* Name;
    TBytes Input;
    std::int32_t Estimate;
    std::optional<TBytes> Inflated; // none: a range error
    bool StreamEnded;
  };
  const TCase cases[] = {
      {"zeros one short of the limit", Fixtures::ZeroStream(Limit - 1), 0, zeros(Limit - 1), true},
      {"zeros at the limit", Fixtures::ZeroStream(Limit), 0, zeros(Limit), true},
      {"zeros at the limit, estimated far beyond it", Fixtures::ZeroStream(Limit), INT32_MAX,
       zeros(Limit), true},
      {"zeros one past the limit", Fixtures::ZeroStream(Limit + 1), 0, rangeError, false},
      {"zeros one past, estimated at the limit", Fixtures::ZeroStream(Limit + 1), Limit, rangeError,
       false},
      {"a megabyte of zeros", Fixtures::ZeroStream(std::uint64_t{1} << 20), 0, rangeError, false},
      {"a whole stored stream at the limit", Fixtures::Compress(prefix(Limit), 0), 0, prefix(Limit),
       true},
      {"a stored stream cut off at the limit", storedCut(Limit), 0, prefix(Limit), false},
      {"a stored stream cut off one past the limit", storedCut(Limit + 1), 0, rangeError, false},
  };
  for (const TCase& c : cases) {
    const Fixtures::TLargestBlock limit(Limit);
    TGrowthRecorder recorder;
    void* block = nullptr;
    std::int32_t size = 0;
    TInflateDetails details;
    const auto inflate = [&] {
      InflateBuffer(c.Input.data(), static_cast<std::int32_t>(c.Input.size()), block, size,
                    c.Estimate, details);
    };
    if (!c.Inflated) {
      EXPECT_TRUE(Raises<ERangeError>(inflate, "Range error")) << c.Name;
      EXPECT_EQ(block, nullptr) << c.Name;
    } else {
      inflate();
      const THeapBlock owner(block);
      EXPECT_EQ(TBytes(owner.Data(), owner.Data() + size), *c.Inflated) << c.Name;
      EXPECT_EQ(details.StreamEnded, c.StreamEnded) << c.Name;
    }
    ASSERT_FALSE(TGrowthRecorder::Sizes.empty()) << c.Name;
    EXPECT_LE(*std::max_element(TGrowthRecorder::Sizes.begin(), TGrowthRecorder::Sizes.end()),
              std::size_t{Limit})
        << c.Name;
  }
  EXPECT_EQ(LargestBlock(), INT32_MAX);
}

// The one inflation at the real limit, 2 GiB less a byte, where every size and count on the way is
// at the edge of 32 bits (label "slow"). The refusal of data past the limit is shown above at a
// lowered limit, and past 2 GiB by the heavy inputs of the fault tests.
TEST(InflateBuffer, InflatesDataOfTheLargestSize) {
  const TBytes input = Fixtures::ZeroStream(std::uint64_t{INT32_MAX});
  void* block = nullptr;
  std::int32_t size = 0;
  InflateBuffer(input.data(), static_cast<std::int32_t>(input.size()), block, size, 0);
  THeapBlock owner(block);
  ASSERT_EQ(size, INT32_MAX);
  EXPECT_EQ(owner.Data()[0], 0);
  EXPECT_EQ(owner.Data()[INT32_MAX - 1], 0);
}
