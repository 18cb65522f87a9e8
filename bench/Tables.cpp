// The tables of tarnwick-bench.
#include "bench/Tables.h"

#include "base/Processors.h"
#include "bench/Statistics.h"

#include <cstdio>
#include <cstdlib>

// One value per run, in the order of Runs.
std::vector<double> Column(const std::vector<TFigures>& Runs, const TGet& Get) {
  std::vector<double> values;
  for (const TFigures& run : Runs) {
    values.push_back(Get(run));
  }
  return values;
}

// Sides are numbered from 1, so the pair (0,1) is headed "ratio 1/2". The widths 15 and 13 match
// those of Row and RangeRow.
void TTable::Heading() const {
  std::printf("  %-34s", "");
  for (std::size_t i = 0; i < Sides.size(); ++i) {
    std::printf(" %15s", (std::to_string(i + 1) + " " + Sides[i].Name).c_str());
  }
  for (const auto& [a, b] : RatioColumns) {
    std::printf(" %13s", ("ratio " + std::to_string(a + 1) + "/" + std::to_string(b + 1)).c_str());
  }
  std::printf("\n");
}

// Scale multiplies only the side medians, never the ratios. A ratio cell is the median of
// per-round ratios, not a ratio of medians. For example, A runs 2,4 and B runs 1,4 give ratios 2
// and 1, median 1.5, while the medians give 3/2.5 = 1.2.
void TTable::Row(const char* Label, const TGet& Get, const char* CellFormat, double Scale) const {
  std::printf("  %-34s", Label);
  for (const TSide& side : Sides) {
    std::printf(" %15s", Formatted(CellFormat, Median(Column(side.Runs, Get)) * Scale).c_str());
  }
  for (const auto& [a, b] : RatioColumns) {
    const std::vector<double> ratios =
        Ratios(Column(Sides[a].Runs, Get), Column(Sides[b].Runs, Get));
    // A dash appears when some run of side B has the figure zero or when either side has no runs.
    std::printf(" %13s", ratios.empty() ? "-" : Formatted("%.3f", Median(ratios)).c_str());
  }
  std::printf("\n");
}

// Ranges print as "min-max". Empty columns show 0 for both ends.
void TTable::RangeRow(const char* Label, const TGet& Get, const char* CellFormat) const {
  std::printf("  %-34s", Label);
  for (const TSide& side : Sides) {
    const std::vector<double> values = Column(side.Runs, Get);
    std::printf(
        " %15s",
        (Formatted(CellFormat, Min(values)) + "-" + Formatted(CellFormat, Max(values))).c_str());
  }
  for (const auto& [a, b] : RatioColumns) {
    const std::vector<double> ratios =
        Ratios(Column(Sides[a].Runs, Get), Column(Sides[b].Runs, Get));
    std::printf(
        " %13s",
        ratios.empty()
            ? "-"
            : (Formatted("%.3f", Min(ratios)) + "-" + Formatted("%.3f", Max(ratios))).c_str());
  }
  std::printf("\n");
}

// Captures Phase by value. Phase must be below PhaseCount, since the array is indexed without a
// check.
TGet PhaseSeconds(int Phase) {
  return [Phase](const TFigures& Run) { return Run.PhaseSeconds[Phase]; };
}

TGet PhaseCpu(int Phase) {
  return [Phase](const TFigures& Run) { return Run.PhaseCpu[Phase]; };
}

TGet PhaseFaults(int Phase) {
  return [Phase](const TFigures& Run) { return Run.PhaseFaults[Phase]; };
}

void PrintLoad(const std::string& Load) {
  // strtod reads only the leading number, the one-minute average, and gives 0 for unparsable text,
  // which never counts as busy.
  const double oneMinute = std::strtod(Load.c_str(), nullptr);
  std::printf("  load average %s as this part began", Load.c_str());
  // The machine is called busy above half the available processors. For example, with 8 processors
  // a load of 5.2 exceeds 4 and adds the warning.
  if (oneMinute > 0.5 * Processors::Available()) {
    std::printf(";\n  the machine is busy: wall times are long, and -j N may not show all it can "
                "gain; cpu times hold better");
  }
  std::printf("\n");
}
