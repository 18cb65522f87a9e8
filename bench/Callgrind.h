// Counting the instructions of one child of tarnwick-bench under valgrind's callgrind.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// What one child costs under callgrind: its instructions, and the functions with the most of them
// (their own instructions, not those of what they call), as callgrind_annotate lists them.
struct TInstructions {
  double Total = 0;
  std::vector<std::pair<double, std::string>> Top;
};

// Runs Child (a whole command line) under callgrind with its files in Scratch, and returns its
// instructions and the six functions with the most. Throws std::runtime_error when valgrind fails
// or reports no count.
TInstructions CountInstructions(const std::vector<std::string>& Child,
                                const std::filesystem::path& Scratch);
