// tarnwick-unpack and tarnwick-pack as a user meets them: option errors, help, a full standard
// output, quoted names, pictures of a folder, level names, and an archive packed back from a
// folder.
#include "tests/cli/CompanionSupport.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Child::TRun;
using Fixtures::TBytes;

namespace {

const std::string Unpack = TARNWICK_UNPACK;
const std::string Pack = TARNWICK_PACK;

// The name a program gives itself in its messages.
std::string NameOf(const std::string& Program) {
  return fs::path(Program).filename().string();
}

// A level's stream 0 that names it Name; every other text of it is empty.
TBytes LevelStream0(const std::string& Name) {
  TBytes stream0(211 + 16 * 512, 0);
  Fixtures::PutText(stream0, 19, Name, 32);
  return stream0;
}

// The streams of SoundLevel.
const std::vector<TBytes>& LevelStreams() {
  static const std::vector<TBytes> streams = {LevelStream0("Castle"),
                                              Fixtures::LevelLikeBytes(2000, 2),
                                              {},
                                              Fixtures::LevelLikeBytes(30, 3)};
  return streams;
}

// A version 514 level named Castle in its header and in stream 0, which the check finds sound.
TBytes SoundLevel(const std::vector<TBytes>& Streams = LevelStreams(),
                  const std::string& HeaderName = "Castle") {
  TBytes file = Fixtures::Level(Streams);
  Fixtures::PutUInt(file, 184, 0xBEBA00, 3); // no password
  Fixtures::PutUInt(file, 220, 514, 2);
  Fixtures::PutText(file, 188, HeaderName, 32);
  Fixtures::SealHeader(file);
  return file;
}

// A version 0x200 tileset of 20 tiles, all showing the image at the start of stream 1; stream 0
// cut to Stream0Size bytes when one is given.
TBytes Tileset(std::size_t Stream0Size = SIZE_MAX) {
  std::vector<TBytes> streams = Companion::TilesetStreams(1024, 20);
  if (Stream0Size != SIZE_MAX) {
    streams[0].resize(Stream0Size);
  }
  TBytes file = Fixtures::Level(streams, "TILE");
  Fixtures::PutUInt(file, 220, 0x200, 2);
  Fixtures::SealHeader(file);
  return file;
}

class TCommandLine : public Companion::TProgramTest {
protected:
  // A level with the stream files that tarnwick-pack reads beside it.
  std::string LevelWithStreams(const std::string& Name) {
    const std::string level = Write(Name, SoundLevel());
    for (std::size_t i = 0; i < LevelStreams().size(); ++i) {
      Fixtures::WriteFile(level + ".data" + std::to_string(i), LevelStreams()[i]);
    }
    return level;
  }
};

TEST_F(TCommandLine, OptionErrorsAreWordedAsGetoptWordsThem) {
  const std::string level = LevelWithStreams("castle.j2l");
  const TBytes before = Fixtures::ReadFile(level);
  struct {
    std::string Program;
    std::vector<std::string> Arguments;
    std::string Problem;
  } const cases[] = {
      {Unpack, {"--info=yes", level}, "option '--info' doesn't allow an argument"},
      {Unpack, {"--js=1", "-i", level}, "option '--json' doesn't allow an argument"},
      {Unpack, {"--j", level}, "option '--j' is ambiguous; possibilities: '--json' '--jobs'"},
      {Unpack, {level, "--jobs"}, "option '--jobs' requires an argument"},
      {Unpack, {level, "-qj"}, "option requires an argument -- 'j'"},
      {Unpack, {"--frobnicate=1", level}, "unrecognized option '--frobnicate=1'"},
      {Unpack, {"-qx", level}, "invalid option -- 'x'"},
      {Pack, {"--dry-run=1", level}, "option '--dry-run' doesn't allow an argument"},
      {Pack, {level, "-qo"}, "option requires an argument -- 'o'"},
      {Pack,
       {"--s", level},
       "option '--s' is ambiguous; possibilities: '--streams-dir' '--strip-trailing'"},
      {Pack, {level, "--streams-dir"}, "option '--streams-dir' requires an argument"},
      {Pack, {"--frob", level}, "unrecognized option '--frob'"},
      {Pack, {"-n0", level}, "invalid option -- '0'"},
      {Pack, {"--streams-dir=", level}, "the streams folder is empty"},
      {Pack, {"-j", "0", level}, "invalid number of jobs '0' (1 to 1024)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Problem);
    const std::string name = NameOf(c.Program);
    const TRun run = Run(c.Program, c.Arguments);
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Err,
              name + ": " + c.Problem + "\nTry '" + name + " --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_EQ(Fixtures::ReadFile(level), before);
  EXPECT_EQ(Fixtures::ReadFile(level + ".data1"), LevelStreams()[1]);
}

// A file shorter than the header says so, with its size, in every mode and in the packer too: one
// too short for the magic whatever it holds, and a level cut before the end of its size table.
// (A file of another magic is no level, whatever its size.) The window says "Stream read error"
// alone, as before.
TEST_F(TCommandLine, AFileShorterThanTheHeaderSaysSo) {
  const TBytes level = SoundLevel();
  const struct {
    const char* Name;
    TBytes Contents;
  } files[] = {
      {"empty.j2l", {}},
      {"notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"cut183.j2l", TBytes(level.begin(), level.begin() + 183)},
      {"cut200.j2l", TBytes(level.begin(), level.begin() + 200)},
      {"cut261.j2l", TBytes(level.begin(), level.begin() + 261)},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.Name);
    const std::string path = Write(file.Name, file.Contents);
    const std::string message = "Stream read error: the file is " +
                                std::to_string(file.Contents.size()) +
                                " bytes, shorter than the 262-byte header";
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"-i"}, {"-c"}, {"--links"}}) {
      std::vector<std::string> arguments = mode;
      arguments.push_back(path);
      const TRun run = Run(Unpack, arguments);
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(run.Err, Companion::ErrorLine(path, message));
      EXPECT_EQ(run.Out, "");
    }
    const TRun json = Run(Unpack, {"-c", "--json", path});
    EXPECT_NE(json.Out.find("\"error\":\"" + message + "\""), std::string::npos) << json.Out;
    const TRun pack = Run(Pack, {path});
    EXPECT_EQ(pack.Err, "tarnwick-pack: " + path + ": " + message + "\n");
    EXPECT_FALSE(fs::exists(path + ".data0"));
  }
}

