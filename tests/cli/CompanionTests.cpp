// tarnwick-unpack end to end: its arguments, exit status, messages and the files it writes.
#include "tests/cli/CompanionSupport.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

using Child::TRun;

// The four outputs of an input are Input.data0 to Input.data3; these helpers check them.
class TCompanion : public Companion::TProgramTest {
protected:
  static bool HasOutputs(const std::string& Input) {
    for (int i = 0; i < 4; ++i) {
      if (!fs::exists(Input + ".data" + std::to_string(i))) {
        return false;
      }
    }
    return true;
  }

  // Lets a failure test show that not even one output was left behind.
  static bool HasAnyOutput(const std::string& Input) {
    for (int i = 0; i < 4; ++i) {
      if (fs::exists(Input + ".data" + std::to_string(i))) {
        return true;
      }
    }
    return false;
  }

  // Stream sizes of 100, 2000, 0 and 30 bytes are what the "100 2000 0 30 bytes" lines report; the
  // empty stream 2 checks that an empty output is still written.
  const std::vector<TBytes> Streams = {Fixtures::LevelLikeBytes(100, 1),
                                       Fixtures::LevelLikeBytes(2000, 2),
                                       {},
                                       Fixtures::LevelLikeBytes(30, 3)};
};

} // namespace

TEST_F(TCompanion, UnpacksEveryFileAndReportsItsStreams) {
  const std::string level = Write("castle.j2l", Fixtures::Level(Streams));
  const std::string tileset = Write("jungle.j2t", Fixtures::Level(Streams, "TILE"));
  const TRun run = Run({level, tileset});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Out, level + ": 100 2000 0 30 bytes\n" + tileset + ": 100 2000 0 30 bytes\n");
  // After more than one file, the one line that sums the batch up, and nothing else.
  EXPECT_TRUE(Companion::IsSummary(run.Err, "2 unpacked, 0 failed")) << run.Err;
  for (const std::string& input : {level, tileset}) {
    for (int i = 0; i < 4; ++i) {
      // Every output must equal its stream byte for byte, the empty one included.
      EXPECT_EQ(Fixtures::ReadFile(input + ".data" + std::to_string(i)), Streams[i]);
    }
  }
}

TEST_F(TCompanion, QuietPrintsNothingForSuccess) {
  const std::string level = Write("castle.j2l", Fixtures::Level(Streams));
  for (const char* option : {"-q", "--quiet"}) {
    const TRun run = Run({option, level});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(HasOutputs(level));
  }
}

TEST_F(TCompanion, ReportsEachFailureAndGoesOn) {
  TBytes corrupt = Fixtures::Level(Streams);
  // The expected message puts byte 300 inside stream 0's compressed data, so flipping it makes
  // that stream fail to inflate.
  corrupt[300] ^= 0xFF;
  const std::string bad = Write("corrupt.j2l", corrupt);
  // 400 bytes of 'x' are long enough for a header but carry no magic at offset 180.
  const std::string unknown = Write("notes.txt", TBytes(400, 'x'));
  const std::string shortFile = Write("short.j2l", TBytes(100, 0));
  // Never written, so opening it fails with ENOENT.
  const std::string missing = (Dir / "missing.j2l").string();
  const std::string good = Write("good.j2l", Fixtures::Level(Streams));

  // -q hides only success lines: every failure is still reported, in argument order, the run goes
  // on to the good file, and any failure makes the status 1.
  const TRun run = Run({"-q", bad, unknown, shortFile, missing, good});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, "tarnwick-unpack: " + bad + ": stream 0: Data error\n" +
                         "tarnwick-unpack: " + unknown +
                         ": not a JJ2 level or tileset (no \"LEVL\" or \"TILE\" at offset 180)\n" +
                         "tarnwick-unpack: " + shortFile +
                         ": Stream read error: the file is 100 bytes, shorter than the "
                         "262-byte header\n" +
                         "tarnwick-unpack: " + missing + ": Unable to open file \"" + missing +
                         "\": " + std::strerror(ENOENT) + "\n");
  for (const std::string& failed : {bad, unknown, shortFile, missing}) {
    EXPECT_FALSE(HasAnyOutput(failed)) << failed;
  }
  EXPECT_TRUE(HasOutputs(good));
}

