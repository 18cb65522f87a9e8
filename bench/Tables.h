// The tables of tarnwick-bench: one column per side, one row per figure, medians over the rounds
// and ratios taken within each round.
#pragma once

#include "bench/Rounds.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One figure of a run, such as its wall time.
using TGet = std::function<double(const TFigures&)>;

// The figure of every run, in round order.
std::vector<double> Column(const std::vector<TFigures>& Runs, const TGet& Get);

// A table of sides, one column each, then a column for each ratio of two of them.
struct TTable {
  const std::vector<TSide>& Sides;
  std::vector<std::pair<std::size_t, std::size_t>> RatioColumns; // side A over side B

  void Heading() const;
  // The median of each side, then the median of each ratio's per-round values.
  void Row(const char* Label, const TGet& Get, const char* CellFormat, double Scale = 1) const;
  // The least and the most of each side and of each ratio's per-round values.
  void RangeRow(const char* Label, const TGet& Get, const char* CellFormat) const;
};

// The figures most rows show.
inline const TGet Wall = [](const TFigures& Run) { return Run.Wall; };
inline const TGet Cpu = [](const TFigures& Run) { return Run.User + Run.System; };
inline const TGet User = [](const TFigures& Run) { return Run.User; };
inline const TGet System = [](const TFigures& Run) { return Run.System; };
inline const TGet Faults = [](const TFigures& Run) { return static_cast<double>(Run.MinorFaults); };
inline const TGet PeakMiB = [](const TFigures& Run) {
  return static_cast<double>(Run.PeakKiB) / 1024;
};
inline const TGet HugePageFaults = [](const TFigures& Run) {
  return static_cast<double>(Run.HugePages);
};
inline const TGet HugePageSplits = [](const TFigures& Run) {
  return static_cast<double>(Run.HugePageSplits);
};

TGet PhaseSeconds(int Phase);
TGet PhaseCpu(int Phase);
TGet PhaseFaults(int Phase);

// Says how busy the machine was as a part began. Other work running beside the sides makes wall
// times longer and, once every processor is taken, hides what more threads would gain.
void PrintLoad(const std::string& Load);
