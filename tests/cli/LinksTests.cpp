// tarnwick-unpack --links and --graph end to end: how each reference resolves, its verdict, the
// text, the JSON and the Graphviz output, over packs of levels built in code.
#include "tests/cli/CompanionSupport.h"
#include "tests/cli/PackFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace fs = std::filesystem;

namespace {

using Fixtures::TBytes;
using nlohmann::json;
using PackFixtures::Linked;
using PackFixtures::TLevel;

struct TPackCase {
  const char* Name;
  std::map<std::string, TLevel> Levels; // by file name, in the folder "pack"
  std::vector<std::string> Tilesets;    // file names in "pack"
  std::vector<std::string> GameFiles;   // file names in "game", each a level of no links
  std::vector<std::string> Arguments;   // after --links -r pack
  std::string Out;
  int ExitStatus;
};

TLevel MlleOnly(TLevel Level) {
  Level.Security = 0xBACABEEF;
  return Level;
}

const TPackCase PackCases[] = {
    {"ExactNameAndExtensionAdded",
     {{"castle1.j2l", Linked("Castle1.j2t", "castle2")},
      {"castle2.j2l", Linked("Castle1.j2t", "castle1.j2l")}},
     {"Castle1.j2t"},
     {},
     {},
     "pack/castle1.j2l: tileset Castle1.j2t -> pack/Castle1.j2t\n"
     "pack/castle1.j2l: next castle2 -> pack/castle2.j2l\n"
     "pack/castle2.j2l: tileset Castle1.j2t -> pack/Castle1.j2t\n"
     "pack/castle2.j2l: next castle1.j2l -> pack/castle1.j2l\n",
     0},
    {"CaseIgnoredIsANoteThatSaysBothSpellings",
     {{"a.j2l", Linked("castle1.J2T", "")}},
     {"Castle1.j2t"},
     {},
     {},
     "pack/a.j2l: tileset castle1.J2T -> pack/Castle1.j2t (note: only when letter case is "
     "ignored: castle1.J2T against Castle1.j2t)\n"
     "pack/a.j2l: note: no level refers to it\n",
     0},
    {"MissingTilesetIsAProblem",
     {{"a.j2l", Linked("Castle1.j2t", "")}},
     {},
     {},
     {},
     "pack/a.j2l: tileset Castle1.j2t: missing (problem: the level cannot load)\n"
     "pack/a.j2l: note: no level refers to it\n",
     1},
    {"AnMlleOnlyLevelIsNotedWithItsOtherNotes",
     {{"a.j2l", MlleOnly(Linked("T.j2t", "b"))}, {"b.j2l", MlleOnly(Linked("T.j2t", ""))}},
     {"T.j2t"},
     {},
     {},
     "pack/a.j2l: tileset T.j2t -> pack/T.j2t\n"
     "pack/a.j2l: next b -> pack/b.j2l\n"
     "pack/a.j2l: note: it opens only in MLLE (security 0xBACABEEF)\n"
     "pack/a.j2l: note: no level refers to it\n"
     "pack/b.j2l: tileset T.j2t -> pack/T.j2t\n"
     "pack/b.j2l: note: it opens only in MLLE (security 0xBACABEEF)\n",
     0},
    {"MissingNextLevelAndMusicAreNotes",
     {{"a.j2l", Linked("T.j2t", "b", "boss")}},
     {"T.j2t"},
     {},
     {},
     "pack/a.j2l: tileset T.j2t -> pack/T.j2t\n"
     "pack/a.j2l: next b: missing (note: perhaps one of the game's own; searched the files "
     "given)\n"
     "pack/a.j2l: music boss: missing (note: perhaps one of the game's own; searched the files "
     "given)\n"
     "pack/a.j2l: note: no level refers to it\n",
     0},
    {"GameFolderCountsWhateverTheExtension",
     {{"a.j2l", Linked("T.j2t", "castle1", "boss")}},
     {"T.j2t"},
     {"CASTLE1.J2L", "boss.j2b"},
     {"--game", "game"},
     "pack/a.j2l: tileset T.j2t -> pack/T.j2t\n"
     "pack/a.j2l: next castle1 -> game/CASTLE1.J2L (note: only when letter case is ignored: "
     "castle1 against CASTLE1.J2L)\n"
     "pack/a.j2l: music boss -> game/boss.j2b\n"
     "pack/a.j2l: note: no level refers to it\n",
     0},
    {"SearchedFoldersAreNamed",
     {{"a.j2l", Linked("T.j2t", "gone")}},
     {"T.j2t"},
     {},
     {"--game", "game"},
     "pack/a.j2l: tileset T.j2t -> pack/T.j2t\n"
     "pack/a.j2l: next gone: missing (note: perhaps one of the game's own; searched the files "
     "given and game)\n"
     "pack/a.j2l: note: no level refers to it\n",
     0},
    {"WrongKindIsAProblem",
     {{"a.j2l", Linked("b.j2l", "t.J2T")}, {"b.j2l", Linked("T.j2t", "")}},
     {"T.j2t"},
     {},
     {},
     "pack/a.j2l: tileset b.j2l -> pack/b.j2l (problem: a level, not a tileset)\n"
     "pack/a.j2l: next t.J2T -> pack/T.j2t (problem: a tileset, not a level; only when "
     "letter case is ignored: t.J2T against T.j2t)\n"
     "pack/a.j2l: note: no level refers to it\n"
     "pack/b.j2l: tileset T.j2t -> pack/T.j2t\n",
     1},
    // A name stored in Windows-1252 finds a file whose name is UTF-8, as text, in either case.
    {"NamesBeyondAsciiAreComparedAsText",
     {{"a.j2l", Linked("T.j2t", "S\xC9"
                                "CRET")},
      {"b.j2l", Linked("T.j2t", "s\xE9"
                                "cret.j2l")},
      {"s\xC3\xA9"
       "cret.j2l",
       Linked("T.j2t", "A")}},
     {"T.j2t"},
     {},
     {},
     "pack/a.j2l: tileset T.j2t -> pack/T.j2t\n"
     "pack/a.j2l: next S\xC3\x89"
     "CRET -> pack/s\xC3\xA9"
     "cret.j2l (note: only when letter case "
     "is ignored: S\xC3\x89"
     "CRET against s\xC3\xA9"
     "cret.j2l)\n"
     "pack/b.j2l: tileset T.j2t -> pack/T.j2t\n"
     "pack/b.j2l: next s\xC3\xA9"
     "cret.j2l -> pack/s\xC3\xA9"
     "cret.j2l\n"
     "pack/b.j2l: note: no level refers to it\n"
     "pack/s\xC3\xA9"
     "cret.j2l: tileset T.j2t -> pack/T.j2t\n"
     "pack/s\xC3\xA9"
     "cret.j2l: next A -> pack/a.j2l (note: only when letter case is ignored: "
     "A against a.j2l)\n",
     0},
    {"EmptyNamesAreNoLinks",
     {{"a.j2l", Linked("", "", "")}},
     {},
     {},
     {},
     "pack/a.j2l: note: no level refers to it\n",
     0},
};

class TLinks : public Companion::TProgramTest {
protected:
  // Runs tarnwick-unpack in the scratch folder, where the packs are.
  Child::TRun RunIn(const std::vector<std::string>& Arguments) {
    const Companion::TWorkingDirectory here(Dir.Path());
    return Run(Arguments);
  }

