// The conversion of the texts of JJ2 files between Windows-1252 and UTF-8.
#include "jj2/Windows1252.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
  const char* Name;
  std::string Utf8;
  std::optional<std::string> Bytes; // nothing: refused
};

const TCase Cases[] = {
    {"Ascii", "Castle 1", std::string("Castle 1")},
    {"Latin1Range", "Caf\xc3\xa9 \xc3\xbf", std::string("Caf\xe9 \xff")},
    {"EuroSignFromTheHighRange", "\xe2\x82\xac 5", std::string("\x80 5")},
    {"CurlyQuotes", "\xe2\x80\x9cHi\xe2\x80\x9d", std::string("\x93Hi\x94")},
    {"NoByteForCyrillic", "\xd0\x96", std::nullopt},
    {"NoByteForAnEmoji", "\xf0\x9f\x98\x80", std::nullopt},
    {"C1ControlHasNoByte", "\xc2\x81", std::nullopt},
    {"CutOffSequence", "ab\xc3", std::nullopt},
    {"OverlongSlash", "\xc0\xaf", std::nullopt},
    {"Surrogate", "\xed\xa0\x80", std::nullopt},
    {"LoneContinuationByte", "\x80", std::nullopt},
};

TEST(Windows1252, EncodesWhatTheCodePageHoldsAndRefusesTheRest) {
  for (const TCase& test : Cases) {
    EXPECT_EQ(Utf8ToWindows1252(test.Utf8), test.Bytes) << test.Name;
  }
}

TEST(Windows1252, EveryDefinedByteComesBackAsItWas) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const std::string utf8 = Windows1252ToUtf8(text);
    if (utf8 == "\xef\xbf\xbd") {
      // One of the five bytes the code page leaves undefined.
      EXPECT_TRUE(byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D)
          << byte;
      continue;
    }
    EXPECT_EQ(Utf8ToWindows1252(utf8), text) << byte;
  }
}

} // namespace
