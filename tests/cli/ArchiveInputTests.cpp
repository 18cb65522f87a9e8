// tarnwick-unpack over archives given as FILE: every mode reads an archive's levels and tilesets as
// it reads the files below a folder given with -r, names them by the archive and their paths,
// writes their outputs only below -o DIR, refuses members that would lead outside it, and fails
// member by member for what cannot be read. The archives are built in the test by Python's
// zipfile and tarfile and by libarchive's writer.
#include "archive/MemberPath.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/cli/CompanionSupport.h"
#include "tests/cli/PackFixtures.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

using ArchiveTests::TMember;
using Fixtures::TBytes;
using nlohmann::json;
using PackFixtures::Linked;
using PackFixtures::TLevel;

// Every file below Folder, by its path relative to it, with its bytes.
std::map<std::string, TBytes> Tree(const fs::path& Folder) {
  std::map<std::string, TBytes> tree;
  if (!fs::exists(Folder)) {
    return tree;
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Folder)) {
    if (entry.is_regular_file()) {
      tree[entry.path().lexically_relative(Folder).string()] = Fixtures::ReadFile(entry.path());
    }
  }
  return tree;
}

using ArchiveTests::Hex;

// A ZIP of Members, deflated by Python's zipfile in the order given, after which Patches (the
// helpers of ArchiveTests::Python) may change it at PATH.
TBytes Zip(const std::vector<TMember>& Members, const std::string& Patches = {}) {
  std::string script = "PATH = sys.argv[1]\n"
                       "with zipfile.ZipFile(PATH, 'w', zipfile.ZIP_DEFLATED) as z:\n";
  for (const TMember& member : Members) {
    script += "    z.writestr('" + member.Path + "', bytes.fromhex('" + Hex(member.Bytes) + "'))\n";
  }
  return ArchiveTests::Python(script + Patches);
}

TBytes Tileset(std::int32_t Tiles) {
  return Fixtures::Level(Companion::TilesetStreams(1024, Tiles), "TILE");
}

class TArchiveInputs : public testing::Test {
protected:
  // Runs tarnwick-unpack in Dir, where "pack" and "pack.zip" lie.
  Child::TRun Run(const std::vector<std::string>& Arguments) {
    const Companion::TWorkingDirectory here(Dir.Path());
    return Child::Run(TARNWICK_UNPACK, Arguments, Runs.Path());
  }

  void Write(const std::string& Name, const TBytes& Bytes) {
    fs::create_directories((Dir / Name).parent_path());
    Fixtures::WriteFile(Dir / Name, Bytes);
  }

  // The members of a small pack in an order that is not that of their paths, each also written
  // below the folder "pack".
  std::vector<TMember> PackMembers() {
    std::vector<TMember> members = {
        {"levels/castle2.j2l", PackFixtures::LevelFile(Linked("Tiles.j2t", "castle1"))},
        {"readme.txt", TBytes{'h', 'i'}},
        {"levels/castle1.j2l", PackFixtures::LevelFile(Linked("Tiles.j2t", "castle2"))},
        {"levels/Tiles.j2t", Tileset(12)},
        {"levels/extra.J2L", PackFixtures::LevelFile(Linked("tiles.j2t", ""))},
    };
    for (const TMember& member : members) {
      Write("pack/" + member.Path, member.Bytes);
    }
    return members;
  }

  Fixtures::TScratchDir Dir;
  Fixtures::TScratchDir Runs; // where what a run prints is caught
};

// The names of the outputs of "pack" given with -r, as they show "pack.zip": the same lines.
std::string AsArchive(std::string Text) {
  for (std::size_t at = 0; (at = Text.find("pack/", at)) != std::string::npos; at += 9) {
    Text.replace(at, 5, "pack.zip/");
  }
  return Text;
}

struct TModeCase {
  const char* Name;
  std::vector<std::string> Options;
  bool Writes; // writes outputs below "out"
};

const TModeCase ModeCases[] = {
    {"Unpack", {"-o", "out"}, true},
    {"Picture", {"--png", "-o", "out"}, true},
    {"Info", {"-i"}, false},
    {"Check", {"-c"}, false},
    {"InfoAndCheckAsJson", {"-i", "-c", "--json"}, false},
    {"Links", {"--links"}, false},
    {"LinksAsJson", {"--links", "--json"}, false},
    {"Graph", {"--graph"}, false},
};

class TEveryMode : public TArchiveInputs, public testing::WithParamInterface<TModeCase> {};

