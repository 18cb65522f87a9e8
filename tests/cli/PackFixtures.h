// Levels of a pack built in code for the tests of --links, --graph and tarnwick-edit: a header
// with a name, a hide flag and no password, and a stream 0 with every field in place.
#pragma once

#include "tests/support/Fixtures.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace PackFixtures {

using Fixtures::TBytes;

// The fields of a level, as they are stored (Windows-1252).
struct TLevel {
  std::uint32_t Security = 0; // at 2 and 6 of stream 0; 0 for an ordinary level
  bool PasswordMark = false;  // the upper 4 bits of the byte at 8 of stream 0
  std::string Name = "Castle of Carrots";
  std::string Tileset = "Castle1.j2t";
  std::string Bonus;
  std::string Next;
  std::string Secret;
  std::string Music = "castle.j2b";
  std::uint8_t MinimumLight = 64;
  std::uint8_t StartLight = 40;
  bool SplitScreen = false;
  bool Multiplayer = false;
  bool Hidden = false;
  std::uint32_t PasswordHash = 0xBEBA00; // none
  std::vector<std::string> HelpTexts = {"Welcome", "", "Jump!"};
};

// A level whose tileset, next level and music are the names given, and its other fields as
// TLevel has them.
TLevel Linked(const std::string& Tileset, const std::string& Next, const std::string& Music = {});

// The JSON report of a file (tarnwick-unpack -i --json) less what any edit changes: the file's
// name, size and CRC-32, where each chunk lies and how long chunk 0 is.
nlohmann::json WithoutPlacement(nlohmann::json Object);

// The stream 0 of Level: every field in place, and filler that is never zero in between, so that
// a field written to the wrong place shows.
TBytes LevelStream0(const TLevel& Level);

// A valid level file of Level, with streams 1 to 3 of known bytes.
TBytes LevelFile(const TLevel& Level);

// A valid tileset file titled Title, its streams of known bytes.
TBytes TilesetFile(const std::string& Title);

} // namespace PackFixtures
