// Where a level keeps the fields a pack author edits: its header's hide flag and name, and the
// lights, switches, names and help texts at the start of its stream 0.
#pragma once

#include <cstdint>

// Offsets in bytes. Texts are Windows-1252, each ended by its first zero byte within its field.
//
// In the file's header:
//   184    3  password hash (NoPassword for none)
//   187    1  hide flag (0 or 1)
//   188   32  level name, again
//
// In stream 0:
//     9    1  minimum light, in steps of 1.5625 percent
//    10    1  light at start, in the same steps
//    13    1  vertical split-screen (0 or 1)
//    14    1  multiplayer level (0 or 1)
//    19   32  level name          115  32  next level
//    51   32  tileset             147  32  secret level
//    83   32  bonus level         179  32  music
//   211       16 help texts of 512 bytes each
namespace LevelLayout {
constexpr std::int32_t PasswordOffset = 184;
constexpr std::int32_t PasswordLength = 3;
constexpr std::uint32_t NoPassword = 0xBEBA00;
constexpr std::int32_t HideFlagOffset = 187;
constexpr std::int32_t HeaderNameOffset = 188;

constexpr std::int32_t MinimumLightOffset = 9;
constexpr std::int32_t StartLightOffset = 10;
constexpr std::int32_t SplitScreenOffset = 13;
constexpr std::int32_t MultiplayerOffset = 14;
constexpr std::int32_t NameOffset = 19;
constexpr std::int32_t TilesetOffset = 51;
constexpr std::int32_t BonusLevelOffset = 83;
constexpr std::int32_t NextLevelOffset = 115;
constexpr std::int32_t SecretLevelOffset = 147;
constexpr std::int32_t MusicOffset = 179;
constexpr std::int32_t HelpTextsOffset = 211;
constexpr std::int32_t TextLength = 32;
constexpr std::int32_t HelpTextLength = 512;
constexpr int HelpTextCount = 16;
// Where the last help text ends: a level's stream 0 must reach this far to hold all its fields.
constexpr std::int32_t FieldsEnd = HelpTextsOffset + HelpTextCount * HelpTextLength;

// The percentage of light one stored step stands for.
constexpr double LightStepPercent = 1.5625;
} // namespace LevelLayout
