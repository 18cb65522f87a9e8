// Helpers of the companion's tests.
#include "tests/cli/CompanionSupport.h"

#include <regex>
#include <sstream>

namespace Companion {

// Runs the program that TARNWICK_UNPACK names, so a test that needs no other program passes only
// its arguments.
Child::TRun TProgramTest::Run(const std::vector<std::string>& Arguments,
                              const Child::TOptions& Options) {
  return Run(TARNWICK_UNPACK, Arguments, Options);
}

Child::TRun TProgramTest::Run(const std::string& Program, const std::vector<std::string>& Arguments,
                              const Child::TOptions& Options) {
  // What the program prints is caught in Caught's folder, apart from Dir, so the files it writes
  // never mix with its messages.
  Child::TRun run = Child::Run(Program, Arguments, Caught.Path(), Options);
  // A run that never started is not reported here as out of time; only a started run that did not
  // finish fails this check.
  EXPECT_TRUE(run.Finished || !run.Started) << Program << " ran out of time";
  return run;
}

std::string TProgramTest::Write(const std::string& Name, const Fixtures::TBytes& Contents) {
  return Fixtures::WriteBelow(Dir.Path(), Name, Contents);
}

std::vector<Fixtures::TBytes> TilesetStreams(std::int32_t MaximumTiles, std::int32_t TileCount) {
  constexpr std::size_t PaletteSize = 1024;
  // For 1024 tiles this is 1028 + 26 * 1024 = 27652 bytes; the palette's bytes are padded with
  // zeros up to that size.
  const std::size_t tablesSize = 1028 + 26 * static_cast<std::size_t>(MaximumTiles);
  Fixtures::TBytes stream0 = Fixtures::LevelLikeBytes(PaletteSize, 31);
  stream0.resize(tablesSize, 0);
  // The tile count goes right after the 1024-byte palette, at offset 1024.
  Fixtures::PutInt32(stream0, PaletteSize, TileCount);
  return {stream0, Fixtures::LevelLikeBytes(1024 + 3000, 32), Fixtures::LevelLikeBytes(90, 33),
          Fixtures::LevelLikeBytes(64, 34)};
}

std::string ErrorLine(const std::string& File, const std::string& Message) {
  return "tarnwick-unpack: " + File + ": " + Message + "\n";
}

bool IsSummary(const std::string& Text, const std::string& Counts, const std::string& Size) {
  // Matches sizes such as "512 B" or "1.5 kB".
  static const std::regex anySize("([0-9]+ |[0-9]+\\.[0-9] [kMGT])B");
  static const std::regex time(" in [0-9]+\\.[0-9] s\n");
  const std::string prefix = Counts + ", ";
  if (Text.rfind(prefix, 0) != 0) {
    return false;
  }
  const std::string rest = Text.substr(prefix.size());
  // The first " in " splits the size from the time, so the time part must be exactly " in 0.0 s\n"
  // and nothing more.
  const std::size_t in = rest.find(" in ");
  if (in == std::string::npos) {
    return false;
  }
  const std::string size = rest.substr(0, in);
  return (Size.empty() ? std::regex_match(size, anySize) : size == Size) &&
         std::regex_match(rest.substr(in), time);
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

std::string WithoutLastLine(const std::string& Text) {
  if (Text.size() < 2) {
    return {};
  }
  // Searching from the byte before the final "\n" finds the break before the last line: "a\nb\n"
  // gives end 1 and "a\n"; a single line gives an empty string.
  const std::size_t end = Text.rfind('\n', Text.size() - 2);
  return end == std::string::npos ? std::string() : Text.substr(0, end + 1);
}

std::string LastLine(const std::string& Text) {
  // "a\nb\n" gives "b\n"; a text of one line is returned whole.
  return Text.substr(WithoutLastLine(Text).size());
}

} // namespace Companion