// The four outputs are one set: one that cannot be made leaves the others as they were, the old
// output 0 of an earlier unpack included, never a mix of two unpacks.
TEST_F(TCompanion, LeavesEveryOutputAsItWasWhenOneCannotBeMade) {
  const std::string level = Write("castle.j2l", Fixtures::Level(Streams));
  const TBytes old = Fixtures::LevelLikeBytes(40, 8);
  // An output 0 from an earlier unpack, whose contents must survive.
  Fixtures::WriteFile(level + ".data0", old);
  // From before the level last changed, so no edit that the unpack would keep.
  fs::last_write_time(level + ".data0", fs::last_write_time(level) - std::chrono::hours(1));
  // A folder where output 1 should go makes creating that file fail with EISDIR.
  fs::create_directory(level + ".data1");
  const TRun run = Run({level});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, "tarnwick-unpack: " + level + ": Unable to create file \"" + level +
                         ".data1\": " + std::strerror(EISDIR) + "\n");
  // Output 0 keeps its old bytes and output 2 is never made, so no output of this unpack is left.
  EXPECT_EQ(Fixtures::ReadFile(level + ".data0"), old);
  EXPECT_FALSE(fs::exists(level + ".data2"));
}

TEST_F(TCompanion, HandlesNamesThatAreNotText) {
  // The bytes \xff\xfe are not UTF-8 but hold no control characters, so the name is printed
  // exactly as given.
  const std::string level = Write("lev\xff\xfe.j2l", Fixtures::Level(Streams));
  const TRun run = Run({level});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Out, level + ": 100 2000 0 30 bytes\n");
  EXPECT_TRUE(HasOutputs(level));
}

TEST_F(TCompanion, RejectsBadUsageWithStatus2) {
  const std::string level = Write("castle.j2l", Fixtures::Level(Streams));
  struct {
    std::vector<std::string> Arguments;
    std::string Problem;
  } const cases[] = {
      {{}, "no FILE given"},
      {{"-q"}, "no FILE given"},
      {{"--frobnicate", level}, "unrecognized option '--frobnicate'"},
      {{level, "-x"}, "invalid option -- 'x'"},
  };
  for (const auto& c : cases) {
    // Each misuse gives status 2, the problem and the hint on standard error, and nothing on
    // standard output.
    const TRun run = Run(c.Arguments);
    EXPECT_EQ(run.ExitStatus, 2) << c.Problem;
    EXPECT_EQ(run.Err, "tarnwick-unpack: " + c.Problem +
                           "\nTry 'tarnwick-unpack --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
  }
  // Even the cases that name a valid level write nothing for it.
  EXPECT_FALSE(HasAnyOutput(level));
}

TEST_F(TCompanion, AnswersHelpAndVersion) {
  for (const char* option : {"-h", "--help"}) {
    const TRun run = Run({option});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Err, "");
    // rfind with position 0 only matches when the usage line begins the output.
    EXPECT_EQ(run.Out.rfind("Usage: tarnwick-unpack [OPTION]... FILE...\n", 0), 0u) << run.Out;
    // Every option has its line, short and long name together where it has both.
    for (const char* line : {"\n  -i, --info ", "\n  -c, --check ", "\n      --json ",
                             "\n      --png ", "\n  -r, --recursive ", "\n  -o, --output-dir=DIR ",
                             "\n  -f, --force ", "\n  -j, --jobs=N ", "\n  -q, --quiet ",
                             "\n  -h, --help ", "\n  -V, --version ", "\n  -- "}) {
      EXPECT_NE(run.Out.find(line), std::string::npos) << "no line for" << line;
    }
    EXPECT_TRUE(std::regex_search(run.Out, std::regex("\nReport bugs to: https://[^ \n]+\n$")))
        << run.Out;
  }
  for (const char* option : {"-V", "--version"}) {
    const TRun run = Run({option});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(std::regex_match(
        run.Out, std::regex(std::string("tarnwick-unpack ") + TARNWICK_VERSION +
                            "\n"
                            "Copyright \\(c\\) [0-9]{4}(-[0-9]{4})? the Tarnwick authors\\.\n"
                            "License MIT: <https://opensource\\.org/licenses/MIT>\\.\n"
                            "This is free software: you are free to change and redistribute it\\.\n"
                            "There is NO WARRANTY, to the extent permitted by law\\.\n")))
        << run.Out;
  }
}

