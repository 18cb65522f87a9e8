// Levels and tilesets of a pack, built in code.
#include "tests/cli/PackFixtures.h"

#include "tests/cli/CompanionSupport.h"

#include <nlohmann/json.hpp>

namespace PackFixtures {

// Only the three links change from TLevel's defaults; Music defaults to empty, so Linked("a.j2t",
// "b.j2l") gives a level with no music rather than castle.j2b.
TLevel Linked(const std::string& Tileset, const std::string& Next, const std::string& Music) {
  TLevel level;
  level.Tileset = Tileset;
  level.Next = Next;
  level.Music = Music;
  return level;
}

nlohmann::json WithoutPlacement(nlohmann::json Object) {
  for (const char* name : {"file", "file_size", "header_file_size", "crc32", "header_crc32"}) {
    Object.erase(name);
  }
  for (nlohmann::json& stream : Object["streams"]) {
    stream.erase("offset");
  }
  // Only chunk 0's compressed size goes; those of chunks 1 to 3 stay in the comparison.
  Object["streams"][0].erase("compressed_size");
  return Object;
}

TBytes LevelStream0(const TLevel& Level) {
  // 8603 bytes: the 16 help texts end at 211 + 16 * 512 = 8403, and 200 bytes of filler follow.
  TBytes stream(211 + 16 * 512 + 200);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    stream[i] = static_cast<unsigned char>(0xA0 + i % 7);
  }
  // Security is split into halves of two bytes each: 0xBACABEEF puts 0xBACA at 2 and 0xBEEF at 6.
  Fixtures::PutUInt(stream, 2, Level.Security >> 16, 2);
  Fixtures::PutUInt(stream, 6, Level.Security & 0xFFFF, 2);
  // The layer last edited, 4, is 3 in the lower bits.
  stream[8] = Level.PasswordMark ? 0x13 : 0x03;
  stream[9] = Level.MinimumLight;
  stream[10] = Level.StartLight;
  // Written outright, because the filler here is never zero and would read as a split screen.
  stream[13] = Level.SplitScreen ? 1 : 0;
  stream[14] = Level.Multiplayer ? 1 : 0;
  Fixtures::PutText(stream, 19, Level.Name, 32);
  Fixtures::PutText(stream, 51, Level.Tileset, 32);
  Fixtures::PutText(stream, 83, Level.Bonus, 32);
  Fixtures::PutText(stream, 115, Level.Next, 32);
  Fixtures::PutText(stream, 147, Level.Secret, 32);
  Fixtures::PutText(stream, 179, Level.Music, 32);
  // All 16 slots are written, those past HelpTexts as empty text, so the three default texts leave
  // 13 slots empty.
  for (std::size_t i = 0; i < 16; ++i) {
    Fixtures::PutText(stream, 211 + i * 512, i < Level.HelpTexts.size() ? Level.HelpTexts[i] : "",
                      512);
  }
  return stream;
}

TBytes LevelFile(const TLevel& Level) {
  TBytes file =
      Fixtures::Level({LevelStream0(Level), Fixtures::LevelLikeBytes(3000, 2),
                       Fixtures::LevelLikeBytes(1500, 3), Fixtures::LevelLikeBytes(700, 4)});
  Fixtures::PutUInt(file, 184, Level.PasswordHash, 3);
  file[187] = Level.Hidden ? 1 : 0;
  Fixtures::PutText(file, 188, Level.Name, 32);
  Fixtures::PutUInt(file, 220, 0x202, 2);
  Fixtures::SealHeader(file);
  return file;
}

TBytes TilesetFile(const std::string& Title) {
  TBytes file = Fixtures::Level(Companion::TilesetStreams(1024, 10), "TILE");
  // The tileset signature takes all four bytes at 184, where a level keeps its three-byte password
  // hash and its hide flag.
  Fixtures::PutUInt(file, 184, 0xAFBEADDE, 4);
  Fixtures::PutText(file, 188, Title, 32);
  Fixtures::PutUInt(file, 220, 0x200, 2);
  Fixtures::SealHeader(file);
  return file;
}

} // namespace PackFixtures
