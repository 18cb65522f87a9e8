// tarnwick-edit end to end: every key set and read back by tarnwick-unpack -i --json with the rest
// of the file kept byte for byte (over fixtures and the fuzz corpus), values refused, files
// refused, and renames across a pack.
#include "jj2/JJ2File.h"
#include "jj2/Unpack.h"
#include "tests/cli/CompanionSupport.h"
#include "tests/cli/PackFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <set>

namespace fs = std::filesystem;

namespace {

using Fixtures::TBytes;
using nlohmann::json;
using PackFixtures::TLevel;

Fixtures::TRun Edit(const std::vector<std::string>& Arguments, const fs::path& Scratch) {
  fs::create_directories(Scratch / "run");
  Fixtures::TRun run = Fixtures::Run(TARNWICK_EDIT, Arguments, Scratch / "run");
  EXPECT_TRUE(run.Finished);
  return run;
}

json Info(const fs::path& File, const fs::path& Scratch) {
  const Companion::TRun run = Companion::Run({"-i", "--json", File.string()}, Scratch);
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

// The JSON of a file less what any edit changes: the file's size and CRC-32, and where each
// chunk lies and how long chunk 0 is.
json WithoutPlacement(json Object) {
  for (const char* name : {"file", "file_size", "header_file_size", "crc32", "header_crc32"}) {
    Object.erase(name);
  }
  for (json& stream : Object["streams"]) {
    stream.erase("offset");
  }
  Object["streams"][0].erase("compressed_size");
  return Object;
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

// Sets Case on a copy of Original and checks that -i --json shows the new value and nothing else
// new, that stream 0 changed in that field only and the bytes after chunk 0 not at all. Returns
// false when the edit was refused, after checking the file is as it was.
bool RoundTrip(const TBytes& Original, bool Level, const TKeyCase& Case, const fs::path& Scratch) {
  SCOPED_TRACE(Case.Setting);
  const fs::path file = Scratch / "edited.j2l";
  Fixtures::WriteFile(file, Original);
  json before = Info(file, Scratch);
  const TBytes stream0Before = Stream0(file);
  const Fixtures::TRun run = Edit({"--set", Case.Setting, file.string()}, Scratch);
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
    }
    // With its header's figures true, a file the check finds a problem in is damaged; a level's
    // stream 0 too short for its fields is no damage an edit could hide, for it stays as short.
    Fixtures::SealHeader(original);
    Fixtures::WriteFile(probe, original);
    const Companion::TRun check = Companion::Run({"--check", "--json", probe.string()}, dir.Path());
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
      const Fixtures::TRun run = Edit({"--set", test.Setting, file.string()}, dir.Path());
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
  };
  Fixtures::TScratchDir dir;
  fs::create_directories(dir / "pack");
  const TBytes original = PackFixtures::LevelFile(TLevel{});
  const fs::path file = dir / "pack/a.j2l";
  Fixtures::WriteFile(file, original);
  for (const auto& test : cases) {
    // A good setting before the bad one is not written either.
    const Fixtures::TRun run =
        Edit({"--set", "next=x", "--set", test.Setting, file.string()}, dir.Path());
    EXPECT_EQ(run.ExitStatus, 2) << test.Setting;
    EXPECT_EQ(run.Err, std::string("tarnwick-edit: ") + test.Message +
                           "\nTry 'tarnwick-edit --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
    ExpectUntouched(dir / "pack", file, original);
  }
  const std::string help(512, 'h');
  const Fixtures::TRun run = Edit({"--set", "help.3=" + help, file.string()}, dir.Path());
  EXPECT_NE(run.Err.find("is 512 bytes in Windows-1252; the most is 511"), std::string::npos);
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
    const Fixtures::TRun run = Edit({"--set", test.Setting, file.string()}, dir.Path());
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
  const Fixtures::TRun run = Edit({"--set", "name=New", file.string()}, dir.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, file.string() + ": name Castle of Carrots -> New\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const json info = Info(file, dir.Path());
  EXPECT_EQ(info["ok"], true) << info["problems"];
  EXPECT_EQ(info["title"], "New");
  // The same value again changes nothing and writes nothing.
  const fs::file_time_type written = fs::last_write_time(file);
  const Fixtures::TRun again = Edit({"--set", "name=New", file.string()}, dir.Path());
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
    TLevel closed;
    closed.PasswordHash = 0x123456;
    closed.Next = "castle2.j2l";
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
  const Fixtures::TRun run = Edit(
      {"-r", "--rename", "castle2.j2l=castle02", "--move", (Dir / "pack").string()}, Dir.Path());
  const std::string pack = (Dir / "pack").string();
  EXPECT_EQ(run.Out, pack + "/castle1.j2l: next castle2 -> castle02\n" + pack +
                         "/castle1.j2l: bonus CASTLE2.J2L -> castle02.j2l\n" + pack +
                         "/castle2.j2l -> " + pack + "/castle02.j2l\n");
  EXPECT_EQ(run.Err, "tarnwick-edit: " + pack +
                         "/closed.j2l: it has a password: its author asked for it to stay "
                         "closed; nothing was written\n");
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_FALSE(fs::exists(Dir / "pack/castle2.j2l"));
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/castle02.j2l"), Files[2].second);
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/closed.j2l"), Files[3].second);
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/damaged.j2l"), Files[1].second);

  // The links resolve to the moved level as before, exactly or by the added extension.
  const Companion::TRun links = Companion::Run(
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

TEST_F(TEditRename, DryRunReportsTheSameAndWritesNothing) {
  const std::string pack = (Dir / "pack").string();
  const Fixtures::TRun run = Edit({"-n", "--rename", "castle2.j2l=castle02.j2l", "--move",
                                   pack + "/castle1.j2l", pack + "/castle2.j2l"},
                                  Dir.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, pack + "/castle1.j2l: next castle2 -> castle02\n" + pack +
                         "/castle1.j2l: bonus CASTLE2.J2L -> castle02.j2l\n" + pack +
                         "/castle2.j2l -> " + pack + "/castle02.j2l\n");
  for (const auto& [name, bytes] : Files) {
    EXPECT_EQ(Fixtures::ReadFile(Dir / "pack" / name), bytes) << name;
  }
  EXPECT_FALSE(fs::exists(Dir / "pack/castle02.j2l"));
}

TEST_F(TEditRename, AMoveOntoAFileThatIsThereWritesNothing) {
  const std::string pack = (Dir / "pack").string();
  const Fixtures::TRun run =
      Edit({"-r", "--rename", "castle2=castle1", "--move", pack}, Dir.Path());
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, "tarnwick-edit: --move: " + pack +
                         "/castle1.j2l is there already; nothing was written\n");
  for (const auto& [name, bytes] : Files) {
    EXPECT_EQ(Fixtures::ReadFile(Dir / "pack" / name), bytes) << name;
  }
}

} // namespace
