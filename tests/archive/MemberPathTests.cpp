// Member paths: the refusals of CleanMemberPath, one row per rule and its edges, the paths it
// cleans, and the repair of names into UTF-8.
#include "archive/MemberPath.h"
#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TPathCase {
  std::string Path;
  std::string Clean;   // empty when refused
  std::string Refusal; // empty when taken
};

} // namespace

TEST(CleanMemberPath, RefusesEveryPathThatLeadsOutsideTheFolderAndCleansTheRest) {
  const std::vector<TPathCase> cases = {
      {"", "", "the name is empty"},
      {std::string("a\0b.j2l", 7), "", "the name holds a NUL byte"},
      {std::string("\0", 1), "", "the name holds a NUL byte"},
      {"/etc/passwd", "", "the path is absolute"},
      {"/", "", "the path is absolute"},
      {"//server/share/a.j2l", "", "the path is absolute"},
      {"\\Windows\\a.j2l", "", "the path is absolute"},
      {"\\\\?\\C:\\a.j2l", "", "the path is absolute"},
      {"C:", "", "the path starts with a drive letter"},
      {"C:\\levels\\a.j2l", "", "the path starts with a drive letter"},
      {"c:a.j2l", "", "the path starts with a drive letter"},
      {"A:/a.j2l", "", "the path starts with a drive letter"},
      {"z:x", "", "the path starts with a drive letter"},
      {"Z:", "", "the path starts with a drive letter"},
      {"./C:/x.j2l", "", "the path starts with a drive letter"},
      {".\\c:x", "", "the path starts with a drive letter"},
      {"././Z:", "", "the path starts with a drive letter"},
      {".//a:/b", "", "the path starts with a drive letter"},
      {"./levels/C:/a.j2l", "levels/C:/a.j2l", ""},
      {"./1:a.j2l", "1:a.j2l", ""},
      {"..", "", "the path has a \"..\" component"},
      {"../a.j2l", "", "the path has a \"..\" component"},
      {"levels/../../a.j2l", "", "the path has a \"..\" component"},
      {"levels/../a.j2l", "", "the path has a \"..\" component"},
      {"levels\\..\\a.j2l", "", "the path has a \"..\" component"},
      {"levels/..", "", "the path has a \"..\" component"},
      {".", "", "the path names no file"},
      {"./", "", "the path names no file"},
      {".\\.", "", "the path names no file"},
      // Taken, and cleaned.
      {"a.j2l", "a.j2l", ""},
      {"levels/a/castle1.j2l", "levels/a/castle1.j2l", ""},
      {"levels\\a\\castle1.j2l", "levels/a/castle1.j2l", ""},
      {"./levels//a/./castle1.j2l", "levels/a/castle1.j2l", ""},
      {"levels/", "levels", ""},
      {"levels\\", "levels", ""},
      {"...", "...", ""},
      {"..a.j2l", "..a.j2l", ""},
      {"a..", "a..", ""},
      {".hidden", ".hidden", ""},
      {"1:a.j2l", "1:a.j2l", ""},
      {"ab:c", "ab:c", ""},
      {"levels/C:/a.j2l", "levels/C:/a.j2l", ""},
      {"@:a", "@:a", ""},
      {"[:a", "[:a", ""},
      {"caf\xC3\xA9/\xE6\x97\xA5.j2l", "caf\xC3\xA9/\xE6\x97\xA5.j2l", ""},
      {"a\nb.j2l", "a\nb.j2l", ""}};
  for (const TPathCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Path));
    const TMemberPath result = CleanMemberPath(c.Path);
    EXPECT_EQ(result.Refusal, c.Refusal);
    EXPECT_EQ(result.Refused(), !c.Refusal.empty());
    EXPECT_EQ(result.Path, c.Clean);
  }
}

TEST(ValidUtf8, KeepsWellFormedUtf8AndReplacesEveryOtherByte) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {std::string("\x01\x1F\x7F", 3), std::string("\x01\x1F\x7F", 3)},
      {"\xC2\x80", "\xC2\x80"},                 // U+0080, the first of two bytes
      {"\xDF\xBF", "\xDF\xBF"},                 // U+07FF, the last
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},         // U+0800, the first of three
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},         // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", "\xEE\x80\x80"},         // U+E000, just above them
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},         // U+FFFF
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"}, // U+10000, the first of four
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}, // U+10FFFF, the last code point
      {"\x80", fffd},                           // a continuation byte alone
      {"\xBF", fffd},
      {"\xC0\xAF", fffd + fffd},                       // an overlong '/'
      {"\xC1\xBF", fffd + fffd},                       // an overlong U+007F
      {"\xE0\x9F\xBF", fffd + fffd + fffd},            // an overlong U+07FF
      {"\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd}, // an overlong U+FFFF
      {"\xED\xA0\x80", fffd + fffd + fffd},            // U+D800, a surrogate
      {"\xED\xBF\xBF", fffd + fffd + fffd},            // U+DFFF
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // past U+10FFFF
      {"\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
      {"\xFF", fffd},
      {"\xC3", fffd}, // cut short at the end
      {"\xE6\x97", fffd + fffd},
      {"caf\xE9.j2l", "caf" + fffd + ".j2l"}, // Latin-1
      {"\xC3(", fffd + "("}};
  for (const auto& [text, repaired] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(ValidUtf8(text), repaired);
  }
}
