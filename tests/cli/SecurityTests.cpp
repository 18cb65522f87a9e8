// A level's security value end to end: what tarnwick-unpack -i, --check and --json say of every
// value, with and without the password mark and hash and an MLLE block after the chunks; and
// tarnwick-edit --to-jcs, which makes an MLLE-only level open in the original editor again, read
// back with -i --json, every other byte of the file as it was.
#include "jj2/JJ2File.h"
#include "jj2/Unpack.h"
#include "tests/cli/CompanionSupport.h"
#include "tests/cli/PackFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

using Fixtures::TBytes;
using nlohmann::json;
using PackFixtures::TLevel;
using PackFixtures::WithoutPlacement;

constexpr std::uint32_t NoPassword = 0xBEBA00;
constexpr std::uint32_t SomePassword = 0x123456;
constexpr std::uint32_t PasswordSecurity = 0xBA00BE00;
constexpr std::uint32_t MlleOnlySecurity = 0xBACABEEF;

const std::string MlleOnlyNote = "it opens only in MLLE (security 0xBACABEEF)";
const std::string DamagedMeaning =
    ": the original editor calls the envelope damaged; MLLE refuses it too";
const std::string UnknownMeaning = ": neither the original editor nor MLLE opens it";

// A block after the chunks as MLLE writes it: its name, a four-character version, then Size - 8
// bytes of data.
TBytes MlleBlock(std::size_t Size) {
  const std::string head = "MLLE0523";
  TBytes block(head.begin(), head.end());
  const TBytes data = Fixtures::LevelLikeBytes(Size - head.size(), 21);
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

// A level of PackFixtures with the security value, password mark and hash given, and Trailing
// after its chunks; its header tells the truth about its size and CRC-32.
TBytes SecurityLevel(std::uint32_t Security, bool Mark, std::uint32_t Hash,
                     const TBytes& Trailing = {}) {
  TLevel level;
  level.Security = Security;
  level.PasswordMark = Mark;
  level.PasswordHash = Hash;
  TBytes file = PackFixtures::LevelFile(level);
  file.insert(file.end(), Trailing.begin(), Trailing.end());
  Fixtures::SealHeader(file);
  return file;
}

// The note of password fields that disagree, with each field as the check shows it.
std::string PasswordNote(bool Mark, const std::string& Security, std::uint32_t Hash) {
  return std::string("the password fields disagree: the mark in the byte at 8 of stream 0 is ") +
         (Mark ? "set" : "not set") + "; the security value at 2 and 6 of stream 0 is " + Security +
         "; the password hash at 184 is " +
         (Hash == NoPassword ? "0xBEBA00 (none)" : "0x123456 (a password)");
}

std::string TrailingNote(std::size_t Size) {
  return std::to_string(Size) + " bytes follow the fourth chunk (an MLLE block, version 0523)";
}

// One level of the check's table: its security value, password mark and hash, whether an MLLE
// block of 100 bytes follows its chunks, and what -i, the JSON and the check say of it.
struct TCheckCase {
  const char* Name;
  std::uint32_t Security;
  bool Mark;
  std::uint32_t Hash;
  bool Block;
  std::string Line; // the -i line's value
  json OpensIn;
  std::vector<std::string> Problems;
  std::vector<std::string> Notes; // after the MLLE block's own note, when there is one
};

std::vector<TCheckCase> CheckCases() {
  const json both = json::array({"jcs", "mlle"});
  const json mlle = json::array({"mlle"});
  const json neither = json::array();
  return {
      {"Ordinary", 0, false, NoPassword, false, "none", both, {}, {}},
      {"Password", PasswordSecurity, true, SomePassword, false, "password", both, {}, {}},
      {"MlleOnlyWithItsBlock",
       MlleOnlySecurity,
       false,
       NoPassword,
       true,
       "MLLE only (0xBACABEEF)",
       mlle,
       {},
       {MlleOnlyNote}},
      {"MlleOnlyWithoutABlock",
       MlleOnlySecurity,
       false,
       NoPassword,
       false,
       "MLLE only (0xBACABEEF)",
       mlle,
       {},
       {MlleOnlyNote,
        "the security is MLLE only (0xBACABEEF) but no MLLE block follows the fourth chunk"}},
      {"ABlockWithoutMlleOnly",
       0,
       false,
       NoPassword,
       true,
       "none",
       both,
       {},
       {"an MLLE block follows the fourth chunk but the security is 0x00000000, not MLLE only "
        "(0xBACABEEF)"}},
      {"ABlockWithAPassword",
       PasswordSecurity,
       true,
       SomePassword,
       true,
       "password",
       both,
       {},
       {"an MLLE block follows the fourth chunk but the security is 0xBA00BE00, not MLLE only "
        "(0xBACABEEF)"}},
      {"DamagedEnvelope",
       0xBA12BE34,
       false,
       NoPassword,
       false,
       "0xBA12BE34" + DamagedMeaning,
       neither,
       {"security 0xBA12BE34" + DamagedMeaning},
       {}},
      {"PasswordValueLessOneBit",
       0xBA00BE01,
       false,
       NoPassword,
       false,
       "0xBA00BE01" + DamagedMeaning,
       neither,
       {"security 0xBA00BE01" + DamagedMeaning},
       {}},
      {"UnknownValue",
       0x12345678,
       false,
       NoPassword,
       false,
       "0x12345678" + UnknownMeaning,
       neither,
       {"security 0x12345678" + UnknownMeaning},
       {}},
      {"UnknownValueWithAnMlleBlock",
       0xFFFFFFFF,
       false,
       NoPassword,
       true,
       "0xFFFFFFFF" + UnknownMeaning,
       neither,
       {"security 0xFFFFFFFF" + UnknownMeaning},
       {"an MLLE block follows the fourth chunk but the security is 0xFFFFFFFF, not MLLE only "
        "(0xBACABEEF)"}},
      // The three places that say a level has a password, each one set or not against the others.
      {"MarkAlone",
       0,
       true,
       NoPassword,
       false,
       "none",
       both,
       {},
       {PasswordNote(true, "0x00000000 (none)", NoPassword)}},
      {"HashAlone",
       0,
       false,
       SomePassword,
       false,
       "none",
       both,
       {},
       {PasswordNote(false, "0x00000000 (none)", SomePassword)}},
      {"SecurityAlone",
       PasswordSecurity,
       false,
       NoPassword,
       false,
       "password",
       both,
       {},
       {PasswordNote(false, "0xBA00BE00 (a password)", NoPassword)}},
      {"MarkAndHashWithoutTheSecurity",
       0,
       true,
       SomePassword,
       false,
       "none",
       both,
       {},
       {PasswordNote(true, "0x00000000 (none)", SomePassword)}},
      {"PasswordWithoutTheMark",
       PasswordSecurity,
       false,
       SomePassword,
       false,
       "password",
       both,
       {},
       {PasswordNote(false, "0xBA00BE00 (a password)", SomePassword)}},
      {"PasswordWithoutTheHash",
       PasswordSecurity,
       true,
       NoPassword,
       false,
       "password",
       both,
       {},
       {PasswordNote(true, "0xBA00BE00 (a password)", NoPassword)}},
      {"MlleOnlyWithTheMark",
       MlleOnlySecurity,
       true,
       NoPassword,
       true,
       "MLLE only (0xBACABEEF)",
       mlle,
       {},
       {MlleOnlyNote, PasswordNote(true, "0xBACABEEF (MLLE only)", NoPassword)}},
      {"MlleOnlyWithMarkAndHash",
       MlleOnlySecurity,
       true,
       SomePassword,
       true,
       "MLLE only (0xBACABEEF)",
       mlle,
       {},
       {MlleOnlyNote, PasswordNote(true, "0xBACABEEF (MLLE only)", SomePassword)}},
      // A value neither editor knows says nothing of a password: only the mark and the hash are
      // held together.
      {"UnknownValueWithMarkAndHash",
       0x12345678,
       true,
       SomePassword,
       false,
       "0x12345678" + UnknownMeaning,
       neither,
       {"security 0x12345678" + UnknownMeaning},
       {}},
      {"DamagedEnvelopeWithTheMarkAlone",
       0xBA12BE34,
       true,
       NoPassword,
       false,
       "0xBA12BE34" + DamagedMeaning,
       neither,
       {"security 0xBA12BE34" + DamagedMeaning},
       {PasswordNote(true, "0xBA12BE34 (neither editor opens it)", NoPassword)}},
  };
}

constexpr std::size_t CheckBlockSize = 100;

class TSecurity : public ::testing::Test {
protected:
  std::string Write(const std::string& Name, const TBytes& Contents) {
    const fs::path path = Dir / Name;
    Fixtures::WriteFile(path, Contents);
    return path.string();
  }

  Child::TRun Unpack(const std::vector<std::string>& Arguments) {
    fs::create_directories(Dir / "run");
    Child::TRun run = Child::Run(TARNWICK_UNPACK, Arguments, Dir / "run");
    EXPECT_TRUE(run.Finished);
    return run;
  }

  Child::TRun Edit(const std::vector<std::string>& Arguments) {
    fs::create_directories(Dir / "run");
    Child::TRun run = Child::Run(TARNWICK_EDIT, Arguments, Dir / "run");
    EXPECT_TRUE(run.Finished);
    return run;
  }

  json Info(const std::string& File) {
    const Child::TRun run = Unpack({"-i", "--json", File});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    return json::parse(run.Out);
  }

  Fixtures::TScratchDir Dir;
};

TEST_F(TSecurity, InfoJsonAndCheckSayWhatEachValueMeansAndWhereThePasswordFieldsDisagree) {
  const std::vector<TCheckCase> cases = CheckCases();
  std::vector<std::string> paths;
  for (const TCheckCase& test : cases) {
    paths.push_back(Write(std::string(test.Name) + ".j2l",
                          SecurityLevel(test.Security, test.Mark, test.Hash,
                                        test.Block ? MlleBlock(CheckBlockSize) : TBytes{})));
  }
  std::vector<std::string> arguments = {"-q", "-ic", "--json"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  const Child::TRun reports = Unpack(arguments);
  const std::vector<std::string> lines = Companion::Lines(reports.Out);
  ASSERT_EQ(lines.size(), cases.size()) << reports.Err;
  std::vector<std::string> text = {"-q", "-i"};
  text.insert(text.end(), paths.begin(), paths.end());
  const Child::TRun info = Unpack(text);
  bool anyProblem = false;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TCheckCase& test = cases[i];
    SCOPED_TRACE(test.Name);
    const auto object = json::parse(lines[i]);
    EXPECT_EQ(object["level"]["security"], test.Security);
    EXPECT_EQ(object["level"]["opens_in"], test.OpensIn);
    EXPECT_EQ(object["password"], test.Hash != NoPassword);
    EXPECT_EQ(object["problems"], test.Problems);
    std::vector<std::string> notes = test.Notes;
    if (test.Block) {
      notes.insert(notes.begin(), TrailingNote(CheckBlockSize));
    }
    EXPECT_EQ(object["notes"], notes);
    EXPECT_EQ(object["ok"], test.Problems.empty());
    anyProblem = anyProblem || !test.Problems.empty();
    // The line of -i, at the column of every other field, just before the tileset's: the first
    // of the fields of stream 0.
    const std::size_t start = info.Out.find(paths[i] + "\n");
    ASSERT_NE(start, std::string::npos);
    const std::string report = info.Out.substr(start, info.Out.find("\n/", start) - start);
    EXPECT_NE(report.find("\n  security:      " + test.Line + "\n  tileset:"), std::string::npos)
        << report;

    const Child::TRun check = Unpack({"-c", paths[i]});
    EXPECT_EQ(check.ExitStatus, test.Problems.empty() ? 0 : 1);
  }
  EXPECT_TRUE(anyProblem);
}

// A stream 0 that ends before Security2 does has no security value, and nothing is judged.
TEST_F(TSecurity, AStream0ShorterThanTheValueHasNone) {
  std::vector<std::string> paths;
  for (const std::size_t size : {std::size_t{7}, std::size_t{8}}) {
    TBytes stream0(size, 0);
    Fixtures::PutUInt(stream0, 2, 0xBACA, 2);
    TBytes file = Fixtures::Level({stream0, {1, 2, 3}, {}, {}});
    Fixtures::PutUInt(file, 184, NoPassword, 3);
    Fixtures::SealHeader(file);
    paths.push_back(Write("short" + std::to_string(size) + ".j2l", file));
  }
  const Child::TRun run = Unpack({"-q", "-ic", "--json", paths[0], paths[1]});
  const std::vector<std::string> lines = Companion::Lines(run.Out);
  ASSERT_EQ(lines.size(), 2u);
  const json shorter = json::parse(lines[0]);
  EXPECT_TRUE(shorter["level"]["security"].is_null());
  EXPECT_TRUE(shorter["level"]["opens_in"].is_null());
  const json whole = json::parse(lines[1]);
  EXPECT_EQ(whole["level"]["security"], 0xBACA0000u);
  EXPECT_EQ(whole["level"]["opens_in"], json::array());
  EXPECT_EQ(whole["problems"],
            json::array({"stream 0 is 8 bytes, too short to hold a level's fields (the help texts "
                         "end at 8403)",
                         "security 0xBACA0000" + UnknownMeaning}));
  const Child::TRun info = Unpack({"-q", "-i", paths[0]});
  EXPECT_NE(info.Out.find("\n  security:      (not in stream 0)\n"), std::string::npos) << info.Out;
}

// The bytes of a file after its first chunk: chunks 1 to 3 and what follows them.
TBytes AfterChunk0(const TBytes& File) {
  const std::size_t chunk0 = File[230] | File[231] << 8 | File[232] << 16;
  return TBytes(File.begin() + static_cast<std::ptrdiff_t>(std::min(File.size(), 262 + chunk0)),
                File.end());
}

std::vector<TBytes> StreamsOf(const std::string& Path) {
  TJJ2File file;
  TUnpackOptions options;
  options.Save = false;
  EXPECT_EQ(UnpackFile(file, Path, options).Outcome, TUnpackOutcome::Unpacked);
  std::vector<TBytes> streams;
  for (const auto& stream : file.Streams) {
    streams.emplace_back(stream->Memory(), stream->Memory() + stream->Size());
  }
  return streams;
}

// An MLLE-only level for --to-jcs, and what it must become.
struct TJcsCase {
  const char* Name;
  TBytes Trailing;
  bool Mark;             // the password mark, which a level without a password hash may have
  bool StaleCrc;         // the header's CRC-32 is wrong, which the edit puts right
  std::string LineEnd;   // of the line after "FILE: MLLE only -> opens in JCS; "
  bool Dropped;          // the bytes after the chunks go
  std::string NoteAfter; // a note the level has afterwards, or none
};

TEST_F(TSecurity, ToJcsMakesAnMlleOnlyLevelOpenInJcsAndKeepsEveryOtherByte) {
  const TJcsCase cases[] = {
      {"WithItsBlock", MlleBlock(1234), false, false,
       "1234 bytes of MLLE data dropped (the layers, palettes and settings MLLE kept there are "
       "gone)",
       true, ""},
      {"WithoutABlock", {}, false, false, "no MLLE block followed the chunks", false, ""},
      {"WithOtherBytesAfterTheChunks", TBytes(40, 0x55), false, false,
       "no MLLE block followed the chunks; the 40 bytes there were kept", false,
       "40 bytes follow the fourth chunk"},
      {"WithAStaleHeader", MlleBlock(300), false, true,
       "300 bytes of MLLE data dropped (the layers, palettes and settings MLLE kept there are "
       "gone)",
       true, ""},
      // The byte at 8 is not the security value's: its mark stays as it was.
      {"WithThePasswordMark", MlleBlock(64), true, false,
       "64 bytes of MLLE data dropped (the layers, palettes and settings MLLE kept there are gone)",
       true, PasswordNote(true, "0x00000000 (none)", NoPassword)},
  };
  for (const TJcsCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TBytes original = SecurityLevel(MlleOnlySecurity, test.Mark, NoPassword, test.Trailing);
    if (test.StaleCrc) {
      original[226] ^= 0x5A;
    }
    const std::string file = Write("castle1.j2l", original);
    const json before = Info(file);
    const std::vector<TBytes> streamsBefore = StreamsOf(file);

    const Child::TRun run = Edit({"--to-jcs", file});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, file + ": MLLE only -> opens in JCS; " + test.LineEnd + "\n");

    const json after = Info(file);
    EXPECT_EQ(after["level"]["security"], 0);
    EXPECT_EQ(after["level"]["opens_in"], json::array({"jcs", "mlle"}));
    EXPECT_EQ(after["file_size"], after["header_file_size"]);
    EXPECT_EQ(after["crc32"], after["header_crc32"]);
    json expected = before;
    expected["level"]["security"] = 0;
    expected["level"]["opens_in"] = json::array({"jcs", "mlle"});
    if (test.Dropped) {
      expected["trailing_size"] = 0;
      expected["trailing_block"] = nullptr;
      expected["trailing_version"] = nullptr;
    }
    expected["problems"] = json::array();
    expected["notes"] = test.NoteAfter.empty() ? json::array() : json::array({test.NoteAfter});
    expected["ok"] = true;
    EXPECT_EQ(WithoutPlacement(after), WithoutPlacement(expected));

    // Streams 0 to 3 as they were but for the two fields; chunks 1 to 3 byte for byte, and the
    // header before its size and CRC-32.
    std::vector<TBytes> streamsExpected = streamsBefore;
    for (const std::size_t at : {2, 3, 6, 7}) {
      streamsExpected[0][at] = 0;
    }
    EXPECT_EQ(StreamsOf(file), streamsExpected);
    const TBytes edited = Fixtures::ReadFile(file);
    TBytes rest = AfterChunk0(original);
    if (test.Dropped) {
      rest.resize(rest.size() - test.Trailing.size());
    }
    EXPECT_EQ(AfterChunk0(edited), rest);
    EXPECT_TRUE(std::equal(edited.begin(), edited.begin() + 222, original.begin()));

    // Done once, it is not MLLE only any more, and the same command leaves it as it is.
    const Child::TRun again = Edit({"--to-jcs", file});
    EXPECT_EQ(again.ExitStatus, 0);
    EXPECT_EQ(again.Out, file + ": note: it is not MLLE only (security: none): left as it is\n");
    EXPECT_EQ(Fixtures::ReadFile(file), edited);
  }
}

