// Packs that fail part way: every allocation refused in turn, a full disk, a file too large for
// the process, a read-only folder. Each time the packed file is byte for byte what it was, no new
// file is left beside it, and the failure is reported with its reason.
#include "tests/faults/FaultSupport.h"
#include "tests/pack/PackTestSupport.h"
#include "tests/support/Child.h"

#include "jj2/JJ2Pack.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

// Less than the smallest block the heap maps on its own, so a large block that is not released
// cannot hide in it.
constexpr std::size_t AddressSpaceSlack = 128 * 1024;

// AddressSanitizer keeps freed blocks in quarantine, which the address space then holds too.
#if TARNWICK_ASAN
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif

// The address space held once malloc has given back the free top of its pool, which it keeps or
// not depending on which of its blocks went last.
std::size_t TrimmedAddressSpace() {
  malloc_trim(0);
  return Faults::AddressSpace();
}

// A level and its stream files in Folder, with stream 0 edited so that a pack that goes through
// changes the file. Returns the level's path.
std::string PlaceEditedLevel(const fs::path& Folder) {
  const std::vector<TBytes> streams = {
      Fixtures::LevelLikeBytes(3000, 1), Fixtures::LevelLikeBytes(300000, 2), {}, TBytes(40000, 0)};
  const std::string level = (Folder / "castle.j2l").string();
  Fixtures::WriteFile(level,
                      PackTests::Build({.Streams = streams, .Trailing = {'M', 'L', 'L', 'E'}}));
  std::vector<TBytes> edited = streams;
  edited[0] = Fixtures::LevelLikeBytes(5000, 3);
  PackTests::WriteStreamFiles(level, edited);
  return level;
}

struct TExhaustion {
  const char* Name;
  bool FailFromThenOn;
};
void PrintTo(const TExhaustion& Exhaustion, std::ostream* Out) {
  *Out << Exhaustion.Name;
}

class TPackAllocationFaults : public ::testing::TestWithParam<TExhaustion> {
protected:
  Fixtures::TScratchDir Dir;
};

TEST_P(TPackAllocationFaults, EveryRefusedAllocationLeavesTheFileAsItWas) {
  const std::string level = PlaceEditedLevel(Dir.Path());
  const TBytes original = Fixtures::ReadFile(level);
  const std::set<std::string> listing = PackTests::Listing(Dir.Path());

  // A clean pack first: it counts the allocations and gives the file a pack makes.
  std::size_t requests = 0;
  {
    Faults::TFailingHeap counting(0);
    ASSERT_EQ(PackFile(level).Outcome, TPackOutcome::Packed);
    requests = counting.Requests();
  }
  const TBytes packed = Fixtures::ReadFile(level);
  ASSERT_NE(packed, original);
  ASSERT_GE(requests, 20u) << "the fixture no longer makes the blocks of a pack grow";
  Fixtures::WriteFile(level, original);

  int zlibRefusals = 0;
  int heapRefusals = 0;
  const auto refuseEachInTurn = [&] {
    for (std::size_t failAt = 1; failAt <= requests; ++failAt) {
      SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(requests));
      TPackResult result;
      {
        Faults::TFailingHeap failing(failAt, GetParam().FailFromThenOn);
        result = PackFile(level);
        EXPECT_GE(failing.Refusals(), 1u);
      }
      if (result.Outcome == TPackOutcome::Packed) {
        // A block that was only wanted for speed may be refused and the pack go on another way;
        // a heap that stays dry leaves no such way.
        EXPECT_FALSE(GetParam().FailFromThenOn);
        EXPECT_EQ(Fixtures::ReadFile(level), packed);
        Fixtures::WriteFile(level, original);
      } else {
        EXPECT_EQ(result.Outcome, TPackOutcome::Failed);
        // zlib names a state it could not have in its own words.
        if (result.Message == "Insufficient memory") {
          ++zlibRefusals;
        } else {
          EXPECT_EQ(result.Message, "Out of memory");
          ++heapRefusals;
        }
        EXPECT_EQ(Fixtures::ReadFile(level), original);
      }
      EXPECT_EQ(PackTests::Listing(Dir.Path()), listing);
      if (HasFailure()) {
        return; // one broken case says it all; the rest would repeat it
      }
    }
  };

  // The first round brings malloc's pools to what every way through a pack needs; a block that
  // any refusal leaves behind then shows as growth over the second.
  refuseEachInTurn();
  const std::size_t afterFirstRound = TrimmedAddressSpace();
  ASSERT_FALSE(HasFailure());
  refuseEachInTurn();
  // Under memcheck or AddressSanitizer the figure also holds the checker's own memory, which
  // grows as it goes; the plain run checks it, the checkers check every small block.
  if (!RUNNING_ON_VALGRIND && !AddressSanitizer) {
    EXPECT_LE(TrimmedAddressSpace(), afterFirstRound + AddressSpaceSlack);
  }
  EXPECT_GE(zlibRefusals, 2 * 4) << "zlib's state no longer comes from the program's heap";
  EXPECT_GE(heapRefusals, 2 * 10);

  // With the heap whole again the same file packs.
  EXPECT_EQ(PackFile(level).Outcome, TPackOutcome::Packed);
  EXPECT_EQ(Fixtures::ReadFile(level), packed);
}

