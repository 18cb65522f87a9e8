// tarnwick-edit end to end: every key set and read back by tarnwick-unpack -i --json with the rest
// of the file kept byte for byte (over fixtures and the fuzz corpus), values refused, files
// refused, renames across a pack, and the letter case of a pack's links fixed.
#include "jj2/JJ2File.h"
#include "jj2/LevelEdit.h"
#include "jj2/LevelLayout.h"
#include "jj2/Unpack.h"
#include "tests/cli/CompanionSupport.h"
#include "tests/cli/PackFixtures.h"
#include "tests/pack/PackTestSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>

#include <set>

namespace fs = std::filesystem;

namespace {

using Fixtures::TBytes;
using nlohmann::json;
using PackFixtures::Linked;
using PackFixtures::TLevel;
using PackFixtures::WithoutPlacement;

Child::TRun Edit(const std::vector<std::string>& Arguments, const fs::path& Scratch,
                 const Child::TOptions& Options = {}) {
  fs::create_directories(Scratch / "run");
  Child::TRun run = Child::Run(TARNWICK_EDIT, Arguments, Scratch / "run", Options);
  EXPECT_TRUE(run.Finished);
  return run;
}

json Info(const fs::path& File, const fs::path& Scratch) {
  const Child::TRun run = Child::Run(TARNWICK_UNPACK, {"-i", "--json", File.string()}, Scratch);
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  return json::parse(run.Out);
}

// A key of --set, the value given, and where and what -i --json shows for it afterwards.
struct TKeyCase {
  const char* Setting;
  std::vector<std::string> Shown; // JSON members, outermost first
  json Value;
  bool LevelOnly = true;
  std::pair<std::int32_t, std::int32_t> Stream0Field; // offset and length in stream 0; 0 length
                                                      // when it lives in the header alone
};

const TKeyCase KeyCases[] = {
    {"name=Ch\xC3\xA2teau \xE2\x80\x9C"
     "1\xE2\x80\x9D",
     {"title"},
     "Ch\xC3\xA2teau \xE2\x80\x9C"
     "1\xE2\x80\x9D",
     false,
     {19, 32}},
    {"tileset=Beach.j2t", {"level", "tileset"}, "Beach.j2t", true, {51, 32}},
    {"bonus=bonus2", {"level", "bonus_level"}, "bonus2", true, {83, 32}},
    {"next=castle3.j2l", {"level", "next_level"}, "castle3.j2l", true, {115, 32}},
    {"secret=", {"level", "secret_level"}, "", true, {147, 32}},
    {"music=boss.j2b", {"level", "music"}, "boss.j2b", true, {179, 32}},
    {"help.0=Find the key", {"level", "help_texts", "0"}, "Find the key", true, {211, 512}},
    {"help.15=Last \xC3\xA9",
     {"level", "help_texts", "15"},
     "Last \xC3\xA9",
     true,
     {211 + 15 * 512, 512}},
    {"hidden=yes", {"hidden"}, true, true, {0, 0}},
    {"min-light=51", {"level", "minimum_light"}, 33, true, {9, 1}},
    {"start-light=0", {"level", "start_light"}, 0, true, {10, 1}},
    {"multiplayer=yes", {"level", "multiplayer"}, true, true, {14, 1}},
    {"split-screen=yes", {"level", "split_screen"}, true, true, {13, 1}},
};

json& Member(json& Object, const std::vector<std::string>& Path) {
  json* at = &Object;
  for (const std::string& name : Path) {
    at = at->is_array() ? &(*at)[std::stoul(name)] : &(*at)[name];
  }
  return *at;
}

// The bytes of a file after its first chunk: chunks 1 to 3 and what follows them.
TBytes AfterChunk0(const TBytes& File) {
  const std::size_t chunk0 = File[230] | File[231] << 8 | File[232] << 16;
  return TBytes(File.begin() + static_cast<std::ptrdiff_t>(std::min(File.size(), 262 + chunk0)),
                File.end());
}

TBytes Stream0(const fs::path& Path) {
  TJJ2File file;
  TUnpackOptions options;
  options.Save = false;
  EXPECT_EQ(UnpackFile(file, Path.string(), options).Outcome, TUnpackOutcome::Unpacked);
  return TBytes(file.Streams[0]->Memory(), file.Streams[0]->Memory() + file.Streams[0]->Size());
}

// File with Stream0 deflated as its chunk 0, and its size table's entry for it to match; every
// other byte as it was. The header's size and CRC-32 are left for the caller to seal.
TBytes WithStream0(const TBytes& File, const TBytes& Stream0) {
  const TBytes chunk = Fixtures::Compress(Stream0);
  TBytes file(File.begin(), File.begin() + 262);
  file.insert(file.end(), chunk.begin(), chunk.end());
  const TBytes rest = AfterChunk0(File);
  file.insert(file.end(), rest.begin(), rest.end());
  Fixtures::PutInt32(file, 230, static_cast<std::int32_t>(chunk.size()));
  Fixtures::PutInt32(file, 234, static_cast<std::int32_t>(Stream0.size()));
  return file;
}

// Sets Case on a copy of Original and checks that -i --json shows the new value and nothing else
// new, that stream 0 changed in that field only and the bytes after chunk 0 not at all. Returns
// false when the edit was refused, after checking the file is as it was.
bool RoundTrip(const TBytes& Original, bool Level, const TKeyCase& Case, const fs::path& Scratch) {
  SCOPED_TRACE(Case.Setting);
  const fs::path file = Scratch / "edited.j2l";
  Fixtures::WriteFile(file, Original);
  json before = Info(file, Scratch);
  const TBytes stream0Before = Stream0(file);
  const Child::TRun run = Edit({"--set", Case.Setting, file.string()}, Scratch);
  const bool fits = stream0Before.size() >=
                    static_cast<std::size_t>(Case.Stream0Field.first + Case.Stream0Field.second);
  if (run.ExitStatus != 0 || (!Level && Case.LevelOnly)) {
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_TRUE((!Level && Case.LevelOnly) || !fits) << run.Err;
    EXPECT_EQ(Fixtures::ReadFile(file), Original);
    return false;
  }
  if (Member(before, Case.Shown) == Case.Value) {
    // The field holds the value already: nothing is written, a stale header included.
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(Fixtures::ReadFile(file), Original);
    return true;
  }
  // The header misstated the file's size or its CRC-32 perhaps: the edit puts them right. A
  // level's stream 0 too short for its fields stays as short, and the check still says so.
  json kept = json::array();
  for (const json& problem : before["problems"]) {
    if (problem.get<std::string>().find("too short to hold a level's fields") !=
        std::string::npos) {
      kept.push_back(problem);
    }
  }
  json after = Info(file, Scratch);
  EXPECT_EQ(Member(after, Case.Shown), Case.Value);
  EXPECT_EQ(after["ok"], kept.empty()) << after["problems"];
  json expected = before;
  Member(expected, Case.Shown) = Case.Value;
  if (Case.Shown == std::vector<std::string>{"title"} && Level) {
    Member(expected, {"level", "name"}) = Case.Value;
  }
  if (Case.Shown.size() == 3) {
    // Help texts that were empty before count as used now, and the other way round.
    json& used = Member(expected, {"level", "help_texts_used"});
    used =
        used.get<int>() + (Case.Value == "" ? 0 : 1) - (Member(before, Case.Shown) == "" ? 0 : 1);
  }
  expected["problems"] = kept;
  expected["ok"] = kept.empty();
  EXPECT_EQ(WithoutPlacement(after), WithoutPlacement(expected));

  const TBytes edited = Fixtures::ReadFile(file);
  EXPECT_EQ(AfterChunk0(edited), AfterChunk0(Original));
  const TBytes stream0After = Stream0(file);
  EXPECT_EQ(stream0After.size(), stream0Before.size());
  if (stream0After.size() != stream0Before.size()) {
    return true;
  }
  const auto [offset, length] = Level ? Case.Stream0Field : std::pair(0, 0);
  for (std::size_t i = 0; i < stream0After.size(); ++i) {
    if (i < static_cast<std::size_t>(offset) || i >= static_cast<std::size_t>(offset + length)) {
      EXPECT_EQ(stream0After[i], stream0Before[i]) << "stream 0 byte " << i;
      if (stream0After[i] != stream0Before[i]) {
        break;
      }
    }
  }
  return true;
}

TEST(EditRoundTrip, EveryKeyOfEveryFixtureShowsTheNewValueAndNothingElseChanges) {
  Fixtures::TScratchDir dir;
  TLevel stale;
  stale.Name = "Stale";
  TBytes staleFile = PackFixtures::LevelFile(stale);
  staleFile[226] ^= 0x5A; // the CRC-32 the header keeps is wrong
  TLevel full;
  full.HelpTexts.assign(16, std::string(511, 'h'));
  full.Multiplayer = true;
  full.SplitScreen = true;
  full.Hidden = true;
  const std::vector<std::pair<TBytes, bool>> files = {
      {PackFixtures::LevelFile(TLevel{}), true},
      {PackFixtures::LevelFile(full), true},
      {staleFile, true},
      {PackFixtures::TilesetFile("Tiles"), false},
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("fixture " + std::to_string(i));
    for (const TKeyCase& test : KeyCases) {
      const bool edited = RoundTrip(files[i].first, files[i].second, test, dir.Path());
      EXPECT_EQ(edited, files[i].second || !test.LevelOnly);
    }
  }
}

TEST(EditRoundTrip, EveryCorpusFileThatUnpacksKeepsAllButTheKeySet) {
  Fixtures::TScratchDir dir;
  int edited = 0;
  int refused = 0;
  std::size_t next = 0;
  for (const auto& entry : fs::directory_iterator(TARNWICK_CONTAINER_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    TBytes original = Fixtures::ReadFile(entry.path());
    const fs::path probe = dir / "probe.j2l";
    Fixtures::WriteFile(probe, original);
    bool level = false;
    {
      TJJ2File file;
      TUnpackOptions options;
      options.Save = false;
      if (UnpackFile(file, probe.string(), options).Outcome != TUnpackOutcome::Unpacked) {
        continue;
      }
      level = original[180] == 'L';
    }
    if (level) {
      // Fuzzed headers have passwords by chance; a level without one is what can be edited.
      Fixtures::PutUInt(original, 184, 0xBEBA00, 3);
      // Fuzzed streams have security values that no editor opens by chance, which makes the level
      // damaged: stream 0 takes an ordinary level's, 0, instead.
      TBytes stream0 = Stream0(probe);
      const std::size_t halves[] = {2, 3, 6, 7};
      if (stream0.size() >= 8 && std::any_of(std::begin(halves), std::end(halves),
                                             [&](std::size_t At) { return stream0[At] != 0; })) {
        for (const std::size_t at : halves) {
          stream0[at] = 0;
        }
        original = WithStream0(original, stream0);
      }
    }
    // With its header's figures true, a file the check finds a problem in is damaged; a level's
    // stream 0 too short for its fields is no damage an edit could hide, for it stays as short.
    Fixtures::SealHeader(original);
    Fixtures::WriteFile(probe, original);
    const Child::TRun check =
        Child::Run(TARNWICK_UNPACK, {"--check", "--json", probe.string()}, dir.Path());
    const json verdict = json::parse(check.Out);
    bool damaged = false;
    for (const json& problem : verdict["problems"]) {
      damaged = damaged || problem.get<std::string>().find("too short to hold a level's fields") ==
                               std::string::npos;
    }
    // Each file gets one key, in turn, so that the corpus goes through every key.
    // A tileset has its title alone.
    const TKeyCase& test = level ? KeyCases[next++ % std::size(KeyCases)] : KeyCases[0];
    if (damaged) {
      const fs::path file = dir / "damaged.j2l";
      Fixtures::WriteFile(file, original);
      const Child::TRun run = Edit({"--set", test.Setting, file.string()}, dir.Path());
      // Only a file that would change is judged: one that holds the value already is left alone.
      if (run.ExitStatus == 0) {
        EXPECT_EQ(run.Out, "");
      } else {
        EXPECT_EQ(run.ExitStatus, 1);
        EXPECT_NE(run.Err.find("it is damaged"), std::string::npos) << run.Err;
      }
      EXPECT_EQ(Fixtures::ReadFile(file), original);
      ++refused;
      continue;
    }
    (RoundTrip(original, level, test, dir.Path()) ? edited : refused) += 1;
  }
  EXPECT_GE(edited, 5);
  EXPECT_GE(refused, 1);
  ::testing::Test::RecordProperty("edited", edited);
  ::testing::Test::RecordProperty("refused", refused);
}

// A file left as it was, with nothing beside it.
void ExpectUntouched(const fs::path& Folder, const fs::path& File, const TBytes& Original) {
  EXPECT_EQ(Fixtures::ReadFile(File), Original);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(Folder)) {
    entries += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(EditValues, ABadValueNamesItsKeyAndLimitAndNothingIsWritten) {
  const struct {
    const char* Setting;
    const char* Message;
  } cases[] = {
      {"name=123456789012345678901234567890AB",
       "name: '123456789012345678901234567890AB' is 32 bytes in Windows-1252; the most is 31"},
      {"next=\xD0\x96uk", "next: '\xD0\x96uk' holds a character that Windows-1252 has no byte for"},
      {"music=\xFF", "music: '\xFF' holds a character that Windows-1252 has no byte for"},
      {"hidden=maybe", "hidden: 'maybe' is neither yes nor no"},
      {"min-light=400", "min-light: '400' is no percentage from 0 to 398.438"},
      {"start-light=-1", "start-light: '-1' is no percentage from 0 to 398.438"},
      {"help.16=x", "help.16: there are help texts 0 to 15"},
      {"colour=red", "there is no key 'colour'; the keys are name, tileset, next, bonus, secret, "
                     "music, help.0 to help.15, hidden, min-light, start-light, multiplayer and "
                     "split-screen"},
      {"name", "--set takes KEY=VALUE, not 'name'"},
      {"=Castle", "--set takes KEY=VALUE, not '=Castle'"},
  };
  Fixtures::TScratchDir dir;
  fs::create_directories(dir / "pack");
  const TBytes original = PackFixtures::LevelFile(TLevel{});
  const fs::path file = dir / "pack/a.j2l";
  Fixtures::WriteFile(file, original);
  for (const auto& test : cases) {
    // A good setting before the bad one is not written either.
    const Child::TRun run =
        Edit({"--set", "next=x", "--set", test.Setting, file.string()}, dir.Path());
    EXPECT_EQ(run.ExitStatus, 2) << test.Setting;
    EXPECT_EQ(run.Err, std::string("tarnwick-edit: ") + test.Message +
                           "\nTry 'tarnwick-edit --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
    ExpectUntouched(dir / "pack", file, original);
  }
  const std::string help(512, 'h');
  const Child::TRun run = Edit({"--set", "help.3=" + help, file.string()}, dir.Path());
  EXPECT_NE(run.Err.find("is 512 bytes in Windows-1252; the most is 511"), std::string::npos);
}

TEST(EditValues, ABadRenameSaysWhatIsWrongWithItAndNothingIsWritten) {
  const struct {
    std::string Rename;
    std::string Message;
  } cases[] = {
      {"castle2", "--rename takes OLD=NEW, not 'castle2'"},
      {"=castle3", "--rename takes OLD=NEW, not '=castle3'"},
      {"castle2=", "--rename takes OLD=NEW, not 'castle2='"},
      {"\xD0\x96uk=castle3",
       "--rename: '\xD0\x96uk' holds a character that Windows-1252 has no byte for"},
      // NEW is judged in its longest form, with the extension a link may take.
      {"castle2=\xD0\x96uk",
       "--rename: '\xD0\x96uk.j2l' holds a character that Windows-1252 has no byte for"},
      {"castle2=" + std::string(28, 'a'),
       "--rename: '" + std::string(28, 'a') + ".j2l' is 32 bytes in Windows-1252; the most is 31"},
      {"castle2=" + std::string(28, 'a') + ".j2l",
       "--rename: '" + std::string(28, 'a') + ".j2l' is 32 bytes in Windows-1252; the most is 31"},
  };
  Fixtures::TScratchDir dir;
  fs::create_directories(dir / "pack");
  TLevel level;
  level.Next = "castle2";
  const TBytes original = PackFixtures::LevelFile(level);
  const fs::path file = dir / "pack/castle1.j2l";
  Fixtures::WriteFile(file, original);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Rename);
    const Child::TRun run = Edit({"--rename", test.Rename, file.string()}, dir.Path());
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Err, "tarnwick-edit: " + test.Message +
                           "\nTry 'tarnwick-edit --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
    ExpectUntouched(dir / "pack", file, original);
  }
}

TEST(EditFiles, ARefusedFileSaysWhyAndIsLeftAsItWas) {
  TLevel passworded;
  passworded.PasswordHash = 0x123456;
  TBytes cutOff = PackFixtures::LevelFile(TLevel{});
  cutOff.resize(cutOff.size() - 40);
  Fixtures::SealHeader(cutOff);
  TBytes notJJ2(300, 'x');
  const struct {
    const char* Name;
    TBytes File;
    const char* Setting;
    std::string Message;
  } cases[] = {
      {"Password", PackFixtures::LevelFile(passworded), "name=Open",
       "it has a password: its author asked for it to stay closed; nothing was written"},
      {"Damaged", cutOff, "name=Whole", "it is damaged ("},
      {"TilesetGivenALevelKey", PackFixtures::TilesetFile("T"), "next=castle2",
       "a tileset has no next field: only its title (name) can be set; nothing was written"},
      {"NotJJ2", notJJ2, "name=x", NotJJ2FileMessage},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    Fixtures::TScratchDir dir;
    fs::create_directories(dir / "pack");
    const fs::path file = dir / "pack/f.j2l";
    Fixtures::WriteFile(file, test.File);
    const Child::TRun run = Edit({"--set", test.Setting, file.string()}, dir.Path());
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Err.rfind("tarnwick-edit: " + file.string() + ": " + test.Message, 0), 0u)
        << run.Err;
    ExpectUntouched(dir / "pack", file, test.File);
  }
}

TEST(EditFiles, KeepsPermissionsAndPutsAStaleHeaderRight) {
  Fixtures::TScratchDir dir;
  TBytes original = PackFixtures::LevelFile(TLevel{});
  Fixtures::PutUInt(original, 222, 12345, 4);
  const fs::path file = dir / "a.j2l";
  Fixtures::WriteFile(file, original);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Child::TRun run = Edit({"--set", "name=New", file.string()}, dir.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, file.string() + ": name Castle of Carrots -> New\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const json info = Info(file, dir.Path());
  EXPECT_EQ(info["ok"], true) << info["problems"];
  EXPECT_EQ(info["title"], "New");
  // The same value again changes nothing and writes nothing.
  const fs::file_time_type written = fs::last_write_time(file);
  const Child::TRun again = Edit({"--set", "name=New", file.string()}, dir.Path());
  EXPECT_EQ(again.ExitStatus, 0);
  EXPECT_EQ(again.Out, "");
  EXPECT_EQ(fs::last_write_time(file), written);
}

class TEditRename : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Dir / "pack");
    TLevel first;
    first.Next = "castle2";
    first.Bonus = "CASTLE2.J2L";
    first.Secret = "castle20";
    TLevel second;
    second.Next = "castle3.j2l";
    // A passworded level that has no link to change is passed by too.
    TLevel closed;
    closed.PasswordHash = 0x123456;
    closed.Next = "castle1.j2l";
    // A damaged level that has no link to change is passed by, not reported.
    TLevel elsewhere;
    elsewhere.Next = "elsewhere";
    TBytes damaged = PackFixtures::LevelFile(elsewhere);
    damaged.resize(damaged.size() - 40);
    Fixtures::SealHeader(damaged);
    Files = {{"castle1.j2l", PackFixtures::LevelFile(first)},
             {"damaged.j2l", damaged},
             {"castle2.j2l", PackFixtures::LevelFile(second)},
             {"closed.j2l", PackFixtures::LevelFile(closed)},
             {"Castle1.j2t", PackFixtures::TilesetFile("T")}};
    for (const auto& [name, bytes] : Files) {
      Fixtures::WriteFile(Dir / "pack" / name, bytes);
    }
  }

  std::vector<std::pair<std::string, TBytes>> Files;
  Fixtures::TScratchDir Dir;
};

