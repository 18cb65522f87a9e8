// tarnwick-pack end to end: a round trip with tarnwick-unpack, its options, its lines on standard
// output and error, and its exit status.
#include "tests/pack/PackTestSupport.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using Child::TRun;
using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh scratch folder Dir, and every level built here holds the four Streams.
// Stream 2 is empty, so an empty chunk is packed each time.
class TPackCommand : public ::testing::Test {
protected:
  // The run is given Dir, and it leaves run.stdout and run.stderr there; that is why the dry-run
  // test removes them before comparing Dir's listing. The Finished check does not stop the test,
  // so the caller's own checks on the run still report.
  TRun Pack(const std::vector<std::string>& Arguments) {
    TRun run = Child::Run(TARNWICK_PACK, Arguments, Dir.Path());
    EXPECT_TRUE(run.Finished);
    return run;
  }

  // A level with its stream files beside it; returns its path.
  std::string Level(const std::string& Name, const TBytes& Trailing = {}) {
    // The container holds Streams compressed at Build's default chunk level. The stream files
    // beside it hold the same Streams, so a pack of it is expected to yield exactly PackedSize
    // bytes.
    const std::string path = (Dir / Name).string();
    Fixtures::WriteFile(path, PackTests::Build({.Streams = Streams, .Trailing = Trailing}));
    PackTests::WriteStreamFiles(path, Streams);
    return path;
  }

  // The expected standard-output line for one packed file. "4 streams" is fixed because every
  // fixture holds four. For example, Line("a.j2l", 500, 700, ", not written") gives "a.j2l: 4
  // streams, 500 bytes, was 700, not written" and a newline.
  static std::string Line(const std::string& File, std::size_t NewSize, std::size_t OldSize,
                          const std::string& More = {}) {
    return File + ": 4 streams, " + std::to_string(NewSize) + " bytes, was " +
           std::to_string(OldSize) + More + "\n";
  }

  // The size of a level holding Streams at Level, with Trailing bytes after its chunks.
  std::size_t PackedSize(int Level, std::size_t Trailing = 0) const {
    // 262 is the header before the first chunk (HeaderLength in the support file). For this figure
    // to match, tarnwick-pack must deflate each stream exactly as Fixtures::Compress does at the
    // same level.
    std::size_t size = 262 + Trailing;
    for (const TBytes& stream : Streams) {
      size += Fixtures::Compress(stream, Level).size();
    }
    return size;
  }

  Fixtures::TScratchDir Dir;
  // Distinct sizes and seeds keep the chunks apart. The empty third stream still makes a chunk of
  // its own.
  const std::vector<TBytes> Streams = {Fixtures::LevelLikeBytes(9000, 1),
                                       Fixtures::LevelLikeBytes(12000, 2),
                                       {},
                                       Fixtures::LevelLikeBytes(300, 3)};
};

} // namespace

TEST_F(TPackCommand, PacksWhatTarnwickUnpackWroteIntoAFileThatUnpacksTheSame) {
  const std::string level = (Dir / "castle.j2l").string();
  // The chunks are built at level 1 and the pack's default is 9, so the packed file differs from
  // the original. The three trailing bytes must survive the pack.
  const TBytes original =
      PackTests::Build({.Streams = Streams, .Trailing = {9, 8, 7}, .ChunkLevel = 1});
  Fixtures::WriteFile(level, original);
  // This is fatal: without the stream files that tarnwick-unpack writes, the pack has nothing to
  // read.
  ASSERT_EQ(Child::Run(TARNWICK_UNPACK, {"-q", level}, Dir.Path()).ExitStatus, 0);
  const TRun run = Pack({level});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, Line(level, PackedSize(9, 3), original.size()));

  const TBytes packed = Fixtures::ReadFile(level);
  // The pack keeps header bytes 0 to 221, rewrites the size, the CRC and the size table, and keeps
  // the trailing bytes.
  EXPECT_TRUE(PackTests::IsContainer(packed, PackTests::KeptHeader(original), Streams, {9, 8, 7}));
  // Unpacking the packed file again must give back the very streams, which closes the round trip.
  const TRun unpack = Child::Run(TARNWICK_UNPACK, {level}, Dir.Path());
  EXPECT_EQ(unpack.ExitStatus, 0) << unpack.Err;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Fixtures::ReadFile(PackTests::StreamFile(level, i)), Streams[i]);
  }
}

