// A level's security value, read, written and explained.
#include "jj2/LevelSecurity.h"

#include "jj2/LevelLayout.h"

#include <cstdio>

namespace {

// Assembles a 16-bit little-endian value from two bytes, so the bytes 0x34 then 0x12 give 0x1234.
std::uint32_t UInt16(const unsigned char* At) {
  return static_cast<std::uint32_t>(At[0] | At[1] << 8);
}

// Writes the low 16 bits of Value, low byte first; the casts drop any higher bits.
void PutUInt16(unsigned char* At, std::uint32_t Value) {
  At[0] = static_cast<unsigned char>(Value);
  At[1] = static_cast<unsigned char>(Value >> 8);
}

} // namespace

// The three exact values are matched first, so PasswordSecurity and MlleOnlySecurity never come
// out as Damaged even though both have the form 0xBA##BE##. A value such as 0xBA12BE34 reaches the
// mask test and is Damaged.
TSecurityKind KindOfSecurity(std::uint32_t Value) {
  switch (Value) {
  case NoSecurity:
    return TSecurityKind::None;
  case PasswordSecurity:
    return TSecurityKind::Password;
  case MlleOnlySecurity:
    return TSecurityKind::MlleOnly;
  default:
    // The form 0xBA##BE##: the bytes BA and BE in place, anything in the other two.
    return (Value & 0xFF00FF00) == 0xBA00BE00 ? TSecurityKind::Damaged : TSecurityKind::Unknown;
  }
}

TOpeningEditors EditorsThatOpen(std::uint32_t Value) {
  switch (KindOfSecurity(Value)) {
  case TSecurityKind::None:
  case TSecurityKind::Password:
    return {true, true};
  case TSecurityKind::MlleOnly:
    return {false, true};
  case TSecurityKind::Damaged:
  case TSecurityKind::Unknown:
    break;
  }
  return {false, false};
}

std::optional<std::uint32_t> ReadSecurity(const unsigned char* Stream0, std::int64_t Size) {
  // Only the end of Security2 is checked, because Security2 lies after Security1 in stream 0.
  if (Stream0 == nullptr || Size < LevelLayout::Security2Offset + LevelLayout::SecurityHalfLength) {
    return std::nullopt;
  }
  // UInt16 returns a 32-bit value, so the shift by 16 stays in range: the halves 0xBACA and 0xBEEF
  // give 0xBACABEEF.
  return UInt16(Stream0 + LevelLayout::Security1Offset) << 16 |
         UInt16(Stream0 + LevelLayout::Security2Offset);
}

void WriteSecurity(unsigned char* Stream0, std::uint32_t Value) {
  // There is no size check here, so the caller must supply a stream that reaches the end of
  // Security2.
  PutUInt16(Stream0 + LevelLayout::Security1Offset, Value >> 16);
  PutUInt16(Stream0 + LevelLayout::Security2Offset, Value & 0xFFFF);
}

std::optional<bool> ReadPasswordMark(const unsigned char* Stream0, std::int64_t Size) {
  if (Stream0 == nullptr || Size <= LevelLayout::PasswordMarkOffset) {
    return std::nullopt;
  }
  // Only the upper four bits count, so a byte of 0x0F reads as false and 0x10 as true.
  return (Stream0[LevelLayout::PasswordMarkOffset] & 0xF0) != 0;
}

std::string SecurityHex(std::uint32_t Value) {
  char text[16];
  // Sixteen bytes fit the eleven that are written: "0x", eight digits and the terminator.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(Value));
  return text;
}

std::string SecurityMeaning(std::uint32_t Value) {
  switch (KindOfSecurity(Value)) {
  case TSecurityKind::None:
    return "none";
  case TSecurityKind::Password:
    return "password";
  case TSecurityKind::MlleOnly:
    return "MLLE only (" + SecurityHex(Value) + ")";
  case TSecurityKind::Damaged:
    return SecurityHex(Value) + ": the original editor calls the envelope damaged; MLLE refuses it "
                                "too";
  case TSecurityKind::Unknown:
    break;
  }
  return SecurityHex(Value) + ": neither the original editor nor MLLE opens it";
}

std::string MlleOnlyNote() {
  return "it opens only in MLLE (security " + SecurityHex(MlleOnlySecurity) + ")";
}