// The help of each program fits an 80-column terminal and ends with where to report bugs.
TEST_F(TCommandLine, HelpFitsEightyColumnsAndEndsWithWhereToReportBugs) {
  for (const std::string& program : {Unpack, Pack}) {
    SCOPED_TRACE(NameOf(program));
    const TRun run = Run(program, {"--help"});
    EXPECT_EQ(run.ExitStatus, 0);
    for (const std::string& line : Companion::Lines(run.Out)) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_EQ(Companion::LastLine(run.Out),
              "Report bugs to: https://github.com/tarnwick/tarnwick/issues\n");
  }
}

// Whatever the program was about, output that could not be written is a failure that it names.
TEST_F(TCommandLine, AFullStandardOutputIsAWriteErrorForBothPrograms) {
  const std::string level = LevelWithStreams("castle.j2l");
  const std::string tileset = Write("tiles.j2t", Tileset());
  const std::string writeError = std::string(": write error: ") + std::strerror(ENOSPC) + "\n";
  struct {
    std::string Program;
    std::vector<std::string> Arguments;
  } const cases[] = {
      {Pack, {"-n", level}},
      {Pack, {level}},
      {Pack, {"--help"}},
      {Pack, {"--version"}},
      {Unpack, {"--help"}},
      {Unpack, {"--version"}},
      {Unpack, {"-c", level}},
      {Unpack, {"--png", tileset}},
      // Batches: no summary line follows the write error to claim that the files went well.
      {Unpack, {"-c", level, tileset}},
      {Unpack, {"-i", "-j", "2", level, tileset}},
      {Unpack, {"-o", (Dir / "out").string(), level, tileset}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NameOf(c.Program) + " " + c.Arguments[0]);
    const TRun run = Run(c.Program, c.Arguments, {.Output = "/dev/full"});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Err, NameOf(c.Program) + writeError);
  }
  // What was asked is still done; with -q nothing is printed, so nothing is lost.
  EXPECT_TRUE(fs::exists(tileset + ".png"));
  const TRun quiet = Run(Pack, {"-q", level}, {.Output = "/dev/full"});
  EXPECT_EQ(quiet.ExitStatus, 0);
  EXPECT_EQ(quiet.Err, "");
}