// Only the file, nothing else in its folder.
void ExpectAlone(const fs::path& Folder, const fs::path& File, const TBytes& Contents) {
  EXPECT_EQ(Fixtures::ReadFile(File), Contents);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(Folder)) {
    entries += entry.path() == File ? 0 : 1;
  }
  EXPECT_EQ(entries, 0u);
}

TEST_F(TSecurity, ToJcsDryRunSaysTheSameAndWritesNothing) {
  fs::create_directories(Dir / "pack");
  const TBytes original = SecurityLevel(MlleOnlySecurity, false, NoPassword, MlleBlock(500));
  const std::string file = Write("pack/castle1.j2l", original);
  const Child::TRun run = Edit({"-n", "--to-jcs", file});
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(
      run.Out,
      file +
          ": would change MLLE only -> opens in JCS; 500 bytes of MLLE data dropped (the layers, "
          "palettes and settings MLLE kept there are gone)\n");
  ExpectAlone(Dir / "pack", file, original);
  const Child::TRun quiet = Edit({"-q", "--to-jcs", file});
  EXPECT_EQ(quiet.ExitStatus, 0) << quiet.Err;
  EXPECT_EQ(quiet.Out, "");
  EXPECT_EQ(Info(file)["level"]["security"], 0);
}

TEST_F(TSecurity, ToJcsLeavesWhatIsNotMlleOnlyAsItIsWithANote) {
  const struct {
    const char* Name;
    TBytes File;
    std::string Note;
  } cases[] = {
      {"Ordinary", SecurityLevel(0, false, NoPassword),
       "it is not MLLE only (security: none): left as it is"},
      // Nothing is to change, so its password does not matter.
      {"Password", SecurityLevel(PasswordSecurity, true, SomePassword),
       "it is not MLLE only (security: password): left as it is"},
      {"ABlockWithoutMlleOnly", SecurityLevel(0, false, NoPassword, MlleBlock(80)),
       "it is not MLLE only (security: none): left as it is"},
      {"DamagedEnvelope", SecurityLevel(0xBA12BE34, false, NoPassword, MlleBlock(80)),
       "it is not MLLE only (security: 0xBA12BE34" + DamagedMeaning + "): left as it is"},
      {"UnknownValue", SecurityLevel(0x12345678, false, NoPassword),
       "it is not MLLE only (security: 0x12345678" + UnknownMeaning + "): left as it is"},
      {"Tileset", PackFixtures::TilesetFile("Tiles"),
       "a tileset has no security value: left as it is"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    fs::remove_all(Dir / "pack");
    fs::create_directories(Dir / "pack");
    const std::string file = Write("pack/f.j2l", test.File);
    const Child::TRun run = Edit({"--to-jcs", file});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, file + ": note: " + test.Note + "\n");
    ExpectAlone(Dir / "pack", file, test.File);
    const Child::TRun quiet = Edit({"-q", "--to-jcs", file});
    EXPECT_EQ(quiet.ExitStatus, 0);
    EXPECT_EQ(quiet.Out, "");
  }
}