// A ZIP stands for its levels and tilesets as the folder it was made of stands for them with -r:
// the same lines in the same order (that of their paths, not of the archive), each member named
// by the archive and its path; with -o, the same outputs at the same paths below DIR; and so on
// one thread as on several, which read the members out of one archive in its order.
TEST_P(TEveryMode, ReadsAZipAsTheFolderItHolds) {
  const TModeCase& mode = GetParam();
  Write("pack.zip", Zip(PackMembers()));
  for (const char* jobs : {"1", "4"}) {
    std::vector<std::string> folderArguments = mode.Options;
    std::vector<std::string> archiveArguments = mode.Options;
    folderArguments.insert(folderArguments.end(), {"-j", jobs, "-r", "pack"});
    archiveArguments.insert(archiveArguments.end(), {"-j", jobs, "pack.zip"});
    const Child::TRun folder = Run(folderArguments);
    const std::map<std::string, TBytes> fromFolder = Tree(Dir / "out");
    fs::remove_all(Dir / "out");
    const Child::TRun archive = Run(archiveArguments);
    const std::map<std::string, TBytes> fromArchive = Tree(Dir / "out");
    fs::remove_all(Dir / "out");
    ASSERT_TRUE(archive.Finished);
    EXPECT_NE(archive.Out, "");
    EXPECT_EQ(archive.ExitStatus, folder.ExitStatus) << archive.Err;
    EXPECT_EQ(archive.Out, AsArchive(folder.Out));
    EXPECT_EQ(Companion::WithoutLastLine(archive.Err),
              Companion::WithoutLastLine(AsArchive(folder.Err)));
    EXPECT_EQ(fromArchive, fromFolder);
    EXPECT_EQ(fromArchive.empty(), !mode.Writes);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TEveryMode, testing::ValuesIn(ModeCases),
                         [](const testing::TestParamInfo<TModeCase>& Info) {
                           return Info.param.Name;
                         });

struct TFormatCase {
  const char* Name;
  const char* Format; // as libarchive's writer names them
  const char* Filter;
  const char* Options;
};

const TFormatCase FormatCases[] = {
    {"StoredZip", "zip", "none", "zip:compression=store"},
    {"SevenZip", "7zip", "none", ""},
    {"TarGzip", "pax", "gzip", ""},
    {"TarBzip2", "pax", "bzip2", ""},
    {"TarXz", "pax", "xz", ""},
};

class TEveryFormat : public TArchiveInputs, public testing::WithParamInterface<TFormatCase> {};

// An archive is known by its content, whatever its name: the same pack in each format that
// libarchive writes, named "pack.bin", gives the lines that the folder gives.
TEST_P(TEveryFormat, ReadsThePackAsTheFolderItHolds) {
  const TFormatCase& format = GetParam();
  Write("pack.bin",
        ArchiveTests::LibArchive(format.Format, format.Filter, PackMembers(), format.Options));
  const Child::TRun folder = Run({"-i", "-c", "-r", "pack"});
  const Child::TRun archive = Run({"-i", "-c", "pack.bin"});
  std::string expected = folder.Out;
  for (std::size_t at = 0; (at = expected.find("pack/", at)) != std::string::npos; at += 9) {
    expected.replace(at, 5, "pack.bin/");
  }
  EXPECT_NE(archive.Out, "");
  EXPECT_EQ(archive.Out, expected);
  EXPECT_EQ(archive.ExitStatus, folder.ExitStatus) << archive.Err;
}

INSTANTIATE_TEST_SUITE_P(Formats, TEveryFormat, testing::ValuesIn(FormatCases),
                         [](const testing::TestParamInfo<TFormatCase>& Info) {
                           return Info.param.Name;
                         });

// The outputs of a member go by its path below DIR, and --png writes only the tileset's picture.
TEST_F(TArchiveInputs, OutputsGoByTheMembersPathBelowTheOutputFolder) {
  Write("pack.zip", Zip(PackMembers()));
  ASSERT_EQ(Run({"-q", "-o", "out", "pack.zip"}).ExitStatus, 0);
  for (const char* stream : {".data0", ".data1", ".data2", ".data3"}) {
    EXPECT_TRUE(fs::exists(Dir / "out/levels/castle1.j2l" += stream)) << stream;
    EXPECT_TRUE(fs::exists(Dir / "out/levels/Tiles.j2t" += stream)) << stream;
  }
  EXPECT_FALSE(fs::exists(Dir / "out/readme.txt.data0"));
  const Child::TRun picture = Run({"--png", "-o", "pictures", "pack.zip"});
  EXPECT_EQ(picture.Out, "pictures/levels/Tiles.j2t.png: 10 x 2 tiles, 12 drawn of 12\n");
  std::map<std::string, TBytes> pictures = Tree(Dir / "pictures");
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures.begin()->first, "levels/Tiles.j2t.png");
}

// An output edited after the archive was made is kept, as one edited after its level is; an
// archive newer than the outputs replaces them.
TEST_F(TArchiveInputs, AMembersOutputsAreJudgedByTheArchivesTime) {
  Write("pack.zip", Zip({{"levels/castle1.j2l", PackFixtures::LevelFile(TLevel())}}));
  ASSERT_EQ(Run({"-q", "-o", "out", "pack.zip"}).ExitStatus, 0);
  const fs::path output = Dir / "out/levels/castle1.j2l.data1";
  const auto archiveTime = fs::last_write_time(Dir / "pack.zip");
  Fixtures::WriteFile(output, TBytes{'e', 'd', 'i', 't'});
  fs::last_write_time(output, archiveTime + std::chrono::hours(1));
  const Child::TRun kept = Run({"-q", "-o", "out", "pack.zip"});
  EXPECT_EQ(kept.ExitStatus, 1);
  EXPECT_EQ(kept.Err, Companion::ErrorLine("pack.zip/levels/castle1.j2l",
                                           "out/levels/castle1.j2l.data1 was changed after "
                                           "pack.zip/levels/castle1.j2l; -f replaces it"));
  EXPECT_EQ(Fixtures::ReadFile(output), (TBytes{'e', 'd', 'i', 't'}));
  fs::last_write_time(Dir / "pack.zip", archiveTime + std::chrono::hours(2));
  const Child::TRun replaced = Run({"-q", "-o", "out", "pack.zip"});
  EXPECT_EQ(replaced.ExitStatus, 0) << replaced.Err;
  EXPECT_NE(Fixtures::ReadFile(output), (TBytes{'e', 'd', 'i', 't'}));
}