// A name with a newline and an escape sequence would forge a line and steer the terminal: every
// name in the text output is quoted as ls quotes it; JSON has escapes of its own.
TEST_F(TCommandLine, NamesHoldingControlCharactersAreQuotedInEveryTextLine) {
  const Companion::TWorkingDirectory inDir(Dir.Path());
  const std::string level = "a\nfake.j2l: OK\x1b[2J.j2l";
  const std::string quotedLevel = "'a'$'\\n''fake.j2l: OK'$'\\033''[2J.j2l'";
  const std::string tileset = "t\x07'.j2t";
  const std::string quotedPicture = "'t'$'\\a'\\''.j2t.png'";
  const std::string missing = "gone\n.j2l";
  const std::string quotedMissing = "'gone'$'\\n''.j2l'";
  const std::string output = "out\n.j2l";
  const std::string quotedOutput = "'out'$'\\n''.j2l'";
  LevelWithStreams(level);
  Write(tileset, Tileset());
  std::size_t packedSize = 262;
  for (const TBytes& stream : LevelStreams()) {
    packedSize += Fixtures::Compress(stream, 9).size();
  }
  const std::string packedLine = quotedLevel + ": 4 streams, " + std::to_string(packedSize) +
                                 " bytes, was " + std::to_string(fs::file_size(level));
  const std::string noSuchFile = std::strerror(ENOENT);

  struct {
    std::string Program;
    std::vector<std::string> Arguments;
    std::string Out;
    std::string Err;
  } const cases[] = {
      {Unpack, {level}, quotedLevel + ": 8403 2000 0 30 bytes\n", ""},
      {Unpack, {"-c", level}, quotedLevel + ": OK\n", ""},
      {Unpack, {"--png", tileset}, quotedPicture + ": 10 x 2 tiles, 20 drawn of 20\n", ""},
      {Unpack,
       {"-c", missing},
       "",
       "tarnwick-unpack: " + quotedMissing +
           ": Unable to open file \"gone\\x0a.j2l\": " + noSuchFile + "\n"},
      {Pack, {"-n", level}, packedLine + ", not written\n", ""},
      {Pack, {"-o", output, level}, packedLine + ", written to " + quotedOutput + "\n", ""},
      {Pack,
       {missing},
       "",
       "tarnwick-pack: " + quotedMissing +
           ": Unable to open file \"gone\\x0a.j2l\": " + noSuchFile + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NameOf(c.Program) + " " + c.Arguments[0]);
    const TRun run = Run(c.Program, c.Arguments);
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(run.Err, c.Err);
  }

  const TRun info = Run(Unpack, {"-i", level});
  EXPECT_EQ(Companion::Lines(info.Out).at(0), quotedLevel);
  const TRun json = Run(Unpack, {"-c", "--json", level});
  EXPECT_EQ(nlohmann::json::parse(json.Out)["file"], level);
}