TEST_F(TSecurity, ToJcsRefusesAnMlleOnlyLevelWithAPasswordOrDamageAndLeavesItAsItWas) {
  TBytes cutOff = SecurityLevel(MlleOnlySecurity, false, NoPassword);
  cutOff.resize(cutOff.size() - 40);
  Fixtures::SealHeader(cutOff);
  TBytes shortStream0 = Fixtures::Level({{0, 0, 0xCA, 0xBA, 0}, {1, 2, 3}, {}, {}});
  Fixtures::PutUInt(shortStream0, 184, NoPassword, 3);
  Fixtures::SealHeader(shortStream0);
  const struct {
    const char* Name;
    TBytes File;
    std::string Message;
  } cases[] = {
      {"Password", SecurityLevel(MlleOnlySecurity, true, SomePassword, MlleBlock(80)),
       "it has a password: its author asked for it to stay closed; nothing was written"},
      {"Damaged", cutOff, "it is damaged ("},
      // Whether the check calls such a stream 0 damaged or not, the value is not there to clear.
      {"Stream0EndsBeforeTheValue", shortStream0, ""},
      {"NotJJ2", TBytes(300, 'x'), NotJJ2FileMessage},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    fs::remove_all(Dir / "pack");
    fs::create_directories(Dir / "pack");
    const std::string file = Write("pack/f.j2l", test.File);
    const Child::TRun run = Edit({"--to-jcs", file});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Out, "");
    const std::string lead = "tarnwick-edit: " + file + ": ";
    EXPECT_EQ(run.Err.rfind(lead + test.Message, 0), 0u) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    if (test.Message != NotJJ2FileMessage) {
      EXPECT_NE(run.Err.find("; nothing was written\n"), std::string::npos) << run.Err;
    }
    ExpectAlone(Dir / "pack", file, test.File);
  }
}

