// What a JJ2 level or tileset file says about itself: its header fields, its four streams, what
// follows them, the first fields of a level's or tileset's stream 0, and the problems a check
// finds. Plain data, for every front end to show in its own way.
#pragma once

#include "jj2/JJ2File.h"
#include "jj2/LevelLayout.h"
#include "jj2/Windows1252.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TJJ2Kind { Level, Tileset };

// One of the four streams.
struct TJJ2StreamReport {
  std::int64_t Offset = 0;         // where its chunk starts in the file
  std::int32_t CompressedSize = 0; // the chunk's length from the size table
  std::int32_t DeclaredSize = 0;   // the inflated size the size table declares
  bool Inflated = false;           // false when an earlier or this chunk failed to inflate
  std::int32_t InflatedSize = 0;   // what it inflated to, when Inflated
  bool CutOff = false;             // its zlib stream ends after the end of its chunk
};

// The first fields of a level's stream 0, at the offsets LevelLayout gives. A field is absent when
// stream 0 ends before it; a text that runs past the end holds the bytes that are there.
struct TLevelInfo {
  std::optional<std::uint32_t> Security;    // at 2 and 6, as LevelSecurity reads it
  std::optional<bool> PasswordMark;         // the upper 4 bits of the byte at 8 are not 0
  std::optional<std::uint8_t> MinimumLight; // at 9; times 1.5625 gives the percentage editors show
  std::optional<std::uint8_t> StartLight;   // at 10
  std::optional<bool> SplitScreen;          // at 13
  std::optional<bool> Multiplayer;          // at 14
  std::optional<std::string> Name;          // at 19, and the other texts, 32 bytes each
  std::optional<std::string> Tileset;       // at 51
  std::optional<std::string> BonusLevel;    // at 83
  std::optional<std::string> NextLevel;     // at 115
  std::optional<std::string> SecretLevel;   // at 147
  std::optional<std::string> Music;         // at 179
  int HelpTextsPresent = 0;                 // of the sixteen 512-byte help texts at 211
  int HelpTextsUsed = 0;                    // those present that are not empty
  std::vector<std::string> HelpTexts;       // the texts of those present, in order
};

// The tile count at 1024 of a tileset's stream 0, and the most its version allows.
struct TTilesetInfo {
  std::optional<std::int32_t> TileCount;
  std::int32_t MaximumTiles = 0; // 0 for an unknown version
};

struct TJJ2Report {
  TJJ2Kind Kind = TJJ2Kind::Level;
  std::uint16_t Version = 0;
  std::string Game;  // the game the version belongs to; empty for an unknown version
  std::string Title; // level name or tileset title, Windows-1252 bytes as stored

  // Levels only.
  std::uint32_t PasswordHash = 0;
  bool HasPassword = false;
  bool Hidden = false;
  // Tilesets only.
  std::uint32_t Signature = 0;

  std::int64_t FileSize = 0;
  std::uint32_t HeaderFileSize = 0;
  std::uint32_t Crc = 0; // computed over the bytes from 262 to the end
  std::uint32_t HeaderCrc = 0;

  std::array<TJJ2StreamReport, TJJ2File::StreamCount> Streams{};
  std::int64_t ChunksEnd = 0;    // where the fourth chunk ends, by the size table
  std::int64_t TrailingSize = 0; // the bytes after it, 0 when the chunks reach the end or beyond
  std::string TrailingBlock;     // "MLLE" when those bytes are an MLLE block, else empty
  std::string TrailingVersion;   // the MLLE block's four-character version

  std::optional<TLevelInfo> Level;
  std::optional<TTilesetInfo> Tileset;

  // What the check finds, in words a modder understands, as UTF-8 (texts of the file within them
  // converted from Windows-1252): the header's figures against the file,
  // the chunks that do not inflate whole, and for a tileset the tables its tiles are drawn from.
  // Problems make a file fail the check; notes (trailing data, an unknown version, a level name in
  // stream 0 other than the header's) do not. Of a level's security value, one that neither editor
  // opens is a problem; a level that opens only in MLLE, an MLLE block after the chunks that its
  // security value does not go with, and password marks that disagree are notes.
  std::vector<std::string> Problems;
  std::vector<std::string> Notes;
};

// What is wrong with a level whose stream 0 is Size bytes, too short to hold every field of a level
// (they end with the help texts, at LevelLayout::FieldsEnd); empty when it is long enough. The
// game reads all of them, so such a level does not load as its author meant.
std::string ShortLevelStream0Problem(std::int64_t Size);

// The game a version number belongs to, for Kind; empty when unknown.
std::string GameOfVersion(TJJ2Kind Kind, std::uint16_t Version);

// The report of File, which OpenFile has loaded and recognised as a level or tileset (it returned
// true, or threw while a chunk was inflated: then FailureMessage is that exception's message, and
// FailedStream the stream it happened in). Reads nothing outside the file and its streams.
TJJ2Report DescribeJJ2File(const TJJ2File& File, const std::string& FailureMessage = {},
                           int FailedStream = -1);
