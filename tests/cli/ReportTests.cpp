// tarnwick-unpack --info, --check and --json end to end: what the report says of each kind and
// version of file, of header figures right and wrong, of data after the chunks and of a stream 0
// that ends early; the check's verdict and exit status; the JSON, read back with a JSON parser.
#include "tests/cli/CompanionSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

using Fixtures::TBytes;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t HelpTextsOffset = 211;
constexpr std::size_t HelpTextLength = 512;
constexpr std::size_t HelpTextCount = 16;
constexpr std::size_t FullLevelStream0 = HelpTextsOffset + HelpTextCount * HelpTextLength;
constexpr std::uint32_t NoPassword = 0xBEBA00;
constexpr std::uint32_t TilesetSignature = 0xAFBEADDE;

// The fields at the start of a level's stream 0.
struct TLevelFields {
  std::uint32_t Security = 0;     // Security1 in the high half, Security2 in the low
  std::uint8_t MarkAndLayer = 3;  // the password mark in the upper 4 bits, the layer in the lower
  std::uint8_t MinimumLight = 64; // 100 %
  std::uint8_t StartLight = 40;   // 62.5 %
  bool Multiplayer = true;
  std::string Name = "Castle"; // the header's title of TFileSpec, as a sound level has it
  std::string Tileset = "Castle1.j2t";
  std::string BonusLevel = "bonus.j2l";
  std::string NextLevel = "castle2.j2l";
  std::string SecretLevel = "secret.j2l";
  std::string Music = "castle.it";
  std::vector<std::string> HelpTexts = {"Welcome to the castle", "", "Jump!"};
};

// A level's stream 0 of Size bytes: Fields at their places, and bytes that are no text (never
// zero, so a field read from the wrong place shows) everywhere else.
TBytes LevelStream0(const TLevelFields& Fields, std::size_t Size = FullLevelStream0 + 300) {
  TBytes stream(std::max(Size, FullLevelStream0), 0);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    stream[i] = static_cast<unsigned char>(0xA0 + i % 7);
  }
  Fixtures::PutUInt(stream, 2, Fields.Security >> 16, 2);
  Fixtures::PutUInt(stream, 6, Fields.Security & 0xFFFF, 2);
  stream[8] = Fields.MarkAndLayer;
  stream[9] = Fields.MinimumLight;
  stream[10] = Fields.StartLight;
  stream[14] = Fields.Multiplayer ? 1 : 0;
  Fixtures::PutText(stream, 19, Fields.Name, 32);
  Fixtures::PutText(stream, 51, Fields.Tileset, 32);
  Fixtures::PutText(stream, 83, Fields.BonusLevel, 32);
  Fixtures::PutText(stream, 115, Fields.NextLevel, 32);
  Fixtures::PutText(stream, 147, Fields.SecretLevel, 32);
  Fixtures::PutText(stream, 179, Fields.Music, 32);
  for (std::size_t i = 0; i < HelpTextCount; ++i) {
    Fixtures::PutText(stream, HelpTextsOffset + i * HelpTextLength,
                      i < Fields.HelpTexts.size() ? Fields.HelpTexts[i] : "", HelpTextLength);
  }
  stream.resize(Size);
  return stream;
}

// A tileset's stream 0 of Size bytes, cut from that of a sound tileset with TileCount tiles.
TBytes TilesetStream0(std::int32_t TileCount, std::size_t Size) {
  TBytes stream = Companion::TilesetStreams(4096, TileCount)[0];
  stream.resize(Size);
  return stream;
}

// A whole file: its header fields, its four streams and what follows them.
struct TFileSpec {
  std::string Magic = "LEVL";
  std::uint16_t Version = 514;
  std::string Title = "Castle";
  std::uint32_t PasswordHash = NoPassword; // levels
  bool Hidden = false;                     // levels
  std::vector<TBytes> Streams;
  TBytes Trailing;
};

std::vector<TBytes> LevelStreams(const TLevelFields& Fields = {}) {
  return {LevelStream0(Fields),
          Fixtures::LevelLikeBytes(3000, 2),
          {},
          Fixtures::LevelLikeBytes(700, 4)};
}

// A sound tileset's streams, laid out for MaximumTiles tiles, with 1020 of them.
std::vector<TBytes> TilesetStreams(std::int32_t MaximumTiles) {
  return Companion::TilesetStreams(MaximumTiles, 1020);
}

// The file of Spec, with a header that tells the truth about its size and CRC-32.
TBytes Build(const TFileSpec& Spec) {
  TBytes file = Fixtures::Level(Spec.Streams, Spec.Magic);
  Fixtures::PutUInt(file, 220, Spec.Version, 2);
  Fixtures::PutText(file, 188, Spec.Title, 32);
  if (Spec.Magic == "LEVL") {
    Fixtures::PutUInt(file, 184, Spec.PasswordHash, 3);
    file[187] = Spec.Hidden ? 1 : 0;
  } else {
    Fixtures::PutUInt(file, 184, TilesetSignature, 4);
  }
  file.insert(file.end(), Spec.Trailing.begin(), Spec.Trailing.end());
  Fixtures::SealHeader(file);
  return file;
}

// A level of version 514 with every field right.
TBytes PlainLevel() {
  TFileSpec spec;
  spec.Streams = LevelStreams();
  return Build(spec);
}

// A block of data after the chunks as MLLE writes it: its name, a four-character version, data.
TBytes MlleBlock(const std::string& Version) {
  // Built from one string: GCC 12 at -O3 takes an insert into a four-byte vector for an overflow.
  const std::string head = "MLLE" + Version;
  TBytes block(head.begin(), head.end());
  const TBytes data = Fixtures::LevelLikeBytes(60, 11);
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

std::string Hex(std::uint32_t Value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(Value));
  return text;
}

// Every run of spaces made one, and the ends trimmed: a line of the report without its columns.
std::string Words(const std::string& Line) {
  std::string words;
  std::istringstream in(Line);
  std::string word;
  while (in >> word) {
    words += (words.empty() ? "" : " ") + word;
  }
  return words;
}

// The report of --info cut into one block per file: a line that names the file, then indented
// lines, each taken as its words.
std::vector<std::vector<std::string>> InfoBlocks(const std::string& Out) {
  std::vector<std::vector<std::string>> blocks;
  for (const std::string& line : Companion::Lines(Out)) {
    if (!line.empty() && line[0] != ' ') {
      blocks.push_back({line});
    } else if (!blocks.empty()) {
      blocks.back().push_back(Words(line));
    }
  }
  return blocks;
}