  void WritePack(const TPackCase& Case) {
    fs::create_directories(Dir / "pack");
    fs::create_directories(Dir / "game");
    for (const auto& [name, level] : Case.Levels) {
      Fixtures::WriteFile(Dir / "pack" / name, PackFixtures::LevelFile(level));
    }
    for (const std::string& name : Case.Tilesets) {
      Fixtures::WriteFile(Dir / "pack" / name, PackFixtures::TilesetFile("Tiles"));
    }
    for (const std::string& name : Case.GameFiles) {
      Fixtures::WriteFile(Dir / "game" / name, PackFixtures::LevelFile(Linked("", "")));
    }
  }
};

TEST_F(TLinks, ResolveEachReferenceAndJudgeIt) {
  for (const TPackCase& test : PackCases) {
    SCOPED_TRACE(test.Name);
    fs::remove_all(Dir / "pack");
    fs::remove_all(Dir / "game");
    WritePack(test);
    std::vector<std::string> arguments = {"--links", "-r", "pack"};
    arguments.insert(arguments.end(), test.Arguments.begin(), test.Arguments.end());
    const Child::TRun run = RunIn(arguments);
    // Tilesets are listed too, as files no level may refer to; only the levels' lines are
    // compared here, and a tileset's note where it is not referred to.
    std::string levelLines;
    for (const std::string& line : Companion::Lines(run.Out)) {
      if (line.find(".j2t: note:") == std::string::npos) {
        levelLines += line + "\n";
      }
    }
    EXPECT_EQ(levelLines, test.Out);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.ExitStatus, test.ExitStatus);
  }
}

