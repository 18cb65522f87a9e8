// A level's security value: the 32-bit number its stream 0 keeps in two halves, which tells the
// level editors whether to open the level; what each editor makes of it; and the password mark
// beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The value is Security1 (at 2 of stream 0) in its high half and Security2 (at 6) in its low
// half, each 16 bits little-endian; LevelLayout gives the offsets. The game loads a level whatever
// it holds: only the original level editor (JCS) and MLLE go by it.
constexpr std::uint32_t NoSecurity = 0x00000000;       // an ordinary level
constexpr std::uint32_t PasswordSecurity = 0xBA00BE00; // a level with a password
constexpr std::uint32_t MlleOnlySecurity = 0xBACABEEF; // a level meant to open only in MLLE

// What the editors make of a security value.
enum class TSecurityKind {
  None,     // NoSecurity: both editors open the level
  Password, // PasswordSecurity: both open it, once given its password
  MlleOnly, // MlleOnlySecurity: MLLE opens it; the original editor calls its envelope damaged
  Damaged,  // any other value of the form 0xBA##BE##: the original editor calls the envelope
            // damaged, and MLLE refuses it too
  Unknown,  // any other value: neither editor opens the level
};

TSecurityKind KindOfSecurity(std::uint32_t Value);

// The editors that open a level of security Value.
struct TOpeningEditors {
  bool Jcs = false;  // the original level editor
  bool Mlle = false; // MLLE
};

TOpeningEditors EditorsThatOpen(std::uint32_t Value);

// The security value of a level's stream 0 of Size bytes at Stream0; nothing when the stream ends
// before Security2 does.
std::optional<std::uint32_t> ReadSecurity(const unsigned char* Stream0, std::int64_t Size);

// Writes Value into the two halves of the security value of Stream0, which holds at least the
// 8 bytes up to the end of Security2; no other byte changes.
void WriteSecurity(unsigned char* Stream0, std::uint32_t Value);

// Whether the password mark in the upper 4 bits of byte 8 of Stream0 is set; nothing when the
// stream ends before that byte.
std::optional<bool> ReadPasswordMark(const unsigned char* Stream0, std::int64_t Size);

// Value as 0x and eight upper-case hex digits: "0xBACABEEF".
std::string SecurityHex(std::uint32_t Value);

// What Value means, in a pack author's words: "none", "password", "MLLE only (0xBACABEEF)", or
// Value in hex and what the editors do with it ("0xBA12BE34: the original editor calls the
// envelope damaged; MLLE refuses it too").
std::string SecurityMeaning(std::uint32_t Value);

// The note of a level whose security is MlleOnlySecurity, for the check and a pack's links alike.
std::string MlleOnlyNote();
