// Helpers of the companion's tests: running tarnwick-unpack as a user would (in a scratch folder,
// with standard output on a full disk, or with standard error on a terminal), and reading what it
// printed line by line.
#pragma once

#include "tests/support/Fixtures.h"

#include <filesystem>
#include <string>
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
  int ExitStatus = -1;
  std::string Terminal;
  std::string Out;
};

// Runs tarnwick-unpack with its standard input and error on a new pseudo-terminal, its standard
// output in a file under Scratch.
TTerminalRun RunInTerminal(const std::vector<std::string>& Arguments,
                           const std::filesystem::path& Scratch, int Seconds = 60);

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
