// Counting the instructions of one child under callgrind.
#include "bench/Callgrind.h"

#include "bench/Spawn.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Runs Child under callgrind, takes the total from the log, then collects up to six top functions
// from callgrind_annotate's table of the profile.
TInstructions CountInstructions(const std::vector<std::string>& Child, const fs::path& Scratch) {
  const fs::path log = Scratch / "callgrind.log";
  const fs::path out = Scratch / "callgrind.out";
  std::vector<std::string> argv = {"/usr/bin/valgrind", "--tool=callgrind",
                                   "--callgrind-out-file=" + out.string(),
                                   "--log-file=" + log.string()};
  argv.insert(argv.end(), Child.begin(), Child.end());
  SpawnChild(argv);
  TInstructions result;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("Collected : ");
    if (at != std::string::npos) {
      // The offset of 12 skips "Collected : ". If several lines match, the last one wins.
      result.Total = std::strtod(line.c_str() + at + 12, nullptr);
    }
  }
  // A total of zero means no count line was found, for instance when valgrind did not run the
  // child.
  if (result.Total == 0) {
    throw std::runtime_error("no instruction count in " + log.string());
  }
  const TChildRun annotated = SpawnChild({"/usr/bin/callgrind_annotate", out.string()});
  std::size_t at = 0;
  bool inTable = false;
  while (at < annotated.Output.size() && result.Top.size() < 6) {
    // On a last line with no newline, find returns npos and min clamps it to the size. The
    // following at = end + 1 then passes the size and ends the loop.
    const std::size_t end = std::min(annotated.Output.find('\n', at), annotated.Output.size());
    const std::string row = annotated.Output.substr(at, end - at);
    at = end + 1;
    // The table of functions follows the line that names its column "file:function".
    if (row.find("file:function") != std::string::npos) {
      inTable = true;
      continue;
    }
    std::string count;
    // Leading digits are gathered while commas and spaces are skipped, stopping at the first other
    // character. For example, "1,234,567 (12.3%)" gives "1234567".
    for (const char c : row) {
      if (c >= '0' && c <= '9') {
        count += c;
      } else if (c != ',' && c != ' ') {
        break;
      }
    }
    // The function name is what follows the last ':', cut before any " [" suffix.
    const std::size_t name = row.find_last_of(':');
    if (inTable && !count.empty() && name != std::string::npos) {
      std::string function = row.substr(name + 1);
      const std::size_t bracket = function.find(" [");
      result.Top.emplace_back(std::strtod(count.c_str(), nullptr), function.substr(0, bracket));
    }
  }
  fs::remove(out);
  return result;
}