// Under --png, the levels that -r finds in a folder are no failures: they are passed over and
// counted apart. A level named on the command line is still an error, and no other mode skips.
TEST_F(TCommandLine, PicturesOfAFolderPassOverItsLevels) {
  const std::string folder = (Dir / "archive").string();
  Write("archive/castle.j2l", SoundLevel());
  TBytes broken = SoundLevel();
  broken[262 + 2] = 0x07; // a first block of the reserved type: stream 0 cannot be inflated
  Write("archive/world/broken.j2l", broken);
  Write("archive/world/tiles.j2t", Tileset());
  Write("archive/jungle.j2t", Tileset());
  const std::string named = Write("named.j2l", SoundLevel());
  const std::string noPicture =
      "tarnwick-unpack: " + named + ": a level has no picture: only tilesets have one\n";

  struct {
    std::vector<std::string> Arguments;
    int ExitStatus;
    std::string Errors; // the lines on standard error before the summary
    std::string Counts; // of the summary; none when empty
  } const cases[] = {
      {{"--png", "-r", folder}, 0, "", "2 drawn, 0 failed, 2 skipped"},
      {{"--png", "-r", folder, named}, 1, noPicture, "2 drawn, 1 failed, 2 skipped"},
      {{"--png", "-r", "-q", folder}, 0, "", ""},
      {{"--png", folder + "/jungle.j2t", named}, 1, noPicture, "1 drawn, 1 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.size() > 2 ? c.Arguments[2] : c.Arguments[1]);
    for (const char* picture : {"archive/world/tiles.j2t.png", "archive/jungle.j2t.png"}) {
      fs::remove(Dir / picture);
    }
    const TRun run = Run(Unpack, c.Arguments);
    EXPECT_EQ(run.ExitStatus, c.ExitStatus);
    if (c.Counts.empty()) {
      EXPECT_EQ(run.Err, c.Errors);
    } else {
      EXPECT_EQ(Companion::WithoutLastLine(run.Err), c.Errors);
      EXPECT_TRUE(Companion::IsSummary(Companion::LastLine(run.Err), c.Counts)) << run.Err;
    }
    EXPECT_TRUE(fs::exists(Dir / "archive/jungle.j2t.png"));
    EXPECT_FALSE(fs::exists(Dir / "archive/castle.j2l.png"));
    EXPECT_FALSE(fs::exists(Dir / "archive/world/broken.j2l.png"));
    EXPECT_FALSE(fs::exists(named + ".png"));
  }
  const TRun check = Run(Unpack, {"-c", "-r", folder});
  EXPECT_EQ(check.ExitStatus, 1);
  EXPECT_TRUE(Companion::IsSummary(Companion::LastLine(check.Err), "3 OK, 1 not OK")) << check.Err;
}

// A stream 0 that ends before the tile count or before the first image offset leaves nothing to
// draw: that is a failure with its reason, and no picture, not an empty picture drawn "0 of 0".
TEST_F(TCommandLine, ATilesetWithNothingToDrawFailsWithoutAPicture) {
  struct {
    std::size_t Stream0Size;
    std::string Reason; // empty: it is drawn
  } const cases[] = {
      {0, "stream 0 is 0 bytes, too short to hold the tile count at offset 1024"},
      {1027, "stream 0 is 1027 bytes, too short to hold the tile count at offset 1024"},
      {1028, "stream 0 is 1028 bytes, too short to hold any tile's image offset (they start at "
             "offset 3076 for version 0x200)"},
      {3079, "stream 0 is 3079 bytes, too short to hold any tile's image offset (they start at "
             "offset 3076 for version 0x200)"},
      {3080, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stream0Size);
    const std::string tileset =
        Write("short" + std::to_string(c.Stream0Size) + ".j2t", Tileset(c.Stream0Size));
    const TRun run = Run(Unpack, {"-q", "--png", tileset});
    if (c.Reason.empty()) {
      EXPECT_EQ(run.ExitStatus, 0);
      EXPECT_EQ(run.Err, "");
      EXPECT_TRUE(fs::exists(tileset + ".png"));
    } else {
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(run.Err, Companion::ErrorLine(tileset, c.Reason));
      EXPECT_FALSE(fs::exists(tileset + ".png"));
    }
    EXPECT_EQ(run.Out, "");
  }
}

// --info leaves no spaces at the end of a line, and shows both names of a level whose stream 0
// names it otherwise than its header; --check notes the difference without failing the file.
TEST_F(TCommandLine, InfoShowsBothLevelNamesWhenTheyDifferAndCheckNotesIt) {
  struct {
    std::string HeaderName;
    std::string Stream0Name;
    std::string NameLine;
    std::string Note; // empty: none
  } const cases[] = {
      {"Castle", "Castle", "  name:          Castle", ""},
      {"", "", "  name:", ""},
      {"Castle", "Carrot Castle",
       "  name:          \"Castle\" in the header, \"Carrot Castle\" "
       "in stream 0",
       "the level name in stream 0, \"Carrot Castle\", differs from the header's, \"Castle\""},
      {"", "Castle", "  name:          \"\" in the header, \"Castle\" in stream 0",
       "the level name in stream 0, \"Castle\", differs from the header's, \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.NameLine);
    const std::string level = Write(
        "named.j2l", SoundLevel({LevelStream0(c.Stream0Name), {1, 2, 3}, {}, {}}, c.HeaderName));
    const TRun info = Run(Unpack, {"-i", level});
    EXPECT_EQ(info.ExitStatus, 0);
    const std::vector<std::string> lines = Companion::Lines(info.Out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.NameLine), lines.end()) << info.Out;
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.empty() || line.back() != ' ') << "'" << line << "'";
    }

    const TRun check = Run(Unpack, {"-c", level});
    EXPECT_EQ(check.ExitStatus, 0);
    EXPECT_EQ(check.Out, level + ": OK\n" + (c.Note.empty() ? "" : "  note: " + c.Note + "\n"));
  }
}

