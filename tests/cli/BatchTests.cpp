// tarnwick-unpack on batches of files: several at a time in the order given, folders searched with
// -r, outputs gathered in a folder with -o, files that fail among files that do not, and the
// progress and summary lines on standard error.
#include "tests/cli/CompanionSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

using Fixtures::TBytes;
namespace fs = std::filesystem;

namespace {

class TBatch : public Companion::TProgramTest {
protected:
  // A small level, different for each Seed, and its streams; stream 0 holds every field of a
  // level (they end at 8403).
  static std::vector<TBytes> StreamsOf(std::uint32_t Seed) {
    return {Fixtures::OrdinaryStream0Bytes(8403 + Seed * 37, Seed),
            Fixtures::LevelLikeBytes(Seed, Seed),
            {},
            Fixtures::LevelLikeBytes(500, Seed + 1)};
  }
  // Its header tells the truth about its size and CRC-32, so that it passes the check.
  static TBytes LevelOf(std::uint32_t Seed, const std::string& Magic = "LEVL") {
    TBytes level = Fixtures::Level(StreamsOf(Seed), Magic);
    Fixtures::SealHeader(level);
    return level;
  }

  // The line a plain unpack prints for a file of StreamsOf(Seed).
  static std::string SizesLine(const std::string& Path, std::uint32_t Seed) {
    const std::vector<TBytes> streams = StreamsOf(Seed);
    return Path + ": " + std::to_string(streams[0].size()) + " " +
           std::to_string(streams[1].size()) + " 0 500 bytes\n";
  }

  // The four outputs of a file of StreamsOf(Seed) exist at Base.data0 to .data3, whole.
  static void ExpectOutputs(const std::string& Base, std::uint32_t Seed) {
    const std::vector<TBytes> streams = StreamsOf(Seed);
    for (int i = 0; i < 4; ++i) {
      const std::string output = Base + ".data" + std::to_string(i);
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(output))) << output;
      EXPECT_EQ(Fixtures::ReadFile(output), streams[i]) << output;
    }
  }

  static bool HasAnyOutput(const std::string& Base) {
    for (int i = 0; i < 4; ++i) {
      if (fs::exists(fs::symlink_status(Base + ".data" + std::to_string(i)))) {
        return true;
      }
    }
    return false;
  }

  // Every file below Folder, as paths relative to it, sorted.
  static std::vector<std::string> FilesBelow(const fs::path& Folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Folder)) {
      if (!entry.is_directory()) {
        files.push_back(entry.path().lexically_relative(Folder).string());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// A batch of thirty files of every outcome: good levels and tilesets of different sizes (one big
// enough to finish late), corrupt and cut-off streams, files that are missing or no level at all.
std::vector<std::string> MixedBatch(const fs::path& Dir) {
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) {
    const std::string path = (Dir / ("file" + std::to_string(100 + i) + ".j2l")).string();
    paths.push_back(path);
    TBytes file;
    switch (i % 6) {
    case 0:
      file = Fixtures::Level(
          {Fixtures::OrdinaryStream0Bytes(i == 0 ? 3000000 : 20000, i), {}, {}, {}});
      break;
    case 1:
      file = Fixtures::Level(Companion::TilesetStreams(1024, 10 * i), "TILE");
      Fixtures::PutUInt(file, 220, 0x200, 2);
      break;
    case 2:
      // The first block of chunk 0 of the reserved type 3: a data error.
      file = Fixtures::Level({Fixtures::LevelLikeBytes(5000, i), {}, {}, {}});
      file[262 + 2] = 0x07;
      break;
    case 3: {
      std::vector<Fixtures::TChunk> chunks = {
          Fixtures::ChunkOf(Fixtures::LevelLikeBytes(100, i)), Fixtures::ChunkOf({}),
          Fixtures::ChunkOf(Fixtures::LevelLikeBytes(4000, i)), Fixtures::ChunkOf({})};
      chunks[2].UncompressedSize = 9999;
      file = Fixtures::Container(chunks);
      break;
    }
    case 4:
      if (i % 12 == 4) {
        continue; // missing
      }
      file = TBytes(500, 'x');
      break;
    default:
      file = Fixtures::Level({Fixtures::OrdinaryStream0Bytes(8403 + i * 1000, i),
                              Fixtures::LevelLikeBytes(9, i),
                              {},
                              {}});
      break;
    }
    if (i % 6 != 4) {
      Fixtures::SealHeader(file);
    }
    Fixtures::WriteFile(path, file);
  }
  return paths;
}

// The summary line without its time, which may differ from run to run.
std::string SummaryWithoutTime(const std::string& Line) {
  return Line.substr(0, Line.rfind(" in "));
}

TEST_F(TBatch, ManyJobsPrintWhatOneJobPrints) {
  const std::vector<std::string> inputs = MixedBatch(Dir.Path());
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    const char* Counts; // of the summary line
  } modes[] = {
      {"unpack", {}, "20 unpacked, 10 failed"},
      {"check", {"-c"}, "15 OK, 15 not OK"},
      {"info and check in JSON", {"-ic", "--json"}, "15 OK, 15 not OK"},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.Name);
    Child::TRun runs[2];
    const char* jobs[2] = {"1", "4"};
    for (int r = 0; r < 2; ++r) {
      std::vector<std::string> arguments = mode.Options;
      arguments.insert(arguments.end(), {"-j", jobs[r]});
      if (mode.Options.empty()) {
        arguments.insert(arguments.end(), {"-o", (Dir / ("out" + std::string(jobs[r]))).string()});
      }
      arguments.insert(arguments.end(), inputs.begin(), inputs.end());
      runs[r] = Run(arguments);
    }
    EXPECT_EQ(runs[0].ExitStatus, 1);
    EXPECT_EQ(runs[1].ExitStatus, runs[0].ExitStatus);
    EXPECT_EQ(Companion::Lines(runs[1].Out), Companion::Lines(runs[0].Out));
    EXPECT_EQ(Companion::Lines(Companion::WithoutLastLine(runs[1].Err)),
              Companion::Lines(Companion::WithoutLastLine(runs[0].Err)));
    for (const Child::TRun& run : runs) {
      EXPECT_TRUE(Companion::IsSummary(Companion::LastLine(run.Err), mode.Counts)) << run.Err;
    }
    EXPECT_EQ(SummaryWithoutTime(Companion::LastLine(runs[1].Err)),
              SummaryWithoutTime(Companion::LastLine(runs[0].Err)));
  }
  // The outputs are the same, whichever thread wrote them.
  const std::vector<std::string> written = FilesBelow(Dir / "out1");
  EXPECT_EQ(written.size(), 4u * 20);
  EXPECT_EQ(FilesBelow(Dir / "out4"), written);
  for (const std::string& file : written) {
    EXPECT_EQ(Fixtures::ReadFile(Dir / "out4" / file), Fixtures::ReadFile(Dir / "out1" / file))
        << file;
  }
}