bool Contains(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// One JSON object per line of Out.
std::vector<json> JsonLines(const std::string& Out) {
  std::vector<json> objects;
  for (const std::string& line : Companion::Lines(Out)) {
    objects.push_back(json::parse(line));
  }
  return objects;
}

std::set<std::string> Keys(const json& Object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : Object.items()) {
    keys.insert(key);
  }
  return keys;
}

// The members of each kind of object by name, all of them: what scripts rely on.
const std::set<std::string> LevelKeys = {"file",           "kind",
                                         "version",        "game",
                                         "title",          "password",
                                         "password_hash",  "hidden",
                                         "file_size",      "header_file_size",
                                         "crc32",          "header_crc32",
                                         "streams",        "trailing_size",
                                         "trailing_block", "trailing_version",
                                         "level",          "problems",
                                         "notes",          "ok"};
const std::set<std::string> TilesetKeys = {"file",           "kind",
                                           "version",        "game",
                                           "title",          "signature",
                                           "file_size",      "header_file_size",
                                           "crc32",          "header_crc32",
                                           "streams",        "trailing_size",
                                           "trailing_block", "trailing_version",
                                           "tileset",        "problems",
                                           "notes",          "ok"};
const std::set<std::string> StreamKeys = {"offset", "compressed_size", "declared_size",
                                          "inflated_size", "cut_off"};
const std::set<std::string> LevelInfoKeys = {
    "security",        "opens_in",     "minimum_light", "start_light",
    "multiplayer",     "name",         "tileset",       "bonus_level",
    "next_level",      "secret_level", "music",         "help_texts_present",
    "help_texts_used", "split_screen", "help_texts"};

constexpr std::uint32_t MlleOnlySecurity = 0xBACABEEF;
const std::string MlleOnlyNote =
    "it opens only in MLLE (security 0xBACABEEF)";

using TReport = Companion::TProgramTest;

// The kinds and versions a file can have, with the game each version belongs to.
struct TVersionCase {
  const char* Name;
  const char* Magic;
  std::uint16_t Version;
  const char* Game; // nullptr: unknown
  int MaximumTiles; // tilesets: the most their version allows, 0 when unknown
};

const TVersionCase VersionCases[] = {
    {"Level123", "LEVL", 514, "JJ2 1.23, 1.10o or Battery Check", 0},
    {"Level124", "LEVL", 515, "The Secret Files (1.24)", 0},
    {"LevelAGA", "LEVL", 256, "A Gigantic Adventure", 0},
    {"LevelUnknown", "LEVL", 999, nullptr, 0},
    {"Tileset123", "TILE", 0x200, "JJ2 1.23 and earlier", 1024},
    {"Tileset124", "TILE", 0x201, "The Secret Files (1.24)", 4096},
    {"TilesetUnknown", "TILE", 0x300, nullptr, 0},
};

enum class TTrailing { None, Mlle, Plain };
enum THeaderFault { SizeWrong = 1, CrcWrong = 2 };

// One file of the sweep over every kind, version, trailing data and header fault, and what its
// report must say.
struct TSweepFile {
  std::string Path;
  TVersionCase Version;
  TTrailing Trailing;
  int Faults;
  std::vector<TBytes> Streams;
  TBytes Bytes;
  std::uint32_t HeaderSize;
  std::uint32_t HeaderCrc;
  std::vector<std::string> Problems;
  std::vector<std::string> Notes;
  std::int64_t TrailingSize;
};

// A version as "0x" and its hexadecimal digits in capitals.
std::string HexVersion(unsigned Version) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", Version);
  return text;
}

std::vector<TSweepFile> MakeSweep(const fs::path& Dir) {
  std::vector<TSweepFile> files;
  for (const TVersionCase& version : VersionCases) {
    for (const TTrailing trailing : {TTrailing::None, TTrailing::Mlle, TTrailing::Plain}) {
      for (int faults = 0; faults < 4; ++faults) {
        TSweepFile file;
        file.Version = version;
        file.Trailing = trailing;
        file.Faults = faults;
        TFileSpec spec;
        spec.Magic = version.Magic;
        spec.Version = version.Version;
        spec.Title = std::string(version.Name) + " title";
        // An unknown version's tables are read as those of the known one whose size they have.
        TLevelFields fields;
        fields.Name = spec.Title;
        // A level with an MLLE block is one that MLLE keeps for itself.
        fields.Security = trailing == TTrailing::Mlle ? MlleOnlySecurity : 0;
        spec.Streams = spec.Magic == "LEVL"
                           ? LevelStreams(fields)
                           : TilesetStreams(version.MaximumTiles > 0 ? version.MaximumTiles : 1024);
        spec.Trailing = trailing == TTrailing::Mlle    ? MlleBlock("0600")
                        : trailing == TTrailing::Plain ? TBytes(40, 0x55)
                                                       : TBytes{};
        file.Streams = spec.Streams;
        file.TrailingSize = static_cast<std::int64_t>(spec.Trailing.size());
        file.Bytes = Build(spec);
        const auto size = static_cast<std::uint32_t>(file.Bytes.size());
        const std::uint32_t crc = Fixtures::HeaderCrc(file.Bytes);
        file.HeaderSize = faults & SizeWrong ? size + 1000 : size;
        file.HeaderCrc = faults & CrcWrong ? crc ^ 0x5A5A5A5A : crc;
        Fixtures::PutUInt(file.Bytes, 222, file.HeaderSize, 4);
        Fixtures::PutUInt(file.Bytes, 226, file.HeaderCrc, 4);
        if (faults & SizeWrong) {
          file.Problems.push_back("the file is " + std::to_string(size) +
                                  " bytes but the header says " + std::to_string(size + 1000));
        }
        if (faults & CrcWrong) {
          file.Problems.push_back("CRC-32 is " + Hex(crc) + " but the header says " +
                                  Hex(file.HeaderCrc));
        }
        if (version.Game == nullptr) {
          file.Notes.push_back("version " + std::to_string(version.Version) + " is unknown");
        }
        if (trailing == TTrailing::Mlle) {
          file.Notes.push_back(std::to_string(file.TrailingSize) +
                               " bytes follow the fourth chunk (an MLLE block, version 0600)");
        } else if (trailing == TTrailing::Plain) {
          file.Notes.push_back("40 bytes follow the fourth chunk");
        }
        if (trailing == TTrailing::Mlle && spec.Magic == "LEVL") {
          file.Notes.push_back(MlleOnlyNote);
        }
        file.Path = (Dir / (std::string(version.Name) + "-" + std::to_string(int(trailing)) + "-" +
                            std::to_string(faults) + (spec.Magic == "LEVL" ? ".j2l" : ".j2t")))
                        .string();
        Fixtures::WriteFile(file.Path, file.Bytes);
        files.push_back(std::move(file));
      }
    }
  }
  return files;
}