// A level's script and the files it includes and requires are followed as tarnwick-bundle follows
// them: one that is nowhere is a problem of the level, one spelt in another letter case a note,
// and one found in the game folder is there.
TEST_F(TLinks, FollowEachLevelsScriptAndWhatItNames) {
  WritePack({"", {{"a.j2l", Linked("T.j2t", "")}}, {"T.j2t"}, {}, {}, "", 0});
  auto text = [](const std::string& Value) { return TBytes(Value.begin(), Value.end()); };
  Fixtures::WriteFile(Dir / "pack/a.j2as", text("#include \"Common.asc\"\n"));
  Fixtures::WriteFile(Dir / "pack/common.asc", text("#pragma require \"sound.wav\"\n"
                                                    "#pragma require \"game.wav\"\n"));
  Fixtures::WriteFile(Dir / "game/game.wav", text("RIFF"));
  const struct {
    std::vector<std::string> Arguments;
    std::string Line;
    int ExitStatus;
  } cases[] = {
      {{"--links", "--game", "game", "pack/a.j2l", "pack/T.j2t"},
       "pack/a.j2l: problem: script pack/common.asc: line 1: require sound.wav: missing\n",
       1},
      {{"--links", "--game", "game", "pack/a.j2l", "pack/T.j2t"},
       "pack/a.j2l: note: script pack/a.j2as: line 1: include Common.asc: the file is spelt "
       "common.asc\n",
       1},
      {{"--links", "pack/a.j2l", "pack/T.j2t"},
       "pack/a.j2l: problem: script pack/common.asc: line 2: require game.wav: missing\n",
       1},
  };
  for (const auto& row : cases) {
    const Child::TRun run = RunIn(row.Arguments);
    EXPECT_NE(run.Out.find(row.Line), std::string::npos) << run.Out;
    EXPECT_EQ(run.ExitStatus, row.ExitStatus);
  }
  Fixtures::WriteFile(Dir / "pack/sound.wav", text("RIFF"));
  const Child::TRun whole = RunIn({"--links", "--game", "game", "pack/a.j2l", "pack/T.j2t"});
  EXPECT_EQ(whole.Out.find("problem"), std::string::npos) << whole.Out;
  EXPECT_EQ(whole.ExitStatus, 0) << whole.Out << whole.Err;
}

TEST_F(TLinks, NotesATilesetNoLevelUses) {
  WritePack({"", {{"a.j2l", Linked("T.j2t", "")}}, {"T.j2t", "Unused.j2t"}, {}, {}, "", 0});
  const Child::TRun run = RunIn({"--links", "-r", "pack"});
  EXPECT_NE(run.Out.find("pack/Unused.j2t: note: no level refers to it\n"), std::string::npos);
  EXPECT_EQ(run.Out.find("pack/T.j2t: note:"), std::string::npos);
}