// Under a small address-space limit most of 1024 threads cannot be made: the batch goes on with
// the workers it could have, down to the main thread alone, and reports every file in order,
// instead of ending in std::terminate with nothing said.
TEST_F(TBatch, ThreadsThatCannotBeMadeLeaveFewerWorkers) {
#if TARNWICK_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(Write("many/" + std::to_string(1000 + i) + ".j2l",
                          Fixtures::Level({Fixtures::LevelLikeBytes(2000, i), {}, {}, {}})));
  }
  std::vector<std::string> alone = {"-c", "-j", "1"};
  alone.insert(alone.end(), files.begin(), files.end());
  const Child::TRun free = Run(alone);

  std::vector<std::string> many = {"-c", "-j", "1024"};
  many.insert(many.end(), files.begin(), files.end());
  const Child::TRun end = Run(many, {.Seconds = 120, .AddressSpaceLimit = 200000LL * 1024});
  ASSERT_TRUE(end.Finished);
  EXPECT_EQ(end.Signal, 0) << end.Err;
  EXPECT_EQ(end.ExitStatus, free.ExitStatus) << end.Err;
  EXPECT_EQ(end.Out, free.Out);
  EXPECT_EQ(SummaryWithoutTime(end.Err), SummaryWithoutTime(free.Err));
}