std::vector<std::string> PathsOf(const std::vector<TSweepFile>& Files) {
  std::vector<std::string> paths;
  for (const TSweepFile& file : Files) {
    paths.push_back(file.Path);
  }
  return paths;
}

// Object by value: a member it lacks reads as null, and the check of its names reports it.
void ExpectJsonOf(json Object, const TSweepFile& File) {
  const bool level = std::string(File.Version.Magic) == "LEVL";
  ASSERT_TRUE(Object.is_object());
  EXPECT_EQ(Keys(Object), level ? LevelKeys : TilesetKeys);
  EXPECT_EQ(Object["file"], File.Path);
  EXPECT_EQ(Object["kind"], level ? "level" : "tileset");
  EXPECT_TRUE(Object["version"].is_number_unsigned());
  EXPECT_EQ(Object["version"], File.Version.Version);
  if (File.Version.Game != nullptr) {
    EXPECT_EQ(Object["game"], File.Version.Game);
  } else {
    EXPECT_TRUE(Object["game"].is_null());
  }
  EXPECT_EQ(Object["title"], std::string(File.Version.Name) + " title");
  if (level) {
    EXPECT_EQ(Object["password"], false);
    EXPECT_EQ(Object["password_hash"], NoPassword);
    EXPECT_EQ(Object["hidden"], false);
  } else {
    EXPECT_EQ(Object["signature"], TilesetSignature);
  }
  EXPECT_TRUE(Object["file_size"].is_number_unsigned());
  EXPECT_EQ(Object["file_size"], File.Bytes.size());
  EXPECT_EQ(Object["header_file_size"], File.HeaderSize);
  EXPECT_EQ(Object["crc32"], Fixtures::HeaderCrc(File.Bytes));
  EXPECT_EQ(Object["header_crc32"], File.HeaderCrc);

  ASSERT_TRUE(Object["streams"].is_array());
  ASSERT_EQ(Object["streams"].size(), 4u);
  std::int64_t offset = 262;
  for (std::size_t i = 0; i < 4; ++i) {
    json& stream = Object["streams"][i];
    const Fixtures::TChunk chunk = Fixtures::ChunkOf(File.Streams[i]);
    EXPECT_EQ(Keys(stream), StreamKeys);
    EXPECT_EQ(stream["offset"], offset) << "stream " << i;
    EXPECT_EQ(stream["compressed_size"], chunk.CompressedSize) << "stream " << i;
    EXPECT_EQ(stream["declared_size"], chunk.UncompressedSize) << "stream " << i;
    EXPECT_EQ(stream["inflated_size"], File.Streams[i].size()) << "stream " << i;
    EXPECT_EQ(stream["cut_off"], false) << "stream " << i;
    offset += chunk.CompressedSize;
  }

  EXPECT_EQ(Object["trailing_size"], File.TrailingSize);
  if (File.Trailing == TTrailing::Mlle) {
    EXPECT_EQ(Object["trailing_block"], "MLLE");
    EXPECT_EQ(Object["trailing_version"], "0600");
  } else {
    EXPECT_TRUE(Object["trailing_block"].is_null());
    EXPECT_TRUE(Object["trailing_version"].is_null());
  }

  if (level) {
    json& info = Object["level"];
    const TLevelFields fields;
    EXPECT_EQ(Keys(info), LevelInfoKeys);
    const bool mlle = File.Trailing == TTrailing::Mlle;
    EXPECT_EQ(info["security"], mlle ? MlleOnlySecurity : 0);
    EXPECT_EQ(info["opens_in"], mlle ? json::array({"mlle"}) : json::array({"jcs", "mlle"}));
    EXPECT_EQ(info["minimum_light"], fields.MinimumLight);
    EXPECT_EQ(info["start_light"], fields.StartLight);
    EXPECT_EQ(info["multiplayer"], true);
    // The sweep's levels name themselves in stream 0 as their header does.
    EXPECT_EQ(info["name"], std::string(File.Version.Name) + " title");
    EXPECT_EQ(info["tileset"], fields.Tileset);
    EXPECT_EQ(info["bonus_level"], fields.BonusLevel);
    EXPECT_EQ(info["next_level"], fields.NextLevel);
    EXPECT_EQ(info["secret_level"], fields.SecretLevel);
    EXPECT_EQ(info["music"], fields.Music);
    EXPECT_EQ(info["help_texts_present"], 16);
    EXPECT_EQ(info["help_texts_used"], 2);
    // Byte 13 holds filler that is not zero: the level plays with a vertical split.
    EXPECT_EQ(info["split_screen"], true);
    json helpTexts = json::array();
    for (std::size_t i = 0; i < HelpTextCount; ++i) {
      helpTexts.push_back(i < fields.HelpTexts.size() ? fields.HelpTexts[i] : "");
    }
    EXPECT_EQ(info["help_texts"], helpTexts);
  } else {
    json& info = Object["tileset"];
    EXPECT_EQ(Keys(info), (std::set<std::string>{"tile_count", "maximum_tiles"}));
    EXPECT_EQ(info["tile_count"], 1020);
    if (File.Version.MaximumTiles > 0) {
      EXPECT_EQ(info["maximum_tiles"], File.Version.MaximumTiles);
    } else {
      EXPECT_TRUE(info["maximum_tiles"].is_null());
    }
  }
  EXPECT_EQ(Object["problems"], File.Problems);
  EXPECT_EQ(Object["notes"], File.Notes);
  EXPECT_EQ(Object["ok"], File.Problems.empty());
}

TEST_F(TReport, JsonDescribesEveryKindVersionTrailerAndHeaderFault) {
  const std::vector<TSweepFile> files = MakeSweep(Dir.Path());
  std::vector<std::string> arguments = {"-q", "--info", "--json"};
  for (const std::string& path : PathsOf(files)) {
    arguments.push_back(path);
  }
  const Child::TRun run = Run(arguments);
  // --info reports; only --check fails a file for its problems.
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Err, "");
  const std::vector<json> objects = JsonLines(run.Out);
  ASSERT_EQ(objects.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].Path);
    ExpectJsonOf(objects[i], files[i]);
  }
}

