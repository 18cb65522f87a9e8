// What the format layer makes of a setting and a rename as the user gives them: the names of a
// rename in Windows-1252, and for each that it refuses, the kind of error and a message that names
// no command-line option, which the front end words.
#include "jj2/LevelEdit.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(ParseRename, GivesBothNamesInWindows1252) {
  // The given text is UTF-8. The two bytes 0xC3 0xA2 for â become the one byte 0xE2, so each name
  // comes back one byte shorter than it was given.
  const TRename rename = ParseRename("ch\xC3\xA2teau.j2l=ch\xC3\xA2teu");
  EXPECT_EQ(rename.Old, "ch\xE2teau.j2l");
  // The old name keeps the extension it was given. The new one comes back without ".j2l", though
  // the refusals below measure and show it with that extension.
  EXPECT_EQ(rename.New, "ch\xE2teu");
}

struct TRefusedCase {
  const char* Name;
  // A closure, so that one table can call either parser; only an EEditError it throws is caught
  // below.
  std::function<void()> Parse;
  TEditErrorKind Kind;
  std::string Message;
  std::string Given; // for NotSetting and NotRename
};

TEST(ParseSettingAndParseRename, ARefusalGivesItsKindAndAMessageThatNamesNoOption) {
  // 28 bytes of name plus ".j2l" make 32, one over the most of 31, so this name is refused only
  // once the extension is counted.
  const std::string longName = std::string(28, 'a');
  const TRefusedCase cases[] = {
      {"SettingWithoutEquals", [] { ParseSetting("name"); }, TEditErrorKind::NotSetting,
       "'name' is not KEY=VALUE", "name"},
      {"SettingWithoutKey", [] { ParseSetting("=Castle"); }, TEditErrorKind::NotSetting,
       "'=Castle' is not KEY=VALUE", "=Castle"},
      {"UnknownKey", [] { ParseSetting("colour=red"); }, TEditErrorKind::Value,
       "there is no key 'colour'; the keys are name, tileset, next, bonus, secret, music, help.0 "
       "to help.15, hidden, min-light, start-light, multiplayer and split-screen",
       ""},
      {"HelpTextWithALeadingZero", [] { ParseSetting("help.07=x"); }, TEditErrorKind::Value,
       "help.07: there are help texts 0 to 15", ""},
      {"TextTooLong", [] { ParseSetting("next=" + std::string(32, 'n')); }, TEditErrorKind::Value,
       "next: '" + std::string(32, 'n') + "' is 32 bytes in Windows-1252; the most is 31", ""},
      {"RenameWithoutEquals", [] { ParseRename("castle2"); }, TEditErrorKind::NotRename,
       "'castle2' is not OLD=NEW", "castle2"},
      {"RenameWithoutOld", [] { ParseRename("=castle3"); }, TEditErrorKind::NotRename,
       "'=castle3' is not OLD=NEW", "=castle3"},
      {"RenameWithoutNew", [] { ParseRename("castle2="); }, TEditErrorKind::NotRename,
       "'castle2=' is not OLD=NEW", "castle2="},
      {"OldBeyondWindows1252", [] { ParseRename("\xD0\x96uk=castle3"); },
       TEditErrorKind::RenameName,
       "'\xD0\x96uk' holds a character that Windows-1252 has no byte for", ""},
      {"NewBeyondWindows1252", [] { ParseRename("castle2=\xD0\x96uk"); },
       TEditErrorKind::RenameName,
       "'\xD0\x96uk.j2l' holds a character that Windows-1252 has no byte for", ""},
      {"NewTooLongWithItsExtension", [&] { ParseRename("castle2=" + longName); },
       TEditErrorKind::RenameName,
       "'" + longName + ".j2l' is 32 bytes in Windows-1252; the most is 31", ""},
  };
  for (const TRefusedCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // A row whose call returns is recorded as a failure and the loop goes on to the next row. An
    // exception of a type other than EEditError is not caught here and ends the whole test.
    try {
      test.Parse();
      ADD_FAILURE() << "taken";
    } catch (const EEditError& error) {
      EXPECT_EQ(error.Kind(), test.Kind);
      EXPECT_EQ(error.Message(), test.Message);
      // Rows of the kinds Value and RenameName expect Given to be empty.
      EXPECT_EQ(error.Given(), test.Given);
    }
  }
}

} // namespace
