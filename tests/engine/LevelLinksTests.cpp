// How a level's link names are matched to file names: letter case, and the default extension of
// each kind of link.
#include "jj2/LevelLinks.h"

#include <gtest/gtest.h>

namespace {

struct TMatchCase {
  TLinkKind Kind;
  const char* Name;
  const char* FileName;
  bool Matches;
  bool CaseIgnored;
};

const TMatchCase MatchCases[] = {
    {TLinkKind::Next, "castle2.j2l", "castle2.j2l", true, false},
    {TLinkKind::Next, "castle2", "castle2.j2l", true, false},
    {TLinkKind::Next, "Castle2", "castle2.J2L", true, true},
    {TLinkKind::Next, "castle2", "castle2.j2t", false, false},
    {TLinkKind::Tileset, "Castle1", "Castle1.j2t", true, false},
    {TLinkKind::Tileset, "Castle1", "Castle1.j2l", false, false},
    {TLinkKind::Music, "boss", "boss.j2b", true, false},
    {TLinkKind::Music, "boss.it", "BOSS.IT", true, true},
    // A name with an extension of its own gets no other.
    {TLinkKind::Music, "boss.it", "boss.it.j2b", false, false},
    {TLinkKind::Next, "castle2.j2l", "castle2", false, false},
    // Names are compared as text: the stored name in Windows-1252, a file's name in UTF-8.
    {TLinkKind::Next,
     "s\xE9"
     "cret",
     "s\xC3\xA9"
     "cret.j2l",
     true, false},
    {TLinkKind::Next,
     "S\xC9"
     "CRET",
     "s\xC3\xA9"
     "cret.j2l",
     true, true},
    {TLinkKind::Next, "\x8A\x8C\x8E\x9F", "\xC5\xA1\xC5\x93\xC5\xBE\xC3\xBF.j2l", true, true},
    // A file's name that is not UTF-8 is read as Windows-1252.
    {TLinkKind::Next, "\xC9t\xE9", "\xE9t\xE9.j2l", true, true},
    {TLinkKind::Next, "\xE9t\xE9", "\xE9t\xE9.j2l", true, false},
    // The same bytes are not the same text: stored, 0xD0 0x96 are Ð and a dash; in the file's
    // name they are the Cyrillic Ж, which no stored name can hold.
    {TLinkKind::Next, "\xD0\x96", "\xD0\x96.j2l", false, false},
    // No letter has the case of a sign, nor ß a capital in Windows-1252.
    {TLinkKind::Next, "\xD7", "\xC3\xB7.j2l", false, false},
    {TLinkKind::Next,
     "stra\xDF"
     "e",
     "STRASSE.j2l", false, false},
    {TLinkKind::Next, "castle", "castle2.j2l", false, false},
    // The edges of the letters: A and Z match a and z; @ and [, just outside, are no letters and
    // do not match ` and {, which lie as far from them.
    {TLinkKind::Next, "A.j2l", "a.j2l", true, true},
    {TLinkKind::Next, "z.j2l", "Z.j2l", true, true},
    {TLinkKind::Next, "Z", "z.J2L", true, true},
    {TLinkKind::Next, "@.j2l", "`.j2l", false, false},
    {TLinkKind::Next, "[.j2l", "{.j2l", false, false},
};

TEST(LevelLinks, ANameMatchesAFileIgnoringCaseThenWithTheDefaultExtension) {
  for (const TMatchCase& test : MatchCases) {
    bool caseIgnored = false;
    EXPECT_EQ(NameMatches(test.Kind, test.Name, test.FileName, caseIgnored), test.Matches)
        << test.Name << " / " << test.FileName;
    EXPECT_EQ(caseIgnored, test.CaseIgnored) << test.Name << " / " << test.FileName;
  }
}

TEST(LevelLinks, AnExtensionIsADotAfterTheFirstCharacter) {
  EXPECT_TRUE(HasExtension("castle.j2l"));
  EXPECT_TRUE(HasExtension("a.b"));
  EXPECT_FALSE(HasExtension("castle"));
  EXPECT_FALSE(HasExtension(".hidden"));
  EXPECT_FALSE(HasExtension("levels.old\\castle"));
}

} // namespace