INSTANTIATE_TEST_SUITE_P(Exhaustion, TPackAllocationFaults,
                         ::testing::Values(TExhaustion{"OneRefusal", false},
                                           TExhaustion{"EveryRequestFromThenOn", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Checks one pack that the file system refuses, in the engine and through tarnwick-pack: it fails
// with Message and Error, and Folder is as it was.
void ExpectRefusedPack(const fs::path& Folder, const std::string& Level, const std::string& Message,
                       int Error) {
  const TBytes before = Fixtures::ReadFile(Level);
  const std::set<std::string> listing = PackTests::Listing(Folder);

  const TPackResult result = PackFile(Level);
  EXPECT_EQ(result.Outcome, TPackOutcome::Failed);
  EXPECT_EQ(result.Stage, TPackStage::Writing);
  EXPECT_EQ(result.Message, Message);
  EXPECT_EQ(result.SystemError, Error);
  EXPECT_EQ(Fixtures::ReadFile(Level), before);
  EXPECT_EQ(PackTests::Listing(Folder), listing);

  Fixtures::TScratchDir scratch;
  const Child::TRun run = Child::Run(TARNWICK_PACK, {Level}, scratch.Path());
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err,
            "tarnwick-pack: " + Level + ": " + Message + ": " + std::strerror(Error) + "\n");
  EXPECT_EQ(Fixtures::ReadFile(Level), before);
  EXPECT_EQ(PackTests::Listing(Folder), listing);
}

TEST(PackWriteFaults, AFullDiskLeavesTheFileAsItWas) {
  PackTests::TSmallMount disk(2 * 1024 * 1024);
  if (!disk.IsMounted()) {
    GTEST_SKIP() << "no small file system to fill: " << disk.Refusal();
  }
  const std::string level = PlaceEditedLevel(disk.Path());
  PackTests::FillUp(disk.Path());
  ExpectRefusedPack(disk.Path(), level, "Stream write error", ENOSPC);
}

// The process may not write a file beyond a limit: the kernel refuses the write part way, as a
// disk that fills up under it would, on any file system and without root.
TEST(PackWriteFaults, AWriteRefusedPartWayLeavesTheFileAsItWas) {
  Fixtures::TScratchDir dir;
  const std::string level = PlaceEditedLevel(dir.Path());
  const TBytes before = Fixtures::ReadFile(level);
  const std::set<std::string> listing = PackTests::Listing(dir.Path());

  // Past the limit the kernel sends SIGXFSZ, which would end the process; ignored, the write
  // fails with EFBIG instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limit = previous;
  limit.rlim_cur = before.size() / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const TPackResult result = PackFile(level);
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(result.Outcome, TPackOutcome::Failed);
  EXPECT_EQ(result.Stage, TPackStage::Writing);
  EXPECT_EQ(result.Message, "Stream write error");
  EXPECT_EQ(result.SystemError, EFBIG);
  EXPECT_EQ(Fixtures::ReadFile(level), before);
  EXPECT_EQ(PackTests::Listing(dir.Path()), listing);
}

TEST(PackWriteFaults, AReadOnlyFolderLeavesTheFileAsItWas) {
  // Root may write into any folder whatever its mode, so for root the folder is a file system
  // mounted read-only; for anyone else a folder without write permission.
  if (geteuid() == 0) {
    PackTests::TSmallMount disk(2 * 1024 * 1024);
    if (!disk.IsMounted()) {
      GTEST_SKIP() << "no file system to mount read-only: " << disk.Refusal();
    }
    const std::string level = PlaceEditedLevel(disk.Path());
    ASSERT_TRUE(disk.MakeReadOnly());
    ExpectRefusedPack(disk.Path(), level, "Unable to create file \"" + level + "\"", EROFS);
  } else {
    Fixtures::TScratchDir dir;
    const std::string level = PlaceEditedLevel(dir.Path());
    ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
    // The file itself may be written, but it is never written in place, where a failure would
    // leave it cut off.
    ExpectRefusedPack(dir.Path(), level, "Unable to create file \"" + level + "\"", EACCES);
  }
}

// A folder that takes no new file while its files may still be written: the file is not written
// in place instead, where a failure part way would leave it cut off.
TEST(PackWriteFaults, AFolderThatTakesNoNewFileLeavesTheFileAsItWas) {
  PackTests::TSmallMount disk(4 * 1024 * 1024, 16);
  if (!disk.IsMounted()) {
    GTEST_SKIP() << "no small file system to fill: " << disk.Refusal();
  }
  const std::string level = PlaceEditedLevel(disk.Path());
  PackTests::UseUpFileSlots(disk.Path());
  ExpectRefusedPack(disk.Path(), level, "Unable to create file \"" + level + "\"", ENOSPC);
}

} // namespace
