// Nothing left behind, nothing mixed: tarnwick-unpack and tarnwick-pack hit by a real signal while
// a named temporary exists, and by a real limit on file size. Each time the old outputs (or the
// packed file) are byte for byte what they were and no new name is left in the folder.
#include "tests/support/Child.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

enum class TProgram { Unpack, Pack };

// Every file in Folder with its contents.
TBytes Noise(std::size_t Count, unsigned Seed) {
  std::mt19937 generator(Seed);
  TBytes bytes(Count);
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(generator());
  }
  return bytes;
}

// A folder with what a program works on, and the arguments that make it work there: for the
// unpack a level whose stream 1 inflates to StreamSize bytes, beside old outputs of another unpack;
// for the pack a level with stream files beside it, stream 1 of StreamSize bytes that do not
// compress, so that the packed file is about as large.
struct TScene {
  fs::path Folder;
  std::string Program;
  std::vector<std::string> Arguments;
};

TScene Place(TProgram Program, const fs::path& Folder, std::size_t StreamSize) {
  fs::create_directory(Folder);
  const std::string level = (Folder / "castle.j2l").string();
  if (Program == TProgram::Unpack) {
    const std::vector<TBytes> streams = {Fixtures::LevelLikeBytes(3000, 1), TBytes(StreamSize, 7),
                                         Fixtures::LevelLikeBytes(90, 2),
                                         Fixtures::LevelLikeBytes(5000, 3)};
    Fixtures::WriteFile(level, Fixtures::Level(streams));
    // From before the level last changed, so that the unpack replaces them.
    for (int i = 0; i < 4; ++i) {
      const std::string output = level + ".data" + std::to_string(i);
      Fixtures::WriteFile(output, Fixtures::LevelLikeBytes(100 + i, 9));
      fs::last_write_time(output, fs::last_write_time(level) - std::chrono::hours(1));
    }
    return {Folder, TARNWICK_UNPACK, {level}};
  }
  Fixtures::WriteFile(level, Fixtures::Level({Fixtures::LevelLikeBytes(3000, 1), TBytes(10, 7),
                                              TBytes{}, TBytes(20, 0)}));
  const std::vector<TBytes> streams = {Fixtures::LevelLikeBytes(3000, 4), Noise(StreamSize, 5),
                                       TBytes{}, TBytes(20, 0)};
  for (int i = 0; i < 4; ++i) {
    Fixtures::WriteFile(level + ".data" + std::to_string(i), streams[static_cast<std::size_t>(i)]);
  }
  return {Folder, TARNWICK_PACK, {"-1", level}};
}

const char* NameOf(TProgram Program) {
  return Program == TProgram::Unpack ? "Unpack" : "Pack";
}

struct TSignalCase {
  TProgram Program;
  int Signal;
};
void PrintTo(const TSignalCase& Case, std::ostream* Out) {
  *Out << NameOf(Case.Program) << " " << strsignal(Case.Signal);
}

class TSignals : public ::testing::TestWithParam<TSignalCase> {};