TEST_F(TEditRename, EveryLinkToTheOldNameTakesTheNewOneInTheFormItHadAndTheFileMoves) {
  const Child::TRun run = Edit(
      {"-r", "--rename", "castle2.j2l=castle02", "--move", (Dir / "pack").string()}, Dir.Path());
  const std::string pack = (Dir / "pack").string();
  EXPECT_EQ(run.Out, pack + "/castle1.j2l: next castle2 -> castle02\n" + pack +
                         "/castle1.j2l: bonus CASTLE2.J2L -> castle02.j2l\n" + pack +
                         "/castle2.j2l -> " + pack + "/castle02.j2l\n");
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_FALSE(fs::exists(Dir / "pack/castle2.j2l"));
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/castle02.j2l"), Files[2].second);
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/closed.j2l"), Files[3].second);
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/damaged.j2l"), Files[1].second);

  // The links resolve to the moved level as before, exactly or by the added extension.
  const Child::TRun links = Child::Run(
      TARNWICK_UNPACK,
      {"--links", "--json", pack + "/castle1.j2l", pack + "/castle02.j2l", pack + "/Castle1.j2t"},
      Dir / "run");
  const json first = json::parse(Companion::Lines(links.Out)[0]);
  std::map<std::string, json> how;
  for (const json& link : first["links"]) {
    how[link["kind"]] = link["how"];
  }
  EXPECT_EQ(how["next"], "extension added");
  EXPECT_EQ(how["bonus"], "exact");
  EXPECT_EQ(how["secret"], nullptr); // castle20 was never a link to castle2
}

