// The tar floor: tarnwick-unpack writing the outputs of a batch of small levels into a fresh
// folder, against tar -x writing the very same files there from an archive, each side removing
// the outputs of its previous run first, so that what a run leaves for later is counted too.
#pragma once

#include <filesystem>
#include <string>

struct TTarFloorOptions {
  std::string Companion; // the tarnwick-unpack to time
  int Levels = 1000;
  int Rounds = 5;
  unsigned Jobs = 2;
  double Goal = 0.90;     // the most tarnwick-unpack may take of tar's wall time
  unsigned GoalCores = 0; // the processors the goal is set for; 0: any number
};

// Makes the levels under Scratch, times both sides in turns, round by round, and prints the table
// with the goal. Throws std::runtime_error when a side fails or its outputs differ from tar's.
void TarFloor(const TTarFloorOptions& Options, const std::filesystem::path& Scratch);
