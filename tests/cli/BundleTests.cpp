// tarnwick-bundle end to end: what a pack's archive holds and why, what keeps it from being
// written, how it replaces an archive there before, and that every archive it writes reads back
// with Info-ZIP's unzip, Python's zipfile and tarnwick-unpack --links.
#include "tests/cli/CompanionSupport.h"
#include "tests/cli/PackFixtures.h"
#include "tests/support/Sanitizers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

using Fixtures::TBytes;
using nlohmann::json;
using PackFixtures::Linked;
using PackFixtures::TLevel;

// Copies the string's characters one byte each into TBytes, with no terminator. It builds every
// fixture that is not a level or tileset, and the expected contents that tests compare against.
TBytes Text(const std::string& Value) {
  return TBytes(Value.begin(), Value.end());
}

// Lists every member of an archive as Python's zipfile reads it, after testzip has checked their
// CRCs, and extracts them into a folder: one line per member, "NAME\tUTF8FLAG\tMETHOD\tDATE".
constexpr const char* ZipLister = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit("bad member " + bad)
    for info in archive.infolist():
        print("%s\t%d\t%d\t%04d-%02d-%02d %02d:%02d:%02d" % ((info.filename, info.flag_bits & 0x800,
              info.compress_type) + info.date_time))
    archive.extractall(sys.argv[2])
)";

// One member as Python read it.
struct TZipMember {
  // Set when zipfile's flag_bits has bit 0x800 (the ZIP UTF-8 name flag). The lister prints that
  // bit as 0 or 2048.
  bool Utf8Flag = false;
  // zipfile's compress_type, or -1 while no line has set it. The tests expect 8, which is deflate.
  int Method = -1;
  // The member's date_time as "YYYY-MM-DD HH:MM:SS", in the same shape LocalDate builds, so the
  // two compare as strings.
  std::string Date;
};

// Gives each test a scratch folder Dir. Fixture files live below it, and so do the relative paths
// in arguments and expected messages. Bundle and ReadBack also make the folders run and check
// there, which the replace-with-force test expects to find.
class TBundle : public ::testing::Test {
protected:
  // Runs tarnwick-bundle while Dir is the current folder, so relative names such as
  // pack/castle1.j2l and out/pack.zip mean files below Dir. Dir/run is created first because it is
  // handed to Child::Run.
  Child::TRun Bundle(const std::vector<std::string>& Arguments,
                     const Child::TOptions& Options = {}) {
    fs::create_directories(Dir / "run");
    const Companion::TWorkingDirectory here(Dir.Path());
    Child::TRun run = Child::Run(TARNWICK_BUNDLE, Arguments, Dir / "run", Options);
    // Every run is expected to finish, even one that a signal ends with ExitStatus -1. The run is
    // returned either way, so the caller's own checks still report.
    EXPECT_TRUE(run.Finished);
    return run;
  }

  // Checks the archive Zip with unzip -t and with Python, extracts it into Folder (made anew) and
  // returns its members by name.
  std::map<std::string, TZipMember> ReadBack(const fs::path& Zip, const fs::path& Folder) {
    // The checking tools get a folder of their own, apart from run.
    fs::create_directories(Dir / "check");
    // unzip -t tests every member's CRC. Both the exit status and the "No errors detected" line
    // must agree.
    const Child::TRun test = Child::Run(TARNWICK_UNZIP, {"-t", Zip.string()}, Dir / "check");
    EXPECT_EQ(test.ExitStatus, 0) << test.Out << test.Err;
    EXPECT_NE(test.Out.find("No errors detected"), std::string::npos) << test.Out;
    // Remade empty each time, so files from an earlier extraction cannot pass for members of this
    // archive.
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    // With -c the script's sys.argv[1] is the archive and sys.argv[2] the folder to extract into.
    const Child::TRun python = Child::Run(
        TARNWICK_PYTHON, {"-c", ZipLister, Zip.string(), Folder.string()}, Dir / "check");
    EXPECT_EQ(python.ExitStatus, 0) << python.Err;
    std::map<std::string, TZipMember> members;
    // Each line splits at its first three tabs into name, flag, method and date. For example
    // "boss.j2b\t0\t8\tDATE" gives name boss.j2b, flag false, method 8 and date DATE. A second
    // line with the same name overwrites the first.
    for (const std::string& line : Companion::Lines(python.Out)) {
      const std::size_t first = line.find('\t');
      const std::size_t second = line.find('\t', first + 1);
      const std::size_t third = line.find('\t', second + 1);
      // A line with fewer than three tabs fails the test and is skipped, so no field is read from
      // a broken line.
      EXPECT_NE(third, std::string::npos) << line;
      if (third == std::string::npos) {
        continue;
      }
      // The flag field is "0" or "2048", so anything other than "0" means the UTF-8 flag is set.
      members[line.substr(0, first)] = {line.substr(first + 1, second - first - 1) != "0",
                                        std::stoi(line.substr(second + 1, third - second - 1)),
                                        line.substr(third + 1)};
    }
    return members;
  }

  // The time of Path as a DOS date in the local time zone shows it.
  static std::string LocalDate(const fs::path& Path) {
    struct stat status {};
    // If stat fails, the test fails and status stays zeroed, so the date built is that of time
    // zero.
    EXPECT_EQ(stat(Path.c_str(), &status), 0);
    std::tm local{};
    localtime_r(&status.st_mtime, &local);
    // 32 characters hold the 19-character result and its terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::string date = text;
    // A DOS time counts seconds in twos: zipfile shows the even second at or below.
    const int second = local.tm_sec - local.tm_sec % 2;
    // Replaces the two second digits. For example, tm_sec 37 becomes 36, and tm_sec 7 becomes 6,
    // written "06".
    date.replace(date.size() - 2, 2, (second < 10 ? "0" : "") + std::to_string(second));
    return date;
  }