// -r: a folder stands for the levels and tilesets below it, by extension in any letter case, in
// the order of their paths byte by byte. Other files are left alone; a link to a file counts as
// the file, a link to a folder is not entered.
TEST_F(TBatch, RecursiveFindsLevelsAndTilesetsBelowAFolderInSortedOrder) {
  const std::string upper = Write("root/B.j2l", LevelOf(1));
  const std::string top = Write("root/a.J2L", LevelOf(2));
  const std::string deeper = Write("root/b/deeper/y.J2T", LevelOf(3, "TILE"));
  const std::string nested = Write("root/b/x.j2l", LevelOf(4));
  Write("root/c/notes.txt", LevelOf(5));
  Write("root/c/level.j2l.bak", LevelOf(6));
  Write("root/c/j2l", LevelOf(7));
  const std::string outside = Write("elsewhere/z.j2l", LevelOf(8));
  fs::create_directory_symlink(Dir / "elsewhere", Dir / "root/d");
  const std::string linked = (Dir / "root/e.j2t").string();
  fs::create_symlink(Dir / "elsewhere/z.j2l", linked);

  const Child::TRun run = Run({"-r", (Dir / "root").string()});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Out, SizesLine(upper, 1) + SizesLine(top, 2) + SizesLine(deeper, 3) +
                         SizesLine(nested, 4) + SizesLine(linked, 8));
  EXPECT_TRUE(Companion::IsSummary(run.Err, "5 unpacked, 0 failed")) << run.Err;
  ExpectOutputs(nested, 4);
  ExpectOutputs(linked, 8);
  EXPECT_FALSE(HasAnyOutput(outside)) << "the link to a folder was followed";
  EXPECT_FALSE(HasAnyOutput((Dir / "root/c/notes.txt").string()));

  // Folders and files may be mixed, and a file is taken as it is, whatever its name.
  const std::string other = Write("other.dat", LevelOf(9));
  const Child::TRun mixed = Run({"-q", other, "--recursive", (Dir / "root/b").string()});
  EXPECT_EQ(mixed.ExitStatus, 0);
  EXPECT_EQ(mixed.Err, "");
  ExpectOutputs(other, 9);
}

// A folder given without -r is named as a folder, with the option that searches it, in every mode;
// the files beside it are done all the same.
TEST_F(TBatch, WithoutRecursiveAFolderSaysToUseRecursive) {
  const std::string level = Write("root/castle.j2l", LevelOf(1));
  const std::string folder = (Dir / "root").string();
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"-q"}, {"-q", "-c"}, {"-q", "-i"}, {"--links"}, {"--png"}}) {
    SCOPED_TRACE(mode.back());
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {folder, level});
    const Child::TRun run = Run(arguments);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(Companion::Lines(run.Err).front() + "\n",
              Companion::ErrorLine(folder, "a folder (use -r)"))
        << run.Err;
  }
  ExpectOutputs(level, 1);
}

// -r over a folder that holds no level or tileset, at any depth, says so on standard error and
// fails; the folders and files beside it are done all the same.
TEST_F(TBatch, ARecursiveSearchThatFindsNothingSaysSo) {
  const std::string level = Write("levels/castle.j2l", LevelOf(1));
  Write("notes/a/readme.txt", TBytes(10, 'x'));
  fs::create_directories(Dir / "empty");
  const std::string notes = (Dir / "notes").string();
  const std::string empty = (Dir / "empty").string();
  const Child::TRun run = Run({"-q", "-r", notes, (Dir / "levels").string(), empty});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err,
            Companion::ErrorLine(notes, "no level or tileset in this folder or below it") +
                Companion::ErrorLine(empty, "no level or tileset in this folder or below it"));
  ExpectOutputs(level, 1);
}

// A folder below the one given that cannot be read is an error of its own; the files in the
// folders beside it, before and after it in any order the system lists them, are unpacked.
//
// Fails (as any user but root; CI runs as root and skips it): the search stops at the first
// folder it cannot read, so every file it had not listed yet is left out, which ones depending on
// the order the system lists the folders in, and the error names the folder given instead of the
// one that cannot be read (cli/Batch.cpp, Search: the iterator is at its end once increment fails).
TEST_F(TBatch, AFolderThatCannotBeReadIsAnErrorAndTheRestGoOn) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "a folder without permissions can still be read by root";
  }
  const std::string first = Write("root/a/castle.j2l", LevelOf(1));
  Write("root/b/hidden.j2l", LevelOf(2));
  const std::string last = Write("root/c/jungle.j2l", LevelOf(3));
  const fs::path locked = Dir / "root/b";
  fs::permissions(locked, fs::perms::none);
  const Child::TRun run = Run({"-q", "-r", (Dir / "root").string()});
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, Companion::ErrorLine(locked.string(), std::string("cannot read the folder: ") +
                                                               std::strerror(EACCES)));
  ExpectOutputs(first, 1);
  ExpectOutputs(last, 3);
}

