// A heap that fails: every allocation of one unpack refused in turn.
#include "tests/faults/FaultSupport.h"
#include "tests/support/Expect.h"

#include "base/Exception.h"

#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>

#include <filesystem>
#include <ostream>

using Fixtures::TBytes;

namespace {

// Less than the smallest block the heap maps on its own (128 KiB and a header), so a large block
// that is not released cannot hide in it; small blocks are the leak checker's and valgrind's.
constexpr std::size_t AddressSpaceSlack = 128 * 1024;

// A level whose unpack takes every kind of allocation: the whole file, chunks small and large, an
// output block that grows in many small steps (zeros), one that grows in a few large ones, and an
// empty stream. With its true sizes in the table every chunk takes the one-pass way of a known
// size; with the sizes declared as 0 every chunk takes the growing block.
std::vector<TBytes> StreamsForFaults() {
  return {
      Fixtures::LevelLikeBytes(3000, 1), Fixtures::LevelLikeBytes(600000, 2), {}, TBytes(40000, 0)};
}

TBytes LevelForFaults(bool TrueSizes) {
  TBytes level = Fixtures::Level(StreamsForFaults());
  if (!TrueSizes) {
    for (int i = 0; i < 4; ++i) {
      Fixtures::PutInt32(level, 234 + 8 * i, 0);
    }
  }
  return level;
}

// Whether the file at Path holds exactly Expected, read through one fixed buffer: reading it whole
// into a vector would grow the process's pools (or AddressSanitizer's quarantine) by its size, and
// the test holds the address space against a baseline.
bool HoldsExactly(const std::string& Path, const TBytes& Expected) {
  static char buffer[64 * 1024];
  std::FILE* file = std::fopen(Path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  std::size_t at = 0;
  bool same = true;
  for (std::size_t got = 0; same && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    same = at + got <= Expected.size() && std::memcmp(buffer, Expected.data() + at, got) == 0;
    at += got;
  }
  std::fclose(file);
  return same && at == Expected.size();
}

struct TExhaustion {
  const char* Name;
  bool FailFromThenOn;
  bool TrueSizes;
};
void PrintTo(const TExhaustion& Exhaustion, std::ostream* Out) {
  *Out << Exhaustion.Name;
}

class TAllocationFaults : public ::testing::TestWithParam<TExhaustion> {
protected:
  Fixtures::TScratchDir Dir;
};

// A refused block of the one-pass way is no failure: the chunk goes the growing block's way
// instead, with the same result. Every other refusal ends the unpack with "Out of memory".
TEST_P(TAllocationFaults, EveryAllocationOfAnUnpackFailingGivesOutOfMemoryAndWritesNothing) {
  // The test reads large outputs back into vectors; a fixed threshold keeps those in mappings of
  // their own that go when they are freed, instead of growing malloc's heap for good.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const std::string input = (Dir / "castle.j2l").string();
  Fixtures::WriteFile(input, LevelForFaults(GetParam().TrueSizes));
  const std::vector<TBytes> expected = StreamsForFaults();

  // A clean unpack first: it counts the allocations, and it brings the process's own pools to the
  // size an unpack needs, so that the figure after each failure can be held against it.
  std::size_t requests = 0;
  {
    Faults::TFailingHeap counting(0);
    ASSERT_TRUE(Faults::Unpack(input));
    requests = counting.Requests();
  }
  ASSERT_EQ(Faults::OutputsOf(input).size(), 4u);
  for (const std::string& output : Faults::OutputsOf(input)) {
    std::filesystem::remove(output);
  }
  if (GetParam().TrueSizes) {
    ASSERT_LE(requests, 12u) << "the fixture's chunks no longer take the one-pass way";
  } else {
    ASSERT_GE(requests, 20u) << "the fixture no longer makes the output block grow step by step";
  }
  // A refused one-pass block sends its chunk the growing block's way, which can leave the process's
  // pools larger than a clean unpack does: one unchecked round of every refusal brings them to the
  // size that any failure needs.
  for (std::size_t failAt = 1; failAt <= requests; ++failAt) {
    Faults::TFailingHeap failing(failAt, GetParam().FailFromThenOn);
    try {
      Faults::Unpack(input);
    } catch (const EOutOfMemory&) {
    }
  }
  for (const std::string& output : Faults::OutputsOf(input)) {
    std::filesystem::remove(output);
  }
  const std::size_t baseline = Faults::AddressSpace();

  std::size_t absorbed = 0;
  for (std::size_t failAt = 1; failAt <= requests; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(requests));
    bool unpacked = false;
    {
      Faults::TFailingHeap failing(failAt, GetParam().FailFromThenOn);
      try {
        unpacked = Faults::Unpack(input);
      } catch (const EOutOfMemory& error) {
        EXPECT_STREQ(error.what(), "Out of memory");
      }
      EXPECT_GE(failing.Refusals(), 1u);
    }
    if (unpacked) {
      ++absorbed;
      EXPECT_EQ(Faults::OutputsOf(input).size(), 4u);
      for (int i = 0; i < 4; ++i) {
        const std::string output = input + ".data" + std::to_string(i);
        EXPECT_TRUE(HoldsExactly(output, expected[i])) << output;
        std::filesystem::remove(output);
      }
    }
    EXPECT_TRUE(Faults::OutputsOf(input).empty());
    // Under memcheck the figure also holds valgrind's own memory, which grows as it goes; the
    // plain run checks it, memcheck checks every small block.
    if (!RUNNING_ON_VALGRIND) {
      EXPECT_LE(Faults::AddressSpace(), baseline + AddressSpaceSlack);
    }
    if (HasFailure()) {
      break; // one broken case says it all; the rest would repeat it
    }
  }

  // Only a refused one-pass block can be made up for, and only while the heap still gives blocks.
  if (GetParam().TrueSizes && !GetParam().FailFromThenOn) {
    EXPECT_GT(absorbed, 0u) << "no refused one-pass block was made up for";
  } else {
    EXPECT_EQ(absorbed, 0u);
  }

  // With the heap whole again the same file unpacks.
  EXPECT_TRUE(Faults::Unpack(input));
  EXPECT_EQ(Faults::OutputsOf(input).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Exhaustion, TAllocationFaults,
                         ::testing::Values(TExhaustion{"OneRefusal", false, true},
                                           TExhaustion{"EveryRequestFromThenOn", true, true},
                                           TExhaustion{"OneRefusalGrowing", false, false},
                                           TExhaustion{"EveryRequestFromThenOnGrowing", true,
                                                       false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
