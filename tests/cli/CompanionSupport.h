// Helpers of the companion's tests: the frame of a test that runs the programs in a scratch folder,
// the fixtures they share, and reading what the programs printed line by line.
#pragma once

#include "tests/support/Child.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Companion {

// The frame of the companion's end-to-end tests: a scratch folder for the files a test makes and
// the programs write, and what the programs print caught in a folder of its own beside it.
class TProgramTest : public ::testing::Test {
protected:
  // Runs tarnwick-unpack, or Program, with Arguments under Options, and expects it to finish
  // within its time limit.
  Child::TRun Run(const std::vector<std::string>& Arguments, const Child::TOptions& Options = {});
  Child::TRun Run(const std::string& Program, const std::vector<std::string>& Arguments,
                  const Child::TOptions& Options = {});

  // Writes Contents to Name below the scratch folder, making the folders on the way; returns the
  // file's path.
  std::string Write(const std::string& Name, const Fixtures::TBytes& Contents);

  Fixtures::TScratchDir Dir;
  Fixtures::TScratchDir Caught; // what the programs print, apart from the files they write
};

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