// -o DIR: every file's outputs go into DIR by the file's name; with -r a file keeps its path below
// the folder it was found in, so files of the same name in different folders stay apart.
TEST_F(TBatch, OutputDirGathersTheOutputsAndKeepsThePathsBelowAFolder) {
  const std::string castle = Write("one/castle.j2l", LevelOf(1));
  const std::string jungle = Write("two/jungle.j2t", LevelOf(2, "TILE"));
  const fs::path out = Dir / "out";
  Child::TRun run = Run({"-q", "-o", out.string(), castle, jungle});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Err, "");
  ExpectOutputs((out / "castle.j2l").string(), 1);
  ExpectOutputs((out / "jungle.j2t").string(), 2);
  EXPECT_FALSE(HasAnyOutput(castle));
  EXPECT_FALSE(HasAnyOutput(jungle));

  Write("src/one/castle.j2l", LevelOf(3));
  Write("src/two/castle.j2l", LevelOf(4));
  Write("src/two/deep/er/castle.j2l", LevelOf(5));
  Write("src/top.j2l", LevelOf(6));
  const fs::path tree = Dir / "tree";
  for (const std::string& source : {(Dir / "src").string(), (Dir / "src").string() + "/"}) {
    SCOPED_TRACE(source);
    fs::remove_all(tree);
    run = Run({"-q", "-r", "--output-dir=" + tree.string(), source});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Err, "");
    ExpectOutputs((tree / "one/castle.j2l").string(), 3);
    ExpectOutputs((tree / "two/castle.j2l").string(), 4);
    ExpectOutputs((tree / "two/deep/er/castle.j2l").string(), 5);
    ExpectOutputs((tree / "top.j2l").string(), 6);
    EXPECT_EQ(FilesBelow(tree).size(), 16u);
  }
}

// Two files whose outputs would take the same names in DIR: the first is unpacked, the second is
// refused and nothing of it is written.
TEST_F(TBatch, OutputDirRefusesASecondFileOfTheSameOutputs) {
  const std::string first = Write("one/castle.j2l", LevelOf(1));
  const std::string second = Write("two/castle.j2l", LevelOf(2));
  const std::string third = Write("three/other.j2l", LevelOf(3));
  const std::string out = (Dir / "out").string();
  const Child::TRun run = Run({"-o", out, first, second, third});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, SizesLine(first, 1) + SizesLine(third, 3));
  EXPECT_EQ(
      Companion::WithoutLastLine(run.Err),
      Companion::ErrorLine(second, "its outputs would replace those of " + first + " in " + out));
  EXPECT_TRUE(Companion::IsSummary(Companion::LastLine(run.Err), "2 unpacked, 1 failed"));
  ExpectOutputs(out + "/castle.j2l", 1);
  ExpectOutputs(out + "/other.j2l", 3);

  // With -r, two folders given each with a castle.j2l at the top map to the same outputs too.
  Write("a/castle.j2l", LevelOf(4));
  Write("b/castle.j2l", LevelOf(5));
  const std::string tree = (Dir / "tree").string();
  const Child::TRun folders =
      Run({"-q", "-r", "-o", tree, (Dir / "a").string(), (Dir / "b").string()});
  EXPECT_EQ(folders.ExitStatus, 1);
  EXPECT_EQ(folders.Err, Companion::ErrorLine((Dir / "b/castle.j2l").string(),
                                              "its outputs would replace those of " +
                                                  (Dir / "a/castle.j2l").string() + " in " + tree));
  ExpectOutputs(tree + "/castle.j2l", 4);
}