// A JSON report names a member as its lines do.
TEST_F(TArchiveInputs, JsonNamesAMemberByTheArchiveAndItsPath) {
  Write("pack.zip", Zip({{"levels/castle1.j2l", PackFixtures::LevelFile(TLevel())}}));
  const Child::TRun run = Run({"-c", "--json", "pack.zip"});
  EXPECT_EQ(json::parse(run.Out)["file"], "pack.zip/levels/castle1.j2l");
  const Child::TRun links = Run({"--links", "--json", "pack.zip"});
  EXPECT_EQ(json::parse(links.Out)["file"], "pack.zip/levels/castle1.j2l");
}

// Without -o, an unpack or --png has nowhere to put an archive's outputs: one line says to give
// -o DIR, the status is 1, and nothing at all is written.
TEST_F(TArchiveInputs, WritingWithoutAnOutputFolderIsRefused) {
  Write("pack.zip", Zip(PackMembers()));
  const std::map<std::string, TBytes> before = Tree(Dir.Path());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"pack.zip"}, std::vector<std::string>{"--png", "pack.zip"}}) {
    const Child::TRun run = Run(arguments);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, Companion::ErrorLine("pack.zip", "an archive's members are written only "
                                                        "below a folder; give -o DIR for their "
                                                        "outputs"));
    EXPECT_EQ(Tree(Dir.Path()), before);
  }
}

// Member names: CP437 without the UTF-8 flag, UTF-8 with it, '\' as a folder separator, all shown
// as UTF-8; a name with a control character is quoted as a file name is.
TEST_F(TArchiveInputs, NamesMembersInUtf8) {
  const TBytes level = PackFixtures::LevelFile(TLevel());
  TBytes zip = Zip({{"cafX.j2l", level},
                    {"na\\u00efve.j2l", level},
                    {"levels\\\\castle3.j2l", level},
                    {"bell\\x07.j2l", level}});
  ASSERT_EQ(ArchiveTests::Patch(zip, "cafX.j2l", TBytes{'c', 'a', 'f', 0x82, '.', 'j', '2', 'l'}),
            2);
  Write("pack.zip", zip);
  const Child::TRun run = Run({"-c", "pack.zip"});
  EXPECT_EQ(run.Out, "'pack.zip/bell'$'\\a''.j2l': OK\n"
                     "pack.zip/caf\u00e9.j2l: OK\n"
                     "pack.zip/levels/castle3.j2l: OK\n"
                     "pack.zip/na\u00efve.j2l: OK\n");
}

// A member whose path leads outside DIR is refused with CleanMemberPath's reason and nothing of it
// is written anywhere; a member that is a link is not followed; the others are unpacked.
TEST_F(TArchiveInputs, RefusesUnsafeMembersAndLinks) {
  const TBytes level = PackFixtures::LevelFile(TLevel());
  const std::vector<std::string> unsafe = {"../evil.j2l", "/abs.j2l", "C:drive.j2l",
                                           "a/../../up.j2l"};
  std::vector<TMember> members = {{"good.j2l", level}};
  for (const std::string& path : unsafe) {
    members.push_back({path, level});
  }
  Write("pack.tar", ArchiveTests::LibArchive("pax", "none", members));
  Write("links.tar", ArchiveTests::Python("with tarfile.open(sys.argv[1], 'w') as t:\n"
                                          "    info = tarfile.TarInfo('escape.j2l')\n"
                                          "    info.type = tarfile.SYMTYPE\n"
                                          "    info.linkname = '/etc/passwd'\n"
                                          "    t.addfile(info)\n"));
  fs::create_directories(Dir / "deep/er");
  const Child::TRun run = Run({"-q", "-o", "deep/er/out", "pack.tar", "links.tar"});
  EXPECT_EQ(run.ExitStatus, 1);
  std::vector<std::string> expected;
  for (const std::string& path : unsafe) {
    expected.push_back(Companion::ErrorLine("pack.tar/" + path, CleanMemberPath(path).Refusal));
  }
  std::sort(expected.begin(), expected.end());
  std::string lines;
  for (const std::string& line : expected) {
    lines += line;
  }
  EXPECT_EQ(run.Err, lines + Companion::ErrorLine("links.tar/escape.j2l",
                                                  "a link (to /etc/passwd): not followed"));
  std::map<std::string, TBytes> written = Tree(Dir.Path());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : written) {
    if (name.rfind("run/", 0) != 0) {
      names.push_back(name);
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"deep/er/out/good.j2l.data0", "deep/er/out/good.j2l.data1",
                                      "deep/er/out/good.j2l.data2", "deep/er/out/good.j2l.data3",
                                      "links.tar", "pack.tar"}));
}