// The names in Folder that are not in Before.
std::vector<std::string> NewNames(const fs::path& Folder,
                                  const std::map<std::string, TBytes>& Before) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    if (Before.count(name) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

// Named temporaries, as on a file system without unnamed files. The signal comes while the program
// waits for the folder's lock to rename its new files into place, which this test holds: the
// temporaries are written then, under hidden names beside the files they replace, and nothing is
// renamed yet, so the old files must be there as they were and the temporaries gone.
TEST_P(TSignals, ANamedTemporaryIsRemovedAndTheProgramEndsByTheSignal) {
  if (!Child::CanRefuseUnnamedFiles()) {
    GTEST_SKIP() << "no way to refuse unnamed files here";
  }
  Fixtures::TScratchDir dir;
  const TScene scene = Place(GetParam().Program, dir / "work", 4 * 1024 * 1024);
  const std::map<std::string, TBytes> before = Fixtures::FolderContents(scene.Folder);

  std::vector<std::string> temporaries;
  const Child::TRun end =
      Child::Run(scene.Program, scene.Arguments, dir.Path(),
                 {.Seconds = 120,
                  .NoUnnamedFiles = true,
                  .Signal = GetParam().Signal,
                  .SignalAtLockWait = scene.Folder,
                  .BeforeSignal = [&] { temporaries = NewNames(scene.Folder, before); }});

  ASSERT_TRUE(end.Finished);
  ASSERT_TRUE(end.Signalled) << "the program never waited for the folder: " << end.Err;
  EXPECT_EQ(end.Signal, GetParam().Signal) << "exit status " << end.ExitStatus << ": " << end.Err;
  const std::size_t written = GetParam().Program == TProgram::Unpack ? 4 : 1;
  ASSERT_EQ(temporaries.size(), written) << "the temporaries when the signal came";
  for (const std::string& name : temporaries) {
    EXPECT_TRUE(name.front() == '.' && name.back() == '~') << name;
  }
  EXPECT_EQ(Fixtures::FolderContents(scene.Folder), before) << "a temporary or a replaced file";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TSignals,
    ::testing::Values(TSignalCase{TProgram::Unpack, SIGINT}, TSignalCase{TProgram::Unpack, SIGTERM},
                      TSignalCase{TProgram::Unpack, SIGHUP}, TSignalCase{TProgram::Unpack, SIGPIPE},
                      TSignalCase{TProgram::Pack, SIGINT}, TSignalCase{TProgram::Pack, SIGTERM},
                      TSignalCase{TProgram::Pack, SIGHUP}, TSignalCase{TProgram::Pack, SIGPIPE}),
    [](const auto& Info) {
      return std::string(NameOf(Info.param.Program)) + sigabbrev_np(Info.param.Signal);
    });

struct TLimitCase {
  TProgram Program;
  bool Unnamed; // unnamed temporaries allowed, as on most file systems
};
void PrintTo(const TLimitCase& Case, std::ostream* Out) {
  *Out << NameOf(Case.Program) << (Case.Unnamed ? " unnamed" : " named");
}

class TFileSizeLimit : public ::testing::TestWithParam<TLimitCase> {};

// Past the limit the kernel would end the process by SIGXFSZ, without a word, leaving a cut-off
// temporary; the programs ignore it and report the write that failed.
TEST_P(TFileSizeLimit, IsReportedAsFileTooLargeAndLeavesEverythingAsItWas) {
  if (!GetParam().Unnamed && !Child::CanRefuseUnnamedFiles()) {
    GTEST_SKIP() << "no way to refuse unnamed files here";
  }
  Fixtures::TScratchDir dir;
  const TScene scene = Place(GetParam().Program, dir / "work", 300000);
  const std::map<std::string, TBytes> before = Fixtures::FolderContents(scene.Folder);

  const Child::TRun end = Child::Run(
      scene.Program, scene.Arguments, dir.Path(),
      {.Seconds = 120, .FileSizeLimit = 64 * 1024, .NoUnnamedFiles = !GetParam().Unnamed});

  ASSERT_TRUE(end.Finished);
  EXPECT_EQ(end.Signal, 0);
  EXPECT_EQ(end.ExitStatus, 1);
  const std::string expected = GetParam().Program == TProgram::Unpack
                                   ? "tarnwick-unpack: " + scene.Arguments.back() +
                                         ": stream 1: Stream write error: " + std::strerror(EFBIG) +
                                         "\n"
                                   : "tarnwick-pack: " + scene.Arguments.back() +
                                         ": Stream write error: " + std::strerror(EFBIG) + "\n";
  EXPECT_EQ(end.Err, expected);
  EXPECT_EQ(Fixtures::FolderContents(scene.Folder), before);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TFileSizeLimit,
    ::testing::Values(TLimitCase{TProgram::Unpack, true}, TLimitCase{TProgram::Unpack, false},
                      TLimitCase{TProgram::Pack, true}, TLimitCase{TProgram::Pack, false}),
    [](const auto& Info) {
      return std::string(NameOf(Info.param.Program)) + (Info.param.Unnamed ? "Unnamed" : "Named");
    });

} // namespace
