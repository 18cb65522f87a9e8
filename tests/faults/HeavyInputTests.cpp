// Chunks that inflate a thousand times over: a megabyte that becomes a gibibyte completes, and one
// that would pass 2 GiB is refused. Either way the memory goes back when the unpack is over.
#include "tests/faults/FaultSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Expect.h"

#include "jj2/JJ2File.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// What the process may still hold after an unpack of gigabytes: the allocator's pools, never a
// stream or a block.
constexpr std::size_t AddressSpaceSlack = 16 * MiB;

// Compares in pieces of the 64 KiB static zero block, so a gibibyte is checked without a second
// buffer of its size; Count 100000 gives pieces of 65536 and 34464 bytes, and Count 0 returns true
// without comparing.
bool AllZero(const unsigned char* Bytes, std::size_t Count) {
  static const unsigned char zeros[64 * 1024] = {};
  for (std::size_t done = 0; done < Count; done += sizeof zeros) {
    const std::size_t piece = std::min(sizeof zeros, Count - done);
    if (std::memcmp(Bytes + done, zeros, piece) != 0) {
      return false;
    }
  }
  return true;
}

// Four small level-like chunks, with the one at Index swapped for Stream, recorded with
// Stream.size() as its int32 length; the zero streams used here compress to well under 2 GiB, so
// the cast holds.
std::vector<Fixtures::TChunk> ChunksAround(std::size_t Index, const TBytes& Stream) {
  std::vector<Fixtures::TChunk> chunks = {Fixtures::ChunkOf(Fixtures::LevelLikeBytes(3000, 1)),
                                          Fixtures::ChunkOf(Fixtures::LevelLikeBytes(100, 2)),
                                          Fixtures::ChunkOf(Fixtures::LevelLikeBytes(5000, 3)),
                                          Fixtures::ChunkOf(Fixtures::LevelLikeBytes(700, 4))};
  chunks[Index] = {Stream, static_cast<std::int32_t>(Stream.size()), 0};
  return chunks;
}

TEST(HeavyInput, AMegabyteChunkThatInflatesToAGibibyteCompletesAndIsReleased) {
  Fixtures::TScratchDir dir;
  const TBytes chunk = Fixtures::ZeroStream(GiB);
  // The bounds keep the input near a thousandth of what it inflates to, so the test writes about a
  // megabyte, not a gibibyte.
  ASSERT_GT(chunk.size(), MiB / 2);
  ASSERT_LT(chunk.size(), 2 * MiB);
  const std::string input = (dir / "huge.j2l").string();
  Fixtures::WriteFile(input, Fixtures::Container(ChunksAround(0, chunk)));
  // The gibibyte goes where writing costs nothing; the small streams go to files.
  fs::create_symlink("/dev/null", input + ".data0");

  // Taken before the file object exists, so the check after its scope measures only what the open
  // and save left behind.
  const std::size_t baseline = Faults::AddressSpace();
  {
    TJJ2File file;
    ASSERT_TRUE(file.OpenFile(input));
    // GiB is 1073741824, below INT32_MAX (2147483647), so the cast is exact.
    ASSERT_EQ(file.Streams[0]->Size(), static_cast<std::int32_t>(GiB));
    EXPECT_TRUE(AllZero(file.Streams[0]->Memory(), GiB));
    file.SaveStreams();
  }
  EXPECT_LE(Faults::AddressSpace(), baseline + AddressSpaceSlack);
  EXPECT_EQ(Fixtures::ReadFile(input + ".data1"), Fixtures::LevelLikeBytes(100, 2));
  EXPECT_EQ(Fixtures::ReadFile(input + ".data3"), Fixtures::LevelLikeBytes(700, 4));
}

TEST(HeavyInput, AChunkThatWouldInflatePast2GiBIsARangeErrorAndLeavesNothing) {
  Fixtures::TScratchDir dir;
  const std::string input = (dir / "toolarge.j2l").string();
  Fixtures::WriteFile(input,
                      Fixtures::Container(ChunksAround(1, Fixtures::ZeroStream(2 * GiB + MiB))));

  const std::size_t baseline = Faults::AddressSpace();
  {
    TJJ2File file;
    // 2 GiB + 1 MiB is past INT32_MAX, so the inflation of chunk 1 is refused: chunk 0 was already
    // inflated in full (3000 bytes), chunk 1 keeps an empty stream, and the later streams are
    // never made.
    EXPECT_TRUE(Fixtures::Raises<ERangeError>([&] { file.OpenFile(input); }, "Range error"));
    ASSERT_EQ(file.Streams.size(), 4u);
    EXPECT_EQ(file.Streams[0]->Size(), 3000);
    EXPECT_EQ(file.Streams[1]->Size(), 0);
    EXPECT_FALSE(file.Streams[2]);
  }
  EXPECT_LE(Faults::AddressSpace(), baseline + AddressSpaceSlack);
  // A failed open writes no output file at all, not even the streams that did inflate.
  EXPECT_TRUE(Faults::OutputsOf(input).empty());
}

TEST(HeavyInput, TheCompanionRefusesAChunkPast2GiBAndGoesOn) {
#if TARNWICK_ASAN
  GTEST_SKIP() << "the engine test above covers this under the sanitizers; a second 2 GiB "
                  "inflation in an instrumented companion only doubles the time";
#endif
  Fixtures::TScratchDir dir;
  const std::string large = (dir / "toolarge.j2l").string();
  Fixtures::WriteFile(large,
                      Fixtures::Container(ChunksAround(2, Fixtures::ZeroStream(2 * GiB + MiB))));
  const std::string good = (dir / "good.j2l").string();
  Fixtures::WriteFile(good, Fixtures::Level({Fixtures::LevelLikeBytes(10), {}, {}, {}}));

  // Both inputs go to one run: the too-large one fails and the companion still unpacks the good
  // one, which is why the exit status is 1 yet the good file gets its four outputs.
  const Child::TRun run =
      Child::Run(TARNWICK_UNPACK, {"-q", large, good}, dir.Path(), {.Seconds = 120});
  ASSERT_TRUE(run.Finished);
  EXPECT_EQ(run.ExitStatus, 1);
  // Only the failing input gets a line on stderr, naming stream 2 where the range error was met.
  EXPECT_EQ(run.Err, Faults::FailureLine(large, "stream 2: Range error"));
  EXPECT_TRUE(Faults::OutputsOf(large).empty());
  EXPECT_EQ(Faults::OutputsOf(good).size(), 4u);
}

} // namespace