// A folder of levels in one run: each one converted, left alone or refused on its own, in the
// order of their paths, and the exit status says that one was refused.
TEST_F(TSecurity, ToJcsGoesThroughAFolderFileByFile) {
  fs::create_directories(Dir / "pack");
  Write("pack/a.j2l", SecurityLevel(MlleOnlySecurity, false, NoPassword, MlleBlock(90)));
  const TBytes closed = SecurityLevel(MlleOnlySecurity, true, SomePassword, MlleBlock(90));
  Write("pack/b.j2l", closed);
  const TBytes plain = SecurityLevel(0, false, NoPassword);
  Write("pack/c.j2l", plain);
  Write("pack/d.j2l", SecurityLevel(MlleOnlySecurity, false, NoPassword));
  Write("pack/t.j2t", PackFixtures::TilesetFile("Tiles"));
  const std::string pack = (Dir / "pack").string();
  const Child::TRun run = Edit({"-r", "--to-jcs", pack});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, pack +
                         "/a.j2l: MLLE only -> opens in JCS; 90 bytes of MLLE data dropped (the "
                         "layers, palettes and settings MLLE kept there are gone)\n" +
                         pack +
                         "/c.j2l: note: it is not MLLE only (security: none): left as it is\n" +
                         pack +
                         "/d.j2l: MLLE only -> opens in JCS; no MLLE block followed the "
                         "chunks\n" +
                         pack + "/t.j2t: note: a tileset has no security value: left as it is\n");
  EXPECT_EQ(run.Err, "tarnwick-edit: " + pack +
                         "/b.j2l: it has a password: its author asked for it to stay closed; "
                         "nothing was written\n");
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/b.j2l"), closed);
  EXPECT_EQ(Fixtures::ReadFile(Dir / "pack/c.j2l"), plain);
  for (const char* name : {"a.j2l", "d.j2l"}) {
    const json info = Info((Dir / "pack" / name).string());
    EXPECT_EQ(info["level"]["opens_in"], json::array({"jcs", "mlle"})) << name;
    EXPECT_EQ(info["trailing_size"], 0) << name;
  }
}