TEST_F(TReport, CheckPassesFilesWithNotesAndFailsFilesWithProblems) {
  const std::vector<TSweepFile> files = MakeSweep(Dir.Path());
  std::string expected;
  std::size_t good = 0;
  for (const TSweepFile& file : files) {
    expected += file.Path + (file.Problems.empty() ? ": OK\n" : ":\n");
    for (const std::string& problem : file.Problems) {
      expected += "  " + problem + "\n";
    }
    for (const std::string& note : file.Notes) {
      expected += "  note: " + note + "\n";
    }
    good += file.Problems.empty() ? 1 : 0;
  }
  std::vector<std::string> arguments = PathsOf(files);
  arguments.insert(arguments.begin(), "--check");
  const Child::TRun run = Run(arguments);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, expected);
  EXPECT_TRUE(Companion::IsSummary(run.Err, std::to_string(good) + " OK, " +
                                                std::to_string(files.size() - good) + " not OK"))
      << run.Err;

  // Each file alone: a note does not fail it, a problem does.
  for (const std::size_t i : {0, 1, 4, 5, 36}) {
    const TSweepFile& file = files[i];
    SCOPED_TRACE(file.Path);
    const Child::TRun alone = Run({"-c", file.Path});
    EXPECT_EQ(alone.ExitStatus, file.Problems.empty() ? 0 : 1);
    EXPECT_EQ(alone.Err, "");
  }
}

TEST_F(TReport, InfoShowsTheMainFieldsOfEveryFile) {
  const std::vector<TSweepFile> files = MakeSweep(Dir.Path());
  std::vector<std::string> arguments = PathsOf(files);
  arguments.insert(arguments.begin(), {"-q", "-i"});
  const Child::TRun run = Run(arguments);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Err, "");
  const auto blocks = InfoBlocks(run.Out);
  ASSERT_EQ(blocks.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TSweepFile& file = files[i];
    const std::vector<std::string>& lines = blocks[i];
    SCOPED_TRACE(file.Path);
    const bool level = std::string(file.Version.Magic) == "LEVL";
    const std::uint32_t crc = Fixtures::HeaderCrc(file.Bytes);
    std::vector<std::string> expected = {
        std::string("kind: ") + (level ? "level" : "tileset"),
        // A tileset's version in hexadecimal, as it is known: 0x200, 0x201.
        "version: " +
            (level ? std::to_string(file.Version.Version) : HexVersion(file.Version.Version)) +
            " (" + (file.Version.Game ? file.Version.Game : "unknown") + ")",
        std::string(level ? "name: " : "title: ") + file.Version.Name + " title",
        "file size: " + std::to_string(file.Bytes.size()) + " bytes" +
            (file.Faults & SizeWrong ? " (the header says " + std::to_string(file.HeaderSize) + ")"
                                     : ""),
        "CRC-32: " + Hex(crc) + ", the header says " + Hex(file.HeaderCrc) +
            (file.Faults & CrcWrong ? ": they differ" : ": they agree"),
        file.Trailing == TTrailing::None    ? "after chunks: none"
        : file.Trailing == TTrailing::Plain ? "after chunks: 40 bytes"
                                            : "after chunks: " + std::to_string(file.TrailingSize) +
                                                  " bytes: an MLLE block, version 0600",
        "streams: offset compressed declared inflated",
    };
    if (level) {
      expected.insert(expected.end(),
                      {"password: none", "hidden: no", "tileset: Castle1.j2t", "music: castle.it",
                       "next level: castle2.j2l", "bonus level: bonus.j2l",
                       "secret level: secret.j2l", "help texts: 2 of 16 used",
                       "light: minimum 100 %, at start 62.5 %", "multiplayer: yes"});
    } else {
      expected.push_back(
          "tiles: 1020, " +
          (file.Version.MaximumTiles > 0
               ? "at most " + std::to_string(file.Version.MaximumTiles) + " for its version"
               : std::string("the most for its version is unknown")));
    }
    for (const std::string& problem : file.Problems) {
      expected.push_back("problem: " + problem);
    }
    for (const std::string& note : file.Notes) {
      expected.push_back("note: " + note);
    }
    EXPECT_EQ(lines[0], file.Path);
    for (const std::string& line : expected) {
      EXPECT_TRUE(Contains(lines, line)) << "no line \"" << line << "\"";
    }
    // One row per stream: its number, offset, compressed, declared and inflated size.
    std::int64_t offset = 262;
    for (std::size_t s = 0; s < 4; ++s) {
      const Fixtures::TChunk chunk = Fixtures::ChunkOf(file.Streams[s]);
      const std::string row = std::to_string(s) + " " + std::to_string(offset) + " " +
                              std::to_string(chunk.CompressedSize) + " " +
                              std::to_string(chunk.UncompressedSize) + " " +
                              std::to_string(file.Streams[s].size());
      EXPECT_TRUE(Contains(lines, row)) << "no row \"" << row << "\"";
      offset += chunk.CompressedSize;
    }
  }
}

// Info and check together, and in JSON: the check's verdict rides on the same object.
TEST_F(TReport, InfoAndCheckTogetherGiveBothAndTheCheckDecidesTheStatus) {
  const std::vector<TSweepFile> files = MakeSweep(Dir.Path());
  const TSweepFile& good = files[0];
  const TSweepFile& bad = files[3];
  ASSERT_TRUE(good.Problems.empty());
  ASSERT_FALSE(bad.Problems.empty());

  const Child::TRun text = Run({"-q", "-ic", good.Path});
  EXPECT_EQ(text.ExitStatus, 0);
  const auto blocks = InfoBlocks(text.Out);
  ASSERT_EQ(blocks.size(), 2u) << text.Out; // the report, then the check's "FILE: OK"
  EXPECT_EQ(blocks[0][0], good.Path);
  EXPECT_EQ(blocks[1][0], good.Path + ": OK");

  const Child::TRun jsonRun = Run({"-q", "-ic", "--json", good.Path, bad.Path});
  EXPECT_EQ(jsonRun.ExitStatus, 1);
  const std::vector<json> objects = JsonLines(jsonRun.Out);
  ASSERT_EQ(objects.size(), 2u);
  ExpectJsonOf(objects[0], good);
  ExpectJsonOf(objects[1], bad);
}