// A folder below DIR that cannot be made, because a file or a link is in its place, fails the
// files that need it; the others are unpacked, and nothing is written outside DIR.
TEST_F(TBatch, OutputDirWithSomethingInTheWayOfAFolderFailsOnlyTheFilesBelowIt) {
  Write("src/one/castle.j2l", LevelOf(1));
  Write("src/two/castle.j2l", LevelOf(2));
  Write("src/three/castle.j2l", LevelOf(3));
  const fs::path out = Dir / "out";
  fs::create_directories(out);
  Fixtures::WriteFile(out / "one", TBytes{'k', 'e', 'e', 'p'});
  fs::create_directories(Dir / "outside");
  fs::create_directory_symlink(Dir / "outside", out / "three");

  const Child::TRun run = Run({"-q", "-r", "-o", out.string(), (Dir / "src").string()});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, Companion::ErrorLine((Dir / "src/one/castle.j2l").string(),
                                          "cannot make the folder " + (out / "one").string() +
                                              ": something else is there") +
                         Companion::ErrorLine((Dir / "src/three/castle.j2l").string(),
                                              "cannot make the folder " + (out / "three").string() +
                                                  ": something else is there"));
  ExpectOutputs((out / "two/castle.j2l").string(), 2);
  EXPECT_EQ(Fixtures::ReadFile(out / "one"), (TBytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(fs::is_empty(Dir / "outside"));
}

TEST_F(TBatch, AnOutputDirThatCannotBeMadeFailsEveryFile) {
  const std::string first = Write("castle.j2l", LevelOf(1));
  const std::string second = Write("jungle.j2l", LevelOf(2));
  Fixtures::WriteFile(Dir / "file", TBytes{'x'});
  const std::string out = (Dir / "file/out").string();
  const Child::TRun run = Run({"-q", "-o", out, first, second});
  EXPECT_EQ(run.ExitStatus, 1);
  const std::string problem = "cannot make the folder " + out + ": " + std::strerror(ENOTDIR);
  EXPECT_EQ(run.Err, Companion::ErrorLine(first, problem) + Companion::ErrorLine(second, problem));
  EXPECT_FALSE(HasAnyOutput(first));
}

// In DIR, an output that is a link is replaced by a file of its own: what the link points to,
// outside DIR, is neither written nor made.
TEST_F(TBatch, OutputDirReplacesLinksInsteadOfWritingThroughThem) {
  const std::string level = Write("castle.j2l", LevelOf(1));
  const fs::path out = Dir / "out";
  fs::create_directories(out);
  fs::create_directories(Dir / "outside");
  Fixtures::WriteFile(Dir / "outside/target", TBytes{'k', 'e', 'e', 'p'});
  fs::create_symlink(Dir / "outside/target", out / "castle.j2l.data1");
  fs::create_symlink(Dir / "outside/new", out / "castle.j2l.data2");

  const Child::TRun run = Run({"-q", "-o", out.string(), level});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Err, "");
  ExpectOutputs((out / "castle.j2l").string(), 1);
  EXPECT_EQ(Fixtures::ReadFile(Dir / "outside/target"), (TBytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(Dir / "outside/new"));
}

// Files of a batch that cannot be read or written (gone, replaced by a folder or a FIFO, which has
// no folder for the outputs, or unreadable) fail alone; the files around them are unpacked.
TEST_F(TBatch, AFileThatCannotBeReadFailsAloneAndTheOthersAreUnpacked) {
  const std::string before = Write("before.j2l", LevelOf(1));
  const std::string gone = Write("gone.j2l", LevelOf(2));
  const std::string folder = Write("folder.j2l", LevelOf(3));
  const std::string fifo = Write("fifo.j2l", LevelOf(4));
  const std::string after = Write("after.j2l", LevelOf(5));
  fs::remove(gone);
  fs::remove(folder);
  fs::create_directory(folder);
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> inputs = {before, gone, folder, fifo};
  std::string expected =
      Companion::ErrorLine(gone, "Unable to open file \"" + gone + "\": " + std::strerror(ENOENT)) +
      Companion::ErrorLine(folder, "a folder (use -r)") +
      Companion::ErrorLine(fifo, "a pipe has no folder to write beside; give -o DIR for the "
                                 "outputs");
  // Permissions stop everyone but root, which CI runs as.
  if (geteuid() != 0) {
    const std::string unreadable = Write("unreadable.j2l", LevelOf(6));
    fs::permissions(unreadable, fs::perms::none);
    inputs.push_back(unreadable);
    expected += Companion::ErrorLine(unreadable, "Unable to open file \"" + unreadable +
                                                     "\": " + std::strerror(EACCES));
  }
  inputs.push_back(after);

  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    std::vector<std::string> arguments = {"-q", "-j", jobs};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const Child::TRun run = Run(arguments);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Err, expected);
    ExpectOutputs(before, 1);
    ExpectOutputs(after, 5);
    for (const std::string& failed : {gone, folder, fifo}) {
      EXPECT_FALSE(HasAnyOutput(failed)) << failed;
    }
  }
}

