// Batch::Run as a unit: what becomes of a batch when handing on a result fails on the calling
// thread, with one job and with several.
#include "cli/Batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace {

// Emit or Progress throws at the third file. Run passes the exception on, and only once every
// worker has ended: no file is being worked on when it returns (a worker left running would be
// ended by std::terminate when its thread is destroyed, and a worker left waiting for room would
// never be joined). Files far beyond the failure are never started.
TEST(BatchRun, AResultThatCannotBeHandedOnEndsTheBatchOnceTheWorkersHaveEnded) {
  constexpr std::size_t Count = 1000;
  struct TCase {
    const char* Name;
    unsigned Jobs;
    bool ProgressFails;
  };
  const TCase cases[] = {
      {"Emit, one job", 1, false},
      {"Emit, four jobs", 4, false},
      {"Progress, one job", 1, true},
      {"Progress, four jobs", 4, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<int> working = 0;
    std::atomic<std::size_t> started = 0;
    std::size_t emitted = 0;
    const auto work = [&](std::size_t) {
      ++working;
      ++started;
      Batch::TOutcome outcome;
      outcome.Out = std::string(100, 'x');
      --working;
      return outcome;
    };
    const auto emit = [&](std::size_t Index, Batch::TOutcome&) {
      emitted = Index + 1;
      if (!c.ProgressFails && Index == 2) {
        throw std::runtime_error("no room for the line");
      }
    };
    const auto progress = [&](std::size_t, std::int64_t) {
      if (c.ProgressFails && emitted == 3) {
        throw std::runtime_error("no room for the line");
      }
    };
    try {
      Batch::Run(Count, c.Jobs, work, emit, progress);
      ADD_FAILURE() << "Run returned";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "no room for the line");
    }
    EXPECT_EQ(working.load(), 0);
    EXPECT_EQ(emitted, 3u);
    EXPECT_LT(started.load(), Count / 2);
  }
}

// What counts as a failure for want of memory or descriptors, which a batch tries again with fewer
// files at work: the system's errors for them and the messages of the program and of zlib.
TEST(BatchRun, ShortOfResourcesIsWantOfMemoryOrDescriptors) {
  struct TCase {
    int SystemError;
    const char* Message;
    bool Short;
  };
  const TCase cases[] = {
      {ENOMEM, "", true},
      {EMFILE, "", true},
      {ENFILE, "", true},
      {0, "Out of memory", true},
      {0, "Insufficient memory", true},
      {0, "Data error", false},
      {EACCES, "Permission denied", false},
      {0, "", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Batch::ShortOfResources(c.SystemError, c.Message), c.Short)
        << c.SystemError << " " << c.Message;
  }
}

} // namespace
