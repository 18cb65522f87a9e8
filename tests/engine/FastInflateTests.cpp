// The one-pass inflation of a stream of known size: it gives a block only where the zlib loop
// gives the same bytes, over a table of streams and over every chunk of the fuzz corpus.
#include "inflate/ZLibEx.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

using Fixtures::TBytes;

namespace {

// What the zlib loop gives for Input, or nothing when it refuses it.
std::optional<TBytes> ZlibWay(const TBytes& Input, TInflateDetails& Details) {
  void* block = nullptr;
  std::int32_t size = 0;
  try {
    InflateBuffer(Input.data(), static_cast<std::int32_t>(Input.size()), block, size, 0, Details);
  } catch (const Exception&) {
    return std::nullopt;
  }
  const THeapBlock owned(block);
  return TBytes(owned.Data(), owned.Data() + size);
}

// Runs both ways on Input with the declared Size; true when the one pass gave a block, which must
// then be what the zlib loop gives.
bool OnePassAgreesWithZlib(const TBytes& Input, std::int32_t Size) {
  TInflateDetails fast;
  const THeapBlock block =
      InflateExactly(Input.data(), static_cast<std::int32_t>(Input.size()), Size, fast);
  if (!block) {
    return false;
  }
  TInflateDetails slow;
  const std::optional<TBytes> zlib = ZlibWay(Input, slow);
  EXPECT_TRUE(zlib.has_value()) << "the zlib loop refused what the one pass took";
  if (zlib) {
    EXPECT_EQ(TBytes(block.Data(), block.Data() + Size), *zlib);
  }
  EXPECT_TRUE(fast.StreamEnded && slow.StreamEnded);
  EXPECT_EQ(fast.InputUsed, slow.InputUsed);
  return true;
}

TEST(InflateExactly, TakesOnlyAWholeValidStreamOfExactlyTheDeclaredSize) {
  const TBytes data = Fixtures::LevelLikeBytes(20000, 3);
  const TBytes stream = Fixtures::Compress(data);
  const auto size = static_cast<std::int32_t>(data.size());
  TBytes trailing = stream;
  trailing.insert(trailing.end(), 100, 0xAB);
  TBytes corrupt = stream;
  corrupt[corrupt.size() / 2] ^= 0x40;
  TBytes wrongCheck = stream;
  wrongCheck.back() ^= 0x01;
  const TBytes cutOff(stream.begin(), stream.end() - 10);
  const TBytes dictionary = Fixtures::CompressWithDictionary(data, {1, 2, 3, 4});

  struct TCase {
    const char* Name;
    const TBytes& Input;
    std::int32_t Size;
    bool OnePass;
  };
  const TCase cases[] = {
      {"the declared size", stream, size, true},
      {"bytes after the stream", trailing, size, true},
      {"one byte more declared", stream, size + 1, false},
      {"one byte less declared", stream, size - 1, false},
      {"nothing declared", stream, 0, false},
      {"a negative size", stream, -1, false},
      {"more than deflate can hold", stream, INT32_MAX, false},
      {"corrupt data", corrupt, size, false},
      {"a wrong check value", wrongCheck, size, false},
      {"cut off", cutOff, size, false},
      {"a preset dictionary", dictionary, size, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(OnePassAgreesWithZlib(c.Input, c.Size), c.OnePass) << c.Name;
  }
}

// Every chunk of every container in the corpus, with the size its table declares: the fuzz corpus
// holds the oddest streams the fuzzers found.
TEST(InflateExactly, AgreesWithZlibOnEveryChunkOfTheFuzzCorpus) {
  std::size_t chunks = 0;
  std::size_t onePass = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TARNWICK_CONTAINER_CORPUS)) {
    const TBytes file = Fixtures::ReadFile(entry.path());
    if (file.size() < 262) {
      continue;
    }
    std::int64_t offset = 262;
    for (int i = 0; i < 4; ++i) {
      std::int32_t sizes[2];
      std::memcpy(sizes, file.data() + 230 + 8 * i, sizeof sizes);
      if (sizes[0] < 0 || sizes[0] > (1 << 22)) {
        break;
      }
      // The chunk as the parse offers it: the bytes that are there, then zeros.
      TBytes chunk(static_cast<std::size_t>(sizes[0]), 0);
      const auto start = std::min<std::int64_t>(offset, static_cast<std::int64_t>(file.size()));
      const auto present =
          std::min<std::int64_t>(sizes[0], static_cast<std::int64_t>(file.size()) - start);
      std::copy_n(file.begin() + start, present, chunk.begin());
      ++chunks;
      onePass += OnePassAgreesWithZlib(chunk, sizes[1]) ? 1 : 0;
      offset += sizes[0];
    }
  }
  EXPECT_GT(chunks, 100u);
  EXPECT_GT(onePass, 10u) << "too few chunks of the corpus took the one pass to say much";
}

} // namespace