// Standard input ("-") and pipes are read to their end, whatever their size: every mode that only
// reads says of them what it says of the same bytes in a file, under the name given ("-", or
// /dev/fd/3 as the shell's <(...) hands a pipe over, or the FIFO's path).
TEST_F(TBatch, StandardInputAndPipesAreReadToTheirEnd) {
  // Chunks stored rather than deflated, so that the file is far larger than a pipe holds at once.
  const std::vector<TBytes> streams = {
      Fixtures::LevelLikeBytes(9000, 7), Fixtures::LevelLikeBytes(300000, 8), {}, {1, 2, 3}};
  std::vector<Fixtures::TChunk> chunks;
  for (const TBytes& stream : streams) {
    chunks.push_back({Fixtures::Compress(stream, 0), 0, static_cast<std::int32_t>(stream.size())});
    chunks.back().CompressedSize = static_cast<std::int32_t>(chunks.back().Compressed.size());
  }
  TBytes big = Fixtures::Container(chunks);
  Fixtures::SealHeader(big);
  ASSERT_GT(big.size(), 300000u);
  const std::string level = Write("castle.j2l", big);
  const std::string fifo = (Dir / "fifo.j2l").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // How the bytes reach the companion, in bash: $0 is the companion, $1 the level, $2 the FIFO,
  // and "$@" after them the options. Shown is the name the companion is given.
  const struct {
    const char* Name;
    const char* Script;
    std::string Shown;
  } sources[] = {
      {"standard input from a file", "f=$1; p=$2; shift 2; exec \"$0\" \"$@\" - < \"$f\"", "-"},
      {"standard input from a pipe", "f=$1; p=$2; shift 2; cat \"$f\" | \"$0\" \"$@\" -", "-"},
      {"a pipe as /dev/fd/3",
       "f=$1; p=$2; shift 2; exec 3< <(cat \"$f\"); exec \"$0\" \"$@\" /dev/fd/3", "/dev/fd/3"},
      {"a FIFO", "f=$1; p=$2; shift 2; cat \"$f\" > \"$p\" & exec \"$0\" \"$@\" \"$p\"", fifo},
  };
  const std::vector<std::vector<std::string>> modes = {
      {"-i"}, {"-c"}, {"-ic", "--json"}, {"--links"}, {"--links", "--json"}};
  for (const auto& source : sources) {
    for (const std::vector<std::string>& mode : modes) {
      SCOPED_TRACE(std::string(source.Name) + ", " + mode[0]);
      std::vector<std::string> arguments = mode;
      arguments.push_back(level);
      const Child::TRun file = Run(arguments);
      std::vector<std::string> script = {"-c", source.Script, TARNWICK_UNPACK, level, fifo};
      script.insert(script.end(), mode.begin(), mode.end());
      const Child::TRun piped = Child::Run("/bin/bash", script, Dir.Path());
      ASSERT_TRUE(piped.Finished);
      EXPECT_EQ(piped.ExitStatus, file.ExitStatus) << piped.Err;
      std::string expected = file.Out;
      for (std::size_t at = expected.find(level); at != std::string::npos;
           at = expected.find(level, at + source.Shown.size())) {
        expected.replace(at, level.size(), source.Shown);
      }
      EXPECT_EQ(piped.Out, expected);
      EXPECT_EQ(piped.Err, "");
    }
  }
}