// Problems found in the streams, by a check that writes nothing.
TEST_F(TReport, CheckFindsCutOffMisstatedAndBrokenStreams) {
  const TBytes data = Fixtures::LevelLikeBytes(10240, 21);
  // A stored zlib stream cut 179 bytes into its one block inflates to exactly those 179 bytes.
  TBytes stored = Fixtures::Compress(data, 0);
  ASSERT_GE(stored[3] | stored[4] << 8, 179) << "the first stored block is too short";
  stored.resize(2 + 5 + 179);
  // Unnamed in stream 0, as the header of these files leaves the name empty.
  TLevelFields unnamed;
  unnamed.Name.clear();
  const std::vector<TBytes> streams = LevelStreams(unnamed);

  std::vector<Fixtures::TChunk> cutOff;
  for (const TBytes& stream : streams) {
    cutOff.push_back(Fixtures::ChunkOf(stream));
  }
  cutOff[3] = {stored, static_cast<std::int32_t>(stored.size()), 10240};
  std::vector<Fixtures::TChunk> misstated = cutOff;
  misstated[3] = Fixtures::ChunkOf(streams[3]);
  misstated[1].UncompressedSize = 8192;
  std::vector<Fixtures::TChunk> broken = misstated;
  broken[1].UncompressedSize = static_cast<std::int32_t>(streams[1].size());
  // A first block of the reserved type 3: no inflater can go on from there.
  broken[2] = Fixtures::ChunkOf(Fixtures::LevelLikeBytes(500, 3));
  broken[2].Compressed[2] = 0x07;
  std::vector<Fixtures::TChunk> pastTheEnd = broken;
  pastTheEnd[2] = Fixtures::ChunkOf(streams[2]);
  pastTheEnd[3].CompressedSize += 100;

  auto write = [&](const std::string& Name, const std::vector<Fixtures::TChunk>& Chunks) {
    TBytes file = Fixtures::Container(Chunks);
    Fixtures::PutUInt(file, 220, 514, 2);
    Fixtures::PutUInt(file, 184, NoPassword, 3);
    Fixtures::SealHeader(file);
    return Write(Name, file);
  };
  const std::string cutOffFile = write("cutoff.j2l", cutOff);
  const std::string misstatedFile = write("misstated.j2l", misstated);
  const std::string brokenFile = write("broken.j2l", broken);
  const std::string pastTheEndFile = write("past.j2l", pastTheEnd);
  // The last chunk cut off inside its stream by the end of the file.
  std::vector<Fixtures::TChunk> cutAtTheEnd = pastTheEnd;
  cutAtTheEnd[3] = Fixtures::ChunkOf(streams[3]);
  const std::size_t missing = cutAtTheEnd[3].Compressed.size() / 2;
  cutAtTheEnd[3].Compressed.resize(cutAtTheEnd[3].Compressed.size() - missing);
  const std::string cutAtTheEndFile = write("cut-at-the-end.j2l", cutAtTheEnd);
  const std::string missingBytes = std::to_string(missing) + " bytes past the end of the file";

  const Child::TRun run = Run({"-q", "-c", cutOffFile, misstatedFile, brokenFile, pastTheEndFile});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, cutOffFile + ":\n" + "  stream 3 is cut off\n" +
                         "  stream 3 inflates to 179 bytes but the header declares 10240\n" +
                         misstatedFile + ":\n" +
                         "  stream 1 inflates to 3000 bytes but the header declares 8192\n" +
                         brokenFile + ":\n" + "  Data error in stream 2\n" + pastTheEndFile +
                         ":\n" + "  the chunks reach 100 bytes past the end of the file\n");
  EXPECT_EQ(run.Err, "");
  for (const std::string& file : {cutOffFile, misstatedFile, brokenFile, pastTheEndFile}) {
    EXPECT_FALSE(fs::exists(file + ".data0")) << "a check writes nothing";
  }

  // A stream the end of the file cuts off is made up of nothing: the unpack fails and says why.
  const Child::TRun unpack = Run({"-q", cutAtTheEndFile});
  EXPECT_EQ(unpack.ExitStatus, 1);
  EXPECT_EQ(unpack.Err, "tarnwick-unpack: " + cutAtTheEndFile +
                            ": stream 3: Stream read error: the file ends inside the chunk\n");
  EXPECT_FALSE(fs::exists(cutAtTheEndFile + ".data0"));

  const Child::TRun jsonRun =
      Run({"-q", "-c", "--json", cutOffFile, brokenFile, pastTheEndFile, cutAtTheEndFile});
  EXPECT_EQ(jsonRun.ExitStatus, 1);
  std::vector<json> objects = JsonLines(jsonRun.Out);
  ASSERT_EQ(objects.size(), 4u);
  // Chunks that reach past the end leave no bytes after them, never a negative count.
  EXPECT_EQ(objects[2]["trailing_size"], 0);
  EXPECT_EQ(objects[2]["problems"],
            json::array({"the chunks reach 100 bytes past the end of the file"}));
  EXPECT_EQ(objects[3]["trailing_size"], 0);
  EXPECT_EQ(objects[3]["problems"],
            json::array({"Stream read error in stream 3", "the chunks reach " + missingBytes}));
  EXPECT_EQ(objects[0]["streams"][3]["cut_off"], true);
  EXPECT_EQ(objects[0]["streams"][3]["inflated_size"], 179);
  EXPECT_EQ(objects[0]["streams"][3]["declared_size"], 10240);
  EXPECT_EQ(objects[0]["ok"], false);
  // After a chunk that fails, neither it nor the ones after it have an inflated size.
  EXPECT_EQ(objects[1]["streams"][1]["inflated_size"], 3000);
  EXPECT_TRUE(objects[1]["streams"][2]["inflated_size"].is_null());
  EXPECT_TRUE(objects[1]["streams"][3]["inflated_size"].is_null());
  EXPECT_EQ(objects[1]["problems"], json::array({"Data error in stream 2"}));

  // The info shows the inflated sizes it has and "-" for the rest.
  const Child::TRun info = Run({"-q", "-i", brokenFile});
  const auto lines = InfoBlocks(info.Out).at(0);
  EXPECT_TRUE(Contains(
      lines, "2 " + std::to_string(262 + broken[0].CompressedSize + broken[1].CompressedSize) +
                 " " + std::to_string(broken[2].CompressedSize) + " 500 -"));
  EXPECT_TRUE(Contains(lines, "problem: Data error in stream 2"));
}

// A stream 0 that breaks off in the middle of its fields: the report has what is there, a text cut
// by the end of the stream holds the bytes before it, and nothing beyond the stream is read.
struct TShortStreamCase {
  std::size_t Size;
  std::optional<int> MinimumLight;
  std::optional<int> StartLight;
  std::optional<bool> Multiplayer;
  std::optional<std::string> Name;
  std::optional<std::string> Tileset;
  std::optional<std::string> Music;
  int HelpTextsPresent;
  int HelpTextsUsed;
};

// The name fills its 32 bytes without a zero byte; help text 3 fills its 512.
const std::string FullName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
const std::string FullMusic = "Tune.it";

