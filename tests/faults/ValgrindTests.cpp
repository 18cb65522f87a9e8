// valgrind's memcheck over many unpacks in one process: no invalid access, no use of undefined
// bytes, not a byte of heap left at exit, no file descriptor left open.
#include "tests/faults/FaultSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using Fixtures::PutInt32;
using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

// The descriptors that memcheck found open at exit and that the program opened itself; those it
// inherited (the standard ones, the log, whatever the test runner had open) are marked as such.
int DescriptorsOpenedAndNotClosed(const std::string& Log) {
  std::istringstream lines(Log);
  std::string line;
  int opened = 0;
  bool inDescriptor = false;
  while (std::getline(lines, line)) {
    if (line.find("Open file descriptor") != std::string::npos ||
        line.find("Open AF_UNIX socket") != std::string::npos) {
      inDescriptor = true;
      continue;
    }
    if (inDescriptor) {
      opened += line.find("<inherited from parent>") == std::string::npos ? 1 : 0;
      inDescriptor = false;
    }
  }
  return opened;
}

// The last line of Log that holds What, from What on.
[[maybe_unused]] std::string LastLine(const std::string& Log, const std::string& What) {
  const std::size_t at = Log.rfind(What);
  if (at == std::string::npos) {
    return {};
  }
  return Log.substr(at, Log.find('\n', at) - at);
}

// Prints memcheck's summary lines, so that the test's output carries the figures.
void PrintSummary(const std::string& Log) {
  std::istringstream lines(Log);
  std::string line;
  while (std::getline(lines, line)) {
    for (const char* figure :
         {"in use at exit", "total heap usage", "definitely lost", "indirectly lost",
          "possibly lost", "still reachable:", "FILE DESCRIPTORS", "ERROR SUMMARY"}) {
      if (line.find(figure) != std::string::npos) {
        std::printf("%s\n", line.c_str());
        break;
      }
    }
  }
}

// One kind of input of the mix, and whether it unpacks.
struct TInputKind {
  const char* Name;
  bool Unpacks;
  TBytes (*Make)(std::uint32_t Seed);
};

TBytes GoodLevel(std::uint32_t Seed) {
  return Fixtures::Level({Fixtures::LevelLikeBytes(4000 + Seed, Seed),
                          Fixtures::LevelLikeBytes(300, Seed + 1),
                          {},
                          Fixtures::LevelLikeBytes(20000, Seed + 2)});
}

const TInputKind InputKinds[] = {
    {"level", true, GoodLevel},
    {"tileset", true,
     [](std::uint32_t Seed) {
       return Fixtures::Level(
           {Fixtures::LevelLikeBytes(200, Seed), Fixtures::LevelLikeBytes(1000, Seed), {}, {}},
           "TILE");
     }},
    // Streams large enough that the heap maps their blocks of its own.
    {"large-streams", true,
     [](std::uint32_t Seed) {
       return Fixtures::Level({Fixtures::LevelLikeBytes(300000, Seed),
                               TBytes(500000, 0),
                               Fixtures::LevelLikeBytes(10, Seed),
                               {}});
     }},
    {"truncated", false,
     [](std::uint32_t Seed) {
       TBytes file = GoodLevel(Seed);
       file.resize(250);
       return file;
     }},
    {"corrupt-chunk", false,
     [](std::uint32_t Seed) {
       TBytes file = GoodLevel(Seed);
       file[262 + 30] ^= 0x5A;
       return file;
     }},
    {"unknown-magic", false,
     [](std::uint32_t Seed) {
       return Fixtures::Level({Fixtures::LevelLikeBytes(100, Seed)}, "JJ2!");
     }},
    {"negative-size", false,
     [](std::uint32_t Seed) {
       TBytes file = GoodLevel(Seed);
       PutInt32(file, 246, -262);
       return file;
     }},
    {"preset-dictionary", false,
     [](std::uint32_t Seed) {
       const TBytes stream =
           Fixtures::CompressWithDictionary(Fixtures::LevelLikeBytes(500, Seed), {'j', 'j', '2'});
       return Fixtures::Container({Fixtures::ChunkOf(Fixtures::LevelLikeBytes(50, Seed)),
                                   {stream, static_cast<std::int32_t>(stream.size()), 500}});
     }},
    {"chunk-past-the-end", false,
     [](std::uint32_t Seed) {
       TBytes file = GoodLevel(Seed);
       PutInt32(file, 230, static_cast<std::int32_t>(file.size()));
       return file;
     }},
    {"largest-last-size", true,
     [](std::uint32_t Seed) {
       TBytes file = GoodLevel(Seed);
       PutInt32(file, 254, INT32_MAX);
       return file;
     }},
};

