// Outputs that cannot be written: a full disk, a directory in the way, a name that leads nowhere.
// The unpack fails with the system's error for the failing output and every other output of the
// set is left as it was, old contents or none: never a mix of two unpacks. Checked in the engine
// and in the companion.
#include "tests/faults/FaultSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Expect.h"

#include "container/ZlibHelper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

enum class TBlocker { FullDisk, Directory, NowhereToGo };

struct TOutputFault {
  const char* Name;
  TBlocker Blocker;
};
void PrintTo(const TOutputFault& Fault, std::ostream* Out) {
  *Out << Fault.Name;
}

void PlaceBlocker(TBlocker Blocker, const std::string& Output) {
  switch (Blocker) {
  case TBlocker::FullDisk:
    fs::create_symlink("/dev/full", Output);
    break;
  case TBlocker::Directory:
    fs::create_directory(Output);
    break;
  case TBlocker::NowhereToGo:
    fs::create_symlink(fs::path(Output).parent_path() / "missing" / "directory" / "file", Output);
    break;
  }
}

std::string MessageFor(TBlocker Blocker, const std::string& Output) {
  return Blocker == TBlocker::FullDisk ? "Stream write error"
                                       : "Unable to create file \"" + Output + "\"";
}

// The companion's line adds the system's reason and, for a write, the stream being written.
std::string CompanionMessageFor(TBlocker Blocker, const std::string& Output, int Stream) {
  switch (Blocker) {
  case TBlocker::FullDisk:
    return "stream " + std::to_string(Stream) + ": " + MessageFor(Blocker, Output) + ": " +
           std::strerror(ENOSPC);
  case TBlocker::Directory:
    return MessageFor(Blocker, Output) + ": " + std::strerror(EISDIR);
  case TBlocker::NowhereToGo:
    break;
  }
  return MessageFor(Blocker, Output) + ": " + std::strerror(ENOENT);
}

// A full disk is a write that does not go through; the others are files that cannot be created.
template <class TFunction>
::testing::AssertionResult RaisesItsError(TBlocker Blocker, const std::string& Output,
                                          TFunction&& Save) {
  if (Blocker == TBlocker::FullDisk) {
    return Fixtures::Raises<EWriteError>(Save, MessageFor(Blocker, Output));
  }
  return Fixtures::Raises<EFCreateError>(Save, MessageFor(Blocker, Output));
}

class TOutputFaults : public ::testing::TestWithParam<TOutputFault> {
protected:
  Fixtures::TScratchDir Dir;
  const std::vector<TBytes> Streams = {
      Fixtures::LevelLikeBytes(5000, 1), Fixtures::LevelLikeBytes(200000, 2),
      Fixtures::LevelLikeBytes(70, 3), Fixtures::LevelLikeBytes(9000, 4)};

  // What an earlier unpack left in output I.
  static TBytes OldOutput(int I) { return Fixtures::LevelLikeBytes(50 + I, 77); }

  // Old outputs of an earlier unpack of Input, in every place but Failing, and the blocker there;
  // the ones from 0 to Missing - 1 only, so that a set is also checked where it has gaps. They are
  // from before Input last changed, so the companion does not keep them as edits.
  void PlaceOldSet(const std::string& Input, int Failing, int Missing) {
    for (int i = 0; i < 4; ++i) {
      const std::string output = Input + ".data" + std::to_string(i);
      if (i == Failing) {
        PlaceBlocker(GetParam().Blocker, output);
      } else if (i < Missing) {
        Fixtures::WriteFile(output, OldOutput(i));
        fs::last_write_time(output, fs::last_write_time(Input) - std::chrono::hours(1));
      }
    }
  }

  // Every output is as PlaceOldSet left it: Failing still the blocker, the others old or absent.
  void ExpectLeftAsItWas(const std::string& Input, int Failing, int Missing) {
    for (int i = 0; i < 4; ++i) {
      const std::string output = Input + ".data" + std::to_string(i);
      if (i == Failing) {
        EXPECT_TRUE(fs::is_symlink(output) || fs::is_directory(output)) << output;
      } else if (i < Missing) {
        EXPECT_EQ(Fixtures::ReadFile(output), OldOutput(i)) << output;
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << output;
      }
    }
    // A temporary would be a hidden name beside the outputs.
    for (const fs::directory_entry& entry : fs::directory_iterator(Dir.Path())) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
  }
};

TEST_P(TOutputFaults, AFailingOutputLeavesTheWholeSetAsItWas) {
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE("failing output " + std::to_string(failing));
    const std::string input = (Dir / ("engine" + std::to_string(failing) + ".j2l")).string();
    Fixtures::WriteFile(input, Fixtures::Level(Streams));
    const std::string blocked = input + ".data" + std::to_string(failing);
    PlaceOldSet(input, failing, 3);

    EXPECT_TRUE(RaisesItsError(GetParam().Blocker, blocked, [&] { Faults::Unpack(input); }));
    ExpectLeftAsItWas(input, failing, 3);
  }
}

TEST_P(TOutputFaults, TheCompanionReportsTheFailingOutputAndGoesOn) {
  std::vector<std::string> inputs;
  std::string expectedErrors;
  for (int failing = 0; failing < 4; ++failing) {
    const std::string input = (Dir / ("companion" + std::to_string(failing) + ".j2l")).string();
    Fixtures::WriteFile(input, Fixtures::Level(Streams));
    const std::string blocked = input + ".data" + std::to_string(failing);
    PlaceOldSet(input, failing, 4);
    inputs.push_back(input);
    expectedErrors +=
        Faults::FailureLine(input, CompanionMessageFor(GetParam().Blocker, blocked, failing));
  }
  const std::string good = (Dir / "good.j2l").string();
  Fixtures::WriteFile(good, Fixtures::Level(Streams));
  inputs.push_back(good);

  // Quiet, so that standard error holds the failures alone, without the summary of the batch.
  std::vector<std::string> arguments = {"-q"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const Child::TRun run = Child::Run(TARNWICK_UNPACK, arguments, Dir.Path());
  ASSERT_TRUE(run.Finished);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, expectedErrors);
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE("failing output " + std::to_string(failing));
    ExpectLeftAsItWas(inputs[failing], failing, 4);
  }
  EXPECT_EQ(Faults::OutputsOf(good).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Outputs, TOutputFaults,
                         ::testing::Values(TOutputFault{"FullDisk", TBlocker::FullDisk},
                                           TOutputFault{"Directory", TBlocker::Directory},
                                           TOutputFault{"NowhereToGo", TBlocker::NowhereToGo}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// An empty stream has nothing to lose: its file is created (or emptied) and nothing is written,
// so even a full disk takes it without an error.
TEST(OutputFaults, AnEmptyStreamGoesToAFullDiskWithoutError) {
  Fixtures::TScratchDir dir;
  const std::string input = (dir / "empty.j2l").string();
  Fixtures::WriteFile(input, Fixtures::Level({Fixtures::LevelLikeBytes(100), {}, {}, {}}));
  fs::create_symlink("/dev/full", input + ".data1");
  EXPECT_TRUE(Faults::Unpack(input));
  EXPECT_EQ(Fixtures::ReadFile(input + ".data0"), Fixtures::LevelLikeBytes(100));
  EXPECT_EQ(Fixtures::ReadFile(input + ".data3"), TBytes{});
}

} // namespace