// The way an archive is edited: unpack it whole into a folder, change a stream there, and pack
// it back from that folder; the streams of every file are found by its path below the folder.
TEST_F(TCommandLine, AnArchiveRoundTripsThroughAStreamsFolder) {
  const std::string archive = (Dir / "pack").string();
  const std::string work = (Dir / "work").string();
  const std::vector<std::string> files = {"castle.j2l", "world/castle.j2l",
                                          "world/tiles/jungle.j2t"};
  Write("pack/castle.j2l", SoundLevel());
  Write("pack/world/castle.j2l", SoundLevel());
  Write("pack/world/tiles/jungle.j2t", Tileset());

  const TRun unpack = Run(Unpack, {"-q", "-r", "-o", work, archive});
  ASSERT_EQ(unpack.ExitStatus, 0) << unpack.Err;
  for (const std::string& file : files) {
    EXPECT_TRUE(fs::exists(work + "/" + file + ".data3")) << file;
    EXPECT_FALSE(fs::exists(archive + "/" + file + ".data0")) << file;
  }
  const TBytes edited = Fixtures::LevelLikeBytes(4321, 77);
  Fixtures::WriteFile(work + "/world/castle.j2l.data1", edited);

  // Without the folder, the streams are looked for beside each file, where there are none.
  const TBytes before = Fixtures::ReadFile(archive + "/world/castle.j2l");
  const TRun beside = Run(Pack, {"-r", archive});
  EXPECT_EQ(beside.ExitStatus, 1);
  EXPECT_EQ(Companion::Lines(beside.Err).size(), files.size()) << beside.Err;
  EXPECT_EQ(Fixtures::ReadFile(archive + "/world/castle.j2l"), before);

  const TRun pack = Run(Pack, {"-r", "-j", "2", "--streams-dir=" + work, archive});
  EXPECT_EQ(pack.ExitStatus, 0) << pack.Err;
  EXPECT_EQ(pack.Err, "");
  const std::vector<std::string> lines = Companion::Lines(pack.Out);
  ASSERT_EQ(lines.size(), files.size()) << pack.Out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string prefix = archive + "/" + files[i] + ": 4 streams, ";
    EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
  }

  const TRun check = Run(Unpack, {"-c", "-r", archive});
  EXPECT_EQ(check.ExitStatus, 0) << check.Out;
  EXPECT_TRUE(Companion::IsSummary(Companion::LastLine(check.Err), "3 OK, 0 not OK")) << check.Err;
  const std::string again = (Dir / "again").string();
  ASSERT_EQ(Run(Unpack, {"-q", "-r", "-o", again, archive}).ExitStatus, 0);
  EXPECT_EQ(Fixtures::ReadFile(again + "/world/castle.j2l.data1"), edited);
  EXPECT_EQ(Fixtures::ReadFile(again + "/castle.j2l.data1"), LevelStreams()[1]);
  EXPECT_EQ(Fixtures::ReadFile(again + "/world/tiles/jungle.j2t.data0"),
            Companion::TilesetStreams(1024, 20)[0]);
}

} // namespace