TEST_F(TCompanion, TakesEverythingAfterDoubleDashAsAFile) {
  // The file is named "-q"; switching into Dir lets the bare name find it, and inDir puts the old
  // folder back when the test ends.
  const std::string level = Write("-q", Fixtures::Level(Streams));
  const Companion::TWorkingDirectory inDir(Dir.Path());
  const TRun run = Run({"--", "-q"});
  EXPECT_EQ(run.ExitStatus, 0);
  // A success line is printed, so "-q" after "--" was taken as a file and not as the quiet option.
  EXPECT_EQ(run.Out, "-q: 100 2000 0 30 bytes\n");
  EXPECT_TRUE(HasOutputs(level));
}

// The stream whose chunk does not inflate is named in the failure, and nothing is written.
TEST_F(TCompanion, NamesTheStreamThatFailsToInflate) {
  std::vector<std::string> arguments = {"-q"};
  std::string expected;
  // Each input breaks exactly one stream, 0 to 3, so each index must be the one named in its
  // message.
  for (int broken = 0; broken < 4; ++broken) {
    std::vector<Fixtures::TChunk> chunks;
    for (const TBytes& stream : Streams) {
      chunks.push_back(Fixtures::ChunkOf(stream));
    }
    // A first block of the reserved type 3: no inflater can go on from there.
    chunks[broken].Compressed[2] = 0x07;
    const std::string input =
        Write("broken" + std::to_string(broken) + ".j2l", Fixtures::Container(chunks));
    arguments.push_back(input);
    // The messages are expected in the order the inputs were given.
    expected +=
        "tarnwick-unpack: " + input + ": stream " + std::to_string(broken) + ": Data error\n";
  }
  const TRun run = Run(arguments);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, expected);
  // Starts at 1 to skip the "-q" argument.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    EXPECT_FALSE(HasAnyOutput(arguments[i])) << arguments[i];
  }
}

// A header that misstates a stream does not stop the unpack: the stream is written as it inflated
// and a warning says what the header got wrong. -q leaves the warnings out.
TEST_F(TCompanion, WarnsOfStreamsTheHeaderMisstatesAndUnpacksThemAllTheSame) {
  // A stored zlib stream cut 179 bytes into its one block inflates to exactly those 179 bytes.
  const TBytes data = Fixtures::LevelLikeBytes(10240, 9);
  // Level 0 gives stored blocks: a 2-byte zlib header, then a 5-byte block header whose bytes 3
  // and 4 hold the block's length, low byte first.
  TBytes stored = Fixtures::Compress(data, 0);
  ASSERT_GE(stored[3] | stored[4] << 8, 179) << "the first stored block is too short";
  // 2 + 5 + 179 = 186 bytes: the data ends 179 bytes into the block, with no checksum, so the
  // stream is cut off there.
  stored.resize(2 + 5 + 179);
  const TBytes fourK = Fixtures::LevelLikeBytes(4096, 8);
  std::vector<Fixtures::TChunk> chunks = {
      Fixtures::ChunkOf(Streams[0]),
      Fixtures::ChunkOf(Streams[1]),
      Fixtures::ChunkOf(fourK),
      {stored, static_cast<std::int32_t>(stored.size()), 10240}};
  // Stream 2 inflates completely to 4096 bytes, but its header now claims twice that.
  chunks[2].UncompressedSize = 8192;
  const std::string level = Write("misstated.j2l", Fixtures::Container(chunks));

  const TRun run = Run({level});
  EXPECT_EQ(run.ExitStatus, 0);
  // The sizes reported are what inflated, 4096 and 179, not what the header declares.
  EXPECT_EQ(run.Out, level + ": 100 2000 4096 179 bytes\n");
  EXPECT_EQ(run.Err,
            "tarnwick-unpack: " + level +
                ": warning: stream 2 inflates to 4096 bytes but the header declares 8192\n" +
                "tarnwick-unpack: " + level +
                ": warning: stream 3 is cut off: 179 bytes, declared 10240\n");
  EXPECT_EQ(Fixtures::ReadFile(level + ".data2"), fourK);
  // The cut stream's output holds the 179 bytes that did inflate.
  EXPECT_EQ(Fixtures::ReadFile(level + ".data3"), TBytes(data.begin(), data.begin() + 179));

  // Both spellings of quiet drop the warnings and the success line, and the status stays 0.
  for (const char* option : {"-q", "--quiet"}) {
    const TRun quiet = Run({option, level});
    EXPECT_EQ(quiet.ExitStatus, 0);
    EXPECT_EQ(quiet.Out, "");
    EXPECT_EQ(quiet.Err, "");
  }
}