// The level's script, in whatever letter case, takes the new name with the level; a script
// name that is taken stops the move before any level is written.
// An edit planned from one read carries the bytes it expects: a level whose field holds others
// by the time it is written is refused and left as it was.
TEST(EditFile, RefusesALevelWhoseFieldChangedSinceTheEditWasPlanned) {
  const Fixtures::TScratchDir dir;
  // Each row: the tileset's name by the time the edit comes, planned from "castle1.J2T".
  const struct {
    std::string Stored;
    TEditOutcome Outcome;
  } cases[] = {
      {"castle1.J2T", TEditOutcome::Edited},
      {"CASTLE1.J2T", TEditOutcome::Refused},
      {"castle1.J2TX", TEditOutcome::Refused},
      {"castle1", TEditOutcome::Refused},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Stored);
    const std::string path = (dir.Path() / "a.j2l").string();
    const TBytes before = PackFixtures::LevelFile(Linked(row.Stored, "", ""));
    Fixtures::WriteFile(path, before);
    TFieldEdit edit;
    edit.Key = "tileset";
    edit.Offset = LevelLayout::TilesetOffset;
    edit.Length = 11;
    edit.Bytes = "Castle1.j2t";
    edit.Expected = std::string("castle1.J2T") + '\0';
    const TEditResult result = EditFile(path, {edit}, {}, true);
    EXPECT_EQ(result.Outcome, row.Outcome) << result.Message;
    if (row.Outcome == TEditOutcome::Edited) {
      EXPECT_NE(Fixtures::ReadFile(path), before);
    } else {
      EXPECT_EQ(result.Message,
                "its tileset changed since the change was planned; nothing was written");
      EXPECT_EQ(Fixtures::ReadFile(path), before);
    }
  }
}

