// What the programs share: file names quoted as GNU ls quotes them when they hold control
// characters, and left as they are otherwise; control characters in messages shown as \xNN; the
// progress line of a batch.
#include "cli/Batch.h"
#include "cli/Common.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
      // The edges of the C1 controls: U+0080 and U+009F are controls, U+00A0 is not, nor is a
      // character whose second byte lies where theirs do (U+00DF, U+201C).
      {"a\xc2\x80"
       "b",
       "'a'$'\\302\\200''b'"},
      {"x\xc2\x9fy", "'x'$'\\302\\237''y'"},
      {"p\xc2\xa0q", "p\xc2\xa0q"},
      {"c\xc3\x9f\xe2\x80\x9c", "c\xc3\x9f\xe2\x80\x9c"},
      {"\x1f", "''$'\\037'"},
      {" ~", " ~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common::QuoteName(c.Name), c.Shown) << c.Shown;
  }
}

// A message may hold any bytes (a name the engine quotes, a text of the file): the control
// characters among them become \xNN, the C1 controls of UTF-8 as both their bytes, and every
// other byte stays, UTF-8 or not.
TEST(Printable, ShowsEveryControlCharacterAsHexAndKeepsTheRest) {
  struct {
    const char* Text;
    const char* Shown;
  } const cases[] = {
      {"Data error", "Data error"},
      {"", ""},
      {"\x01 \x1f \x20 ~ \x7f", "\\x01 \\x1f   ~ \\x7f"},
      {"a\nb\r\tc\x1b[2J\x07", "a\\x0ab\\x0d\\x09c\\x1b[2J\\x07"},
      {"\xc2\x80|\xc2\x85|\xc2\x9b|\xc2\x9f", "\\xc2\\x80|\\xc2\\x85|\\xc2\\x9b|\\xc2\\x9f"},
      {"\xc2\xa0|\xc3\x9f|\xe2\x80\x9c|\xc3\xa9t\xc3\xa9",
       "\xc2\xa0|\xc3\x9f|\xe2\x80\x9c|\xc3\xa9t\xc3\xa9"},
      // Bytes that are not UTF-8 are not the characters U+0080 to U+009F and stay as they are.
      {"\x9b|\xc2|\xff\xfe|\xe9t\xe9", "\x9b|\xc2|\xff\xfe|\xe9t\xe9"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common::Printable(c.Text), c.Shown) << c.Shown;
  }
}

TEST(ErrorLine, QuotesTheNameAndShowsTheMessagesControlsAsHex) {
  EXPECT_EQ(Common::ErrorLine("tarnwick-unpack", "a\nb.j2l", "Unable to open \"\xc2\x9b[2J\""),
            "tarnwick-unpack: 'a'$'\\n''b.j2l': Unable to open \"\\xc2\\x9b[2J\"\n");
}

// The time a progress line reads, set by the test.
double FakeNow = 0;
double FakeClock() {
  return FakeNow;
}

// What Work writes to standard error.
template <class TWork> std::string StandardErrorOf(TWork&& Work) {
  char path[] = "/tmp/tarnwick-stderr-XXXXXX";
  const int file = mkstemp(path);
  EXPECT_GE(file, 0);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  Work();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char buffer[4096];
  lseek(file, 0, SEEK_SET);
  for (ssize_t done = 0; (done = read(file, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(done));
  }
  close(file);
  unlink(path);
  return text;
}

// The time left is the bytes still to read at the bytes read per second since the start, not the
// files still to do at the files done per second: here a quarter of the files are half the bytes.
// Within the first second the rate says too little, and no time left is shown at all.
TEST(ProgressLine, TellsTheTimeLeftFromTheBytesReadPerSecondOnceASecondHasPassed) {
  FakeNow = 100;
  const std::string drawn = StandardErrorOf([] {
    Batch::TProgressLine line(true, 8, 1000, FakeClock);
    FakeNow = 100.5;
    line.Update(1, 100);
    FakeNow = 102;
    line.Update(2, 500);
    FakeNow = 106;
    line.Update(3, 900);
    line.Erase();
  });
  EXPECT_EQ(drawn, "\r1 of 8 files, 100 B, 200 B/s\033[K"
                   "\r2 of 8 files, 500 B, 250 B/s, 0:02 left\033[K"
                   "\r3 of 8 files, 900 B, 150 B/s, 0:00 left\033[K"
                   "\r\033[K");
}

} // namespace