TEST_F(TLinks, JsonGivesEachReferenceItsPathAndHow) {
  TLevel level = Linked("castle1.j2t", "castle2", "gone");
  level.Secret = "secret.j2l";
  level.PasswordHash = 0x123456;
  WritePack({"",
             {{"castle1.j2l", level}, {"castle2.j2l", Linked("Castle1.j2t", "")}},
             {"Castle1.j2t"},
             {},
             {},
             "",
             0});
  const Child::TRun run = RunIn({"--links", "--json", "pack/castle1.j2l", "pack/castle2.j2l",
                                 "pack/Castle1.j2t", "pack/missing.j2l"});
  const std::vector<std::string> lines = Companion::Lines(run.Out);
  ASSERT_EQ(lines.size(), 4u);
  const json first = json::parse(lines[0]);
  EXPECT_EQ(first["file"], "pack/castle1.j2l");
  EXPECT_EQ(first["kind"], "level");
  EXPECT_EQ(first["password"], true);
  const json expected = json::parse(R"([
    {"kind": "tileset", "name": "castle1.j2t", "path": "pack/Castle1.j2t", "how": "case ignored",
     "verdict": "note",
     "remark": "only when letter case is ignored: castle1.j2t against Castle1.j2t"},
    {"kind": "next", "name": "castle2", "path": "pack/castle2.j2l", "how": "extension added",
     "verdict": "ok", "remark": null},
    {"kind": "secret", "name": "secret.j2l", "path": null, "how": null, "verdict": "note",
     "remark": "perhaps one of the game's own; searched the files given"},
    {"kind": "music", "name": "gone", "path": null, "how": null, "verdict": "note",
     "remark": "perhaps one of the game's own; searched the files given"}])");
  EXPECT_EQ(first["links"], expected);
  EXPECT_EQ(first["notes"], json::parse(R"(["it has a password", "no level refers to it"])"));
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(json::parse(lines[2])["kind"], "tileset");
  EXPECT_EQ(json::parse(lines[3])["file"], "pack/missing.j2l");
  EXPECT_TRUE(json::parse(lines[3]).contains("error"));
  // A file that cannot be read fails the run.
  EXPECT_EQ(run.ExitStatus, 1);
}

TEST_F(TLinks, ReadStreamZeroOnly) {
  // Chunks 1 to 3 are damaged: --info finds them so, --links never inflates them.
  TBytes file = PackFixtures::LevelFile(Linked("", "next"));
  const std::size_t chunk1 = 262 + static_cast<std::size_t>(file[230] | file[231] << 8);
  for (std::size_t i = chunk1; i < file.size(); ++i) {
    file[i] = 0xFF;
  }
  fs::create_directories(Dir / "pack");
  Fixtures::WriteFile(Dir / "pack/a.j2l", file);
  const Child::TRun check = RunIn({"--check", "pack/a.j2l"});
  EXPECT_EQ(check.ExitStatus, 1);
  const Child::TRun run = RunIn({"--links", "pack/a.j2l"});
  EXPECT_EQ(run.Out, "pack/a.j2l: next next: missing (note: perhaps one of the game's own; "
                     "searched the files given)\n"
                     "pack/a.j2l: note: no level refers to it\n");
  EXPECT_EQ(run.ExitStatus, 0);
}