TEST_F(TEditRename, TheLevelsScriptMovesWithIt) {
  const std::string pack = (Dir / "pack").string();
  const TBytes script = {'v', 'o', 'i', 'd', ';'};
  const std::vector<std::string> command = {"-r", "--rename", "castle2.j2l=castle02", "--move",
                                            pack};
  Fixtures::WriteFile(Dir / "pack/Castle2.J2AS", script);
  Fixtures::WriteFile(Dir / "pack/castle02.j2as", script);
  const std::map<std::string, TBytes> before = Fixtures::FolderContents(Dir / "pack");
  const Child::TRun taken = Edit(command, Dir.Path());
  EXPECT_EQ(taken.ExitStatus, 1);
  EXPECT_EQ(taken.Out, "");
  EXPECT_EQ(taken.Err, "tarnwick-edit: --move: " + pack +
                           "/castle02.j2as is there already; nothing was written\n");
  EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), before);
  fs::remove(Dir / "pack/castle02.j2as");

  const Child::TRun run = Edit(command, Dir.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_NE(run.Out.find(pack + "/castle2.j2l -> " + pack + "/castle02.j2l\n" + pack +
                         "/Castle2.J2AS -> " + pack + "/castle02.j2as\n"),
            std::string::npos)
      << run.Out;
  EXPECT_FALSE(fs::exists(Dir / "pack/Castle2.J2AS"));
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/castle02.j2as"), script);
  EXPECT_TRUE(fs::exists(Dir / "pack/castle02.j2l"));
}

TEST_F(TEditRename, DryRunReportsTheSameAndWritesNothing) {
  const std::string pack = (Dir / "pack").string();
  const Child::TRun run = Edit({"-n", "--rename", "castle2.j2l=castle02.j2l", "--move",
                                pack + "/castle1.j2l", pack + "/castle2.j2l"},
                               Dir.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, pack + "/castle1.j2l: would change next castle2 -> castle02\n" + pack +
                         "/castle1.j2l: would change bonus CASTLE2.J2L -> castle02.j2l\n" +
                         "would move " + pack + "/castle2.j2l -> " + pack + "/castle02.j2l\n");
  for (const auto& [name, bytes] : Files) {
    EXPECT_EQ(Fixtures::ReadFile(Dir / "pack" / name), bytes) << name;
  }
  EXPECT_FALSE(fs::exists(Dir / "pack/castle02.j2l"));
}

TEST_F(TEditRename, AMoveOntoAFileThatIsThereWritesNothing) {
  const std::string pack = (Dir / "pack").string();
  const Child::TRun run = Edit({"-r", "--rename", "castle2=castle1", "--move", pack}, Dir.Path());
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, "tarnwick-edit: --move: " + pack +
                         "/castle1.j2l is there already; nothing was written\n");
  for (const auto& [name, bytes] : Files) {
    EXPECT_EQ(Fixtures::ReadFile(Dir / "pack" / name), bytes) << name;
  }
}

TEST_F(TEditRename, ANewNameBeyondAsciiIsStoredInWindows1252AndShownBackInUtf8) {
  // castle1.j2l links to castle2 as next level and to CASTLE2.J2L as bonus level. A name of 31
  // bytes in Windows-1252 is the longest a link takes, though it is longer in UTF-8.
  const std::string longest = std::string(26, 'a') + "\xC3\xBC";
  const struct {
    std::string New;  // UTF-8
    std::string Next; // the next level's link, as stored and then as shown
    std::string NextShown;
    std::string Bonus; // the bonus level's link, likewise
    std::string BonusShown;
  } cases[] = {
      {"ch\xC3\xA2teu.j2l", "ch\xE2teu", "ch\xC3\xA2teu", "ch\xE2teu.j2l", "ch\xC3\xA2teu.j2l"},
      {longest, std::string(26, 'a') + "\xFC", longest, std::string(26, 'a') + "\xFC.j2l",
       longest + ".j2l"},
  };
  const fs::path level = Dir / "pack/castle1.j2l";
  for (const auto& test : cases) {
    SCOPED_TRACE(test.New);
    Fixtures::WriteFile(level, Files[0].second);
    const Child::TRun run =
        Edit({"--rename", "castle2.j2l=" + test.New, level.string()}, Dir.Path());
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, level.string() + ": next castle2 -> " + test.NextShown + "\n" +
                           level.string() + ": bonus CASTLE2.J2L -> " + test.BonusShown + "\n");
    const TBytes stream0 = Stream0(level);
    ASSERT_GE(stream0.size(), static_cast<std::size_t>(LevelLayout::NextLevelOffset + 32));
    const auto link = [&](std::int32_t Offset) {
      return std::string(stream0.begin() + Offset, stream0.begin() + Offset + 32);
    };
    EXPECT_EQ(link(LevelLayout::NextLevelOffset),
              test.Next + std::string(32 - test.Next.size(), '\0'));
    EXPECT_EQ(link(LevelLayout::BonusLevelOffset),
              test.Bonus + std::string(32 - test.Bonus.size(), '\0'));
    const json info = Info(level, Dir.Path());
    EXPECT_EQ(info["level"]["next_level"], test.NextShown);
    EXPECT_EQ(info["level"]["bonus_level"], test.BonusShown);
    const Child::TRun report = Child::Run(TARNWICK_UNPACK, {"-i", level.string()}, Dir / "run");
    EXPECT_NE(report.Out.find("\n  next level:    " + test.NextShown + "\n"), std::string::npos)
        << report.Out;
  }
}