const TShortStreamCase ShortStreamCases[] = {
    {0, {}, {}, {}, {}, {}, {}, 0, 0},
    {7, {}, {}, {}, {}, {}, {}, 0, 0},
    {8, {}, {}, {}, {}, {}, {}, 0, 0},
    {9, {}, {}, {}, {}, {}, {}, 0, 0},
    {10, 64, {}, {}, {}, {}, {}, 0, 0},
    {14, 64, 40, {}, {}, {}, {}, 0, 0},
    {15, 64, 40, true, {}, {}, {}, 0, 0},
    {19, 64, 40, true, {}, {}, {}, 0, 0},
    {20, 64, 40, true, "A", {}, {}, 0, 0},
    {50, 64, 40, true, FullName.substr(0, 31), {}, {}, 0, 0},
    {51, 64, 40, true, FullName, {}, {}, 0, 0},
    {55, 64, 40, true, FullName, "Jung", {}, 0, 0},
    {186, 64, 40, true, FullName, "Jungle.j2t", FullMusic, 0, 0},
    {211, 64, 40, true, FullName, "Jungle.j2t", FullMusic, 0, 0},
    {212, 64, 40, true, FullName, "Jungle.j2t", FullMusic, 1, 1},
    {HelpTextsOffset + 2 * HelpTextLength + 1, 64, 40, true, FullName, "Jungle.j2t", FullMusic, 3,
     2},
    {HelpTextsOffset + 3 * HelpTextLength + 10, 64, 40, true, FullName, "Jungle.j2t", FullMusic, 4,
     3},
    {FullLevelStream0 - 1, 64, 40, true, FullName, "Jungle.j2t", FullMusic, 16, 3},
    {FullLevelStream0, 64, 40, true, FullName, "Jungle.j2t", FullMusic, 16, 3},
};

template <class T> void ExpectOptional(const json& Value, const std::optional<T>& Expected) {
  if (Expected) {
    EXPECT_EQ(Value, *Expected);
  } else {
    EXPECT_TRUE(Value.is_null()) << Value;
  }
}

TEST_F(TReport, AStream0ThatEndsEarlyGivesTheFieldsThatAreThere) {
  TLevelFields fields;
  fields.Name = FullName;
  fields.Tileset = "Jungle.j2t";
  fields.Music = FullMusic;
  fields.HelpTexts = {"W", "", "J", std::string(600, 'h')};
  std::vector<std::string> paths;
  for (const TShortStreamCase& c : ShortStreamCases) {
    TFileSpec spec;
    spec.Streams = LevelStreams();
    spec.Streams[0] = LevelStream0(fields, c.Size);
    paths.push_back(Write("short" + std::to_string(c.Size) + ".j2l", Build(spec)));
  }
  std::vector<std::string> arguments = {"-q", "-ic", "--json"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  const Child::TRun run = Run(arguments);
  // The fields that are there are shown; that the others are not fails the check.
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Err, "");
  std::vector<json> objects = JsonLines(run.Out);
  ASSERT_EQ(objects.size(), std::size(ShortStreamCases));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const TShortStreamCase& c = ShortStreamCases[i];
    SCOPED_TRACE("stream 0 of " + std::to_string(c.Size) + " bytes");
    json& level = objects[i]["level"];
    EXPECT_EQ(Keys(level), LevelInfoKeys);
    // The security value takes the 8 bytes up to the end of Security2.
    ExpectOptional(level["security"], c.Size >= 8 ? std::optional(0) : std::nullopt);
    if (c.Size >= 8) {
      EXPECT_EQ(level["opens_in"], json::array({"jcs", "mlle"}));
    } else {
      EXPECT_TRUE(level["opens_in"].is_null());
    }
    ExpectOptional(level["minimum_light"], c.MinimumLight);
    ExpectOptional(level["start_light"], c.StartLight);
    ExpectOptional(level["multiplayer"], c.Multiplayer);
    ExpectOptional(level["name"], c.Name);
    ExpectOptional(level["tileset"], c.Tileset);
    ExpectOptional(level["music"], c.Music);
    EXPECT_EQ(level["help_texts_present"], c.HelpTextsPresent);
    EXPECT_EQ(level["help_texts_used"], c.HelpTextsUsed);
    EXPECT_EQ(objects[i]["streams"][0]["inflated_size"], c.Size);
    const bool whole = c.Size >= FullLevelStream0;
    EXPECT_EQ(objects[i]["ok"], whole);
    EXPECT_EQ(objects[i]["problems"],
              whole ? json::array()
                    : json::array({"stream 0 is " + std::to_string(c.Size) +
                                   " bytes, too short to hold a level's fields (the help texts "
                                   "end at 8403)"}));
  }

  // The text says which fields stream 0 does not reach, and leaves out the lines it cannot fill.
  const Child::TRun info = Run({"-q", "-i", paths[4], paths[11]});
  const auto blocks = InfoBlocks(info.Out);
  ASSERT_EQ(blocks.size(), 2u);
  for (const char* line :
       {"tileset: (not in stream 0)", "music: (not in stream 0)", "help texts: 0 of 0 used"}) {
    EXPECT_TRUE(Contains(blocks[0], line)) << line;
  }
  for (const char* prefix : {"light:", "multiplayer:"}) {
    EXPECT_TRUE(std::none_of(blocks[0].begin(), blocks[0].end(), [&](const std::string& Line) {
      return Line.rfind(prefix, 0) == 0;
    })) << prefix;
  }
  for (const char* line : {"tileset: Jung", "music: (not in stream 0)",
                           "light: minimum 100 %, at start 62.5 %", "multiplayer: yes"}) {
    EXPECT_TRUE(Contains(blocks[1], line)) << line;
  }
}

TEST_F(TReport, TilesetTileCountNeedsItsFourBytes) {
  std::vector<std::string> paths;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1027}, std::size_t{1028}}) {
    TFileSpec spec;
    spec.Magic = "TILE";
    spec.Version = 0x201;
    spec.Streams = TilesetStreams(4096);
    spec.Streams[0] = TilesetStream0(3000, size);
    paths.push_back(Write("tiles" + std::to_string(size) + ".j2t", Build(spec)));
  }
  const Child::TRun run = Run({"-q", "-i", "--json", paths[0], paths[1], paths[2]});
  std::vector<json> objects = JsonLines(run.Out);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_TRUE(objects[0]["tileset"]["tile_count"].is_null());
  EXPECT_TRUE(objects[1]["tileset"]["tile_count"].is_null());
  EXPECT_EQ(objects[2]["tileset"]["tile_count"], 3000);

  const Child::TRun info = Run({"-q", "-i", paths[1]});
  EXPECT_TRUE(Contains(InfoBlocks(info.Out).at(0),
                       "tiles: (not in stream 0), at most 4096 for its version"));
}