  // Name is relative to Dir and may hold folders, as in pack/lib/sounds/boing.wav. The tests never
  // create those folders themselves.
  void Write(const std::string& Name, const TBytes& Bytes) {
    Fixtures::WriteBelow(Dir.Path(), Name, Bytes);
  }

  // Every path the tests write, run in or compare lies below this folder.
  Fixtures::TScratchDir Dir;
};

// A chain of three levels with a bonus and a secret: castle1 -> castle2 -> castle3, castle1's
// bonus (named without its extension, a name beyond ASCII) leading back to castle1, its secret
// using a tileset found only in the game. Castle1.j2t is shared, once in another letter case;
// the music of castle1 and castle2 is found only in the game; castle3's next level is missing.
// castle1's script includes a script that requires a sound and includes the first again; the
// directives in comments name files that are nowhere. A level that nothing reaches stays out.
class TBundlePack : public TBundle {
protected:
  // Linked takes the tileset, the next level and the music, in that order. An empty string means
  // that link is absent.
  void SetUp() override {
    TLevel castle1 = Linked("Castle1.j2t", "castle2", "castle.j2b");
    // The level stores the bonus name with a single non-ASCII byte and no extension. The file on
    // disk and every expected listing use the two-byte UTF-8 spelling with .j2l, so the tool has
    // to map one onto the other.
    castle1.Bonus = "b\xF6nus";
    castle1.Secret = "secret1.j2l";
    Write("pack/castle1.j2l", PackFixtures::LevelFile(castle1));
    // castle2 names its tileset in a letter case the file lacks. That gives the note in Findings
    // rather than a problem, and the member keeps the file's spelling.
    Write("pack/castle2.j2l",
          PackFixtures::LevelFile(Linked("castle1.J2T", "castle3", "castle.j2b")));
    // endepis exists nowhere. That gives the warning in Findings, which does not stop the archive
    // from being written.
    Write("pack/castle3.j2l",
          PackFixtures::LevelFile(Linked("Castle3.j2t", "endepis", "boss.j2b")));
    // The bonus leads back to castle1. That link is the only reason castle1.j2l shows in the
    // listing, and the cycle must not list castle1 twice.
    Write("pack/b\xC3\xB6nus.j2l", PackFixtures::LevelFile(Linked("Castle1.j2t", "castle1", "")));
    Write("pack/secret1.j2l", PackFixtures::LevelFile(Linked("Carrot.j2t", "", "")));
    // Left out of every run that starts from castle1.j2l. Only the recursive test takes it in, as
    // its twelfth member.
    Write("pack/unused.j2l", PackFixtures::LevelFile(Linked("Castle1.j2t", "", "")));
    Write("pack/Castle1.j2t", PackFixtures::TilesetFile("Castle"));
    Write("pack/Castle3.j2t", PackFixtures::TilesetFile("Tower"));
    Write("pack/boss.j2b", Text("boss music"));
    // The include and require inside comments name nothing that exists, so they must be ignored.
    // Only common.asc is a real include.
    Write("pack/castle1.j2as", Text("// #include \"ghost.asc\"\n"
                                    "/* #pragma require \"nowhere.wav\"\n*/\n"
                                    "#include \"common.asc\"\n"
                                    "void onLevelStart() {}\n"));
    // common.asc includes castle1.j2as again, so the script chain loops. The listing still names
    // each script once.
    Write("pack/common.asc", Text("#pragma require \"boing.wav\"\n#include \"castle1.j2as\"\n"));
    Write("pack/boing.wav", Text("RIFF boing"));
    // These two exist only in the game folder. That gives the two "left out" lines and keeps them
    // out of the archive.
    Write("game/castle.j2b", Text("the game's music"));
    Write("game/Carrot.j2t", PackFixtures::TilesetFile("Carrot"));
    // Gives -o out/pack.zip an existing folder. The tool does not make one, as
    // AFolderThatIsNotThereIsNoPlaceForTheArchive shows.
    fs::create_directories(Dir / "out");
    // A date of its own, to be found again in the archive.
    const struct utimbuf times = {1589718897, 1589718897};
    // The return value of utime is not checked. A failure would show up later as a date mismatch.
    utime((Dir / "pack/boss.j2b").c_str(), &times);
  }

  // The expected standard output without its summary line. Each level is followed by the files
  // first met through it, and the levels come as castle1, then its next, bonus and secret, then
  // castle2's next. A shared file's reasons name every level that needs it, including levels
  // listed after it.
  static std::string Listing() {
    return "castle1.j2l (level, next of b\xC3\xB6nus.j2l)\n"
           "Castle1.j2t (tileset, for castle1.j2l, for castle2.j2l, for b\xC3\xB6nus.j2l)\n"
           "castle1.j2as (script, included by common.asc)\n"
           "common.asc (script, included by castle1.j2as)\n"
           "boing.wav (file, required by common.asc)\n"
           "castle2.j2l (level, next of castle1.j2l)\n"
           "b\xC3\xB6nus.j2l (level, bonus of castle1.j2l)\n"
           "secret1.j2l (level, secret of castle1.j2l)\n"
           "castle3.j2l (level, next of castle2.j2l)\n"
           "Castle3.j2t (tileset, for castle3.j2l)\n"
           "boss.j2b (music, for castle3.j2l)\n";
  }