// A level that links to the level being renamed but cannot be rewritten, and the line that names
// it.
struct TBlocker {
  const char* Name;
  TBytes File;
  const char* Reason;
};

TEST_F(TEditRename, ALevelThatCannotBeRewrittenStopsTheWholeRenameAndIsNamed) {
  TLevel passworded;
  passworded.PasswordHash = 0x654321;
  passworded.Next = "castle2";
  TLevel cut;
  cut.Secret = "castle2.j2l";
  TBytes damaged = PackFixtures::LevelFile(cut);
  damaged.resize(damaged.size() - 40);
  Fixtures::SealHeader(damaged);
  // Chunk 0 garbled: what the level links to cannot be read at all.
  TBytes unreadable = PackFixtures::LevelFile(TLevel{});
  unreadable[262 + 10] ^= 0xFF;
  Fixtures::SealHeader(unreadable);
  const TBlocker passwordedBlocker{
      "locked.j2l", PackFixtures::LevelFile(passworded),
      "it has a password: its author asked for it to stay closed; nothing was written"};
  const TBlocker damagedBlocker{"cut.j2l", damaged, "it is damaged ("};
  const TBlocker unreadableBlocker{"garbled.j2l", unreadable, "it is damaged ("};
  const struct {
    const char* Name;
    std::vector<TBlocker> Blockers;
  } cases[] = {
      {"Password", {passwordedBlocker}},
      {"Damaged", {damagedBlocker}},
      {"LinksUnreadable", {unreadableBlocker}},
      {"EachOneNamed", {damagedBlocker, unreadableBlocker, passwordedBlocker}},
  };
  const std::string pack = (Dir / "pack").string();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    for (const TBlocker& blocker : test.Blockers) {
      Fixtures::WriteFile(Dir / "pack" / blocker.Name, blocker.File);
    }
    const std::map<std::string, TBytes> before = Fixtures::FolderContents(Dir / "pack");
    for (const bool dryRun : {false, true}) {
      std::vector<std::string> arguments = {"-r", "--rename", "castle2.j2l=castle02", "--move",
                                            pack};
      if (dryRun) {
        arguments.insert(arguments.begin(), "-n");
      }
      const Child::TRun run = Edit(arguments, Dir.Path());
      EXPECT_EQ(run.ExitStatus, 1);
      // A dry run shows the whole plan all the same, what stops it on standard error.
      EXPECT_EQ(run.Out, dryRun ? pack + "/castle1.j2l: would change next castle2 -> castle02\n" +
                                      pack +
                                      "/castle1.j2l: would change bonus CASTLE2.J2L -> "
                                      "castle02.j2l\nwould move " +
                                      pack + "/castle2.j2l -> " + pack + "/castle02.j2l\n"
                                : "");
      // The blockers in the order of the pack's files, each on its line, then all of them named.
      std::vector<std::string> names;
      for (const TBlocker& blocker : test.Blockers) {
        names.push_back(blocker.Name);
      }
      std::sort(names.begin(), names.end());
      std::string summary;
      std::size_t at = 0;
      for (const std::string& name : names) {
        const auto blocker = std::find_if(test.Blockers.begin(), test.Blockers.end(),
                                          [&](const TBlocker& B) { return B.Name == name; });
        const std::string line = "tarnwick-edit: " + pack + "/" + name + ": " + blocker->Reason;
        at = run.Err.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << run.Err;
        summary += (summary.empty() ? "" : ", ") + pack + "/" + name;
      }
      EXPECT_NE(run.Err.find("tarnwick-edit: --rename: " + summary +
                             " cannot be rewritten: no level was rewritten and nothing was "
                             "moved\n"),
                std::string::npos)
          << run.Err;
      EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), before);
    }
    for (const TBlocker& blocker : test.Blockers) {
      fs::remove(Dir / "pack" / blocker.Name);
    }
  }
}

TEST_F(TEditRename, ANewNameOutsideTheLevelsFolderIsRefusedBeforeAnythingIsWritten) {
  const std::string pack = (Dir / "pack").string();
  const std::map<std::string, TBytes> before = Fixtures::FolderContents(Dir / "pack");
  for (const char* renamed : {"nosuch/castle3.j2l", "../escaped.j2l", "..", ".", "sub/"}) {
    SCOPED_TRACE(renamed);
    const Child::TRun run =
        Edit({"-r", "--rename", std::string("castle2.j2l=") + renamed, "--move", pack}, Dir.Path());
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Err, std::string("tarnwick-edit: --move: ") + renamed +
                           " is no name in OLD's folder: NEW takes no '/' and is not '.' or "
                           "'..'\nTry 'tarnwick-edit --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), before);
    EXPECT_FALSE(fs::exists(Dir / "escaped.j2l"));
  }
}

TEST_F(TEditRename, AFolderThatTakesNoNewNameIsFoundBeforeAnythingIsWritten) {
  // Root may write to any folder its permissions forbid: a file system mounted read-only then
  // stands in for one.
  PackTests::TSmallMount disk(1024 * 1024);
  fs::path pack = Dir / "pack";
  if (geteuid() == 0) {
    if (!disk.IsMounted()) {
      GTEST_SKIP() << disk.Refusal();
    }
    pack = disk.Path();
    for (const auto& [name, bytes] : Files) {
      Fixtures::WriteFile(pack / name, bytes);
    }
    ASSERT_TRUE(disk.MakeReadOnly());
  } else {
    fs::permissions(pack, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::map<std::string, TBytes> before = Fixtures::FolderContents(pack);
  const Child::TRun run =
      Edit({"-r", "--rename", "castle2.j2l=castle02", "--move", pack.string()}, Dir.Path());
  fs::permissions(Dir / "pack", fs::perms::owner_all);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, "tarnwick-edit: --move: " + pack.string() +
                         " takes no new name: " + std::strerror(geteuid() == 0 ? EROFS : EACCES) +
                         "; nothing was written\n");
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(Fixtures::FolderContents(pack), before);
}

// A pack of four levels that link to castle2.j2l, which is renamed to castle02 and moved, as the
// levels are rewritten in turn: the k-th write or rename of them fails, or a signal comes at it.
class TEditRenameFaults : public ::testing::Test {
protected:
  static constexpr int Levels = 4;

  void SetUp() override {
    for (const char* folder : {"pack", "whole"}) {
      WritePack(Dir / folder);
    }
    // What the rename makes of the pack when nothing stops it.
    const Child::TRun run = Edit(Command(Dir / "whole"), Dir.Path());
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
    Renamed = Fixtures::FolderContents(Dir / "whole");
    Before = Fixtures::FolderContents(Dir / "pack");
  }

  static void WritePack(const fs::path& Folder) {
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    for (int i = 1; i <= Levels; ++i) {
      TLevel level;
      level.Next = i % 2 == 0 ? "castle2" : "Castle2.j2l";
      Fixtures::WriteFile(Folder / ("a" + std::to_string(i) + ".j2l"),
                          PackFixtures::LevelFile(level));
    }
    TLevel old;
    old.Next = "a1";
    Fixtures::WriteFile(Folder / "castle2.j2l", PackFixtures::LevelFile(old));
  }

  static std::vector<std::string> Command(const fs::path& Folder) {
    return {"-r", "--rename", "castle2.j2l=castle02", "--move", Folder.string()};
  }

  std::string Level(int I) const {
    return (Dir / "pack").string() + "/a" + std::to_string(I) + ".j2l";
  }

  // The change line of level I.
  std::string ChangeLine(int I) const {
    return Level(I) + ": next " +
           (I % 2 == 0 ? "castle2 -> castle02" : "Castle2.j2l -> castle02.j2l") + "\n";
  }

  std::string MoveLine() const {
    return (Dir / "pack").string() + "/castle2.j2l -> " + (Dir / "pack").string() +
           "/castle02.j2l\n";
  }

  // tarnwick-edit over the pack with the shim's Call failing (Does "full") or signalled
  // ("signal") at its At-th time.
  Child::TRun EditWithShim(const char* Call, int At, const char* Does) {
    return Edit(Command(Dir / "pack"), Dir.Path(),
                {.Environment = {std::string("LD_PRELOAD=") + TARNWICK_EDIT_SHIM,
                                 std::string("TARNWICK_SHIM_CALL=") + Call,
                                 "TARNWICK_SHIM_AT=" + std::to_string(At),
                                 std::string("TARNWICK_SHIM_DOES=") + Does}});
  }

  // Runs the same command again, which must finish the rename, printing Lines.
  void ExpectTheSameCommandFinishes(const std::string& Lines) {
    const Child::TRun again = Edit(Command(Dir / "pack"), Dir.Path());
    EXPECT_EQ(again.ExitStatus, 0) << again.Err;
    EXPECT_EQ(again.Err, "");
    EXPECT_EQ(again.Out, Lines);
    EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), Renamed);
  }

  Fixtures::TScratchDir Dir;
  std::map<std::string, TBytes> Before;
  std::map<std::string, TBytes> Renamed;
};