TEST_F(TPackCommand, PacksEveryFileAndReportsEachFailureOnItsOwnLine) {
  const std::string first = Level("first.j2l");
  const std::string missingStream = Level("missing-stream.j2l");
  // Stream file 2 is gone, which gives the ENOENT line expected on standard error.
  fs::remove(PackTests::StreamFile(missingStream, 2));
  const std::string directoryStream = Level("directory-stream.j2l");
  fs::remove(PackTests::StreamFile(directoryStream, 1));
  // Stream file 1 becomes a folder, which gives the EISDIR line.
  fs::create_directory(PackTests::StreamFile(directoryStream, 1));
  const std::string notes = (Dir / "notes.txt").string();
  // The 400 bytes hold neither magic at offset 180.
  Fixtures::WriteFile(notes, TBytes(400, 'x'));
  const std::string missing = (Dir / "missing.j2l").string();
  const std::string last = Level("last.j2l");
  const TBytes missingStreamBefore = Fixtures::ReadFile(missingStream);
  const std::size_t firstSize = fs::file_size(first);
  const std::size_t lastSize = fs::file_size(last);

  // A failure does not stop the run: the files are taken in argument order, the two good ones are
  // packed, and one failed file is enough to make the status 1.
  const TRun run = Pack({first, missingStream, directoryStream, notes, missing, last});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, Line(first, PackedSize(9), firstSize) + Line(last, PackedSize(9), lastSize));
  EXPECT_EQ(run.Err, "tarnwick-pack: " + missingStream + ": Unable to open file \"" +
                         PackTests::StreamFile(missingStream, 2) + "\": " + std::strerror(ENOENT) +
                         "\n" + "tarnwick-pack: " + directoryStream + ": Unable to open file \"" +
                         PackTests::StreamFile(directoryStream, 1) +
                         "\": " + std::strerror(EISDIR) + "\n" + "tarnwick-pack: " + notes +
                         ": not a JJ2 level or tileset (no \"LEVL\" or \"TILE\" at offset 180)\n" +
                         "tarnwick-pack: " + missing + ": Unable to open file \"" + missing +
                         "\": " + std::strerror(ENOENT) + "\n");
  // A failed pack leaves its level byte for byte as it was.
  EXPECT_EQ(Fixtures::ReadFile(missingStream), missingStreamBefore);
}

TEST_F(TPackCommand, ChoosesTheCompressionLevel) {
  const std::string level = Level("castle.j2l");
  for (const int chosen : {1, 4, 9}) {
    // Appended rather than "-" + ..., which GCC 12 at -O3 takes for an overlapping copy.
    std::string option = "-";
    option += std::to_string(chosen);
    const TRun run = Pack({"-q", option, level});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    // Each pass repacks the file that the previous pass wrote. The size depends only on Streams,
    // read from the stream files, and not on the file's current chunks.
    EXPECT_EQ(fs::file_size(level), PackedSize(chosen)) << "level " << chosen;
  }
  // The last of several wins, as in gzip.
  EXPECT_EQ(Pack({"-q", "-9", "-1", level}).ExitStatus, 0);
  EXPECT_EQ(fs::file_size(level), PackedSize(1));
  // If levels 1 and 9 gave the same size, the checks above, and the last-wins check, would pass
  // whatever level was used.
  ASSERT_NE(PackedSize(1), PackedSize(9)) << "the fixture no longer tells the levels apart";
}