// A mode that writes has no place for the outputs of standard input, nor beside a pipe: each is
// refused with a line that says what to do, and the files around them are done. With -o DIR a
// pipe's outputs go into DIR by its name.
TEST_F(TBatch, OutputsOfStandardInputAndPipesNeedAPlace) {
  const std::string level = Write("castle.j2l", LevelOf(1));
  const std::string tileset = Write("tiles.j2t", LevelOf(2, "TILE"));
  const std::string out = (Dir / "out").string();
  const std::string script = "f=$1; shift; exec 3< <(cat \"$f\"); exec \"$0\" \"$@\" < \"$f\"";
  auto run = [&](std::vector<std::string> Arguments) {
    std::vector<std::string> all = {"-c", script, TARNWICK_UNPACK, level};
    all.insert(all.end(), Arguments.begin(), Arguments.end());
    const Child::TRun run = Child::Run("/bin/bash", all, Dir.Path());
    EXPECT_TRUE(run.Finished);
    return run;
  };
  const std::string standardInput =
      "standard input is only read with --info, --check or --links; to unpack or draw it, save it "
      "to a file first";
  const std::string pipe = "a pipe has no folder to write beside; give -o DIR for the outputs";

  const Child::TRun unpack = run({"-q", "-", "/dev/fd/3", tileset});
  EXPECT_EQ(unpack.ExitStatus, 1);
  EXPECT_EQ(unpack.Err,
            Companion::ErrorLine("-", standardInput) + Companion::ErrorLine("/dev/fd/3", pipe));
  ExpectOutputs(tileset, 2);
  EXPECT_FALSE(fs::exists("-.data0"));

  const Child::TRun picture = run({"-q", "--png", "-", "/dev/fd/3"});
  EXPECT_EQ(picture.ExitStatus, 1);
  EXPECT_EQ(picture.Err,
            Companion::ErrorLine("-", standardInput) + Companion::ErrorLine("/dev/fd/3", pipe));

  const Child::TRun into = run({"-o", out, "/dev/fd/3", "-"});
  EXPECT_EQ(into.ExitStatus, 1);
  EXPECT_EQ(into.Out, SizesLine("/dev/fd/3", 1));
  ExpectOutputs(out + "/3", 1);
}

// The summary of a batch: how many went well and how many did not, in the words of the mode, the
// bytes read and the time taken; only after more than one file, and never with -q.
TEST_F(TBatch, ABatchEndsWithASummaryLine) {
  // Stream 0 of each reaches as far as a level's fields do, so that both pass the check.
  TBytes stream0 = Fixtures::OrdinaryStream0Bytes(10);
  stream0.resize(8403);
  TBytes small = Fixtures::Level({stream0, {}, {}, {}});
  Fixtures::SealHeader(small);
  TBytes empty = Fixtures::Level({TBytes(8403, 0), {}, {}, {}});
  Fixtures::SealHeader(empty);
  const std::string first = Write("first.j2l", small);
  const std::string second = Write("second.j2l", empty);
  const std::size_t levels = fs::file_size(first) + fs::file_size(second);
  ASSERT_LT(levels, 800u);
  const struct {
    std::size_t Total; // the bytes of the three files
    const char* Shown;
  } sizes[] = {{900, "900 B"}, {1536, "1.5 kB"}, {2500000, "2.5 MB"}};
  const struct {
    std::vector<std::string> Options;
    const char* Good;
    const char* Bad;
    std::size_t ErrLines; // the summary, after the failure's line unless that is JSON
  } modes[] = {{{}, "unpacked", "failed", 2},
               {{"-i"}, "reported", "failed", 2},
               {{"-c"}, "OK", "not OK", 2},
               {{"-ic"}, "OK", "not OK", 2},
               {{"-c", "--json"}, "OK", "not OK", 1}};
  for (const auto& size : sizes) {
    const std::string other = Write("other.txt", TBytes(size.Total - levels, 'x'));
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(mode.Good) + ", " + size.Shown);
      std::vector<std::string> arguments = mode.Options;
      arguments.insert(arguments.end(), {first, other, second});
      const Child::TRun run = Run(arguments);
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_TRUE(Companion::IsSummary(Companion::LastLine(run.Err),
                                       std::string("2 ") + mode.Good + ", 1 " + mode.Bad,
                                       size.Shown))
          << run.Err;
      EXPECT_EQ(Companion::Lines(run.Err).size(), mode.ErrLines) << run.Err;
    }
  }

  EXPECT_EQ(Run({"-q", first, second}).Err, "");
  EXPECT_EQ(Run({first}).Err, "");
  const std::string other = (Dir / "other.txt").string();
  EXPECT_EQ(Run({"-c", other}).Err,
            Companion::ErrorLine(other, "not a JJ2 level or tileset (no \"LEVL\" or \"TILE\" at "
                                        "offset 180)"));
}