TEST_F(TEditRenameFaults, AFullDiskAtTheKthNewLevelWritesNoneAndTheSameCommandFinishes) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers' own write and rename come before a preloaded one";
  }
  std::string allLines;
  for (int i = 1; i <= Levels; ++i) {
    allLines += ChangeLine(i);
  }
  for (int k = 1; k <= Levels; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    WritePack(Dir / "pack");
    const Child::TRun run = EditWithShim("write", k, "full");
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "tarnwick-edit: " + Level(k) + ": Stream write error: " +
                           std::strerror(ENOSPC) + "\ntarnwick-edit: --rename: " + Level(k) +
                           " cannot be rewritten: no level was rewritten and nothing was "
                           "moved\n");
    // Every level as it was, and no new file left beside them.
    EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), Before);
    ExpectTheSameCommandFinishes(allLines + MoveLine());
  }
}

TEST_F(TEditRenameFaults, AFailureAtTheKthReplaceSaysWhichLevelsAreNewAndTheSameCommandFinishes) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers' own write and rename come before a preloaded one";
  }
  for (int k = 1; k <= Levels; ++k) {
    SCOPED_TRACE("rename " + std::to_string(k));
    WritePack(Dir / "pack");
    const Child::TRun run = EditWithShim("rename", k, "full");
    EXPECT_EQ(run.ExitStatus, 1);
    std::string written;
    std::string rewritten;
    std::string notRewritten;
    std::string rest;
    for (int i = 1; i <= Levels; ++i) {
      std::string& names = i < k ? rewritten : notRewritten;
      names += (names.empty() ? "" : ", ") + Level(i);
      (i < k ? written : rest) += ChangeLine(i);
    }
    EXPECT_EQ(run.Out, written);
    EXPECT_EQ(run.Err, "tarnwick-edit: " + Level(k) + ": Unable to create file \"" + Level(k) +
                           "\": " + std::strerror(ENOSPC) +
                           "\ntarnwick-edit: --rename is not finished (rewritten: " +
                           (k == 1 ? "none" : rewritten) + "; not rewritten: " + notRewritten +
                           "; not moved: " + (Dir / "pack").string() +
                           "/castle2.j2l); run the same command again to finish it\n");
    // The levels before the k-th are new, the others and the old name as they were, and no new
    // file is left beside them.
    std::map<std::string, TBytes> expected = Before;
    for (int i = 1; i < k; ++i) {
      const std::string name = "a" + std::to_string(i) + ".j2l";
      expected[name] = Renamed.at(name);
    }
    EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), expected);
    ExpectTheSameCommandFinishes(rest + MoveLine());
  }
}

TEST_F(TEditRenameFaults,
       ASignalWhileTheLevelsAreWrittenOrReplacedLeavesAPackTheSameCommandFinishes) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers' own write and rename come before a preloaded one";
  }
  std::string allLines;
  for (int i = 1; i <= Levels; ++i) {
    allLines += ChangeLine(i);
  }
  for (const char* call : {"write", "rename"}) {
    for (int k = 1; k <= Levels; ++k) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(k));
      WritePack(Dir / "pack");
      const Child::TRun run = EditWithShim(call, k, "signal");
      EXPECT_TRUE(run.Finished);
      EXPECT_EQ(run.ExitStatus, -1) << "the signal ends it";
      EXPECT_EQ(run.Out, "");
      if (std::string(call) == "write") {
        // While the new levels are written beside the old ones, the signal removes them.
        EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), Before);
        ExpectTheSameCommandFinishes(allLines + MoveLine());
      } else {
        // Once they take their places, the signal waits for the whole change: every level is
        // new and the level they link to has its new name.
        EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), Renamed);
      }
    }
  }
}

TEST_F(TEditRenameFaults,
       ASignalFromOutsideWhenTheFirstNewFileIsNamedLeavesAPackTheSameCommandFinishes) {
  for (const bool unnamed : {true, false}) {
    if (!unnamed && !Child::CanRefuseUnnamedFiles()) {
      continue;
    }
    // With unnamed files, the first new name is a new level's, linked beside it as the levels
    // take their places; without them, it is the first new level's while the levels are written.
    SCOPED_TRACE(unnamed ? "unnamed new files" : "named new files");
    WritePack(Dir / "pack");
    fs::create_directories(Dir / "child");
    const Child::TRun end = Child::Run(TARNWICK_EDIT, Command(Dir / "pack"), Dir / "child",
                                       {.Seconds = 120,
                                        .NoUnnamedFiles = !unnamed,
                                        .Signal = SIGTERM,
                                        .SignalOnNewName = Dir / "pack"});
    ASSERT_TRUE(end.Finished);
    EXPECT_TRUE(end.Signal == SIGTERM || end.ExitStatus == 0) << end.Err;
    // Wherever the signal came: every level whole, as it was or new, the old name moved only
    // once every level is new, and no other file in the folder.
    const std::map<std::string, TBytes> now = Fixtures::FolderContents(Dir / "pack");
    bool allNew = true;
    for (int i = 1; i <= Levels; ++i) {
      const std::string name = "a" + std::to_string(i) + ".j2l";
      ASSERT_EQ(now.count(name), 1u) << name;
      EXPECT_TRUE(now.at(name) == Before.at(name) || now.at(name) == Renamed.at(name)) << name;
      allNew = allNew && now.at(name) == Renamed.at(name);
    }
    // Where the signal came, for the record.
    const char* state = now.count("castle02.j2l") != 0 ? "finished"
                        : allNew                       ? "every level new, not moved"
                        : now == Before                ? "nothing written"
                                                       : "some levels new";
    ::testing::Test::RecordProperty(unnamed ? "unnamed" : "named", state);
    if (now.count("castle02.j2l") != 0) {
      EXPECT_TRUE(allNew);
      EXPECT_EQ(now, Renamed);
      continue;
    }
    EXPECT_EQ(now.size(), Before.size());
    EXPECT_EQ(now.count("castle2.j2l"), 1u);
    const Child::TRun again = Edit(Command(Dir / "pack"), Dir.Path());
    EXPECT_EQ(again.ExitStatus, 0) << again.Err;
    EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), Renamed);
  }
}

