// What the two programs share: file names quoted as GNU ls quotes them when they hold control
// characters, and left as they are otherwise.
#include "cli/Common.h"

#include <gtest/gtest.h>

namespace {

TEST(QuoteName, QuotesNamesWithControlCharactersAsLsDoesAndLeavesOthersAsTheyAre) {
  // The quoted forms are what ls --quoting-style=shell-escape (GNU coreutils 9.1, C.UTF-8) prints
  // for the same names.
  struct {
    const char* Name;
    const char* Shown;
  } const cases[] = {
      {"castle.j2l", "castle.j2l"},
      {"", ""},
      {"two words.j2l", "two words.j2l"},
      {"it's.j2l", "it's.j2l"},
      {"back\\slash \"quoted\" $HOME", "back\\slash \"quoted\" $HOME"},
      {"lev\xff\xfe.j2l", "lev\xff\xfe.j2l"},
      {"caf\xc3\xa9.j2l", "caf\xc3\xa9.j2l"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\nb", "''$'\\n''b'"},
      {"a\n", "'a'$'\\n'"},
      {"\n\n", "''$'\\n\\n'"},
      {"a\nfake.j2l: OK\x1b[2J.j2l", "'a'$'\\n''fake.j2l: OK'$'\\033''[2J.j2l'"},
      {"a\tb\x1b]0;x\x07", "'a'$'\\t''b'$'\\033'']0;x'$'\\a'"},
      {"\x01\x02\x03\x7f\x08\x0c\x0b", "''$'\\001\\002\\003\\177\\b\\f\\v'"},
      {"sp ace\r", "'sp ace'$'\\r'"},
      {"a'b\nc", "'a'\\''b'$'\\n''c'"},
      {"a\n'b", "'a'$'\\n'\\''b'"},
      {"'\n", "''\\'''$'\\n'"},
      {"t\x07'.j2t", "'t'$'\\a'\\''.j2t'"},
      {"a\\b\n", "'a\\b'$'\\n'"},
      {"a\"b\n", "'a\"b'$'\\n'"},
      {"x\x7fy", "'x'$'\\177''y'"},
      // A C1 control in UTF-8 is a control too; within a quoted name, bytes that are not UTF-8
      // are escaped, and UTF-8 text is kept.
      {"\xc2\x9b", "''$'\\302\\233'"},
      {"h\xc2\x9bi\n", "'h'$'\\302\\233''i'$'\\n'"},
      {"\xff\n", "''$'\\377\\n'"},
      {"caf\xc3\xa9\n", "'caf\xc3\xa9'$'\\n'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common::QuoteName(c.Name), c.Shown) << c.Shown;
  }
}

} // namespace
