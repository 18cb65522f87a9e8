// The rounds of tarnwick-bench.
#include "bench/Rounds.h"

#include "bench/ProcFiles.h"
#include "bench/Spawn.h"

#include <utility>

// Copies the child's outside measurements into a TFigures, moving Output because run is a local
// that is about to go.
TFigures Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Environment) {
  TChildRun run = SpawnChild(Argv, Environment);
  TFigures figures;
  figures.Wall = run.Wall;
  figures.User = run.User;
  figures.System = run.System;
  figures.MinorFaults = run.MinorFaults;
  figures.PeakKiB = run.PeakKiB;
  figures.Output = std::move(run.Output);
  return figures;
}

// Reads the system-wide counters before and after the spawn and keeps the differences. For
// example, thp_fault_alloc at 1000 before and 1030 after gives 30. Other processes running
// meanwhile count too.
TFigures RunSide(const TSide& Side) {
  const long hugePages = VmCounter("thp_fault_alloc");
  const long splits = VmCounter("thp_split_pmd");
  TFigures figures = Spawn(Side.Argv, Side.Environment);
  figures.HugePages = VmCounter("thp_fault_alloc") - hugePages;
  figures.HugePageSplits = VmCounter("thp_split_pmd") - splits;
  // Runs only after the outside figures and huge-page differences are in place, so
  // TakeChildFigures receives them already filled.
  if (Side.SelfTimed) {
    TakeChildFigures(figures);
  }
  return figures;
}

void RunRounds(std::vector<TSide>& Sides, int Rounds, const std::function<void()>& Prepare,
               const std::function<void(const TSide&)>& Check) {
  for (int round = 0; round < Rounds; ++round) {
    for (std::size_t turn = 0; turn < Sides.size(); ++turn) {
      // Rotates the starting side each round. With 3 sides in round 1, turns 0, 1 and 2 pick sides
      // 1, 2 and 0. An empty Sides never reaches the modulo.
      TSide& side = Sides[(turn + static_cast<std::size_t>(round)) % Sides.size()];
      Prepare();
      side.Runs.push_back(RunSide(side));
      // Round 0 holds each side's first run, so each side is checked once.
      if (round == 0) {
        Check(side);
      }
    }
  }
  // Clears the outputs of the very last run, which no later Prepare would remove.
  Prepare();
}