// A pack whose levels spell one tileset in three ways, and whose other links resolve only when
// letter case is ignored too: against a level whose file name is beyond ASCII (UTF-8 on disk,
// Windows-1252 as stored) and against the game's music. One level ends in bytes of its own.
class TEditFixCase : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Dir / "pack");
    fs::create_directories(Dir / "game");
    TLevel a;
    a.Tileset = "castle1.J2T";
    a.Next = "B";
    a.Music = "BOSS";
    TBytes aFile = PackFixtures::LevelFile(a);
    const std::string trailing = "MLLE0105 and more bytes of the level editor's";
    aFile.insert(aFile.end(), trailing.begin(), trailing.end());
    Fixtures::SealHeader(aFile);
    TLevel b;
    b.Tileset = "CASTLE1";
    b.Next = "S\xC9"
             "CRET.J2L";
    TLevel secret;
    secret.Tileset = "Castle1.j2t";
    secret.Next = "a.j2l";
    secret.Music = "Boss.j2b";
    Files = {{"a.j2l", aFile},
             {"b.j2l", PackFixtures::LevelFile(b)},
             {"s\xC3\xA9"
              "cret.j2l",
              PackFixtures::LevelFile(secret)},
             {"Castle1.j2t", PackFixtures::TilesetFile("Castle")}};
    for (const auto& [name, bytes] : Files) {
      Fixtures::WriteFile(Dir / "pack" / name, bytes);
    }
    Fixtures::WriteFile(Dir / "game/Boss.j2b", TBytes(64, 7));
  }

  std::string Pack() const { return (Dir / "pack").string(); }
  std::string Game() const { return (Dir / "game").string(); }

  // The lines of a fix of the whole pack.
  std::string FixLines() const {
    return Pack() + "/a.j2l: tileset castle1.J2T -> Castle1.j2t\n" + Pack() +
           "/a.j2l: next B -> b\n" + Pack() + "/a.j2l: music BOSS -> Boss\n" + Pack() +
           "/b.j2l: tileset CASTLE1 -> Castle1\n" + Pack() +
           "/b.j2l: next S\xC3\x89"
           "CRET.J2L -> s\xC3\xA9"
           "cret.j2l\n";
  }

  std::vector<std::pair<std::string, TBytes>> Files;
  Fixtures::TScratchDir Dir;
};

// Checks that After is Before with only the links at Offsets spelt anew, as New gives them: the
// header but for its file size, CRC-32 and size table, every other byte of stream 0, the other
// chunks and the bytes after them are as they were.
void ExpectOnlyLinksRespelt(const fs::path& Scratch, const TBytes& Before, const fs::path& After,
                            const std::map<std::int32_t, std::string>& New) {
  const TBytes after = Fixtures::ReadFile(After);
  ASSERT_GE(after.size(), 262u);
  EXPECT_TRUE(std::equal(Before.begin(), Before.begin() + 222, after.begin()));
  EXPECT_EQ(AfterChunk0(after), AfterChunk0(Before));
  const fs::path before = Scratch / "before.j2l";
  Fixtures::WriteFile(before, Before);
  const TBytes stream0Before = Stream0(before);
  TBytes expected = stream0Before;
  for (const auto& [offset, name] : New) {
    std::copy(name.begin(), name.end(), expected.begin() + offset);
  }
  EXPECT_EQ(Stream0(After), expected);
  EXPECT_EQ(Child::Run(TARNWICK_UNPACK, {"--check", After.string()}, Scratch).ExitStatus, 0);
}

TEST_F(TEditFixCase, EveryLinkTakesTheSpellingOfItsFileAndLinksThenFindNoCaseNote) {
  const std::vector<std::string> command = {"-r", "--fix-case", "--game", Game(), Pack()};
  const std::map<std::string, TBytes> before = Fixtures::FolderContents(Dir / "pack");
  std::vector<std::string> dryRun = command;
  dryRun.insert(dryRun.begin(), "-n");
  const Child::TRun preview = Edit(dryRun, Dir.Path());
  EXPECT_EQ(preview.ExitStatus, 0) << preview.Err;
  // The same lines, each as a change that would be made.
  EXPECT_EQ(preview.Out,
            std::regex_replace(FixLines(), std::regex(R"((\.j2l): )"), "$1: would change "));
  EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), before);

  const Child::TRun run = Edit(command, Dir.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, FixLines());
  using namespace LevelLayout;
  ExpectOnlyLinksRespelt(
      Dir / "run", Files[0].second, Dir / "pack/a.j2l",
      {{TilesetOffset, "Castle1.j2t"}, {NextLevelOffset, "b"}, {MusicOffset, "Boss"}});
  ExpectOnlyLinksRespelt(Dir / "run", Files[1].second, Dir / "pack/b.j2l",
                         {{TilesetOffset, "Castle1"},
                          {NextLevelOffset, "s\xE9"
                                            "cret.j2l"}});
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack" / Files[2].first), Files[2].second);

  const Child::TRun links =
      Child::Run(TARNWICK_UNPACK, {"-r", "--links", "--game", Game(), Pack()}, Dir / "run");
  EXPECT_EQ(links.ExitStatus, 0) << links.Err;
  EXPECT_EQ(links.Out.find("letter case"), std::string::npos) << links.Out;
  EXPECT_NE(links.Out.find(Pack() +
                           "/b.j2l: next s\xC3\xA9"
                           "cret.j2l -> " +
                           Pack() +
                           "/s\xC3\xA9"
                           "cret.j2l\n"),
            std::string::npos)
      << links.Out;

  // Nothing is left to fix.
  const std::map<std::string, TBytes> fixed = Fixtures::FolderContents(Dir / "pack");
  const Child::TRun again = Edit(command, Dir.Path());
  EXPECT_EQ(again.ExitStatus, 0) << again.Err;
  EXPECT_EQ(again.Out, "");
  EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), fixed);
}