// The progress line: drawn on a terminal for a batch of more than five files, erased before every
// other line and at the end, so what stays on the screen is the lines alone.
TEST_F(TBatch, ABatchOnATerminalShowsAProgressLineAndErasesIt) {
  std::vector<std::string> arguments = {"-j", "1"};
  for (int i = 0; i < 7; ++i) {
    arguments.push_back(Write("level" + std::to_string(i) + ".j2l", LevelOf(i + 1)));
  }
  const std::string bad = Write("notes.j2l", TBytes(400, 'x'));
  arguments.insert(arguments.begin() + 5, bad);

  const Child::TRun run = Run(arguments, {.Terminal = true});
  if (!run.Started) {
    GTEST_SKIP() << "no pseudo-terminal to be had";
  }
  ASSERT_TRUE(run.Finished);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_TRUE(std::regex_search(run.Terminal, std::regex("\r[0-9]+ of 8 files, "))) << run.Terminal;
  EXPECT_NE(run.Terminal.find("\r\033[K"), std::string::npos) << run.Terminal;

  // Without every drawing of the progress line and every erasing of it, the terminal shows the
  // error line and the summary, each whole on its own line.
  const std::string lines =
      std::regex_replace(std::regex_replace(run.Terminal, std::regex("\r[^\r\n]*\033\\[K"), ""),
                         std::regex("\r\n"), "\n");
  EXPECT_EQ(Companion::WithoutLastLine(lines),
            Companion::ErrorLine(bad, "not a JJ2 level or tileset (no \"LEVL\" or \"TILE\" at "
                                      "offset 180)"));
  EXPECT_TRUE(Companion::IsSummary(Companion::LastLine(lines), "7 unpacked, 1 failed")) << lines;
  EXPECT_EQ(Companion::Lines(run.Out).size(), 7u) << "standard output holds the sizes lines";
  EXPECT_EQ(run.Out.find('\033'), std::string::npos);
}

// A signal that ends a batch while the progress line is on the terminal erases it first, as the
// end of the batch does, so that the shell's prompt does not land on it. The batch waits on a FIFO
// that this test holds open without writing, so the line is up when the signal comes.
TEST_F(TBatch, ASignalErasesTheProgressLine) {
  const std::string fifo = (Dir / "waiting.j2l").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::vector<std::string> arguments = {"-c", "-j", "2", fifo};
  for (int i = 0; i < 6; ++i) {
    arguments.push_back(Write("level" + std::to_string(i) + ".j2l", LevelOf(i + 1)));
  }
  for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    const Child::TRun run = Run(
        arguments, {.Terminal = true, .Signal = signal, .SignalOnTerminalText = " of 7 files, "});
    if (!run.Started) {
      close(writer);
      GTEST_SKIP() << "no pseudo-terminal to be had";
    }
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.Signal, signal);
    const std::size_t drawn = run.Terminal.rfind(" of 7 files, ");
    ASSERT_NE(drawn, std::string::npos) << run.Terminal;
    const std::size_t erased = run.Terminal.rfind("\r\033[K");
    EXPECT_TRUE(erased != std::string::npos && erased > drawn &&
                run.Terminal.substr(erased) == "\r\033[K")
        << run.Terminal;
  }
  close(writer);
}

TEST_F(TBatch, NoProgressLineWhenQuietOrNotOnATerminalOrForAFewFiles) {
  std::vector<std::string> levels;
  for (int i = 0; i < 8; ++i) {
    levels.push_back(Write("level" + std::to_string(i) + ".j2l", LevelOf(i + 1)));
  }
  auto with = [&](std::vector<std::string> Options, std::size_t Files) {
    Options.insert(Options.end(), levels.begin(), levels.begin() + Files);
    return Options;
  };

  const Child::TRun file = Run(with({"-j", "1"}, 8));
  EXPECT_EQ(file.ExitStatus, 0);
  EXPECT_TRUE(Companion::IsSummary(file.Err, "8 unpacked, 0 failed")) << file.Err;

  const Child::TRun quiet = Run(with({"-q", "-j", "1"}, 8), {.Terminal = true});
  if (!quiet.Started) {
    GTEST_SKIP() << "no pseudo-terminal to be had";
  }
  ASSERT_TRUE(quiet.Finished);
  EXPECT_EQ(quiet.ExitStatus, 0);
  EXPECT_EQ(quiet.Terminal, "");

  const Child::TRun few = Run(with({"-j", "1"}, 5), {.Terminal = true});
  ASSERT_TRUE(few.Finished);
  EXPECT_TRUE(Companion::IsSummary(std::regex_replace(few.Terminal, std::regex("\r\n"), "\n"),
                                   "5 unpacked, 0 failed"))
      << few.Terminal;
}

} // namespace