TEST(Valgrind, AHundredUnpacksThroughTheCompanionLeaveNothingBehind) {
#if TARNWICK_ASAN
  GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer; the release build "
                  "runs this test";
#else
  Fixtures::TScratchDir dir;
  std::vector<std::string> arguments = {"--tool=memcheck",
                                        "--leak-check=full",
                                        "--show-leak-kinds=all",
                                        "--errors-for-leak-kinds=all",
                                        "--track-fds=yes",
                                        "--error-exitcode=99",
                                        "--log-file=" + (dir / "memcheck.log").string(),
                                        TARNWICK_UNPACK_PROGRAM,
                                        "-q"};
  std::vector<std::string> inputs;
  std::size_t failures = 0;
  constexpr std::size_t Unpacks = 100;
  for (std::size_t i = 0; i < Unpacks; ++i) {
    const TInputKind& kind = InputKinds[i % std::size(InputKinds)];
    const std::string input = (dir / (std::to_string(i) + "-" + kind.Name + ".j2l")).string();
    Fixtures::WriteFile(input, kind.Make(static_cast<std::uint32_t>(i)));
    inputs.push_back(input);
    arguments.push_back(input);
    failures += kind.Unpacks ? 0 : 1;
  }
  // Two inputs the file system refuses, among the rest.
  arguments.push_back((dir / "missing.j2l").string());
  arguments.push_back(dir.Path().string());
  failures += 2;

  const Child::TRun run = Child::Run(TARNWICK_VALGRIND, arguments, dir.Path(), {.Seconds = 600});
  const std::string log = Fixtures::ReadText(dir / "memcheck.log");
  PrintSummary(log);
  ASSERT_TRUE(run.Finished);
  EXPECT_EQ(run.ExitStatus, 1) << log;
  EXPECT_NE(log.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << log;
  EXPECT_NE(log.find("All heap blocks were freed -- no leaks are possible"), std::string::npos)
      << log;
  EXPECT_NE(log.find("FILE DESCRIPTORS:"), std::string::npos) << log;
  EXPECT_EQ(DescriptorsOpenedAndNotClosed(log), 0) << log;

  EXPECT_EQ(static_cast<std::size_t>(std::count(run.Err.begin(), run.Err.end(), '\n')), failures)
      << run.Err;
  for (std::size_t i = 0; i < Unpacks; ++i) {
    const bool unpacks = InputKinds[i % std::size(InputKinds)].Unpacks;
    EXPECT_EQ(Faults::OutputsOf(inputs[i]).size(), unpacks ? 4u : 0u) << inputs[i];
  }
#endif
}

TEST(Valgrind, UnpacksThroughTheWindowLeaveNothingBehindAndHoldNoMore) {
#if TARNWICK_ASAN
  GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer; the release build "
                  "runs this test";
#elif !defined(TARNWICK_WINDOW_UNPACKS)
  GTEST_SKIP() << "built without the desktop program";
#else
  Fixtures::TScratchDir dir;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt and the libraries it loads keep some globals to the end; what counts is that nothing is
  // lost, and the harness itself checks that the heap held does not grow from unpack to unpack.
  const Child::TRun run =
      Child::Run(TARNWICK_VALGRIND,
                 {"--tool=memcheck", "--leak-check=full",
                  "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99",
                  "--log-file=" + (dir / "memcheck.log").string(), TARNWICK_WINDOW_UNPACKS},
                 dir.Path(), {.Seconds = 840});
  const std::string log = Fixtures::ReadText(dir / "memcheck.log");
  PrintSummary(log);
  ASSERT_TRUE(run.Finished);
  EXPECT_EQ(run.ExitStatus, 0) << run.Err << log;
  EXPECT_NE(run.Out.find("200 unpacks through the window, 0 failed checks"), std::string::npos)
      << run.Out;
  EXPECT_NE(log.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << log;
  // The harness asks for leak checks of its own while it runs; the last summary is the one at exit.
  EXPECT_EQ(LastLine(log, "definitely lost:"), "definitely lost: 0 bytes in 0 blocks") << log;
  EXPECT_EQ(LastLine(log, "indirectly lost:"), "indirectly lost: 0 bytes in 0 blocks") << log;
  std::printf("%s", run.Out.c_str());
#endif
}

} // namespace