TEST_F(TEditFixCase, ALinkToANameTheFilesGivenHoldInTwoSpellingsIsLeftAndSaysWhy) {
  Fixtures::WriteFile(Dir / "pack/CASTLE1.J2T", PackFixtures::TilesetFile("Shout"));
  const Child::TRun run = Edit({"-r", "--fix-case", Pack()}, Dir.Path());
  EXPECT_EQ(run.ExitStatus, 1);
  // castle1.J2T and CASTLE1 have two files to choose from; Castle1.j2t is spelt as one of them.
  EXPECT_EQ(run.Err,
            "tarnwick-edit: " + Pack() + "/a.j2l: tileset castle1.J2T is left as it is: " + Pack() +
                "/CASTLE1.J2T and " + Pack() +
                "/Castle1.j2t differ in letter case alone\n"
                "tarnwick-edit: " +
                Pack() + "/b.j2l: tileset CASTLE1 is left as it is: " + Pack() +
                "/CASTLE1.J2T and " + Pack() + "/Castle1.j2t differ in letter case alone\n");
  EXPECT_EQ(run.Out, Pack() + "/a.j2l: next B -> b\n" + Pack() +
                         "/b.j2l: next S\xC3\x89"
                         "CRET.J2L -> s\xC3\xA9"
                         "cret.j2l\n");
  using namespace LevelLayout;
  ExpectOnlyLinksRespelt(Dir / "run", Files[1].second, Dir / "pack/b.j2l",
                         {{NextLevelOffset, "s\xE9"
                                            "cret.j2l"}});
}

TEST_F(TEditFixCase, ALevelThatCannotBeRewrittenStopsEveryFix) {
  TLevel locked;
  locked.PasswordHash = 0x123456;
  locked.Next = "A";
  TLevel closedButSpeltRight;
  closedButSpeltRight.PasswordHash = 0x123456;
  closedButSpeltRight.Next = "a";
  const struct {
    const char* Name;
    std::string Extra; // a file added to the pack, or an argument that names no file
    TBytes Bytes;
    std::string Err; // empty: the fix goes through
  } cases[] = {
      {"PasswordedLevelToFix", "locked.j2l", PackFixtures::LevelFile(locked),
       "locked.j2l: it has a password: its author asked for it to stay closed; nothing was "
       "written\ntarnwick-edit: --fix-case: " +
           Pack() + "/locked.j2l cannot be rewritten: no level was rewritten\n"},
      {"PasswordedLevelWithNothingToFix", "closed.j2l",
       PackFixtures::LevelFile(closedButSpeltRight), ""},
      {"FileThatCannotBeRead",
       "gone.j2l",
       {},
       "gone.j2l: Unable to open file \"" + Pack() +
           "/gone.j2l\": No such file or directory\n"
           "tarnwick-edit: --fix-case: " +
           Pack() +
           "/gone.j2l cannot be rewritten: no level was "
           "rewritten\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    for (const auto& [name, bytes] : Files) {
      Fixtures::WriteFile(Dir / "pack" / name, bytes);
    }
    std::vector<std::string> command = {"--fix-case", "--game", Game()};
    for (const auto& [name, bytes] : Files) {
      command.push_back(Pack() + "/" + name);
    }
    if (!test.Bytes.empty()) {
      Fixtures::WriteFile(Dir / "pack" / test.Extra, test.Bytes);
    }
    command.push_back(Pack() + "/" + test.Extra);
    const std::map<std::string, TBytes> before = Fixtures::FolderContents(Dir / "pack");
    const Child::TRun run = Edit(command, Dir.Path());
    if (test.Err.empty()) {
      EXPECT_EQ(run.ExitStatus, 0) << run.Err;
      EXPECT_EQ(run.Out, FixLines());
      EXPECT_EQ(Fixtures::ReadFile(Dir / "pack" / test.Extra), test.Bytes);
    } else {
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(run.Err, "tarnwick-edit: " + Pack() + "/" + test.Err);
      EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), before);
    }
    fs::remove(Dir / "pack" / test.Extra);
  }
}

TEST_F(TEditFixCase, AFailureAsTheLevelsTakeTheirPlacesSaysWhichAreNewAndTheSameCommandFinishes) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers' own write and rename come before a preloaded one";
  }
  const std::vector<std::string> command = {"-r", "--fix-case", "--game", Game(), Pack()};
  // The second level's rename into place finds the disk full.
  setenv("LD_PRELOAD", TARNWICK_EDIT_SHIM, 1);
  setenv("TARNWICK_SHIM_CALL", "rename", 1);
  setenv("TARNWICK_SHIM_AT", "2", 1);
  setenv("TARNWICK_SHIM_DOES", "full", 1);
  const Child::TRun run = Edit(command, Dir.Path());
  for (const char* name :
       {"LD_PRELOAD", "TARNWICK_SHIM_CALL", "TARNWICK_SHIM_AT", "TARNWICK_SHIM_DOES"}) {
    unsetenv(name);
  }
  const std::string a = Pack() + "/a.j2l";
  const std::string b = Pack() + "/b.j2l";
  const std::string lines = FixLines();
  const std::size_t bLines = lines.find(b + ":");
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, lines.substr(0, bLines));
  EXPECT_EQ(run.Err, "tarnwick-edit: " + b + ": Unable to create file \"" + b +
                         "\": " + std::strerror(ENOSPC) +
                         "\ntarnwick-edit: --fix-case is not finished (rewritten: " + a +
                         "; not rewritten: " + b + "); run the same command again to finish it\n");
  EXPECT_EQ(Fixtures::ReadFile(b), Files[1].second);
  const Child::TRun again = Edit(command, Dir.Path());
  EXPECT_EQ(again.ExitStatus, 0) << again.Err;
  EXPECT_EQ(again.Out, lines.substr(bLines));
  EXPECT_EQ(Child::Run(TARNWICK_UNPACK, {"-r", "--links", "--game", Game(), Pack()}, Dir / "run")
                .Out.find("letter case"),
            std::string::npos);
}

TEST_F(TEditFixCase, OptionsThatDoNotGoWithItAreUsageErrors) {
  const std::string level = Pack() + "/a.j2l";
  const struct {
    std::vector<std::string> Arguments;
    const char* Message;
  } cases[] = {
      {{"--fix-case", "--set", "name=x", level}, "--fix-case cannot go with --set or --rename"},
      {{"--fix-case", "--rename", "a=b", level}, "--fix-case cannot go with --set or --rename"},
      {{"--game", Game(), "--set", "name=x", level}, "--game needs --fix-case"},
      {{"--fix-case", "--game=", level}, "the game folder is empty"},
      {{level}, "nothing to do: give --set, --rename, --fix-case or --to-jcs"},
  };
  const std::map<std::string, TBytes> before = Fixtures::FolderContents(Dir / "pack");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Message);
    const Child::TRun run = Edit(test.Arguments, Dir.Path());
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Err, std::string("tarnwick-edit: ") + test.Message +
                           "\nTry 'tarnwick-edit --help' for more information.\n");
    EXPECT_EQ(Fixtures::FolderContents(Dir / "pack"), before);
  }
}

TEST_F(TEditFixCase, ARenameFindsALevelWhoseNameIsBeyondAsciiInAnyCaseAndMovesIt) {
  // OLD is given in UTF-8 and b.j2l stores it in capitals of Windows-1252.
  const Child::TRun run = Edit({"-r", "--rename",
                                "S\xC3\x89"
                                "cret=hidden",
                                "--move", Pack()},
                               Dir.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, Pack() +
                         "/b.j2l: next S\xC3\x89"
                         "CRET.J2L -> hidden.j2l\n" +
                         Pack() +
                         "/s\xC3\xA9"
                         "cret.j2l -> " +
                         Pack() + "/hidden.j2l\n");
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/hidden.j2l"), Files[2].second);
  EXPECT_FALSE(fs::exists(Dir / "pack" / Files[2].first));
}

} // namespace