// The header's own fields: the password, the hide flag, and a title that fills its 32 bytes
// without a zero byte and so must stop where its field does.
TEST_F(TReport, ShowsPasswordHideFlagAndAFullTitle) {
  TFileSpec spec;
  TLevelFields fields;
  fields.Name = std::string(32, 'T');
  spec.Streams = LevelStreams(fields);
  spec.PasswordHash = 0x123456;
  spec.Hidden = true;
  spec.Title = std::string(32, 'T');
  const std::string level = Write("secret.j2l", Build(spec));
  const Child::TRun run = Run({"-i", "--json", level});
  json object = json::parse(run.Out);
  EXPECT_EQ(object["password"], true);
  EXPECT_EQ(object["password_hash"], 0x123456);
  EXPECT_EQ(object["hidden"], true);
  EXPECT_EQ(object["title"], std::string(32, 'T'));

  const auto lines = InfoBlocks(Run({"-i", level}).Out).at(0);
  for (const std::string& line : {std::string("password: set"), std::string("hidden: yes"),
                                  "name: " + std::string(32, 'T')}) {
    EXPECT_TRUE(Contains(lines, line)) << line;
  }
}

// Texts are Windows-1252 in the file and UTF-8 in what the companion prints; bytes that would
// steer a terminal are shown as escapes in the text, and kept as they are in the JSON.
TEST_F(TReport, TextsAreWindows1252ShownAsUtf8) {
  TLevelFields fields;
  fields.Name = "\x93Hi\x94 caf\xe9";
  fields.Music = "\xff\x80.it";
  TFileSpec spec;
  spec.Title = "Caf\xe9 \x80 \x81";
  spec.Streams = LevelStreams(fields);
  const std::string level = Write("cafe.j2l", Build(spec));
  TFileSpec steering;
  steering.Title = "a\x01"
                   "b\x1b[2J";
  TLevelFields steeringFields;
  steeringFields.Name = steering.Title;
  steering.Streams = LevelStreams(steeringFields);
  const std::string steeringLevel = Write("steering.j2l", Build(steering));

  std::vector<json> objects = JsonLines(Run({"-i", "--json", level, steeringLevel}).Out);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["title"], "Caf\u00e9 \u20ac \ufffd");
  EXPECT_EQ(objects[0]["level"]["name"], "\u201cHi\u201d caf\u00e9");
  EXPECT_EQ(objects[0]["level"]["music"], "\u00ff\u20ac.it");
  EXPECT_EQ(objects[1]["title"], "a\x01"
                                 "b\x1b[2J");

  const auto blocks = InfoBlocks(Run({"-q", "-i", level, steeringLevel}).Out);
  ASSERT_EQ(blocks.size(), 2u);
  // The two names differ, so both are shown.
  EXPECT_TRUE(Contains(blocks[0], "name: \"Caf\u00e9 \u20ac \ufffd\" in the header, "
                                  "\"\u201cHi\u201d caf\u00e9\" in stream 0"));
  EXPECT_TRUE(Contains(blocks[0], "music: \u00ff\u20ac.it"));
  EXPECT_TRUE(Contains(blocks[1], "name: a\\x01b\\x1b[2J"));
}

// The MLLE version is text of the file too: in the JSON it is UTF-8 wherever it appears, and on a
// terminal no byte of it gets through unescaped.
TEST_F(TReport, TheTrailingBlockVersionIsShownLikeEveryOtherText) {
  TFileSpec spec;
  TLevelFields fields;
  fields.Security = MlleOnlySecurity;
  spec.Streams = LevelStreams(fields);
  spec.Trailing = MlleBlock("\xe9\x1b[2");
  const std::string level = Write("mlle.j2l", Build(spec));
  const std::string size = std::to_string(spec.Trailing.size());

  json object = json::parse(Run({"-i", "--json", level}).Out);
  EXPECT_EQ(object["trailing_version"], "\u00e9\x1b[2");
  // Fails: the note carries the version's raw Windows-1252 bytes, so the JSON writer turns 0xE9
  // into U+FFFD instead of "é" (jj2/JJ2Report.cpp CheckHeader, cli/Report.cpp Json).
  EXPECT_EQ(
      object["notes"],
      json::array({size + " bytes follow the fourth chunk (an MLLE block, version \u00e9\x1b[2)",
                   MlleOnlyNote}));

  // Fails: notes go to the terminal as they are, the escape byte included
  // (cli/Report.cpp CheckText and InfoText print notes without Printable).
  const Child::TRun check = Run({"-c", level});
  EXPECT_EQ(check.Out,
            level + ": OK\n  note: " + size +
                " bytes follow the fourth chunk (an MLLE block, version \u00e9\\x1b[2)\n  note: " +
                MlleOnlyNote + "\n");
  const auto lines = InfoBlocks(Run({"-i", level}).Out).at(0);
  EXPECT_TRUE(
      Contains(lines, "after chunks: " + size + " bytes: an MLLE block, version \u00e9\\x1b[2"));
  EXPECT_TRUE(
      Contains(lines, "note: " + size +
                          " bytes follow the fourth chunk (an MLLE block, version \u00e9\\x1b[2)"));
}

// Data after the chunks that is too short to be a whole MLLE block header is plain data.
TEST_F(TReport, AShortMlleNameIsPlainTrailingData) {
  TFileSpec spec;
  spec.Streams = LevelStreams();
  spec.Trailing = {'M', 'L', 'L', 'E', '0', '6'};
  const std::string level = Write("short-mlle.j2l", Build(spec));
  json object = json::parse(Run({"-c", "--json", level}).Out);
  EXPECT_EQ(object["trailing_size"], 6);
  EXPECT_TRUE(object["trailing_block"].is_null());
  EXPECT_EQ(object["notes"], json::array({"6 bytes follow the fourth chunk"}));
  EXPECT_EQ(object["ok"], true);
}

// A file that has no report: the error alone, as a line on standard error or, with --json, as an
// object with "file" and "error" on standard output.
TEST_F(TReport, AFileWithoutAReportGivesItsError) {
  const std::string missing = (Dir / "missing.j2l").string();
  const std::string text = Write("notes.txt", TBytes(400, 'x'));
  TBytes table = PlainLevel();
  Fixtures::PutInt32(table, 230, -1);
  const std::string corrupt = Write("table.j2l", table);
  const std::string good = Write("good.j2l", PlainLevel());
  const std::string openError = "Unable to open file \"" + missing + "\": " + std::strerror(ENOENT);
  const std::string notJJ2 = "not a JJ2 level or tileset (no \"LEVL\" or \"TILE\" at offset 180)";
  const std::string tableError = "The size table of this file is corrupt";

  for (const char* mode : {"-i", "-c"}) {
    SCOPED_TRACE(mode);
    const Child::TRun run = Run({"-q", mode, missing, text, corrupt, good});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Err, Companion::ErrorLine(missing, openError) +
                           Companion::ErrorLine(text, notJJ2) +
                           Companion::ErrorLine(corrupt, tableError));
    EXPECT_EQ(run.Out.rfind(good, 0), 0u) << "only the good file has a report";

    const Child::TRun jsonRun = Run({"-q", mode, "--json", missing, text, corrupt, good});
    EXPECT_EQ(jsonRun.ExitStatus, 1);
    EXPECT_EQ(jsonRun.Err, "");
    std::vector<json> objects = JsonLines(jsonRun.Out);
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0], (json{{"file", missing}, {"error", openError}}));
    EXPECT_EQ(objects[1], (json{{"file", text}, {"error", notJJ2}}));
    EXPECT_EQ(objects[2], (json{{"file", corrupt}, {"error", tableError}}));
    EXPECT_EQ(objects[3]["file"], good);
    EXPECT_EQ(objects[3]["ok"], true);
  }
}

