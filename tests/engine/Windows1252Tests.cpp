// The conversion of the texts of JJ2 files between Windows-1252 and UTF-8, file names read as
// Windows-1252, and the folding of letter case.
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

struct TFoldCase {
  unsigned char Byte;
  unsigned char Folded;
};

// The edges of each range of capitals, the bytes just outside them, and the small letters that
// have no capital in the code page.
const TFoldCase FoldCases[] = {
    {'A', 'a'},   {'Z', 'z'},   {'@', '@'},   {'[', '['},   {'a', 'a'},   {'z', 'z'},
    {'`', '`'},   {'{', '{'},   {0xBF, 0xBF}, {0xC0, 0xE0}, {0xD6, 0xF6}, {0xD7, 0xD7},
    {0xD8, 0xF8}, {0xDE, 0xFE}, {0xDF, 0xDF}, {0xE0, 0xE0}, {0xF7, 0xF7}, {0xFE, 0xFE},
    {0xFF, 0xFF}, {0x9F, 0xFF}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9A, 0x9A},
    {0x9C, 0x9C}, {0x9E, 0x9E}, {0x89, 0x89}, {0x8B, 0x8B}, {0x8D, 0x8D}, {0x8F, 0x8F},
    {0xB5, 0xB5}, {0xAA, 0xAA}, {0x83, 0x83}, {0x00, 0x00},
};

TEST(FoldCase, MakesEachCapitalThatHasASmallLetterSmallAndLeavesEveryOtherByte) {
  for (const TFoldCase& test : FoldCases) {
    const std::string folded = FoldCase(std::string(1, static_cast<char>(test.Byte)));
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(folded[0]), test.Folded) << int{test.Byte};
  }
  // A to Z, the 30 of À to Þ and Š, Œ, Ž, Ÿ: no other byte changes, and no folded byte folds again.
  int changed = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string folded = FoldCase(std::string(1, static_cast<char>(byte)));
    changed += static_cast<unsigned char>(folded[0]) != byte ? 1 : 0;
    EXPECT_EQ(FoldCase(folded), folded) << byte;
  }
  EXPECT_EQ(changed, 26 + 30 + 4);
  EXPECT_EQ(FoldCase("Ch\xC2teau \x8C"
                     "UVRE \x9F"),
            "ch\xE2teau \x9Cuvre \xFF");
}

TEST(FileNameToWindows1252, ReadsUtf8AndTakesANameThatIsNotUtf8AsWindows1252) {
  const struct {
    const char* Name;
    std::string FileName;
    std::optional<std::string> Bytes;
  } cases[] = {
      {"Ascii", "castle1.j2l", std::string("castle1.j2l")},
      {"Utf8",
       "s\xC3\xA9"
       "cret.j2l",
       std::string("s\xE9"
                   "cret.j2l")},
      {"Utf8HighRange", "\xC5\x92uvre.j2l", std::string("\x8Cuvre.j2l")},
      {"NotUtf8",
       "s\xE9"
       "cret.j2l",
       std::string("s\xE9"
                   "cret.j2l")},
      {"CutOffSequence", "ab\xC3", std::string("ab\xC3")},
      {"Utf8WithNoByte", "\xD0\x96uk.j2l", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(FileNameToWindows1252(test.FileName), test.Bytes) << test.Name;
  }
}

} // namespace