struct TBadCase {
  const char* Name;
  std::string Patches; // applied to a ZIP of a.j2l, bad.j2l and z.j2l
  std::string Reason;  // a word of the failure line of bad.j2l
};

const TBadCase BadCases[] = {
    {"Encrypted", "set_encrypted(PATH, 'bad.j2l')\n", "ncrypt"},
    {"DoesNotInflate", "spoil_data(PATH, 'bad.j2l')\n", ""},
    {"BadCrc", "spoil_crc(PATH, 'bad.j2l')\n", "CRC"},
    {"LargerThanTheLimit", "set_claimed_size(PATH, 'bad.j2l', 300 << 20)\n", ""},
    {"LargerThanItClaims", "set_claimed_size(PATH, 'bad.j2l', 100)\n", ""},
};

class TBadMember : public TArchiveInputs, public testing::WithParamInterface<TBadCase> {};

// A member that cannot be read is one failure line naming it, with its reason; the members before
// and after it are still read, and the status is 1.
TEST_P(TBadMember, FailsAloneAndTheOthersAreRead) {
  const TBytes level = PackFixtures::LevelFile(TLevel());
  Write("pack.zip",
        Zip({{"a.j2l", level}, {"bad.j2l", level}, {"z.j2l", level}}, GetParam().Patches));
  const Child::TRun run = Run({"-c", "pack.zip"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, "pack.zip/a.j2l: OK\npack.zip/z.j2l: OK\n");
  const std::vector<std::string> lines = Companion::Lines(run.Err);
  ASSERT_EQ(lines.size(), 2u) << run.Err;
  EXPECT_EQ(lines[0].rfind("tarnwick-unpack: pack.zip/bad.j2l: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().Reason), std::string::npos) << lines[0];
  EXPECT_TRUE(Companion::IsSummary(lines[1] + "\n", "2 OK, 1 not OK"));
}

INSTANTIATE_TEST_SUITE_P(Members, TBadMember, testing::ValuesIn(BadCases),
                         [](const testing::TestParamInfo<TBadCase>& Info) {
                           return Info.param.Name;
                         });

// An archive cut off in the middle of a member: the members before the cut are read, and the cut
// is a failure line naming the member or the archive.
TEST_F(TArchiveInputs, ATruncatedArchiveFailsWhereItIsCut) {
  const TBytes level = PackFixtures::LevelFile(TLevel());
  TBytes zip = Zip({{"a.j2l", level}, {"b.j2l", level}});
  zip.resize(zip.size() * 3 / 4);
  Write("pack.zip", zip);
  const Child::TRun run = Run({"-c", "pack.zip"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, "pack.zip/a.j2l: OK\n");
  EXPECT_EQ(run.Err.rfind("tarnwick-unpack: pack.zip", 0), 0u) << run.Err;
}

// --links resolves against the members of every archive given, the other FILEs and --game, by
// the rules of files: a level in one archive finds its tileset in another, its next level in a
// folder, its music among an archive's other members.
TEST_F(TArchiveInputs, LinksResolveAcrossArchivesFoldersAndTheGame) {
  Write("one.zip", Zip({{"levels/a.j2l", PackFixtures::LevelFile(Linked("T.j2t", "b", "boss"))},
                        {"levels/boss.j2b", TBytes(10, 1)}}));
  Write("two.zip", Zip({{"T.j2t", Tileset(3)}}));
  Write("pack/b.j2l", PackFixtures::LevelFile(Linked("Game.j2t", "a")));
  Write("game/Game.j2t", Tileset(3));
  const Child::TRun run = Run({"--links", "--game", "game", "one.zip", "two.zip", "-r", "pack"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, "one.zip/levels/a.j2l: tileset T.j2t -> two.zip/T.j2t\n"
                     "one.zip/levels/a.j2l: next b -> pack/b.j2l\n"
                     "one.zip/levels/a.j2l: music boss -> one.zip/levels/boss.j2b\n"
                     "pack/b.j2l: tileset Game.j2t -> game/Game.j2t\n"
                     "pack/b.j2l: next a -> one.zip/levels/a.j2l\n");
}

// Two members whose paths differ in letter case alone are a note when they hold the same bytes and
// a problem when they do not: a Windows game folder holds only one of them.
TEST_F(TArchiveInputs, MembersThatDifferInLetterCaseAloneAreANoteOrAProblem) {
  const TBytes level = PackFixtures::LevelFile(Linked("", ""));
  const std::string caseText = "its name and {}'s differ in letter case alone: a game folder on "
                               "Windows holds only one of them";
  auto about = [&](const std::string& Other) {
    std::string text = caseText;
    return text.replace(text.find("{}"), 2, Other);
  };
  Write("same.zip", Zip({{"Level.j2l", level}, {"level.j2l", level}}));
  const Child::TRun same = Run({"--links", "same.zip"});
  EXPECT_EQ(same.ExitStatus, 0);
  EXPECT_EQ(same.Out, "same.zip/Level.j2l: note: no level refers to it\n"
                      "same.zip/Level.j2l: note: " +
                          about("same.zip/level.j2l") +
                          " (their contents are the same)\n"
                          "same.zip/level.j2l: note: no level refers to it\n"
                          "same.zip/level.j2l: note: " +
                          about("same.zip/Level.j2l") + " (their contents are the same)\n");

  TLevel other = Linked("", "");
  other.Name = "Another";
  Write("differ.zip", Zip({{"Level.j2l", level}, {"level.j2l", PackFixtures::LevelFile(other)}}));
  const Child::TRun differ = Run({"--links", "--json", "differ.zip"});
  EXPECT_EQ(differ.ExitStatus, 1);
  const std::vector<std::string> lines = Companion::Lines(differ.Out);
  ASSERT_EQ(lines.size(), 2u);
  const json first = json::parse(lines[0]);
  EXPECT_EQ(first["problems"],
            json::array({about("differ.zip/level.j2l") + ", and their contents differ"}));
  EXPECT_EQ(first["ok"], false);
}

// A tar.gz of Level as "a.j2l", then "big.bin", 8 GiB of zeros: a few megabytes that libarchive
// must inflate whole to pass over the second member, seconds of processor time.
TBytes SlowTarGz(const TBytes& Level) {
  auto header = [](const std::string& Name, const char* OctalSize) {
    TBytes block(512, 0);
    std::copy(Name.begin(), Name.end(), block.begin());
    const std::string mode = "0000644", owner = "0000000", time = "14000000000";
    std::copy(mode.begin(), mode.end(), block.begin() + 100);
    std::copy(owner.begin(), owner.end(), block.begin() + 108);
    std::copy(owner.begin(), owner.end(), block.begin() + 116);
    std::copy(OctalSize, OctalSize + 11, block.begin() + 124);
    std::copy(time.begin(), time.end(), block.begin() + 136);
    block[156] = '0';
    const std::string magic = "ustar";
    std::copy(magic.begin(), magic.end(), block.begin() + 257);
    block[263] = '0';
    block[264] = '0';
    std::fill(block.begin() + 148, block.begin() + 156, ' ');
    unsigned sum = 0;
    for (const unsigned char byte : block) {
      sum += byte;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::copy(text, text + 7, block.begin() + 148);
    return block;
  };
  char size[12];
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(Level.size()));
  TBytes start = header("a.j2l", size);
  start.insert(start.end(), Level.begin(), Level.end());
  start.resize((start.size() + 511) / 512 * 512, 0);
  const TBytes big = header("big.bin", "77777777777");
  start.insert(start.end(), big.begin(), big.end());

  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto deflate = [&](const TBytes& In) {
    TBytes out(In.size() + 1024);
    stream.next_in = const_cast<unsigned char*>(In.data());
    stream.avail_in = static_cast<uInt>(In.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(::deflate(&stream, Z_FULL_FLUSH), Z_OK);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  TBytes archive = deflate(start);
  // After a full flush the same zeros compress to the same bytes every time.
  const TBytes zeros = deflate(TBytes(std::size_t{4} << 20, 0));
  for (int i = 0; i < 2048; ++i) {
    archive.insert(archive.end(), zeros.begin(), zeros.end());
  }
  deflateEnd(&stream);
  return archive;
}

// An archive that would take seconds of processor time to read is stopped at the limit that
// --archive-limits sets, and one that inflates past its limit at that: each is a failure line
// naming the archive and the limit, the member read before keeps its result, and the run goes on
// with the next input.
TEST_F(TArchiveInputs, AnArchiveIsReadWithinItsLimitsAndTheRunGoesOn) {
  const TBytes level = PackFixtures::LevelFile(TLevel());
  Write("slow.tar.gz", SlowTarGz(level));
  Write("next.j2l", level);
  const Child::TRun slow = Run({"-c", "--archive-limits=1,1G,1000G", "slow.tar.gz", "next.j2l"});
  EXPECT_EQ(slow.ExitStatus, 1);
  EXPECT_EQ(slow.Out, "slow.tar.gz/a.j2l: OK\nnext.j2l: OK\n");
  EXPECT_EQ(Companion::WithoutLastLine(slow.Err),
            Companion::ErrorLine("slow.tar.gz", "reading stopped after 1 s of processor time; the "
                                                "archive may be damaged or hostile"));

  const Child::TRun large = Run({"-c", "--archive-limits=30,1G,64M", "slow.tar.gz", "next.j2l"});
  EXPECT_EQ(large.ExitStatus, 1);
  EXPECT_EQ(large.Out, "slow.tar.gz/a.j2l: OK\nnext.j2l: OK\n");
  const std::vector<std::string> lines = Companion::Lines(large.Err);
  ASSERT_EQ(lines.size(), 2u) << large.Err;
  EXPECT_EQ(lines[0].rfind("tarnwick-unpack: slow.tar.gz: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("inflate"), std::string::npos) << lines[0];

  for (const char* limits : {"", "1", "0,1G", "1,0", "1,1X", "x,1G", "1,1G,", "1,1G,4G,1"}) {
    const Child::TRun wrong = Run({"-c", std::string("--archive-limits=") + limits, "next.j2l"});
    EXPECT_EQ(wrong.ExitStatus, 2) << limits;
    EXPECT_NE(wrong.Err.find("invalid archive limits"), std::string::npos) << wrong.Err;
  }
}

// An archive on standard input or in a pipe is read as a file's is, its members named after "-"
// and the pipe's name.
TEST_F(TArchiveInputs, ReadsAnArchiveFromStandardInputAndFromAPipe) {
  Write("pack.zip", Zip(PackMembers()));
  const Child::TRun file = Run({"-c", "pack.zip"});
  ASSERT_NE(file.Out, "");
  auto renamed = [&](const std::string& Name) {
    std::string text = file.Out;
    for (std::size_t at = 0; (at = text.find("pack.zip/", at)) != std::string::npos;
         at += Name.size() + 1) {
      text.replace(at, 8, Name);
    }
    return text;
  };
  const Child::TRun input =
      Child::Run(TARNWICK_UNPACK, {"-c", "-"}, Runs.Path(), {.Input = Dir / "pack.zip"});
  EXPECT_EQ(input.Out, renamed("-"));
  EXPECT_EQ(input.ExitStatus, file.ExitStatus);

  const fs::path fifo = Dir / "pack.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const TBytes bytes = Fixtures::ReadFile(Dir / "pack.zip");
    std::FILE* pipe = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), pipe);
    std::fclose(pipe);
  });
  const Child::TRun piped = Run({"-c", "pack.fifo"});
  writer.join();
  EXPECT_EQ(piped.Out, renamed("pack.fifo"));
  EXPECT_EQ(piped.ExitStatus, file.ExitStatus);
}

// An archive inside an archive is read too, its members named by both paths; one more level
// down is a note, not read.
TEST_F(TArchiveInputs, ReadsAnArchiveInsideAnArchiveOneLevelDeep) {
  const TBytes level = PackFixtures::LevelFile(TLevel());
  const TBytes inner = Zip({{"castle1.j2l", level}});
  const TBytes middle = Zip({{"inner.zip", inner}, {"castle2.j2l", level}});
  Write("pack.zip", Zip({{"extras/old-version.zip", inner},
                         {"deeper.zip", middle},
                         {"top.j2l", level},
                         {"readme.txt", TBytes{'h', 'i'}}}));
  const Child::TRun run = Run({"-c", "pack.zip"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, "pack.zip/deeper.zip/castle2.j2l: OK\n"
                     "pack.zip/extras/old-version.zip/castle1.j2l: OK\n"
                     "pack.zip/top.j2l: OK\n");
  EXPECT_EQ(Companion::WithoutLastLine(run.Err),
            Companion::ErrorLine("pack.zip/deeper.zip/inner.zip",
                                 "note: an archive inside an archive inside an archive: its "
                                 "members are not read"));
  ASSERT_EQ(Run({"-q", "-o", "out", "pack.zip"}).ExitStatus, 0);
  EXPECT_TRUE(fs::exists(Dir / "out/extras/old-version.zip/castle1.j2l.data0"));
}

// An archive that another takes the place of while the run reads it (a download finishing) is read
// as it was when it was opened, whole: it is opened once, and every member's outputs come from it.
TEST_F(TArchiveInputs, AnArchiveReplacedWhileItIsReadIsReadAsItWasOpened) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "the sanitizers' own open comes before the preloaded one";
  }
  TLevel first;
  first.Name = "First";
  TLevel second;
  second.Name = "Second";
  const TBytes original =
      Zip({{"a.j2l", PackFixtures::LevelFile(first)}, {"b.j2l", PackFixtures::LevelFile(first)}});
  Write("pack.zip", original);
  Write("new.zip", Zip({{"b.j2l", PackFixtures::LevelFile(second)},
                        {"a.j2l", PackFixtures::LevelFile(second)}}));
  const std::string expected = Run({"-i", "pack.zip"}).Out;
  ASSERT_NE(expected.find("First"), std::string::npos) << expected;
  const Companion::TWorkingDirectory here(Dir.Path());
  const Child::TRun run =
      Child::Run(TARNWICK_UNPACK, {"-i", "-j", "2", "pack.zip"}, Runs.Path(),
                 {.Environment = {std::string("LD_PRELOAD=") + TARNWICK_REPLACE_SHIM,
                                  "TARNWICK_SHIM_REPLACE=pack.zip", "TARNWICK_SHIM_WITH=new.zip"}});
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_FALSE(fs::exists(Dir / "new.zip")) << "the archive was not replaced";
  EXPECT_NE(Fixtures::ReadFile(Dir / "pack.zip"), original);
  EXPECT_EQ(run.Out, expected);
}

// Hundreds of archives under a low limit of open files: each archive's descriptors go once it is
// read, and every member is checked.
TEST_F(TArchiveInputs, HundredsOfArchivesNeedNoMoreDescriptorsThanOne) {
  const TBytes zip = Zip({{"castle1.j2l", PackFixtures::LevelFile(TLevel())}});
  std::vector<std::string> arguments = {"-c", "-q", "-j", "4"};
  for (int i = 0; i < 300; ++i) {
    const std::string name = "many/" + std::to_string(i) + ".zip";
    Write(name, zip);
    arguments.push_back(name);
  }
  const Companion::TWorkingDirectory here(Dir.Path());
  const Child::TRun run =
      Child::Run(TARNWICK_UNPACK, arguments, Runs.Path(), {.OpenFileLimit = 64});
  EXPECT_EQ(run.ExitStatus, 0) << run.Err.substr(0, 2000);
  EXPECT_EQ(run.Err, "");
}

struct TCollisionCase {
  const char* Name;
  std::vector<std::string> Order; // of the members in the archive
};

const TCollisionCase CollisionCases[] = {
    {"OwnerFirst", {"lvl.j2l", "lvl.j2l.data0/inside.j2l", "dup/./x.j2l", "dup/x.j2l"}},
    {"OwnerLast", {"dup/x.j2l", "lvl.j2l.data0/inside.j2l", "dup/./x.j2l", "lvl.j2l"}},
};

class TCollidingMembers : public TArchiveInputs,
                          public testing::WithParamInterface<TCollisionCase> {};

// Members whose outputs collide are judged by one rule, whatever order the archive keeps them in
// and whatever -j is: a member that needs a folder where another's output goes fails, and of two
// with the same outputs the one that comes second; the others are written.
TEST_P(TCollidingMembers, TheSameMemberFailsWhateverTheOrderAndTheJobs) {
  const TBytes level = PackFixtures::LevelFile(TLevel());
  std::vector<TMember> members;
  for (const std::string& path : GetParam().Order) {
    members.push_back({path, level});
  }
  Write("pack.zip", Zip(members));
  for (const char* jobs : {"1", "8"}) {
    fs::remove_all(Dir / "out");
    const Child::TRun run = Run({"-q", "-j", jobs, "-o", "out", "pack.zip"});
    EXPECT_EQ(run.ExitStatus, 1);
    const std::string dup = GetParam().Order[0] == "dup/x.j2l" ? "dup/./x.j2l" : "dup/x.j2l";
    const std::string first = GetParam().Order[0] == "dup/x.j2l" ? "dup/x.j2l" : "dup/./x.j2l";
    EXPECT_EQ(run.Err,
              Companion::ErrorLine("pack.zip/" + dup, "its outputs would replace those of "
                                                      "pack.zip/" +
                                                          first + " in out") +
                  Companion::ErrorLine("pack.zip/lvl.j2l.data0/inside.j2l",
                                       "it needs the folder out/lvl.j2l.data0, where an output "
                                       "of pack.zip/lvl.j2l goes"))
        << jobs;
    EXPECT_TRUE(fs::is_regular_file(Dir / "out/lvl.j2l.data0")) << jobs;
    EXPECT_TRUE(fs::is_regular_file(Dir / "out/dup/x.j2l.data3")) << jobs;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, TCollidingMembers, testing::ValuesIn(CollisionCases),
                         [](const testing::TestParamInfo<TCollisionCase>& Info) {
                           return Info.param.Name;
                         });

// Names alike in different folders of one archive are one file in a flat game folder: letter case
// alone is a problem when the contents differ; the very same name with other contents is a note
// that says which one a link finds.
TEST_F(TArchiveInputs, NamesAlikeInDifferentFoldersAreANoteOrAProblem) {
  Write("pack.zip", Zip({{"a/Castle1.j2t", Tileset(3)},
                         {"b/castle1.J2T", Tileset(4)},
                         {"c/Tiles.j2t", Tileset(3)},
                         {"d/Tiles.j2t", Tileset(5)},
                         {"e/Tiles.j2t", Tileset(3)}}));
  const Child::TRun run = Run({"--links", "pack.zip"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_NE(run.Out.find("pack.zip/a/Castle1.j2t: problem: its name and pack.zip/b/castle1.J2T's "
                         "differ in letter case alone: a game folder on Windows holds only one "
                         "of them, and their contents differ\n"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("pack.zip/b/castle1.J2T: problem: its name and pack.zip/a/Castle1.j2t's"),
            std::string::npos)
      << run.Out;
  const std::string which = ", whose contents differ: a game folder holds only one of them, and "
                            "a link by that name resolves to the one in the level's own folder, "
                            "else to pack.zip/c/Tiles.j2t\n";
  EXPECT_NE(run.Out.find("pack.zip/d/Tiles.j2t: note: its name is also that of "
                         "pack.zip/c/Tiles.j2t" +
                         which),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("pack.zip/c/Tiles.j2t: note: its name is also that of "
                         "pack.zip/d/Tiles.j2t" +
                         which),
            std::string::npos)
      << run.Out;
  // The same contents under the same name are no note.
  EXPECT_EQ(run.Out.find("pack.zip/c/Tiles.j2t: note: its name is also that of "
                         "pack.zip/e/Tiles.j2t"),
            std::string::npos)
      << run.Out;
}

// A level of zeros (a damaged download, a file whose blocks were lost) is no archive: it is the
// damaged level it is, and one of 2 GiB is the range error the engine has always said of a file
// that large, whatever the mode.
TEST_F(TArchiveInputs, ALevelOfZerosIsADamagedLevelNotAnArchive) {
  Write("small.j2l", TBytes(512, 0));
  Write("zeros.j2l", TBytes(20000, 0));
  {
    std::FILE* huge = std::fopen((Dir / "huge.j2l").c_str(), "wb");
    ASSERT_NE(huge, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(huge), std::int64_t{1} << 31), 0);
    std::fclose(huge);
  }
  const std::string damaged = "not a JJ2 level or tileset (no \"LEVL\" or \"TILE\" at offset 180)";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-c"}, std::vector<std::string>{"-o", "out"},
        std::vector<std::string>{"--links"}}) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"small.j2l", "zeros.j2l", "huge.j2l"});
    const Child::TRun run = Run(arguments);
    EXPECT_EQ(run.ExitStatus, 1) << options[0];
    const std::vector<std::string> lines = Companion::Lines(run.Err);
    ASSERT_GE(lines.size(), 3u) << run.Err;
    EXPECT_EQ(lines[0] + "\n", Companion::ErrorLine("small.j2l", damaged)) << options[0];
    EXPECT_EQ(lines[1] + "\n", Companion::ErrorLine("zeros.j2l", damaged)) << options[0];
    EXPECT_NE(lines[2].find("huge.j2l: Range error"), std::string::npos) << lines[2];
    EXPECT_EQ(run.Err.find("archive"), std::string::npos) << run.Err;
  }
}

// A ZIP as Debian's zip writes it: UTF-8 names with neither the UTF-8 flag nor a Unicode field,
// made by Unix. The names come out as written, also without a UTF-8 locale: the link to the bonus
// level resolves and its outputs have its name.
TEST_F(TArchiveInputs, ReadsUtf8NamesThatAZipMadeOnUnixLeavesUnflagged) {
  TLevel castle = Linked("Tiles.j2t", "");
  castle.Bonus = "b\xF6nus";
  Write("pack.zip", Zip({{"castle2.j2l", PackFixtures::LevelFile(castle)},
                         {"b\\u00f6nus.j2l", PackFixtures::LevelFile(Linked("Tiles.j2t", ""))},
                         {"Tiles.j2t", Tileset(3)}},
                        "data = bytearray(open(PATH, 'rb').read())\n"
                        "for signature, flags in ((b'PK\\x03\\x04', 6), (b'PK\\x01\\x02', 8)):\n"
                        "    at = data.find(signature)\n"
                        "    while at >= 0:\n"
                        "        data[at + flags + 1] &= 0xF7\n"
                        "        if signature == b'PK\\x01\\x02':\n"
                        "            data[at + 5] = 3\n"
                        "        at = data.find(signature, at + 4)\n"
                        "open(PATH, 'wb').write(data)\n"));
  for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=POSIX"}) {
    const Companion::TWorkingDirectory here(Dir.Path());
    const Child::TRun links = Child::Run(TARNWICK_UNPACK, {"--links", "pack.zip"}, Runs.Path(),
                                         {.Environment = {locale, "LANG=C"}});
    EXPECT_NE(links.Out.find("pack.zip/castle2.j2l: bonus b\u00f6nus -> pack.zip/b\u00f6nus.j2l\n"),
              std::string::npos)
        << locale << "\n"
        << links.Out;
  }
  ASSERT_EQ(Run({"-q", "-o", "out", "pack.zip"}).ExitStatus, 0);
  EXPECT_TRUE(fs::exists(Dir / "out/b\u00f6nus.j2l.data0"));
}

// libarchive's warnings about an archive are notes on its name, after its members' lines, and
// count neither as done nor as failed; -q leaves them out.
TEST_F(TArchiveInputs, LibarchivesWarningsAreNotesOnTheArchive) {
  const TBytes level = PackFixtures::LevelFile(TLevel());
  TBytes tar =
      ArchiveTests::Python("t = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT)\n"
                           "info = tarfile.TarInfo('a.j2l')\n"
                           "info.size = " +
                           std::to_string(level.size()) +
                           "\n"
                           "info.pax_headers = {'comment': 'hello'}\n"
                           "t.addfile(info, io.BytesIO(bytes.fromhex('" +
                           Hex(level) +
                           "')))\n"
                           "t.close()\n");
  ASSERT_EQ(ArchiveTests::Patch(tar, "17 comment=hello", {'9', '9'}), 1);
  Write("pack.tar", tar);
  const Child::TRun run = Run({"-c", "pack.tar"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Out, "pack.tar/a.j2l: OK\n");
  EXPECT_EQ(run.Err,
            Companion::ErrorLine("pack.tar", "note: Ignoring malformed pax extended attribute"));
  const Child::TRun quiet = Run({"-c", "-q", "pack.tar"});
  EXPECT_EQ(quiet.ExitStatus, 0);
  EXPECT_EQ(quiet.Err, "");
}

// An xz header that asks for a 4 GiB dictionary is an archive that asks for more memory than its
// reader may have: a failure line that says so, and the next FILE is read.
TEST_F(TArchiveInputs, AnArchiveThatAsksForTooMuchMemoryIsAFailureLine) {
  if (TARNWICK_ASAN) {
    GTEST_SKIP() << "a limit on the address space breaks AddressSanitizer";
  }
  const TBytes level = PackFixtures::LevelFile(TLevel());
  const TBytes xz = ArchiveTests::LibArchive("pax", "xz", {{"a.j2l", level}});
  Write("greedy.tar.xz", ArchiveTests::WithXzDictionary(xz, 40));
  Write("modest.tar.xz", xz);
  const Child::TRun run = Run({"-c", "greedy.tar.xz", "modest.tar.xz"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, "modest.tar.xz/a.j2l: OK\n");
  EXPECT_EQ(Companion::WithoutLastLine(run.Err),
            Companion::ErrorLine("greedy.tar.xz", "the archive asks for more memory than allowed"));
}

} // namespace
