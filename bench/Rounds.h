// The rounds of tarnwick-bench: sides (ways of unpacking) that take turns, each run a fresh process
// measured from the outside or by itself, and the figures of every run.
#pragma once

#include "bench/UnpackChild.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// What one run of a side used.
struct TFigures {
  double Wall = 0;   // seconds
  double User = 0;   // seconds
  double System = 0; // seconds
  long MinorFaults = 0;
  long VoluntarySwitches = 0;   // the times it waited for something
  long InvoluntarySwitches = 0; // the times it was preempted
  long StartPeakKiB = 0;        // the child's peak resident size before it began
  long PeakKiB = 0;             // the child's peak resident size at the end
  long HugePages = 0;           // huge pages faulted in while it ran, by the whole system
  long HugePageSplits = 0;      // huge-page mappings split into small pages meanwhile, system-wide
  double ReadBytes = 0;         // bytes through read(2), as the child counted them
  double WrittenBytes = 0;      // bytes through write(2)
  std::array<double, PhaseCount> PhaseSeconds{};
  std::array<double, PhaseCount> PhaseCpu{};
  std::array<double, PhaseCount> PhaseFaults{};
  double AnonymousKiB = 0; // anonymous memory held once the streams were inflated
  double HugePagesKiB = 0; // of it in huge pages
  std::string Output;      // what the child printed
};

// SpawnChild, with its figures in the form the tables read.
TFigures Spawn(const std::vector<std::string>& Argv,
               const std::vector<std::string>& Environment = {});

// One way of unpacking that takes its turn in every round.
struct TSide {
  std::string Name;
  std::vector<std::string> Argv;        // the whole command line
  bool SelfTimed = false;               // a child of this program: take the figures it measured
  std::vector<std::string> Environment; // added to the child's environment
  std::vector<TFigures> Runs;           // one per round, in round order
};

// Runs a side once: its figures, the system's huge-page counters around it, and for a child of
// this program the figures it measured itself.
TFigures RunSide(const TSide& Side);

// Each round runs every side once, starting with a different side each round. Before each run
// Prepare is called (to remove the outputs of the last one); after the first run of each side,
// Check (to verify its outputs).
void RunRounds(std::vector<TSide>& Sides, int Rounds, const std::function<void()>& Prepare,
               const std::function<void(const TSide&)>& Check);
