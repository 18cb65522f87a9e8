// PackStreams and PackFile: a packed file unpacks to the streams it was packed from and keeps the
// old file's header and trailing bytes; a changed stream lands in its own chunk only; the options;
// and the failures, after which the file is what it was and nothing new is left beside it.
#include "tests/pack/PackTestSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Expect.h"

#include "jj2/JJ2Pack.h"
#include "jj2/Unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>

using Fixtures::TBytes;
using PackTests::TJJ2Fixture;
namespace fs = std::filesystem;

namespace {

// Pairs a fixture with the name that gtest uses for the test instance, so the name has to be a
// valid identifier.
struct TRoundTrip {
  const char* Name;
  TJJ2Fixture Fixture;
};
// Lets gtest print a failing parameter by its name rather than dumping the fixture's bytes.
void PrintTo(const TRoundTrip& RoundTrip, std::ostream* Out) {
  *Out << RoundTrip.Name;
}

// Trailing bytes for the fixtures: an eight-byte lead-in followed by 700 level-like bytes, 708
// bytes in all. It is built once and shared by the round trips and by TPackFile.
const TBytes MlleBlock = [] {
  TBytes block = {'M', 'L', 'L', 'E', 0x05, 0x01, 0, 0};
  const TBytes body = Fixtures::LevelLikeBytes(700, 40);
  block.insert(block.end(), body.begin(), body.end());
  return block;
}();

// Four streams of 3000, 9000, 700 and 20000 bytes, seeded with Seed through Seed + 3. Each caller
// passes a different Seed, so two fixtures never start from the same four seeds.
std::vector<TBytes> SomeStreams(std::uint32_t Seed) {
  return {Fixtures::LevelLikeBytes(3000, Seed), Fixtures::LevelLikeBytes(9000, Seed + 1),
          Fixtures::LevelLikeBytes(700, Seed + 2), Fixtures::LevelLikeBytes(20000, Seed + 3)};
}

// Every kind and version, empty streams, chunks with room after their streams, stale header
// values and an editor's block after the chunks.
const TRoundTrip RoundTrips[] = {
    {"Level123", {.Magic = "LEVL", .Version = 0x202, .Streams = SomeStreams(1)}},
    {"LevelTsfHiddenWithPassword",
     {.Magic = "LEVL",
      .Version = 0x203,
      .Title = "Secret of the Carrot Orchard, pt 2",
      .PasswordOrSignature = 0x7F3A19,
      .Hidden = true,
      .Streams = SomeStreams(5)}},
    {"LevelWithMlleBlock",
     {.Magic = "LEVL", .Version = 0x203, .Streams = SomeStreams(9), .Trailing = MlleBlock}},
    {"Tileset123",
     {.Magic = "TILE",
      .Version = 0x200,
      .Title = "Diamondus",
      .PasswordOrSignature = 0xAFBEADDE,
      .Streams = {Fixtures::LevelLikeBytes(27000, 12), Fixtures::LevelLikeBytes(200000, 13),
                  Fixtures::LevelLikeBytes(4000, 14), Fixtures::LevelLikeBytes(4096, 15)}}},
    {"TilesetTsfWithTrailingBytes",
     {.Magic = "TILE",
      .Version = 0x201,
      .PasswordOrSignature = 0xAFBEADDE,
      .Streams = SomeStreams(20),
      .Trailing = TBytes(33, 0xC3)}},
    {"UnknownVersionAllStreamsEmpty", {.Version = 0x100}},
    {"OneEmptyStreamStoredChunks",
     {.Streams = {Fixtures::LevelLikeBytes(500, 30),
                  {},
                  Fixtures::LevelLikeBytes(800, 31),
                  TBytes(5000, 0)},
      .ChunkLevel = 0}},
    {"ChunksLongerThanTheirStreamsStaleSizeAndCrc",
     {.Streams = SomeStreams(35), .Trailing = {1, 2, 3}, .ChunkSlack = 9, .TrueSizeAndCrc = false}},
};

// The problems tarnwick-unpack --check finds in File, as it words them; its notes are left out.
// The check reads the header, the size table, the chunks and the CRC, and also the contents of the
// streams, which a pack leaves as they are.
std::set<std::string> CheckProblems(const std::string& File) {
  // The child runs inside its own scratch folder, so nothing it writes lands next to File.
  Fixtures::TScratchDir scratch;
  const Child::TRun run = Child::Run(TARNWICK_UNPACK, {"--check", File}, scratch.Path());
  std::set<std::string> problems;
  std::istringstream lines(run.Out);
  std::string line;
  // The first line is the verdict: "File: OK" when the exit status is 0, and "File:" followed by
  // problem lines otherwise.
  std::getline(lines, line);
  EXPECT_EQ(line, File + (run.ExitStatus == 0 ? ": OK" : ":")) << run.Out << run.Err;
  while (std::getline(lines, line)) {
    // rfind with position 0 works as a starts-with test, so only lines that begin with the note
    // prefix are dropped.
    if (line.rfind("  note: ", 0) != 0) {
      problems.insert(line);
    }
  }
  // A zero exit status is expected exactly when no problem line was collected. Any other pairing
  // means the output was read wrongly.
  EXPECT_EQ(run.ExitStatus, problems.empty() ? 0 : 1) << run.Out << run.Err;
  return problems;
}

// The check finds no problem in the packed file that it did not find in the old one.
::testing::AssertionResult AddsNoProblem(const std::set<std::string>& Before,
                                         const std::set<std::string>& After) {
  // Collects the problems found in After but not in Before. Problems the old file already had,
  // such as a stale size or CRC, are tolerated, and only new ones fail.
  std::string added;
  for (const std::string& problem : After) {
    if (Before.count(problem) == 0) {
      added += "\n" + problem;
    }
  }
  if (!added.empty()) {
    return ::testing::AssertionFailure() << "tarnwick-unpack --check finds new problems:" << added;
  }
  return ::testing::AssertionSuccess();
}

// Each test instance gets a fresh scratch folder, which is removed along with the fixture.
class TPackRoundTrip : public ::testing::TestWithParam<TRoundTrip> {
protected:
  Fixtures::TScratchDir Dir;
};

// The fixture files never write stream files themselves. The unpack at the start leaves them
// beside the level, and PackFile reads them back from there.
TEST_P(TPackRoundTrip, UnchangedStreamsGiveAFileThatUnpacksToThemWithHeaderAndTrailingKept) {
  const std::string file = (Dir / "castle.j2l").string();
  const TBytes original = PackTests::Build(GetParam().Fixture);
  Fixtures::WriteFile(file, original);
  {
    // The braces end the TJJ2File before packing starts, so nothing from the unpack is still held
    // open while the file is replaced.
    TJJ2File unpacked;
    ASSERT_EQ(UnpackFile(unpacked, file).Outcome, TUnpackOutcome::Unpacked);
  }
  // Taken before the pack, so that problems the fixture was built with are not blamed on PackFile.
  const std::set<std::string> problemsBefore = CheckProblems(file);

  const TPackResult result = PackFile(file);
  ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << result.Message;
  const TBytes packed = Fixtures::ReadFile(file);
  const std::vector<TBytes>& streams = GetParam().Fixture.Streams;
  EXPECT_TRUE(PackTests::IsContainer(packed, PackTests::KeptHeader(original), streams,
                                     PackTests::TrailingBytes(original)));
  // Besides matching the expected layout, the packed file must give back the same streams when
  // unpacked through the engine.
  EXPECT_EQ(PackTests::EngineStreams(packed, Dir.Path()), streams);
  const std::set<std::string> problemsAfter = CheckProblems(file);
  EXPECT_TRUE(AddsNoProblem(problemsBefore, problemsAfter));
  // The stale file size and CRC were found, and are gone.
  if (!GetParam().Fixture.TrueSizeAndCrc) {
    // The check reports both the size and the CRC for a stale fixture, so at least two problems
    // must disappear.
    EXPECT_GE(problemsBefore.size(), problemsAfter.size() + 2);
  }
  // OldSize and NewSize are the byte lengths of the file before and after the pack. TrailingSize
  // is the length of the fixture's trailing block.
  EXPECT_EQ(result.OldSize, static_cast<std::int64_t>(original.size()));
  EXPECT_EQ(result.NewSize, static_cast<std::int64_t>(packed.size()));
  EXPECT_EQ(result.TrailingSize, static_cast<std::int64_t>(GetParam().Fixture.Trailing.size()));
  EXPECT_TRUE(result.TrailingKept);
  EXPECT_EQ(result.Written, file);

  // The stream files stay as they were, and nothing else is left in the folder.
  for (int i = 0; i < 4; ++i) {
    // PackFile only reads the stream files. A pack that rewrote them, or left temporary files
    // behind, fails here or in the listing below.
    EXPECT_EQ(Fixtures::ReadFile(PackTests::StreamFile(file, i)), streams[i]);
  }
  EXPECT_EQ(PackTests::Listing(Dir.Path()),
            (std::set<std::string>{"castle.j2l", "castle.j2l.data0", "castle.j2l.data1",
                                   "castle.j2l.data2", "castle.j2l.data3"}));

  // Packing the packed file again changes nothing: its trailing bytes are found where they are.
  ASSERT_EQ(PackFile(file).Outcome, TPackOutcome::Packed);
  // A second pack must give byte-identical output. Otherwise the trailing bytes were moved or the
  // chunks were deflated differently.
  EXPECT_EQ(Fixtures::ReadFile(file), packed);
}

// Names each instance after its Name field, for example TPackRoundTrip.Unchanged...Kept/Level123.
INSTANTIATE_TEST_SUITE_P(Fixtures, TPackRoundTrip, ::testing::ValuesIn(RoundTrips),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Every input the container fuzzer kept that unpacks: whatever odd shape its chunks have, packed
// with its own streams it unpacks to them again.
TEST(PackFuzzCorpus, EveryFileThatUnpacksPacksToAFileThatUnpacksToTheSameStreams) {
  // One path is reused for every corpus entry, and each entry overwrites the previous one.
  Fixtures::TScratchDir dir;
  const std::string file = (dir / "input.j2l").string();
  int packed = 0;
  int skipped = 0;
  // TARNWICK_CONTAINER_CORPUS is a folder. Every regular entry in it is tried in turn.
  for (const auto& entry : fs::directory_iterator(TARNWICK_CONTAINER_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    const TBytes original = Fixtures::ReadFile(entry.path());
    Fixtures::WriteFile(file, original);
    std::vector<TBytes> streams;
    {
      TJJ2File unpacked;
      // Inputs that do not unpack are counted and skipped, because only files that unpack have
      // streams to pack.
      if (UnpackFile(unpacked, file).Outcome != TUnpackOutcome::Unpacked) {
        ++skipped;
        continue;
      }
      // The stream bytes are copied out while the TJJ2File is still alive, since the stream
      // objects go away at the closing brace.
      for (const auto& stream : unpacked.Streams) {
        streams.emplace_back(stream->Memory(), stream->Memory() + stream->Size());
      }
    }
    // Fuzzed files often already have problems, so only problems added by the pack count.
    const std::set<std::string> problemsBefore = CheckProblems(file);
    const TPackResult result = PackFile(file);
    ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << result.Message;
    const TBytes repacked = Fixtures::ReadFile(file);
    EXPECT_TRUE(PackTests::IsContainer(repacked, PackTests::KeptHeader(original), streams,
                                       PackTests::TrailingBytes(original)));
    EXPECT_EQ(PackTests::EngineStreams(repacked, dir.Path()), streams);
    EXPECT_TRUE(AddsNoProblem(problemsBefore, CheckProblems(file)));
    ++packed;
  }
  // The corpus holds both kinds; a corpus of only one would test half of this.
  EXPECT_GE(packed, 5);
  // Both counts must reach five, so the corpus exercises the pack path and the skip path alike.
  EXPECT_GE(skipped, 5);
}

class TPackFile : public ::testing::Test {
protected:
  // Builds a stale level, with wrong size and CRC fields and the MLLE block after the chunks, and
  // writes its four stream files beside it. The failure test calls SetUp again to rebuild this
  // state.
  void SetUp() override {
    Original = PackTests::Build(
        {.Version = 0x203, .Streams = Streams, .Trailing = MlleBlock, .TrueSizeAndCrc = false});
    Fixtures::WriteFile(File, Original);
    PackTests::WriteStreamFiles(File, Streams);
  }

  // The folder contents right after SetUp: the level and its four stream files.
  std::set<std::string> InitialListing() const {
    return {"castle.j2l", "castle.j2l.data0", "castle.j2l.data1", "castle.j2l.data2",
            "castle.j2l.data3"};
  }

  Fixtures::TScratchDir Dir;
  // Member initializers run in declaration order. File is built from Dir and must stay declared
  // after it, and Streams is ready before SetUp reads it.
  const std::string File = (Dir / "castle.j2l").string();
  const std::vector<TBytes> Streams = SomeStreams(50);
  // The file as SetUp wrote it. The cases restore it from here, and the assertions compare against
  // its header.
  TBytes Original;
};

TEST_F(TPackFile, PutsAChangedStreamInItsOwnChunkAndNowhereElse) {
  struct {
    const char* Name;
    int Stream;
    TBytes Contents;
  } const cases[] = {
      {"longer", 0, Fixtures::LevelLikeBytes(30000, 60)},
      {"shorter", 1, TBytes(Streams[1].begin(), Streams[1].begin() + 100)},
      {"empty", 2, {}},
      {"same length, other bytes", 3, Fixtures::LevelLikeBytes(Streams[3].size(), 61)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous case packed File in place, so the file is restored before the stream files are
    // changed.
    Fixtures::WriteFile(File, Original);
    std::vector<TBytes> expected = Streams;
    // Only the one stream named by the case differs from the streams in the fixture.
    expected[static_cast<std::size_t>(c.Stream)] = c.Contents;
    PackTests::WriteStreamFiles(File, expected);

    const TPackResult result = PackFile(File);
    ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << result.Message;
    const TBytes packed = Fixtures::ReadFile(File);
    EXPECT_TRUE(
        PackTests::IsContainer(packed, PackTests::KeptHeader(Original), expected, MlleBlock));
    EXPECT_EQ(PackTests::EngineStreams(packed, Dir.Path()), expected);
  }
}

// The file is not restored between levels. Each pack reads the streams from the stream files, so
// the chunks from the previous level play no part.
TEST_F(TPackFile, DeflatesEveryChunkAtTheChosenLevel) {
  for (const int level : {1, 5, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TPackFileOptions options;
    options.Pack.Level = level;
    ASSERT_EQ(PackFile(File, options).Outcome, TPackOutcome::Packed);
    TBytes expected = PackTests::KeptHeader(Original);
    // The test expects the chunks to begin at byte 262. Everything before that point is kept
    // header, which other tests check, so only bytes from 262 onward are compared.
    expected.resize(262);
    for (const TBytes& stream : Streams) {
      const TBytes chunk = Fixtures::Compress(stream, level);
      expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    expected.insert(expected.end(), MlleBlock.begin(), MlleBlock.end());
    const TBytes packed = Fixtures::ReadFile(File);
    ASSERT_EQ(packed.size(), expected.size());
    // The size check above comes first, which guarantees that both ranges run to the same end.
    EXPECT_TRUE(std::equal(packed.begin() + 262, packed.end(), expected.begin() + 262));
  }
  // The default is the best.
  ASSERT_EQ(PackFile(File).Outcome, TPackOutcome::Packed);
  // Only the length is compared. It adds up to 262 bytes before the chunks, four level-9 chunks
  // and the 708-byte trailing block.
  EXPECT_EQ(Fixtures::ReadFile(File).size(), 262 + Fixtures::Compress(Streams[0], 9).size() +
                                                 Fixtures::Compress(Streams[1], 9).size() +
                                                 Fixtures::Compress(Streams[2], 9).size() +
                                                 Fixtures::Compress(Streams[3], 9).size() +
                                                 MlleBlock.size());
}

TEST_F(TPackFile, DropsTheTrailingBytesWhenAsked) {
  TPackFileOptions options;
  options.Pack.StripTrailing = true;
  const TPackResult result = PackFile(File, options);
  ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << result.Message;
  // TrailingSize still reports the 708 bytes that were found, even though none of them were
  // written.
  EXPECT_FALSE(result.TrailingKept);
  EXPECT_EQ(result.TrailingSize, static_cast<std::int64_t>(MlleBlock.size()));
  EXPECT_TRUE(PackTests::IsContainer(Fixtures::ReadFile(File), PackTests::KeptHeader(Original),
                                     Streams, {}));
}

// Write = false must leave the file and the folder untouched, yet still report the sizes of the
// file it built.
TEST_F(TPackFile, DryRunBuildsTheFileAndWritesNothing) {
  TPackFileOptions dryRun;
  dryRun.Write = false;
  const TPackResult result = PackFile(File, dryRun);
  ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << result.Message;
  EXPECT_EQ(Fixtures::ReadFile(File), Original);
  EXPECT_EQ(result.Written, "");
  EXPECT_EQ(PackTests::Listing(Dir.Path()), InitialListing());

  // What it reports is what a real pack writes.
  ASSERT_EQ(PackFile(File).Outcome, TPackOutcome::Packed);
  // Checked against a real pack of the same unchanged file, so the two results must agree byte for
  // byte in length.
  EXPECT_EQ(result.NewSize, static_cast<std::int64_t>(Fixtures::ReadFile(File).size()));
}

TEST_F(TPackFile, WritesAnotherOutputAndLeavesTheFileAlone) {
  const std::string output = (Dir / "castle-new.j2l").string();
  struct {
    const char* Name;
    bool Exists;
    mode_t Mode;
  } const cases[] = {{"new output", false, 0}, {"existing output keeps its mode", true, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts without an output file. In the first case this means PackFile has to create
    // it.
    fs::remove(output);
    if (c.Exists) {
      Fixtures::WriteFile(output, TBytes(10, 'x'));
      // A mode other than the one a new file gets by default, so the test can tell whether the
      // existing file's mode was kept.
      ASSERT_EQ(chmod(output.c_str(), c.Mode), 0);
    }
    TPackFileOptions options;
    options.Output = output;
    const TPackResult result = PackFile(File, options);
    ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << result.Message;
    EXPECT_EQ(result.Written, output);
    // With an Output set, the source file is only read and keeps its original bytes.
    EXPECT_EQ(Fixtures::ReadFile(File), Original);
    EXPECT_TRUE(PackTests::IsContainer(Fixtures::ReadFile(output), PackTests::KeptHeader(Original),
                                       Streams, MlleBlock));
    if (c.Exists) {
      struct stat status {};
      ASSERT_EQ(stat(output.c_str(), &status), 0);
      // The mask keeps the permission bits together with the setuid, setgid and sticky bits, and
      // drops the file type.
      EXPECT_EQ(status.st_mode & 07777, c.Mode);
    }
  }
}

TEST_F(TPackFile, ReadsTheStreamsFromAnotherBaseWhenAsked) {
  // The stream files are written as edited.data0 through edited.data3, while the original
  // castle.j2l.dataN files stay unchanged.
  const std::string base = (Dir / "edited").string();
  std::vector<TBytes> edited = Streams;
  edited[0] = Fixtures::LevelLikeBytes(1234, 70);
  PackTests::WriteStreamFiles(base, edited);
  TPackFileOptions options;
  options.StreamBase = base;
  ASSERT_EQ(PackFile(File, options).Outcome, TPackOutcome::Packed);
  // Only stream 0 differs, which proves the streams came from the other base and not from the
  // files beside the level.
  EXPECT_EQ(PackTests::EngineStreams(Fixtures::ReadFile(File), Dir.Path()), edited);
}

TEST_F(TPackFile, ReplacesTheFileWithItsPermissions) {
  // Three modes that each differ from the others in a different permission group.
  for (const mode_t mode : {0640, 0604, 0755}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(chmod(File.c_str(), mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(File.c_str(), &before), 0);
    ASSERT_EQ(PackFile(File).Outcome, TPackOutcome::Packed);
    struct stat after {};
    ASSERT_EQ(stat(File.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, mode);
    // A new file took the old one's place, so a reader that had the old one open keeps it whole.
    EXPECT_NE(after.st_ino, before.st_ino);
  }
}

TEST_F(TPackFile, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  // The link target is relative, so it resolves from Dir, where the link itself lives.
  fs::create_directory(Dir / "levels");
  const std::string target = (Dir / "levels" / "castle.j2l").string();
  fs::rename(File, target);
  fs::create_symlink("levels/castle.j2l", File);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);

  const TPackResult result = PackFile(File);
  ASSERT_EQ(result.Outcome, TPackOutcome::Packed) << result.Message;
  // The target was replaced by a new file, not written through the link in place.
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  // A new inode at the target means the target was replaced. The next lines check that the link
  // still exists and still points at the same relative path.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_TRUE(fs::is_symlink(File));
  EXPECT_EQ(fs::read_symlink(File), "levels/castle.j2l");
  EXPECT_TRUE(PackTests::IsContainer(Fixtures::ReadFile(target), PackTests::KeptHeader(Original),
                                     Streams, MlleBlock));
  // Only the target is in the link's folder, so no temporary file was left beside it.
  EXPECT_EQ(PackTests::Listing(Dir / "levels"), std::set<std::string>{"castle.j2l"});
}

// PackStreams builds the container in memory from the loaded file and the four given streams.
TEST_F(TPackFile, PackStreamsGivesTheFilePackFileWrites) {
  TJJ2File loaded;
  ASSERT_TRUE(loaded.OpenFile(File));
  const std::unique_ptr<TMainStream> container =
      PackStreams(loaded, {loaded.Streams[0].get(), loaded.Streams[1].get(),
                           loaded.Streams[2].get(), loaded.Streams[3].get()});
  // The container is handed back rewound to position 0, ready to be read from the start.
  EXPECT_EQ(container->Position(), 0);
  ASSERT_EQ(PackFile(File).Outcome, TPackOutcome::Packed);
  EXPECT_EQ(TBytes(container->Memory(), container->Memory() + container->Size()),
            Fixtures::ReadFile(File));
  // The streams it read are left as they were.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(TBytes(loaded.Streams[i]->Memory(),
                     loaded.Streams[i]->Memory() + loaded.Streams[i]->Size()),
              Streams[i]);
  }
}

TEST_F(TPackFile, FailsWithTheReasonAndLeavesEverythingAsItWas) {
  const std::string data1 = PackTests::StreamFile(File, 1);
  const std::string data2 = PackTests::StreamFile(File, 2);
  const std::string data3 = PackTests::StreamFile(File, 3);
  // The parent folder "missing" never exists, so the output file cannot be created there.
  const std::string nowhere = (Dir / "missing" / "out.j2l").string();
  struct {
    const char* Name;
    std::function<void(TPackFileOptions&)> Arrange;
    TPackOutcome Outcome;
    TPackStage Stage;
    // -1 when the failure concerns no particular stream. SystemError is 0 when no system call
    // failed.
    int FailedStream;
    std::string Message;
    int SystemError;
  } const cases[] = {
      {"missing stream file", [&](TPackFileOptions&) { fs::remove(data2); }, TPackOutcome::Failed,
       TPackStage::ReadingStream, 2, "Unable to open file \"" + data2 + "\"", ENOENT},
      {"stream file that is a directory",
       [&](TPackFileOptions&) {
         fs::remove(data1);
         fs::create_directory(data1);
       },
       TPackOutcome::Failed, TPackStage::ReadingStream, 1, "Unable to open file \"" + data1 + "\"",
       EISDIR},
      {"stream of 2^31 bytes",
       [&](TPackFileOptions&) { fs::resize_file(data3, std::uintmax_t{1} << 31); },
       TPackOutcome::Failed, TPackStage::ReadingStream, 3, "Range error", 0},
      {"no level or tileset",
       [&](TPackFileOptions&) {
         TBytes text = Original;
         // Changing this one byte makes the file read as neither a level nor a tileset, so it is
         // reported as NotJJ2File and not as Failed.
         text[180] = 'l';
         Fixtures::WriteFile(File, text);
       },
       TPackOutcome::NotJJ2File, TPackStage::Reading, -1, NotJJ2FileMessage, 0},
      {"a chunk that does not inflate",
       [&](TPackFileOptions&) {
         TBytes damaged = Original;
         // Flips every bit of the first byte at offset 262, where the first chunk starts, so
         // inflating it fails with a data error.
         damaged[262] ^= 0xFF;
         Fixtures::WriteFile(File, damaged);
       },
       TPackOutcome::Failed, TPackStage::Reading, -1, "Data error", 0},
      {"a file that is too short",
       [&](TPackFileOptions&) {
         // Cuts the file to 240 bytes, short of the 262 bytes that come before the first chunk.
         Fixtures::WriteFile(File, TBytes(Original.begin(), Original.begin() + 240));
       },
       TPackOutcome::Failed, TPackStage::Reading, -1, "Stream read error", 0},
      {"missing file", [&](TPackFileOptions&) { fs::remove(File); }, TPackOutcome::Failed,
       TPackStage::Reading, -1, "Unable to open file \"" + File + "\"", ENOENT},
      {"a level zlib does not know", [&](TPackFileOptions& Options) { Options.Pack.Level = 12; },
       TPackOutcome::Failed, TPackStage::Building, -1, "Stream error", 0},
      {"an output in a folder that does not exist",
       [&](TPackFileOptions& Options) { Options.Output = nowhere; }, TPackOutcome::Failed,
       TPackStage::Writing, -1, "Unable to create file \"" + nowhere + "\"", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case leaves the folder changed, so it is emptied and rebuilt from SetUp before the
    // next case runs.
    fs::remove_all(Dir.Path());
    fs::create_directory(Dir.Path());
    SetUp();
    TPackFileOptions options;
    c.Arrange(options);
    // An empty snapshot stands in for a file that the case removed.
    const TBytes before = fs::exists(File) ? Fixtures::ReadFile(File) : TBytes();
    const std::set<std::string> listing = PackTests::Listing(Dir.Path());

    const TPackResult result = PackFile(File, options);
    EXPECT_EQ(result.Outcome, c.Outcome);
    EXPECT_EQ(result.Stage, c.Stage);
    EXPECT_EQ(result.FailedStream, c.FailedStream);
    EXPECT_EQ(result.Message, c.Message);
    EXPECT_EQ(result.SystemError, c.SystemError);
    // An unchanged listing shows that a failed pack leaves no temporary or partial file behind,
    // including when Output was set.
    EXPECT_EQ(PackTests::Listing(Dir.Path()), listing);
    // Only compared when the file still exists, since the "missing file" case removed it.
    if (fs::exists(File)) {
      EXPECT_EQ(Fixtures::ReadFile(File), before);
    }
  }
}

} // namespace
