// The files a level's script names on its #include and #pragma require lines, and the lines that
// only look like such a directive: in comments, in strings, or not at the start of a line.
#include "jj2/LevelScript.h"

#include <gtest/gtest.h>

namespace {

using TNeeds = std::vector<TScriptNeed>;
// Short names for the two kinds, so that each expected need reads as kind, name and line.
constexpr TScriptNeedKind Include = TScriptNeedKind::Include;
constexpr TScriptNeedKind Require = TScriptNeedKind::Require;

// Needs holds the expected needs in the order of the script, each with its line counted from 1.
struct TCase {
  const char* Name;
  std::string Script;
  TNeeds Needs;
};

const TCase Cases[] = {
    {"NoDirectives", "void onLevelBegin() {}\n", {}},
    {"IncludeAndRequireInOrder",
     "#include \"weapons.asc\"\n#pragma require \"boom.wav\"\n#include \"hud.asc\"\n",
     {{Include, "weapons.asc", 1}, {Require, "boom.wav", 2}, {Include, "hud.asc", 3}}},
    {"BlanksBeforeAndInside",
     "  \t#  include   \"a.asc\"\n\t# pragma\trequire \"b.png\"",
     {{Include, "a.asc", 1}, {Require, "b.png", 2}}},
    {"WindowsLineEnds",
     "#include \"a.asc\"\r\n#pragma require \"b.wav\"\r\n",
     {{Include, "a.asc", 1}, {Require, "b.wav", 2}}},
    {"CommentAfterTheDirective", "#include \"a.asc\" // the weapons\n", {{Include, "a.asc", 1}}},
    {"LineComment", "// #include \"old.asc\"\n#include \"new.asc\"\n", {{Include, "new.asc", 2}}},
    {"BlockCommentOverLines",
     "/* left out:\n#include \"old.asc\"\n#pragma require \"old.wav\"\n*/\n#include \"new.asc\"\n",
     {{Include, "new.asc", 5}}},
    {"BlockCommentOpenedAfterADirective",
     "#include \"a.asc\" /* the rest\n#include \"b.asc\"\n*/\n",
     {{Include, "a.asc", 1}}},
    {"UnclosedBlockComment", "/*\n#include \"a.asc\"\n", {}},
    {"CommentMarkInsideAStringOpensNothing",
     "string s = \"/*\";\n#include \"a.asc\"\nstring t = '*/';\n",
     {{Include, "a.asc", 2}}},
    {"EscapedQuoteInAString",
     "string s = \"\\\" /*\";\n#include \"a.asc\"\n",
     {{Include, "a.asc", 2}}},
    {"HeredocOverLines",
     "string s = \"\"\"\n#include \"a.asc\"\n\"\"\";\n#include \"b.asc\"\n",
     {{Include, "b.asc", 4}}},
    {"UnclosedStringEndsWithItsLine",
     "string s = \"oops\n#include \"a.asc\"\n",
     {{Include, "a.asc", 2}}},
    {"NotAtTheStartOfALine", "int x; #include \"a.asc\"\n", {}},
    {"OtherDirectivesAndPragmas",
     "#define X\n#pragma name \"Castle\"\n#pragma offer \"x.j2l\"\n",
     {}},
    {"AngleBracketsNoQuotesOrEmptyName",
     "#include <a.asc>\n#include a.asc\n#include \"\"\n#include \"cut\n#pragma require\n",
     {}},
    {"WordsThatOnlyStartLikeTheDirective", "#includes \"a.asc\"\n#pragma required \"b.wav\"\n", {}},
    {"NameKeptAsItsBytes",
     "#pragma require \"S\xe9quence 1.wav\"\n",
     {{Require, "S\xe9quence 1.wav", 1}}},
    {"LastLineWithoutEnd", "\n\n#include \"a.asc\"", {{Include, "a.asc", 3}}},
};

TEST(ScriptNeeds, NamesTheFilesOfDirectivesThatStartALineOutsideCommentsAndStrings) {
  for (const TCase& test : Cases) {
    const TNeeds needs = ScriptNeeds(test.Script);
    // The count is checked on its own. The loop below compares only as many needs as both vectors
    // hold, so a wrong count is reported without reading past either.
    EXPECT_EQ(needs.size(), test.Needs.size()) << test.Name;
    for (std::size_t i = 0; i < std::min(needs.size(), test.Needs.size()); ++i) {
      EXPECT_EQ(needs[i].Kind, test.Needs[i].Kind) << test.Name << " #" << i;
      EXPECT_EQ(needs[i].Name, test.Needs[i].Name) << test.Name << " #" << i;
      EXPECT_EQ(needs[i].Line, test.Needs[i].Line) << test.Name << " #" << i;
    }
  }
}

TEST(ScriptNeeds, TakesAnyBytesWithoutReadingPastThem) {
  // Every prefix of a script that holds each construct ends cleanly, however it is cut.
  const std::string script =
      "/* c */ // d\n#include \"a.asc\"\nstring s = \"\"\"x\"\"\" + 'y\\'';\n"
      "#pragma require \"b.wav\"\n";
  // Length runs from 0 to the whole size, so the empty script and every cut inside a comment,
  // heredoc, string or escape are decoded. No cut may give more than the two needs of the whole
  // script.
  for (std::size_t length = 0; length <= script.size(); ++length) {
    const TNeeds needs = ScriptNeeds(script.substr(0, length));
    EXPECT_LE(needs.size(), 2U) << length;
  }
  EXPECT_EQ(ScriptNeeds(script).size(), 2U);
  // The length 18 keeps the NUL inside the string, where a plain C string would end. The name
  // after it must come back as all 7 bytes, NUL included.
  const TNeeds withNul = ScriptNeeds(std::string("#include \"a\0b.asc\"", 18));
  // ASSERT stops the test before withNul[0] is read when nothing was found.
  ASSERT_EQ(withNul.size(), 1U);
  EXPECT_EQ(withNul[0].Name, std::string("a\0b.asc", 7));
}

} // namespace
