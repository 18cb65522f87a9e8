// Helpers of the companion's tests: running tarnwick-unpack as a user would (in a scratch folder,
// with standard output on a full disk, or with standard error on a terminal), and reading what it
// printed line by line.
#pragma once

#include "tests/support/Fixtures.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Companion {

using Fixtures::TRun;

// Runs tarnwick-unpack with Arguments; what it printed is caught in files under Scratch.
TRun Run(const std::vector<std::string>& Arguments, const std::filesystem::path& Scratch,
         int Seconds = 60);

// Runs tarnwick-unpack with its standard output going to Output (such as /dev/full).
TRun RunWithOutputTo(const std::filesystem::path& Output, const std::vector<std::string>& Arguments,
                     const std::filesystem::path& Scratch);

// How a run in a pseudo-terminal ended: what reached the terminal (standard error, with the
// terminal's own "\r\n" for every newline) and what went to standard output, caught in a file.
struct TTerminalRun {
  bool Started = false;  // false when no pseudo-terminal could be had
  bool Finished = false; // false when the time limit ran out and the program was killed
  int ExitStatus = -1;   // -1 when a signal ended it
  int Signal = 0;        // the signal that ended it, or 0
  std::string Terminal;
  std::string Out;
};

// Runs tarnwick-unpack with its standard input and error on a new pseudo-terminal, its standard
// output in a file under Scratch. With Signal, sends it to the program once the terminal has shown
// SignalWhen.
TTerminalRun RunInTerminal(const std::vector<std::string>& Arguments,
                           const std::filesystem::path& Scratch, int Seconds = 60, int Signal = 0,
                           const std::string& SignalWhen = {});

// Makes a folder the working directory of the test process for as long as it lives, and then puts
// back the one before, so that no later test runs in a folder that is gone.
class TWorkingDirectory {
public:
  explicit TWorkingDirectory(const std::filesystem::path& Path)
      : FPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(Path);
  }
  TWorkingDirectory(const TWorkingDirectory&) = delete;
  TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;
  ~TWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(FPrevious, ignored);
  }

private:
  std::filesystem::path FPrevious;
};

// The four streams of a sound tileset laid out for MaximumTiles tiles (1024 or 4096), holding
// TileCount of them: a palette, the count, and tables whose image offsets all point at the one
// image that stream 1 begins with, so the check finds nothing wrong with them.
std::vector<Fixtures::TBytes> TilesetStreams(std::int32_t MaximumTiles, std::int32_t TileCount);

// The line the companion prints on standard error for a file that failed.
std::string ErrorLine(const std::string& File, const std::string& Message);

// True when Text is exactly the summary line of a batch, "2 unpacked, 0 failed, 1.5 kB in 0.0 s",
// whose first part is Counts ("2 unpacked, 0 failed") and whose size is Size ("1.5 kB"); any size
// when Size is empty, and any time.
bool IsSummary(const std::string& Text, const std::string& Counts, const std::string& Size = {});

// The lines of Text, each without its "\n"; a last line without one is kept.
std::vector<std::string> Lines(const std::string& Text);

// Text with its last line taken off: the lines before the summary of a batch.
std::string WithoutLastLine(const std::string& Text);

// The last line of Text, with its "\n".
std::string LastLine(const std::string& Text);

} // namespace Companion