TEST_F(TSecurity, ToJcsCannotGoWithSetOrRename) {
  fs::create_directories(Dir / "pack");
  const TBytes original = SecurityLevel(MlleOnlySecurity, false, NoPassword, MlleBlock(80));
  const std::string file = Write("pack/a.j2l", original);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--to-jcs", "--set", "name=x"},
        std::vector<std::string>{"--rename", "a=b", "--to-jcs"}}) {
    std::vector<std::string> arguments = options;
    arguments.push_back(file);
    const Child::TRun run = Edit(arguments);
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Err, "tarnwick-edit: --to-jcs cannot go with --set, --rename or --fix-case\n"
                       "Try 'tarnwick-edit --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
    ExpectAlone(Dir / "pack", file, original);
  }
  const Child::TRun none = Edit({file});
  EXPECT_EQ(none.ExitStatus, 2);
  EXPECT_EQ(none.Err.rfind(
                "tarnwick-edit: nothing to do: give --set, --rename, --fix-case or --to-jcs\n", 0),
            0u)
      << none.Err;
}

// A value that neither editor opens is damage that the check finds, so --set refuses the level
// as it refuses any other damaged one.
TEST_F(TSecurity, SetRefusesALevelThatNeitherEditorOpens) {
  fs::create_directories(Dir / "pack");
  const TBytes original = SecurityLevel(0xBA12BE34, false, NoPassword);
  const std::string file = Write("pack/a.j2l", original);
  const Child::TRun run = Edit({"--set", "name=New", file});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, "tarnwick-edit: " + file + ": it is damaged (security 0xBA12BE34" +
                         DamagedMeaning + "); nothing was written\n");
  ExpectAlone(Dir / "pack", file, original);
}

} // namespace
