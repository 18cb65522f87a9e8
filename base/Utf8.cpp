// Well-formed UTF-8.
#include "base/Utf8.h"

std::size_t Utf8SequenceLength(std::string_view Text, std::size_t At) {
  const auto byte = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char lead = byte(At);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, which rules out overlong forms,
  unsigned char high = 0xBF; // surrogates and code points past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The size test comes first, so the second byte is read only when the whole sequence fits; it
  // cannot underflow because At is within Text.
  if (Text.size() - At < length || byte(At + 1) < low || byte(At + 1) > high) {
    return 0;
  }
  // From the third byte on, only the plain continuation range 80..BF is checked.
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(At + i) < 0x80 || byte(At + i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

std::string ValidUtf8(std::string_view Text) {
  std::string valid;
  // This is only a first guess at the size: each rejected byte becomes three bytes, so the output
  // can outgrow Text.
  valid.reserve(Text.size());
  std::size_t at = 0;
  while (at < Text.size()) {
    const std::size_t length = Utf8SequenceLength(Text, at);
    // A rejected sequence advances a single byte, so each bad byte gets its own U+FFFD. For
    // example, a trailing E2 82 yields two replacements: E2 is cut short, and 82 is no lead byte.
    if (length == 0) {
      valid += "\xEF\xBF\xBD";
      ++at;
    } else {
      valid.append(Text, at, length);
      at += length;
    }
  }
  return valid;
}