TEST_F(TPackCommand, WritesAnotherFileWithOutput) {
  const std::string level = Level("castle.j2l");
  const TBytes before = Fixtures::ReadFile(level);
  const std::string output = (Dir / "new.j2l").string();
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-o", output, level},
                                                    {"--output", output, level},
                                                    {level, "--output=" + output}}) {
    // Removing the output first makes each spelling create it anew, rather than passing on an
    // earlier spelling's file.
    fs::remove(output);
    const TRun run = Pack(arguments);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, Line(level, PackedSize(9), before.size(), ", written to " + output));
    EXPECT_EQ(Fixtures::ReadFile(level), before);
    // The trailing bytes are empty because Level was given none. The header is kept from the
    // source file, not taken from the output.
    EXPECT_TRUE(PackTests::IsContainer(Fixtures::ReadFile(output), PackTests::KeptHeader(before),
                                       Streams, {}));
  }
}

TEST_F(TPackCommand, DryRunReportsAndWritesNothing) {
  const std::string level = Level("castle.j2l");
  const TBytes before = Fixtures::ReadFile(level);
  const std::set<std::string> listing = PackTests::Listing(Dir.Path());
  for (const char* option : {"-n", "--dry-run"}) {
    const TRun run = Pack({option, level});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    // The line reports the size the pack would have, though nothing is written.
    EXPECT_EQ(run.Out, Line(level, PackedSize(9), before.size(), ", not written"));
    EXPECT_EQ(Fixtures::ReadFile(level), before);
  }
  fs::remove(Dir / "run.stdout");
  fs::remove(Dir / "run.stderr");
  // After the child's output files are removed, Dir holds exactly what it held before, so no
  // temporary file is left behind.
  EXPECT_EQ(PackTests::Listing(Dir.Path()), listing);
}

TEST_F(TPackCommand, StripsTheTrailingBytesWhenAsked) {
  const TBytes block = {'M', 'L', 'L', 'E', 1, 2, 3, 4, 5, 6};
  const std::string level = Level("castle.j2l", block);
  const std::size_t before = fs::file_size(level);
  const TRun keep = Pack({"-n", level});
  // With -n the trailing block still counts in the size.
  EXPECT_EQ(keep.Out, Line(level, PackedSize(9, block.size()), before, ", not written"));
  const TRun strip = Pack({"--strip-trailing", level});
  EXPECT_EQ(strip.ExitStatus, 0) << strip.Err;
  // "10" is block.size(): the trailing bytes that --strip-trailing leaves out of the packed size.
  EXPECT_EQ(strip.Out, Line(level, PackedSize(9), before, ", 10 trailing bytes dropped"));
  EXPECT_EQ(fs::file_size(level), PackedSize(9));
}

TEST_F(TPackCommand, QuietPrintsOnlyFailures) {
  const std::string level = Level("castle.j2l");
  const std::string missing = (Dir / "missing.j2l").string();
  for (const char* option : {"-q", "--quiet"}) {
    const TRun run = Pack({option, level, missing});
    // The missing file still sets status 1. Its message on standard error is the only output.
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err, "");
  }
}

// A level packed with a stream 0 too short to hold a level's fields (its help texts end at 8403)
// is packed all the same, with a warning: the game would read past its end. A tileset's stream 0
// has no such fields, and -q leaves the warning out like the line of the file.
TEST_F(TPackCommand, WarnsOfALevelWhoseStream0IsTooShortForItsFields) {
  struct {
    const char* Name;
    std::string Magic;
    std::size_t Stream0Size;
    bool Warns;
  } const cases[] = {
      {"empty stream 0", "LEVL", 0, true},
      {"one byte short", "LEVL", 8402, true},
      {"just long enough", "LEVL", 8403, false},
      {"a tileset's short stream 0", "TILE", 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TBytes> streams = Streams;
    // Stream 0 is replaced by one of the case's size; the other streams stay as they are.
    streams[0] = Fixtures::LevelLikeBytes(c.Stream0Size, 4);
    const std::string level = (Dir / "short.j2l").string();
    // The same path is rewritten for each case, along with its stream files.
    Fixtures::WriteFile(level, PackTests::Build({.Magic = c.Magic, .Streams = streams}));
    PackTests::WriteStreamFiles(level, streams);
    const TRun run = Pack({level});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Err, c.Warns ? "tarnwick-pack: " + level + ": warning: stream 0 is " +
                                     std::to_string(c.Stream0Size) +
                                     " bytes, too short to hold a level's fields (the help "
                                     "texts end at 8403)\n"
                               : std::string());
    // The header is taken from the packed file itself, so this checks only the size, the CRC, the
    // chunks and the absence of trailing bytes.
    EXPECT_TRUE(PackTests::IsContainer(
        Fixtures::ReadFile(level), PackTests::KeptHeader(Fixtures::ReadFile(level)), streams, {}));
    // -q drops the warning too, while the status stays 0.
    const TRun quiet = Pack({"-q", level});
    EXPECT_EQ(quiet.ExitStatus, 0);
    EXPECT_EQ(quiet.Err, "");
  }
}

