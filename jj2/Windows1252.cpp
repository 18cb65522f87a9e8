// Conversion between Windows-1252 and UTF-8.
#include "jj2/Windows1252.h"

#include <cstdint>

namespace {

// The code points of 0x80 to 0x9F; 0 where the code page defines none.
constexpr char16_t High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                               0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The byte of Code, or nothing when the code page has none.
std::optional<unsigned char> ByteOf(char32_t Code) {
  if (Code < 0x80 || (Code >= 0xA0 && Code <= 0xFF)) {
    return static_cast<unsigned char>(Code);
  }
  for (int i = 0; i < 32; ++i) {
    if (High[i] != 0 && High[i] == Code) {
      return static_cast<unsigned char>(0x80 + i);
    }
  }
  return std::nullopt;
}

// Decodes the UTF-8 character at Text[At], moving At past it; nothing for a malformed one
// (overlong forms, surrogates and code points beyond U+10FFFF included).
std::optional<char32_t> NextCharacter(const std::string& Text, std::size_t& At) {
  // Both callers keep At below Text.size(), so the lead byte always exists and the size check
  // below cannot underflow.
  const auto lead = static_cast<unsigned char>(Text[At]);
  int length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++At;
    return lead;
  }
  // Lead bytes 0xC0 and 0xC1 are refused because they can only begin overlong two-byte forms, and
  // 0xF5 and up because they would lead past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (Text.size() - At < static_cast<std::size_t>(length)) {
    return std::nullopt;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(Text[At + i]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits. For E2 82 AC the lead gives 0x2, then 0x82, then
    // 0x20AC.
    code = code << 6 | (next & 0x3F);
  }
  // Smallest[length] is the least code point that needs length bytes, so anything below it is
  // overlong. For example, E0 80 80 decodes to 0, which is below 0x800.
  constexpr char32_t Smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < Smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  // At moves only on success; a failed decode leaves it on the lead byte.
  At += length;
  return code;
}

} // namespace

std::string Windows1252ToUtf8(const std::string& Text) {
  std::string utf8;
  utf8.reserve(Text.size());
  for (const char character : Text) {
    const auto byte = static_cast<unsigned char>(character);
    char32_t code = byte;
    // The five bytes with zero entries (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD, written as EF
    // BF BD.
    if (byte >= 0x80 && byte < 0xA0) {
      code = High[byte - 0x80] != 0 ? High[byte - 0x80] : 0xFFFD;
    }
    // No four-byte form is needed, since the largest code reached is 0xFFFD. For example, 0xE9
    // becomes C3 A9.
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | code >> 6);
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | code >> 12);
      utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

std::optional<std::string> Utf8ToWindows1252(const std::string& Text) {
  std::string bytes;
  bytes.reserve(Text.size());
  std::size_t at = 0;
  // The first malformed or unmappable character fails the whole text, so there is no partial
  // result.
  while (at < Text.size()) {
    const std::optional<char32_t> code = NextCharacter(Text, at);
    if (!code) {
      return std::nullopt;
    }
    const std::optional<unsigned char> byte = ByteOf(*code);
    if (!byte) {
      return std::nullopt;
    }
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

std::optional<std::string> FileNameToWindows1252(const std::string& FileName) {
  std::size_t at = 0;
  // This pass only checks that the name is UTF-8. Any malformed sequence makes the name count as
  // Windows-1252 and come back unchanged, while pure ASCII passes and converts to itself.
  while (at < FileName.size()) {
    if (!NextCharacter(FileName, at)) {
      return FileName;
    }
  }
  return Utf8ToWindows1252(FileName);
}

std::string FoldCase(std::string Text) {
  for (char& character : Text) {
    const auto byte = static_cast<unsigned char>(character);
    unsigned char folded = byte;
    // Capitals sit 0x20 below their small letters, so 0xC9 becomes 0xE9. The range stops before
    // 0xDF (ß), which has no capital.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)) {
      folded = byte + 0x20;
    } else if (byte == 0x8A || byte == 0x8C || byte == 0x8E) {
      folded = byte + 0x10;
    } else if (byte == 0x9F) {
      folded = 0xFF;
    }
    character = static_cast<char>(folded);
  }
  return Text;
}