  // The expected standard error: a note, a warning, and one line for each file left out because
  // the game folder has it. The game folder is named as it was given.
  static std::string Findings() {
    return "tarnwick-bundle: pack/castle2.j2l: note: tileset castle1.J2T: the file is spelt "
           "Castle1.j2t; tarnwick-edit --fix-case mends the level\n"
           "tarnwick-bundle: pack/castle3.j2l: warning: next endepis: missing (perhaps one of "
           "the game's own)\n"
           "tarnwick-bundle: castle.j2b: left out: found in the game folder game\n"
           "tarnwick-bundle: Carrot.j2t: left out: found in the game folder game\n";
  }
};

TEST_F(TBundlePack, HoldsTheChainWithWhatEachLevelNeedsAndLeavesOutTheGamesFiles) {
  const Child::TRun run = Bundle({"-o", "out/pack.zip", "--game", "game", "pack/castle1.j2l"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  // The findings are said, yet the exit status stays 0. Notes, warnings and left-out files never
  // stop the archive.
  EXPECT_EQ(run.Err, Findings());
  const std::vector<std::string> lines = Companion::Lines(run.Out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Companion::WithoutLastLine(run.Out), Listing());
  // The count is fixed at 11. The size is matched only as a number of kB.
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(out/pack\.zip: 11 files, [0-9.]+ kB)")))
      << lines.back();

  const std::map<std::string, TZipMember> members =
      ReadBack(Dir / "out/pack.zip", Dir / "extracted");
  std::set<std::string> names;
  for (const auto& [name, member] : members) {
    names.insert(name);
    // Only the non-ASCII name carries the UTF-8 flag. ASCII names are stored without it.
    EXPECT_EQ(member.Utf8Flag, name == "b\xC3\xB6nus.j2l") << name;
    EXPECT_EQ(member.Method, 8) << name << " is deflated";
    // Every member at the root, byte for byte the file it came from.
    EXPECT_EQ(Fixtures::ReadFile(Dir / "extracted" / name), Fixtures::ReadFile(Dir / "pack" / name))
        << name;
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"castle1.j2l", "Castle1.j2t", "castle1.j2as", "common.asc",
                                   "boing.wav", "castle2.j2l", "b\xC3\xB6nus.j2l", "secret1.j2l",
                                   "castle3.j2l", "Castle3.j2t", "boss.j2b"}));
  // ASSERT first, so that at() cannot throw when the member is absent.
  ASSERT_EQ(members.count("boss.j2b"), 1u);
  // boss.j2b has the time set in SetUp, and castle1.j2l the time it was written. Both must come
  // back as their local time rounded down to an even second.
  EXPECT_EQ(members.at("boss.j2b").Date, LocalDate(Dir / "pack/boss.j2b"));
  EXPECT_EQ(members.at("castle1.j2l").Date, LocalDate(Dir / "pack/castle1.j2l"));

  // The pack as a player unpacks it: nothing is missing that the game does not have.
  std::vector<std::string> arguments = {"--links", "--game", (Dir / "game").string()};
  for (const std::string& name : names) {
    if (name.find(".j2l") != std::string::npos || name.find(".j2t") != std::string::npos) {
      arguments.push_back((Dir / "extracted" / name).string());
    }
  }
  fs::create_directories(Dir / "links");
  const Child::TRun links = Child::Run(TARNWICK_UNPACK, arguments, Dir / "links");
  EXPECT_EQ(links.ExitStatus, 0) << links.Out << links.Err;
  EXPECT_EQ(links.Err, "");
  // The tileset must be found beside the unpacked levels. The next level that was missing before
  // is still reported, and unpack still exits 0.
  EXPECT_EQ(links.Out.find("tileset Castle3.j2t: missing"), std::string::npos);
  EXPECT_NE(links.Out.find("next endepis: missing"), std::string::npos) << links.Out;
}

