// A heap that fails: every allocation of one unpack refused in turn.
#include "tests/faults/FaultSupport.h"
#include "tests/support/Expect.h"

#include "base/Exception.h"

#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <filesystem>
#include <ostream>

using Fixtures::TBytes;

namespace {

// Less than the smallest block the heap maps on its own (128 KiB and a header), so a large block
// that is not released cannot hide in it; small blocks are the leak checker's and valgrind's.
constexpr std::size_t AddressSpaceSlack = 128 * 1024;

// A level whose unpack takes every kind of allocation: the whole file, chunks small and large, an
// output block that grows in many small steps (zeros), one that grows in a few large ones, and an
// empty stream.
TBytes LevelForFaults() {
  return Fixtures::Level({Fixtures::LevelLikeBytes(3000, 1),
                          Fixtures::LevelLikeBytes(600000, 2),
                          {},
                          TBytes(40000, 0)});
}

struct TExhaustion {
  const char* Name;
  bool FailFromThenOn;
};
void PrintTo(const TExhaustion& Exhaustion, std::ostream* Out) {
  *Out << Exhaustion.Name;
}

class TAllocationFaults : public ::testing::TestWithParam<TExhaustion> {
protected:
  Fixtures::TScratchDir Dir;
};

TEST_P(TAllocationFaults, EveryAllocationOfAnUnpackFailingGivesOutOfMemoryAndWritesNothing) {
  const std::string input = (Dir / "castle.j2l").string();
  Fixtures::WriteFile(input, LevelForFaults());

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
  ASSERT_GE(requests, 20u) << "the fixture no longer makes the output block grow step by step";
  const std::size_t baseline = Faults::AddressSpace();

  for (std::size_t failAt = 1; failAt <= requests; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(requests));
    {
      Faults::TFailingHeap failing(failAt, GetParam().FailFromThenOn);
      EXPECT_TRUE(Fixtures::Raises<EOutOfMemory>([&] { Faults::Unpack(input); }, "Out of memory"));
      EXPECT_GE(failing.Refusals(), 1u);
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

  // With the heap whole again the same file unpacks.
  EXPECT_TRUE(Faults::Unpack(input));
  EXPECT_EQ(Faults::OutputsOf(input).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Exhaustion, TAllocationFaults,
                         ::testing::Values(TExhaustion{"OneRefusal", false},
                                           TExhaustion{"EveryRequestFromThenOn", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
