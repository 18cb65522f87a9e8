// Where a level keeps the fields a pack author edits at the start of its stream 0: the security
// value, lights, switches, names and help texts. Those of its header (the password hash, the hide
// flag and the name again) are in JJ2Layout.h.
#pragma once

#include <cstdint>

// Offsets in bytes. Texts are Windows-1252, each ended by its first zero byte within its field.
//
// In stream 0:
//     2    2  Security1, the high half of the security value (see LevelSecurity)
//     6    2  Security2, its low half
//     8    1  upper 4 bits: the password mark, set when the level has a password;
//             lower 4 bits: the layer last edited
//     9    1  minimum light, in steps of 1.5625 percent
//    10    1  light at start, in the same steps
//    13    1  vertical split-screen (0 or 1)
//    14    1  multiplayer level (0 or 1)
//    19   32  level name          115  32  next level
//    51   32  tileset             147  32  secret level
//    83   32  bonus level         179  32  music
//   211       16 help texts of 512 bytes each
namespace LevelLayout {
constexpr std::int32_t Security1Offset = 2;
constexpr std::int32_t Security2Offset = 6;
constexpr std::int32_t SecurityHalfLength = 2;
constexpr std::int32_t PasswordMarkOffset = 8;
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