TEST_F(TBundlePack, ADryRunListsTheSameAndWritesNothing) {
  // The stale file stands in the archive's place to show that a dry run neither replaces it nor
  // asks for --force.
  Write("out/pack.zip", Text("an older archive"));
  const Child::TRun run =
      Bundle({"-n", "-o", "out/pack.zip", "--game", "game", "pack/castle1.j2l"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Err, Findings());
  EXPECT_EQ(Companion::WithoutLastLine(run.Out), Listing());
  EXPECT_TRUE(std::regex_match(Companion::Lines(run.Out).back(),
                               std::regex(R"(would write out/pack\.zip: 11 files, [0-9.]+ kB)")))
      << run.Out;
  // The folder holds exactly the old file, unchanged: no new archive and no temporary.
  EXPECT_EQ(Fixtures::FolderContents(Dir / "out"),
            (std::map<std::string, TBytes>{{"pack.zip", Text("an older archive")}}));
}

// The whole report is a single line of JSON on standard output, and its members come in the same
// order as the text listing.
TEST_F(TBundlePack, JsonGivesTheMembersTheirKindsSizesAndReasonsAndTheFindings) {
  const Child::TRun run =
      Bundle({"--json", "-o", "pack.zip", "--game", "game", "pack/castle1.j2l"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  ASSERT_EQ(Companion::Lines(run.Out).size(), 1u) << run.Out;
  const json object = json::parse(run.Out);
  EXPECT_EQ(object["archive"], "pack.zip");
  EXPECT_EQ(object["written"], true);
  EXPECT_EQ(object["ok"], true);
  // The reported size is the size of the archive on disk.
  EXPECT_EQ(object["size"], fs::file_size(Dir / "pack.zip"));
  ASSERT_EQ(object["members"].size(), 11u);
  // Index 1 is the first tileset in listing order, Castle1.j2t. Its path keeps the folder it was
  // found in.
  const json& tileset = object["members"][1];
  EXPECT_EQ(tileset["name"], "Castle1.j2t");
  EXPECT_EQ(tileset["path"], "pack/Castle1.j2t");
  EXPECT_EQ(tileset["kind"], "tileset");
  EXPECT_EQ(tileset["size"], fs::file_size(Dir / "pack/Castle1.j2t"));
  EXPECT_EQ(tileset["why"], json({"for castle1.j2l", "for castle2.j2l", "for b\xC3\xB6nus.j2l"}));
  // Index 4 is boing.wav, which has no kind of its own and counts as a plain file.
  EXPECT_EQ(object["members"][4]["kind"], "file");
  EXPECT_EQ(object["members"][4]["why"], json({"required by common.asc"}));
  EXPECT_EQ(object["problems"], json::array());
  EXPECT_EQ(object["warnings"], json::array({{{"file", "pack/castle3.j2l"},
                                              {"message", "next endepis: missing (perhaps one "
                                                          "of the game's own)"}}}));
  // The single note is the letter-case note about castle2.j2l.
  EXPECT_EQ(object["notes"].size(), 1u);
  // Each left-out file lists every level that needs it and the game folder it was found in.
  EXPECT_EQ(object["left_out"], json::parse(R"([
      {"name": "castle.j2b", "path": "game/castle.j2b", "kind": "music",
       "why": ["for castle1.j2l", "for castle2.j2l"], "game_folder": "game"},
      {"name": "Carrot.j2t", "path": "game/Carrot.j2t", "kind": "tileset",
       "why": ["for secret1.j2l"], "game_folder": "game"}])"));
  // The result is not used; the checks inside ReadBack are the point.
  ReadBack(Dir / "pack.zip", Dir / "extracted");
}

TEST_F(TBundlePack, WhereTheLevelsFolderIsTheGameFolderItSaysSoOnceAndLeavesNothingOut) {
  // First the levels' folder itself, then a folder that contains it. Each time the real game
  // folder is given as well.
  for (const std::string game : {"pack", "."}) {
    SCOPED_TRACE(game);
    // Without --force a second run would find the first run's archive and refuse, so each pass
    // starts with none.
    fs::remove(Dir / "pack.zip");
    const Child::TRun run =
        Bundle({"--json", "-o", "pack.zip", "--game", game, "--game", "game", "pack/castle1.j2l"});
    const json object = json::parse(run.Out);
    const std::string note = "the levels' folder pack is the game folder or inside it: nothing "
                             "can be told apart from the game's own files, and nothing of it is "
                             "left out";
    std::size_t notes = 0;
    for (const json& finding : object["notes"]) {
      // The note is counted, not just found, because it must appear exactly once however many
      // files share that folder.
      notes += finding["message"] == note ? 1 : 0;
    }
    EXPECT_EQ(notes, 1u) << object["notes"];
    // What only the other game folder has is still left out; nothing of the pack's folder is.
    for (const json& file : object["left_out"]) {
      EXPECT_EQ(file["game_folder"], "game") << file;
    }
    // All 11 files still go in: a pack's own files are never left out for being in a game folder.
    EXPECT_EQ(object["members"].size(), 11u);
  }
}

TEST_F(TBundlePack, ADryRunShowsThePlanWhenThereAreProblemsToo) {
  fs::remove(Dir / "pack/Castle3.j2t");
  const Child::TRun run =
      Bundle({"-n", "-o", "out/pack.zip", "--game", "game", "pack/castle1.j2l"});
  // A missing tileset is a problem, so the exit status is 1 even though nothing was to be written.
  EXPECT_EQ(run.ExitStatus, 1);
  std::string listing = Listing();
  // The missing tileset drops out of the plan, and every other line stays in order.
  listing.erase(listing.find("Castle3.j2t (tileset, for castle3.j2l)\n"),
                std::strlen("Castle3.j2t (tileset, for castle3.j2l)\n"));
  // Equal to the listing alone, with no summary line, so the plan is shown and no size is claimed.
  EXPECT_EQ(run.Out, listing);
  EXPECT_NE(run.Err.find("tarnwick-bundle: pack/castle3.j2l: tileset Castle3.j2t: missing\n"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("tarnwick-bundle: out/pack.zip: would not be written: 1 problem\n"),
            std::string::npos)
      << run.Err;
  EXPECT_FALSE(fs::exists(Dir / "out/pack.zip"));
}

TEST_F(TBundlePack, QuietSaysOnlyProblems) {
  // Once the work succeeds, -q silences the listing, the summary, the note, the warning and the
  // left-out lines.
  const Child::TRun run = Bundle({"-q", "-o", "pack.zip", "--game", "game", "pack/castle1.j2l"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(ReadBack(Dir / "pack.zip", Dir / "extracted").size(), 11u);
  fs::remove(Dir / "pack/Castle3.j2t");
  const Child::TRun problem =
      Bundle({"-q", "-f", "-o", "pack.zip", "--game", "game", "pack/castle1.j2l"});
  EXPECT_EQ(problem.ExitStatus, 1);
  // Only the problem and the "not written" line remain. The quieted warning, note and left-out
  // lines are absent.
  EXPECT_EQ(problem.Err, "tarnwick-bundle: pack/castle3.j2l: tileset Castle3.j2t: missing\n"
                         "tarnwick-bundle: pack.zip: not written: 1 problem\n");
}

// A name with folders in a script resolves from the script's folder and keeps its folders in the
// archive, where the include resolves again once unpacked; what climbs out of the pack is refused.
TEST_F(TBundle, AScriptsNameWithFoldersKeepsThemInTheArchive) {
  // No --game here, so nothing can be left out, and the listing holds only the pack's files.
  Write("pack/castle.j2l", PackFixtures::LevelFile(Linked("Castle.j2t", "", "")));
  Write("pack/Castle.j2t", PackFixtures::TilesetFile("Castle"));
  Write("pack/castle.j2as", Text("#include \"lib/util.asc\"\n"));
  // The C++ literal puts two backslashes between sounds and boing.wav. The listing expects them
  // read as a single folder step, lib/sounds/boing.wav. more.asc resolves from lib, the including
  // script's folder.
  Write("pack/lib/util.asc", Text("#pragma require \"sounds\\\\boing.wav\"\n"
                                  "#include \"more.asc\"\n"));
  Write("pack/lib/sounds/boing.wav", Text("RIFF"));
  Write("pack/lib/more.asc", Text("// more\n"));
  // The same name beside the level is another file: the one below lib is meant.
  Write("pack/util.asc", Text("// not this one\n"));
  const Child::TRun run = Bundle({"-o", "pack.zip", "pack/castle.j2l"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(Companion::WithoutLastLine(run.Out),
            "castle.j2l (level)\n"
            "Castle.j2t (tileset, for castle.j2l)\n"
            "castle.j2as (script)\n"
            "lib/util.asc (script, included by castle.j2as)\n"
            "lib/sounds/boing.wav (file, required by lib/util.asc)\n"
            "lib/more.asc (script, included by lib/util.asc)\n");
  const std::map<std::string, TZipMember> members = ReadBack(Dir / "pack.zip", Dir / "extracted");
  EXPECT_EQ(Fixtures::ReadText(Dir / "extracted/lib/util.asc"),
            Fixtures::ReadText(Dir / "pack/lib/util.asc"));
  EXPECT_EQ(Fixtures::ReadText(Dir / "extracted/lib/sounds/boing.wav"), "RIFF");
  // The util.asc beside the level never enters the archive.
  EXPECT_EQ(members.count("util.asc"), 0u);

  // ../outside.asc climbs above pack. The file is written so the refusal is for the climb, not for
  // a missing file. lib/gone.asc is simply missing.
  Write("pack/castle.j2as", Text("#include \"../outside.asc\"\n#include \"lib/gone.asc\"\n"));
  Write("outside.asc", Text(""));
  // -f because the first part left pack.zip. Both problems are said, each with its script line,
  // and the count is plural.
  const Child::TRun refused = Bundle({"-f", "-o", "pack.zip", "pack/castle.j2l"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Err,
            "tarnwick-bundle: pack/castle.j2as: line 1: include ../outside.asc: names a file "
            "outside the pack's folder\n"
            "tarnwick-bundle: pack/castle.j2as: line 2: include lib/gone.asc: missing\n"
            "tarnwick-bundle: pack.zip: not written: 2 problems\n");
}

// A folder that cannot be read is passed by with a line, and the folders after it are searched.
TEST_F(TBundle, WithRecursiveAFolderThatCannotBeReadIsPassedByWithALine) {
  // Permissions do not stop root, so the locked folder would be read and the expected warning
  // would never come.
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads every folder";
  }
  Write("pack/a/castle.j2l", PackFixtures::LevelFile(Linked("Castle.j2t", "", "")));
  Write("pack/b/locked/x.j2l", PackFixtures::LevelFile(Linked("Castle.j2t", "", "")));
  Write("pack/c/Castle.j2t", PackFixtures::TilesetFile("Castle"));
  // Taking every permission from locked makes it unreadable. The level inside it is never seen.
  fs::permissions(Dir / "pack/b/locked", fs::perms::none);
  const Child::TRun run = Bundle({"-r", "-o", "pack.zip", "pack"});
  // Restored straight after the run, before any assertion can end the test, so the folder can be
  // entered and removed again.
  fs::permissions(Dir / "pack/b/locked", fs::perms::owner_all);
  // A folder that cannot be read is only a warning, and the tileset in pack/c is still found for
  // the level in pack/a.
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  // strerror gives the same text the tool writes for EACCES.
  EXPECT_EQ(run.Err, std::string("tarnwick-bundle: pack/b/locked: warning: cannot read the "
                                 "folder: ") +
                         std::strerror(EACCES) + "; nothing in it goes into the archive\n");
  EXPECT_NE(run.Out.find("Castle.j2t (tileset, for castle.j2l)\n"), std::string::npos) << run.Out;
}

TEST_F(TBundlePack, AReadmeGoesInToo) {
  Write("README.txt", Text("Three castles."));
  const Child::TRun run =
      Bundle({"-o", "pack.zip", "--readme", "README.txt", "--game", "game", "pack/castle1.j2l"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  // The readme comes after every other member, with the kind readme and no reason.
  EXPECT_EQ(Companion::WithoutLastLine(run.Out), Listing() + "README.txt (readme)\n");
  const std::map<std::string, TZipMember> members = ReadBack(Dir / "pack.zip", Dir / "extracted");
  EXPECT_EQ(members.size(), 12u);
  EXPECT_EQ(Fixtures::ReadText(Dir / "extracted/README.txt"), "Three castles.");
}

TEST_F(TBundlePack, AnArchiveThereBeforeIsReplacedOnlyWithForce) {
  Write("pack.zip", Text("an older archive"));
  const std::vector<std::string> arguments = {"-o", "pack.zip", "--game", "game",
                                              "pack/castle1.j2l"};
  // The refusal comes before any work: no listing, no findings, and the old file untouched.
  const Child::TRun refused = Bundle(arguments);
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "tarnwick-bundle: pack.zip: exists; --force replaces it\n");
  EXPECT_EQ(Fixtures::ReadText(Dir / "pack.zip"), "an older archive");

  std::vector<std::string> forced = arguments;
  // --force is accepted ahead of the other arguments.
  forced.insert(forced.begin(), "--force");
  const Child::TRun replaced = Bundle(forced);
  EXPECT_EQ(replaced.ExitStatus, 0) << replaced.Err;
  EXPECT_EQ(ReadBack(Dir / "pack.zip", Dir / "extracted").size(), 11u);
  // Nothing but the archive and what was there: no temporary beside it.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Dir.Path())) {
    names.insert(entry.path().filename().string());
  }
  // run and check come from Bundle and ReadBack, extracted from ReadBack, out from SetUp. Any
  // other name would be a leftover temporary.
  EXPECT_EQ(names, (std::set<std::string>{"pack", "game", "out", "pack.zip", "run", "check",
                                          "extracted"}));
}

TEST_F(TBundlePack, AFolderThatIsNotThereIsNoPlaceForTheArchive) {
  const Child::TRun run = Bundle({"-o", "nowhere/pack.zip", "--game", "game", "pack/castle1.j2l"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, "");
  // The archive is named once, by the line, not again in its message.
  EXPECT_EQ(run.Err, Findings() + "tarnwick-bundle: nowhere/pack.zip: cannot be created: " +
                         std::strerror(ENOENT) + "\n");
  // The tool does not create the missing folder.
  EXPECT_FALSE(fs::exists(Dir / "nowhere"));
}

TEST_F(TBundlePack, OutputDashWritesTheArchiveToStandardOutputAndTheListToStandardError) {
  const Child::TRun run =
      Bundle({"-o", "-", "--game", "game", "pack/castle1.j2l"}, {.Output = Dir / "piped.zip"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  // "-" is not taken as a file name.
  EXPECT_FALSE(fs::exists(Dir / "run/-"));
  EXPECT_NE(run.Err.find(Listing()), std::string::npos) << run.Err;
  EXPECT_EQ(ReadBack(Dir / "piped.zip", Dir / "extracted").size(), 11u);

  // Never onto a terminal, and not with --json, which would share standard output with it.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const Child::TRun refused =
      Bundle({"-o", "-", "--game", "game", "pack/castle1.j2l"}, {.Output = ::ptsname(terminal)});
  ::close(terminal);
  // Writing to a terminal is a usage error, exit 2, with the help hint.
  EXPECT_EQ(refused.ExitStatus, 2);
  EXPECT_EQ(refused.Err, "tarnwick-bundle: standard output is a terminal: -o - writes the "
                         "archive to a pipe or a file\n"
                         "Try 'tarnwick-bundle --help' for more information.\n");
  const Child::TRun json = Bundle({"--json", "-o", "-", "--game", "game", "pack/castle1.j2l"});
  // --json with -o - is refused as well, and nothing at all reaches standard output.
  EXPECT_EQ(json.ExitStatus, 2);
  EXPECT_EQ(json.Out, "");
}

TEST_F(TBundlePack, WithoutUnnamedFilesTheArchiveIsWrittenUnderAHiddenNameAndNothingIsLeft) {
  const Child::TRun run = Bundle({"-o", "out/pack.zip", "--game", "game", "pack/castle1.j2l"},
                                 {.NoUnnamedFiles = true});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  // After the rename only the archive is left in out.
  EXPECT_EQ(Fixtures::FolderContents(Dir / "out").size(), 1u);
  EXPECT_EQ(ReadBack(Dir / "out/pack.zip", Dir / "extracted").size(), 11u);
}

TEST_F(TBundlePack, WithRecursiveAFolderStandsForItsLevels) {
  // With -r every level in the folder is a starting point, not only those reached by links.
  const Child::TRun run = Bundle({"-r", "-o", "pack.zip", "--game", "game", "pack"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  // The level nothing reaches is one of the folder's levels now.
  EXPECT_NE(run.Out.find("unused.j2l (level)\n"), std::string::npos) << run.Out;
  EXPECT_EQ(ReadBack(Dir / "pack.zip", Dir / "extracted").size(), 12u);
}

// What keeps the archive from being written: one case per problem, with the lines it says.
struct TProblemCase {
  // Also used as the test's name suffix, so it holds only letters.
  const char* Name;
  // Keyed by path relative to Dir, and written before the runs.
  std::map<std::string, TBytes> Files; // below the scratch folder
  std::vector<std::string> Arguments;  // after -o pack.zip
  // The exact standard error expected, ending with the "not written" count.
  std::string Err;
  // With --allow-missing: the warnings said in place of the problems, or empty when the
  // problems stay.
  std::string AllowedErr;
};

// gtest prints a parameter this way in failure messages, instead of the struct's raw bytes.
void PrintTo(const TProblemCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

// Every case starts from an empty scratch folder.
class TBundleProblems : public TBundle, public ::testing::WithParamInterface<TProblemCase> {};

TEST_P(TBundleProblems, AreSaidAndNoArchiveIsWritten) {
  const TProblemCase& row = GetParam();
  for (const auto& [name, bytes] : row.Files) {
    Write(name, bytes);
  }
  std::vector<std::string> arguments = {"-o", "pack.zip"};
  arguments.insert(arguments.end(), row.Arguments.begin(), row.Arguments.end());
  // Problems stop the run before anything reaches standard output, the listing included.
  const Child::TRun run = Bundle(arguments);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, row.Err);
  EXPECT_FALSE(fs::exists(Dir / "pack.zip"));

  // The same problems in the JSON, and no archive there either.
  std::vector<std::string> withJson = arguments;
  // A copy, so the --allow-missing run below starts without --json.
  withJson.insert(withJson.begin(), "--json");
  const Child::TRun json = Bundle(withJson);
  EXPECT_EQ(json.ExitStatus, 1);
  EXPECT_EQ(json.Err, row.Err);
  // The JSON is on standard output even though the run fails.
  const nlohmann::json object = nlohmann::json::parse(json.Out);
  EXPECT_EQ(object["ok"], false);
  EXPECT_EQ(object["written"], false);
  // With no archive written there is no size, so it is null, not 0.
  EXPECT_TRUE(object["size"].is_null());
  ASSERT_FALSE(object["problems"].empty());
  for (const nlohmann::json& problem : object["problems"]) {
    // Each JSON problem is rebuilt as its text line, which must appear in Err, so the two reports
    // agree.
    const std::string line = "tarnwick-bundle: " + problem["file"].get<std::string>() + ": " +
                             problem["message"].get<std::string>() + "\n";
    EXPECT_NE(row.Err.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(fs::exists(Dir / "pack.zip"));

  // --allow-missing forgives only missing files. Cases with an empty AllowedErr must fail exactly
  // as before.
  arguments.insert(arguments.begin(), "--allow-missing");
  const Child::TRun allowed = Bundle(arguments);
  if (row.AllowedErr.empty()) {
    EXPECT_EQ(allowed.ExitStatus, 1);
    EXPECT_EQ(allowed.Err, row.Err);
    EXPECT_FALSE(fs::exists(Dir / "pack.zip"));
  } else {
    // Forgiven problems become warnings marked "warning:" after the file name. The "not written"
    // line goes, and the archive must read back.
    EXPECT_EQ(allowed.ExitStatus, 0) << allowed.Err;
    EXPECT_EQ(allowed.Err, row.AllowedErr);
    ReadBack(Dir / "pack.zip", Dir / "extracted");
  }
}

const TProblemCase ProblemCases[] = {
    {"MissingTileset",
     {{"pack/castle2.j2l", PackFixtures::LevelFile(Linked("Castle2.j2t", "", ""))}},
     {"pack/castle2.j2l"},
     "tarnwick-bundle: pack/castle2.j2l: tileset Castle2.j2t: missing\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     "tarnwick-bundle: pack/castle2.j2l: warning: tileset Castle2.j2t: missing\n"},
    {"FileAScriptNamesIsNowhere",
     {{"pack/castle2.j2l", PackFixtures::LevelFile(Linked("Castle2.j2t", "", ""))},
      {"pack/Castle2.j2t", PackFixtures::TilesetFile("Castle")},
      {"pack/castle2.j2as", Text("#include \"gone.asc\"\n  #  pragma require \"gone.wav\"\n")}},
     {"pack/castle2.j2l"},
     "tarnwick-bundle: pack/castle2.j2as: line 1: include gone.asc: missing\n"
     "tarnwick-bundle: pack/castle2.j2as: line 2: require gone.wav: missing\n"
     "tarnwick-bundle: pack.zip: not written: 2 problems\n",
     "tarnwick-bundle: pack/castle2.j2as: warning: line 1: include gone.asc: missing\n"
     "tarnwick-bundle: pack/castle2.j2as: warning: line 2: require gone.wav: missing\n"},
    {"ALinkToTheWrongKindOfFile",
     {{"pack/castle2.j2l", PackFixtures::LevelFile(Linked("Castle2.j2t", "Castle2.j2t", ""))},
      {"pack/Castle2.j2t", PackFixtures::TilesetFile("Castle")}},
     {"pack/castle2.j2l"},
     "tarnwick-bundle: pack/castle2.j2l: next Castle2.j2t -> pack/Castle2.j2t: a tileset, not a "
     "level\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     ""},
    {"ATilesetGivenAsALevel",
     {{"pack/Castle2.j2t", PackFixtures::TilesetFile("Castle")}},
     {"pack/Castle2.j2t"},
     "tarnwick-bundle: pack/Castle2.j2t: a tileset, not a level\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     ""},
    {"ALevelThatIsNowhere",
     {},
     {"pack/castle2.j2l"},
     "tarnwick-bundle: pack/castle2.j2l: cannot be read: No such file or directory\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     ""},
    // Each level takes the tileset beside it, and the two differ: a flat archive has room for one.
    {"TwoDifferentFilesThatWouldTakeOneName",
     {{"pack/a/castle1.j2l", PackFixtures::LevelFile(Linked("Castle.j2t", "", ""))},
      {"pack/a/Castle.j2t", PackFixtures::TilesetFile("Castle A")},
      {"pack/b/castle2.j2l", PackFixtures::LevelFile(Linked("Castle.j2t", "", ""))},
      {"pack/b/Castle.j2t", PackFixtures::TilesetFile("Castle B")}},
     {"-r", "pack"},
     "tarnwick-bundle: pack/b/Castle.j2t: would take the name Castle.j2t in the archive, as "
     "pack/a/Castle.j2t does\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     ""},
    {"AFolderOfTilesetsAlone",
     {{"pack/Castle2.j2t", PackFixtures::TilesetFile("Castle")}},
     {"-r", "pack"},
     "tarnwick-bundle: pack: no level in this folder or below it\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     ""},
    {"StandardInput",
     {},
     {"-"},
     "tarnwick-bundle: -: standard input has no name or folder for the archive; save it to a "
     "file first\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     ""},
    {"AReadmeThatIsNowhere",
     {{"pack/castle2.j2l", PackFixtures::LevelFile(Linked("Castle2.j2t", "", ""))},
      {"pack/Castle2.j2t", PackFixtures::TilesetFile("Castle")}},
     {"--readme", "README.txt", "pack/castle2.j2l"},
     "tarnwick-bundle: README.txt: cannot be read: No such file or directory\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     ""},
    // A file whose size says 0 and that reads as more: what was read is not what was there when
    // the read began, and is never packed cut short.
    {"AFileThatChangesWhileItIsRead",
     {{"pack/castle2.j2l", PackFixtures::LevelFile(Linked("Castle2.j2t", "", ""))},
      {"pack/Castle2.j2t", PackFixtures::TilesetFile("Castle")}},
     {"--readme", "/proc/self/status", "pack/castle2.j2l"},
     "tarnwick-bundle: /proc/self/status: changed while being read\n"
     "tarnwick-bundle: pack.zip: not written: 1 problem\n",
     ""},
};

// Cases are named by Name, so each one shows as its own test.
INSTANTIATE_TEST_SUITE_P(Cases, TBundleProblems, ::testing::ValuesIn(ProblemCases),
                         [](const ::testing::TestParamInfo<TProblemCase>& Info) {
                           return std::string(Info.param.Name);
                         });

TEST_F(TBundle, OptionErrorsAreUsageErrors) {
  // Each row must exit 2 with the hint line. The first row's level does not exist, yet only the
  // missing -o is said.
  const struct {
    std::vector<std::string> Arguments;
    std::string Err;
  } cases[] = {
      {{"castle1.j2l"},
       "tarnwick-bundle: no archive given (-o OUT.zip)\n"
       "Try 'tarnwick-bundle --help' for more information.\n"},
      {{"-o", "pack.zip"},
       "tarnwick-bundle: no LEVEL given\nTry 'tarnwick-bundle --help' for more information.\n"},
      {{"--frobnicate"},
       "tarnwick-bundle: unrecognized option '--frobnicate'\n"
       "Try 'tarnwick-bundle --help' for more information.\n"},
  };
  for (const auto& row : cases) {
    const Child::TRun run = Bundle(row.Arguments);
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Err, row.Err);
  }
  const Child::TRun help = Bundle({"--help"});
  EXPECT_EQ(help.ExitStatus, 0);
  // rfind at position 0 checks that help's standard output begins with the usage line.
  EXPECT_EQ(help.Out.rfind("Usage: tarnwick-bundle [OPTION]... -o OUT.zip LEVEL...\n", 0), 0u);
  const Child::TRun version = Bundle({"--version"});
  EXPECT_EQ(version.ExitStatus, 0);
  // The version line starts with the tool's name and the built-in TARNWICK_VERSION.
  EXPECT_EQ(version.Out.rfind(std::string("tarnwick-bundle ") + TARNWICK_VERSION + "\n", 0), 0u)
      << version.Out;
}

// A signal in the middle of the work, sent by a preloaded stand-in for write and rename: while
// the archive is written, the old one stays as it was and nothing is left beside it; once the
// new one is moving into place, the signal waits until it is there.
TEST_F(TBundlePack, ASignalInTheMiddleLeavesTheOldArchiveOrTheWholeNewOneAndNoTemporary) {
  // Under the sanitizers the preloaded write and rename would not be reached, so the signal would
  // never be sent.
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers' own write and rename come before a preloaded one";
  }
  const std::vector<std::string> arguments = {"--force", "-o",   "out/pack.zip",
                                              "--game",  "game", "pack/castle1.j2l"};
  // The shim is named by LD_PRELOAD. The other variables pick the call to interrupt, which
  // occurrence of it, and to answer with a signal.
  auto withShim = [&](const char* Call, int At) {
    return Bundle(arguments, {.Environment = {std::string("LD_PRELOAD=") + TARNWICK_EDIT_SHIM,
                                              std::string("TARNWICK_SHIM_CALL=") + Call,
                                              "TARNWICK_SHIM_AT=" + std::to_string(At),
                                              "TARNWICK_SHIM_DOES=signal"}});
  };
  int signalled = 0;
  // The signal moves one write later on each pass. The first pass that succeeds shows the run
  // makes fewer than k writes, so the loop stops there. 64 bounds the search.
  for (int k = 1; k <= 64; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    // Each pass starts from the same old archive, so the check after it shows this run's effect
    // alone.
    Write("out/pack.zip", Text("an older archive"));
    const Child::TRun run = withShim("write", k);
    if (run.ExitStatus == 0) {
      break;
    }
    ++signalled;
    // The Child runner reports a run ended by a signal as exit status -1.
    EXPECT_EQ(run.ExitStatus, -1) << "the signal ends it: " << run.Err;
    // Whichever write was interrupted, out holds only the untouched old archive.
    EXPECT_EQ(Fixtures::FolderContents(Dir / "out"),
              (std::map<std::string, TBytes>{{"pack.zip", Text("an older archive")}}));
  }
  // At least two writes must have been interrupted.
  EXPECT_GT(signalled, 1) << "the archive's own writes and the one of the file beside OUT";

  Write("out/pack.zip", Text("an older archive"));
  // Signalled at the first rename: the run still ends by the signal, but only after the move has
  // finished.
  const Child::TRun renamed = withShim("rename", 1);
  EXPECT_EQ(renamed.ExitStatus, -1) << renamed.Err;
  EXPECT_EQ(Fixtures::FolderContents(Dir / "out").size(), 1u);
  // The one entry is the complete new archive, with all 11 members readable.
  EXPECT_EQ(ReadBack(Dir / "out/pack.zip", Dir / "extracted").size(), 11u);
}

} // namespace