TEST_F(TPackCommand, RejectsBadUsageWithStatus2AndTouchesNothing) {
  const std::string level = Level("castle.j2l");
  const std::string other = Level("other.j2l");
  const TBytes before = Fixtures::ReadFile(level);
  struct {
    std::vector<std::string> Arguments;
    std::string Problem;
  } const cases[] = {
      {{}, "no FILE given"},
      {{"-q", "-9"}, "no FILE given"},
      {{"--frobnicate", level}, "unrecognized option '--frobnicate'"},
      {{level, "-x"}, "invalid option -- 'x'"},
      {{"-0", level}, "invalid option -- '0'"},
      {{level, "-o"}, "option requires an argument -- 'o'"},
      {{level, "--output"}, "option '--output' requires an argument"},
      {{"-o", "", level}, "empty output file name"},
      {{"-o", (Dir / "out.j2l").string(), level, other}, "--output takes one FILE, not 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Problem);
    const TRun run = Pack(c.Arguments);
    // Every usage error gives status 2, a problem line with a hint on standard error, and no
    // standard output.
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Err, "tarnwick-pack: " + c.Problem +
                           "\nTry 'tarnwick-pack --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_EQ(Fixtures::ReadFile(level), before);
  EXPECT_FALSE(fs::exists(Dir / "out.j2l"));
}

TEST_F(TPackCommand, AnswersHelpAndVersion) {
  for (const char* option : {"-h", "--help"}) {
    const TRun run = Pack({option});
    EXPECT_EQ(run.ExitStatus, 0);
    // rfind from position 0 only tests the start of the text, so the help must begin with the
    // usage line.
    EXPECT_EQ(run.Out.rfind("Usage: tarnwick-pack [OPTION]... FILE...\n", 0), 0u);
    for (const char* listed : {"-1", "-9", "--output", "--dry-run", "--strip-trailing", "--quiet",
                               "--help", "--version", "--"}) {
      EXPECT_NE(run.Out.find(listed), std::string::npos) << listed;
    }
  }
  for (const char* option : {"-V", "--version"}) {
    const TRun run = Pack({option});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Out.rfind(std::string("tarnwick-pack ") + TARNWICK_VERSION + "\n", 0), 0u);
    EXPECT_NE(run.Out.find("MIT"), std::string::npos);
  }
}

TEST_F(TPackCommand, TakesEverythingAfterDoubleDashAsAFileAndNamesThatAreNotText) {
  // This level is named "-q", which the command would take as an option if it came before "--".
  const std::string dashed = Level("-q");
  // These name bytes are not valid UTF-8. The name must be printed back byte for byte.
  const std::string binary = Level("lev\xff\xfe.j2l");
  const std::size_t size = fs::file_size(dashed);
  // The bare name "-q" is relative, so the process moves into Dir for the child to find it.
  fs::current_path(Dir.Path());
  const TRun run = Pack({"--", "-q", binary});
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  // Both levels hold the same streams, so one size serves both lines.
  EXPECT_EQ(run.Out, Line("-q", PackedSize(9), size) + Line(binary, PackedSize(9), size));
}