// A level whose stream 0 does not inflate is still a level by its header: a link to it resolves
// with no remark on its kind ("no level or tileset" would send the author to the wrong file), and
// the damage is the file's own error, on standard error, which fails the run.
TEST_F(TLinks, ALinkToALevelWhoseStreamZeroIsDamagedResolvesAndTheDamageIsTheLevelsOwnError) {
  fs::create_directories(Dir / "pack");
  Fixtures::WriteFile(Dir / "pack/a.j2l", PackFixtures::LevelFile(Linked("", "b")));
  TBytes damaged = PackFixtures::LevelFile(Linked("", ""));
  const std::size_t chunk0 = 262;
  const std::size_t size0 = damaged[230] | damaged[231] << 8;
  for (std::size_t i = chunk0 + 2; i < chunk0 + size0 - 4; ++i) {
    damaged[i] ^= 0x5A;
  }
  Fixtures::WriteFile(Dir / "pack/b.j2l", damaged);
  const Child::TRun run = RunIn({"--links", "pack/a.j2l", "pack/b.j2l"});
  EXPECT_EQ(run.Out, "pack/a.j2l: next b -> pack/b.j2l\n"
                     "pack/a.j2l: note: no level refers to it\n");
  EXPECT_EQ(run.Err, "tarnwick-unpack: pack/b.j2l: Data error\n");
  EXPECT_EQ(run.ExitStatus, 1);
  const Child::TRun json = RunIn({"--links", "--json", "pack/a.j2l", "pack/b.j2l"});
  const nlohmann::json first = nlohmann::json::parse(Companion::Lines(json.Out).at(0));
  EXPECT_EQ(first["links"][0]["verdict"], "ok");
  EXPECT_EQ(first["links"][0]["remark"], nullptr);
  EXPECT_EQ(first["ok"], true);
}

TEST_F(TLinks, OptionsThatDoNotGoTogetherAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--links", "--graph", "x"}, {"--links", "--info", "x"}, {"--graph", "--json", "x"},
      {"--game", "g", "x"},        {"--links", "--png", "x"},  {"--links", "--game=", "x"}};
  for (const std::vector<std::string>& arguments : cases) {
    const Child::TRun run = RunIn(arguments);
    EXPECT_EQ(run.ExitStatus, 2) << arguments[0] << " " << arguments[1];
    EXPECT_EQ(run.Out, "");
  }
}

TEST_F(TLinks, AFileNameWithAControlByteIsQuotedOnItsLine) {
  fs::create_directories(Dir / "pack");
  Fixtures::WriteFile(Dir / "pack/a\nb.j2l", PackFixtures::LevelFile(Linked("", "")));
  const Child::TRun run = RunIn({"--links", "pack/a\nb.j2l"});
  EXPECT_EQ(run.Out, "'pack/a'$'\\n''b.j2l': note: no level refers to it\n");
}

