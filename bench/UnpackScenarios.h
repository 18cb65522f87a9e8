// The parts of tarnwick-bench (the large level, the batch of small levels, the batch of copies),
// what they are given, and what they share: the options, progress lines and checks of outputs.
// A new part is a function of the TScenarioRun shape, listed in Scenarios (UnpackBench.cpp).
#pragma once

#include "base/Processors.h"
#include "bench/Corpus.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

inline constexpr double MiB = 1024.0 * 1024.0;

struct TOptions {
  int Rounds = 7;
  int BatchRounds = 5;
  double SizeMB = 200;
  int LevelCount = 10000;
  double CopySizeMB = 20;
  int CopyCount = 20;
  unsigned Jobs = Processors::Available();
  std::set<std::string> Parts; // the names of the parts to run
  bool Explain = false;
  std::filesystem::path Dir = std::filesystem::temp_directory_path();
  std::string Companion = TARNWICK_COMPANION;
  bool Callgrind = false;
  bool Keep = false;
};

// A part: Self is this program's path (to start it again as a child), Scratch the directory its
// files go in. It prints its tables on standard output; throws std::runtime_error when a side fails
// or writes a wrong output.
using TScenarioRun = void (*)(const TOptions& Options, const std::string& Self,
                              const std::filesystem::path& Scratch);

struct TScenario {
  const char* Name; // for --only
  TScenarioRun Run;
};

// Every part, in the order they run.
extern const std::vector<TScenario> Scenarios;

void LargeLevel(const TOptions& Options, const std::string& Self,
                const std::filesystem::path& Scratch);
void SmallBatch(const TOptions& Options, const std::string& Self,
                const std::filesystem::path& Scratch);
void CopiesBatch(const TOptions& Options, const std::string& Self,
                 const std::filesystem::path& Scratch);

// A line on standard error that says what the benchmark is doing.
void Progress(const std::string& Text);

// Removes the four outputs of each of Files.
void RemoveOutputs(const std::vector<std::string>& Files);

// Checks that every output file holds exactly the stream it should. Throws std::runtime_error,
// naming Who, when one does not.
void Verify(const std::vector<std::string>& Files, const std::vector<Corpus::TLevel>& Levels,
            const std::string& Who);