// File names are bytes; the JSON is UTF-8 all the same.
TEST_F(TReport, AFileNameThatIsNotUtf8StillGivesValidJson) {
  const std::string level = Write("lev\xff.j2l", PlainLevel());
  const Child::TRun run = Run({"-c", "--json", level});
  EXPECT_EQ(run.ExitStatus, 0);
  json object = json::parse(run.Out);
  EXPECT_EQ(object["file"], (Dir / "lev\ufffd.j2l").string());
}

// Options are parsed as GNU tools parse them: short options combined, long options with or without
// "=", in any order among the files, and "--" ends them.
TEST_F(TReport, OptionsAreParsedLikeGnuTools) {
  const std::string level = Write("castle.j2l", PlainLevel());
  const std::string reference = Run({"--info", "--check", level}).Out;
  ASSERT_FALSE(reference.empty());
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-ic", level},
                                             {"-ci", level},
                                             {"-i", "-c", level},
                                             {level, "-ic"},
                                             {"--check", level, "--info"},
                                             {"--inf", "--che", level},
                                             {"-icj", "2", level},
                                             {"-icj2", level},
                                             {"-ic", "--jobs=2", level},
                                             {"-ic", "--jobs", "2", level}}) {
    const Child::TRun run = Run(arguments);
    EXPECT_EQ(run.ExitStatus, 0) << arguments[0];
    EXPECT_EQ(run.Out, reference) << arguments[0];
  }

  const std::string jsonReference = Run({"--info", "--json", level}).Out;
  EXPECT_TRUE(json::accept(jsonReference)) << jsonReference;
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"-i", "--json", level}, {"--json", "-i", level}, {level, "--json", "--info"}}) {
    EXPECT_EQ(Run(arguments).Out, jsonReference) << arguments[0];
  }

  // After "--", "-c" is a file; before it, an option.
  const fs::path dashed = Dir / "-c";
  Fixtures::WriteFile(dashed, PlainLevel());
  Child::TRun dashedRun;
  {
    const Companion::TWorkingDirectory inDir(Dir.Path());
    dashedRun = Run({"-i", "--", "-c"});
  }
  EXPECT_EQ(dashedRun.ExitStatus, 0);
  EXPECT_EQ(Companion::Lines(dashedRun.Out).at(0), "-c");
  EXPECT_EQ(dashedRun.Out.find("-c: OK"), std::string::npos) << "-c was taken as --check";
}

TEST_F(TReport, MisusedOptionsAreUsageErrors) {
  const std::string level = Write("castle.j2l", PlainLevel());
  struct {
    std::vector<std::string> Arguments;
    std::string Problem;
  } const cases[] = {
      {{"--json", level}, "--json needs --info, --check or --links"},
      {{"-q", "--json", level}, "--json needs --info, --check or --links"},
      {{"--png", "--json", level}, "--json needs --info, --check or --links"},
      {{"--png", "-c", level}, "--png cannot go with --info or --check"},
      {{"-i", "--png", level}, "--png cannot go with --info or --check"},
      {{"-i", "-j", "0", level}, "invalid number of jobs '0' (1 to 1024)"},
      {{"-i", "-j", "-3", level}, "invalid number of jobs '-3' (1 to 1024)"},
      {{"-i", "--jobs=many", level}, "invalid number of jobs 'many' (1 to 1024)"},
      {{"-i", "-j", "4x", level}, "invalid number of jobs '4x' (1 to 1024)"},
      {{"-i", "-j", "99999999999999999999", level},
       "invalid number of jobs '99999999999999999999' (1 to 1024)"},
      {{"-i", "-j", "1025", level}, "invalid number of jobs '1025' (1 to 1024)"},
      {{"-i", "-j", "2000", level}, "invalid number of jobs '2000' (1 to 1024)"},
      {{"--links", "--game", level + ".gone", level},
       "the game folder " + level + ".gone: " + std::strerror(ENOENT)},
      {{"--graph", "--game=" + level, level}, "the game folder " + level + " is not a folder"},
      {{"-i", level, "-j"}, "option requires an argument -- 'j'"},
      {{level, "--output-dir"}, "option '--output-dir' requires an argument"},
      {{"--output-dir=", level}, "the output folder is empty"},
      {{"-i"}, "no FILE given"},
      {{"-i", "--"}, "no FILE given"},
  };
  for (const auto& c : cases) {
    const Child::TRun run = Run(c.Arguments);
    EXPECT_EQ(run.ExitStatus, 2) << c.Problem;
    EXPECT_EQ(run.Err, "tarnwick-unpack: " + c.Problem +
                           "\nTry 'tarnwick-unpack --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_FALSE(fs::exists(level + ".data0"));
}

// What goes to standard output is the point of --info and --check: when it cannot be written,
// the companion says so and fails, whatever it found.
TEST_F(TReport, AFullStandardOutputIsAWriteError) {
  const std::string level = Write("castle.j2l", PlainLevel());
  const std::string writeError =
      std::string("tarnwick-unpack: write error: ") + std::strerror(ENOSPC) + "\n";
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"-i", level}, {"-c", level}, {"-ic", "--json", level}, {level}}) {
    const Child::TRun run = Run(arguments, {.Output = "/dev/full"});
    EXPECT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitStatus, 1) << arguments[0];
    EXPECT_EQ(run.Err, writeError) << arguments[0];
  }
  // An unpack still writes its files; with -q it prints nothing, so nothing is lost.
  EXPECT_EQ(Fixtures::ReadFile(level + ".data1"), LevelStreams()[1]);
  const Child::TRun quiet = Run({"-q", level}, {.Output = "/dev/full"});
  EXPECT_EQ(quiet.ExitStatus, 0);
  EXPECT_EQ(quiet.Err, "");

  for (const char* option : {"--help", "--version"}) {
    const Child::TRun run = Run({option}, {.Output = "/dev/full"});
    EXPECT_EQ(run.ExitStatus, 1) << option;
  }
}

} // namespace