// dot reads a label with raw control bytes as well as one without, so the test that runs it cannot
// see them: here no byte of the graph is a control character but its line breaks, and the names'
// ESC, BEL and C1 controls stand in the labels as \xNN.
TEST_F(TLinks, GraphLabelsShowControlCharactersAsHexNeverRaw) {
  TLevel level = Linked("", "gone\x07");
  level.Name = "Bell\x07 Esc\x1b[31m red";
  level.Secret = "s\x1b]0;x";
  fs::create_directories(Dir / "pack");
  Fixtures::WriteFile(Dir / "pack/e\x1b[2J\xc2\x9b.j2l", PackFixtures::LevelFile(level));
  const Child::TRun run = RunIn({"--graph", "-r", "pack"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  for (std::size_t i = 0; i < run.Out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(run.Out[i]);
    const bool c1 =
        byte == 0xC2 && i + 1 < run.Out.size() && static_cast<unsigned char>(run.Out[i + 1]) < 0xA0;
    EXPECT_TRUE((byte >= 0x20 && byte != 0x7F && !c1) || byte == '\n')
        << "a control character at " << i << ": " << static_cast<int>(byte);
  }
  // In DOT the backslash of \xNN is written twice, so that dot shows it as one.
  for (const char* shown : {"e\\\\x1b[2J\\\\xc2\\\\x9b.j2l", "Bell\\\\x07 Esc\\\\x1b[31m red",
                            "gone\\\\x07", "s\\\\x1b]0;x"}) {
    EXPECT_NE(run.Out.find(shown), std::string::npos) << shown << " in\n" << run.Out;
  }
}

// A tileset that no file answers to keeps the level from loading: the graph draws it as a red box,
// like a missing level, reached by a red edge of its own, once however many levels name it. A
// tileset that is there is no node.
TEST_F(TLinks, GraphDrawsAMissingTilesetAsARedBox) {
  WritePack({"",
             {{"a.j2l", Linked("Beach.j2t", "b")},
              {"b.j2l", Linked("Beach.j2t", "c")},
              {"c.j2l", Linked("T.j2t", "")}},
             {"T.j2t"},
             {},
             {},
             "",
             1});
  const Child::TRun run = RunIn({"--graph", "-r", "pack"});
  EXPECT_EQ(run.ExitStatus, 1) << "a missing tileset is a problem";
  const std::vector<std::string> lines = Companion::Lines(run.Out);
  std::vector<std::string> boxes;
  std::vector<std::string> tilesetEdges;
  for (const std::string& line : lines) {
    if (line.find("shape=box") != std::string::npos) {
      boxes.push_back(line);
    }
    if (line.find("label=\"tileset\"") != std::string::npos) {
      tilesetEdges.push_back(line);
    }
  }
  ASSERT_EQ(boxes.size(), 1u) << run.Out;
  EXPECT_NE(boxes[0].find("label=\"Beach.j2t\\nmissing tileset\", shape=box, color=red"),
            std::string::npos)
      << boxes[0];
  const std::string box = boxes[0].substr(2, boxes[0].find(' ', 2) - 2);
  // One from each level that names it, a.j2l and b.j2l.
  ASSERT_EQ(tilesetEdges.size(), 2u) << run.Out;
  EXPECT_NE(tilesetEdges[0], tilesetEdges[1]);
  for (const std::string& edge : tilesetEdges) {
    const std::string ending = " -> " + box + " [style=bold, color=red, label=\"tileset\"];";
    EXPECT_EQ(edge.substr(edge.find(" -> ")), ending);
  }
}

#ifdef TARNWICK_DOT
TEST_F(TLinks, GraphIsValidForDotWhateverTheNamesHold) {
  TLevel odd = Linked("Tiles \"x\".j2t", "second");
  odd.Name = "Quote \" back\\slash \xE9t\xE9 \x01 end";
  odd.Bonus = "bo\"nus\\";
  odd.Secret = "line\nbreak";
  TLevel second = Linked("Tiles \"x\".j2t", "");
  second.Name = "\x93"
                "curly\x94 \\\"";
  const std::map<std::string, TLevel> levels = {{"first \"1\".j2l", odd},
                                                {"second.j2l", second},
                                                {"bad \xFF byte.j2l", Linked("", "")},
                                                {"new\nline.j2l", Linked("", "")}};
  WritePack({"", levels, {"Tiles \"x\".j2t"}, {}, {}, "", 0});
  const Child::TRun run = RunIn({"--graph", "-r", "pack"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  Fixtures::WriteFile(Dir / "pack.dot", TBytes(run.Out.begin(), run.Out.end()));
  const Child::TRun dot = Run(TARNWICK_DOT, {"-Tplain", (Dir / "pack.dot").string()});
  ASSERT_TRUE(dot.Finished);
  EXPECT_EQ(dot.ExitStatus, 0) << dot.Err;
  EXPECT_EQ(dot.Err, "");
  // Four levels and the two missing targets; edges next, bonus and secret.
  std::size_t nodes = 0;
  std::map<std::string, int> styles;
  for (const std::string& line : Companion::Lines(dot.Out)) {
    nodes += line.rfind("node ", 0) == 0 ? 1 : 0;
    if (line.rfind("edge ", 0) == 0) {
      ++styles[line.substr(line.rfind(' ', line.rfind(' ') - 1) + 1)];
    }
  }
  EXPECT_EQ(nodes, 6u);
  EXPECT_EQ(styles, (std::map<std::string, int>{
                        {"solid black", 1}, {"dashed black", 1}, {"dotted black", 1}}));
  // The names reach the labels whole, as UTF-8.
  EXPECT_NE(dot.Out.find("\xC3\xA9t\xC3\xA9"), std::string::npos);
  EXPECT_NE(dot.Out.find("\xE2\x80\x9C"
                         "curly"),
            std::string::npos);
}
#endif

} // namespace
