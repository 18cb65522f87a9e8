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
    // Only ASCII letters have a case to ignore: the Windows-1252 bytes of É and é differ.
    {TLinkKind::Next, "\xC9t\xE9", "\xE9t\xE9.j2l", false, false},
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
