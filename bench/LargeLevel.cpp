// The large level of tarnwick-bench: the engine's full unpack against the yardstick, in phases, and
// its peak memory against the least the design can need.
#include "bench/Callgrind.h"
#include "bench/Corpus.h"
#include "bench/ProcFiles.h"
#include "bench/Rounds.h"
#include "bench/Statistics.h"
#include "bench/Tables.h"
#include "bench/UnpackChild.h"
#include "bench/UnpackScenarios.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The large level: the engine's wall time against each yardstick's, same round.
constexpr double HugePageRatioGoal = 0.70;
// Like the goal above, a limit on the median of engine wall over ref malloc wall, taken round by
// round.
constexpr double MallocRatioGoal = 0.20;
// Above 1: the engine may take up to 1.5 times the wall time of ref deflate.
constexpr double DeflateMappedRatioGoal = 1.5;
// Its peak memory above file + four streams + largest chunk.
constexpr double PeakGoalMiB = 16.0;

} // namespace

// The file is built and written once, and only its sizes and checksums are kept. Every side then
// runs as a child on that file, round by round, optionally once more under callgrind. All figures
// are printed as a table with goals and a peak-memory section.
void LargeLevel(const TOptions& Options, const std::string& Self, const fs::path& Scratch) {
  Progress("making the large level");
  const std::string largeFile = (Scratch / "large.j2l").string();
  std::vector<Corpus::TLevel> large;
  // Kept as a one-element vector so it can be handed to Verify as the list of expected levels.
  large.push_back(Corpus::MakeLargeLevel(static_cast<std::size_t>(Options.SizeMB * 1e6), 1));
  Corpus::WriteFile(largeFile, large[0].File);
  const double fileBytes = static_cast<double>(large[0].File.size());
  large[0].File = Corpus::TBytes(); // the children read it from the file
  double inflatedBytes = 0;
  double largestChunk = 0;
  for (int i = 0; i < Corpus::StreamCount; ++i) {
    inflatedBytes += large[0].UncompressedSizes[i];
    largestChunk = std::max<double>(largestChunk, large[0].CompressedSizes[i]);
  }
  // The floor is what holding the file, all four inflated streams and the biggest chunk at once
  // costs. For example, a 60 MB file, 200 MB inflated and a 20 MB largest chunk give 280 MB.
  const double floorBytes = fileBytes + inflatedBytes + largestChunk;

  Progress("timing the large level");
  const std::string load = LoadAverage();
  std::vector<TFigures> idle;
  // Three idle children give the baseline peak whose median is subtracted from every side's peak
  // below.
  for (int i = 0; i < 3; ++i) {
    idle.push_back(RunSide({"idle", {Self, "--child", "idle"}, true, {}, {}}));
  }
  const auto child = [&](const char* Mode) {
    return std::vector<std::string>{Self, "--child", Mode, largeFile};
  };
  // The order is fixed by the indices used later: 0 is the engine, and 1 to 3 are the yardsticks
  // named in the goals. The Explain sides are appended so those indices stay valid.
  std::vector<TSide> sides = {{"engine", child("engine"), true, {}, {}},
                              {"reference", child("reference"), true, {}, {}},
                              {"ref malloc", child("reference-malloc"), true, {}, {}},
                              {"ref deflate", child("reference-deflate-mapped"), true, {}, {}}};
  if (Options.Explain) {
    sides.push_back({"ref replace", child("reference-replace"), true, {}, {}});
    sides.push_back({"engine 4k", child("engine-small-pages"), true, {}, {}});
  }
  RunRounds(
      sides, Options.Rounds, [&] { RemoveOutputs({largeFile}); },
      [&](const TSide& Side) { Verify({largeFile}, large, Side.Name); });

  std::vector<TInstructions> instructions;
  if (Options.Callgrind) {
    Progress("counting instructions under callgrind (slow)");
    // Each side's total has the idle child's count taken off, so startup costs cancel.
    // instructions ends up indexed like sides.
    const TInstructions idleCount = CountInstructions({Self, "--child", "idle"}, Scratch);
    for (const TSide& side : sides) {
      RemoveOutputs({largeFile});
      instructions.push_back(CountInstructions(side.Argv, Scratch));
      instructions.back().Total -= idleCount.Total;
    }
    RemoveOutputs({largeFile});
  }

  std::printf("Large level: %.1f MB inflated in 4 streams (", inflatedBytes / 1e6);
  for (int i = 0; i < Corpus::StreamCount; ++i) {
    std::printf("%s%.1f", i == 0 ? "" : " + ", large[0].UncompressedSizes[i] / 1e6);
  }
  std::printf(" MB), file %.1f MB, chunks (", fileBytes / 1e6);
  for (int i = 0; i < Corpus::StreamCount; ++i) {
    std::printf("%s%.1f", i == 0 ? "" : " + ", large[0].CompressedSizes[i] / 1e6);
  }
  // Subtracting the 262-byte header leaves only chunk bytes: 200 MB inflated from 50 MB of chunks
  // prints 4.0x.
  std::printf(" MB) compressed %.1fx; %d rounds\n", inflatedBytes / (fileBytes - 262),
              Options.Rounds);
  PrintLoad(load);
  std::printf(
      "  1 engine: a new TJJ2File, UnpackFile (the open, then SaveStreams), release; timed\n"
      "    inside a child process\n"
      "  2 reference: one read(2), uncompress of each chunk into a buffer of its declared size,\n"
      "    one write(2) per stream; buffers of 2 MiB or more as huge-page mappings (madvise)\n"
      "  3 ref malloc: the same with every buffer from plain malloc (4 KiB pages here)\n"
      "  4 ref deflate: one read(2), libdeflate inflating the four chunks on four threads\n"
      "    straight into the four outputs, made at their declared sizes and mapped; no checks\n");
  if (Options.Explain) {
    std::printf("  5 ref replace: the reference, each output written with File::ReplaceContents "
                "as the engine does\n"
                "  6 engine 4k: the engine in a process refused huge pages (PR_SET_THP_DISABLE)\n");
  }
  std::printf("  phases: read = open and read the file; inflate = every chunk; write = the four "
              "outputs;\n"
              "    release = the buffers given back\n");
  // Each ratio column is a pair of side indices, the first side's figure over the second's.
  TTable table{sides, {{0, 1}, {0, 2}, {0, 3}}};
  if (Options.Explain) {
    // ref replace against the reference, and engine 4k against the engine.
    table.RatioColumns.push_back({4, 1});
    table.RatioColumns.push_back({5, 0});
  }
  const double inflatedMB = inflatedBytes / 1e6;
  table.Heading();
  table.Row("wall time, s", Wall, "%.3f");
  table.RangeRow("  least-most", Wall, "%.3f");
  table.Row("cpu time (user + system), s", Cpu, "%.3f");
  table.Row("  user, s", User, "%.3f");
  table.Row("  system, s", System, "%.3f");
  for (int i = 0; i < PhaseCount; ++i) {
    table.Row((std::string("phase ") + PhaseNames[i] + ", wall s").c_str(), PhaseSeconds(i),
              "%.3f");
    table.Row("  cpu s", PhaseCpu(i), "%.3f");
  }
  table.Row("minor page faults", Faults, "%.0f");
  // The last argument scales the fault count to faults per inflated megabyte.
  table.Row("  per MB inflated", Faults, "%.2f", 1 / inflatedMB);
  for (int i = 0; i < PhaseCount; ++i) {
    table.Row((std::string("  in phase ") + PhaseNames[i]).c_str(), PhaseFaults(i), "%.0f");
  }
  table.Row(
      "anonymous memory once inflated, MiB",
      [](const TFigures& Run) { return Run.AnonymousKiB / 1024; }, "%.1f");
  table.Row(
      "  of it in huge pages, MiB", [](const TFigures& Run) { return Run.HugePagesKiB / 1024; },
      "%.1f");
  table.Row("huge pages faulted (system-wide)", HugePageFaults, "%.0f");
  table.Row("huge-page splits (system-wide)", HugePageSplits, "%.0f");
  table.Row(
      "through read(2), MB", [](const TFigures& Run) { return Run.ReadBytes / 1e6; }, "%.1f");
  table.Row(
      "through write(2), MB", [](const TFigures& Run) { return Run.WrittenBytes / 1e6; }, "%.1f");
  table.Row(
      "inflated MB per cpu second", [&](const TFigures& Run) { return inflatedMB / Cpu(Run); },
      "%.0f");
  if (Options.Callgrind) {
    std::printf("  %-34s", "instructions (callgrind, 1 run)");
    for (const TInstructions& count : instructions) {
      std::printf(" %15.4g", count.Total);
    }
    std::printf("\n");
  }

  // Per-round ratios of the engine's wall time to side Other's. The goals compare their median:
  // 0.35 s against 0.50 s gives 0.70, which just meets the first goal.
  const auto engineOver = [&](std::size_t Other) {
    return Ratios(Column(sides[0].Runs, Wall), Column(sides[Other].Runs, Wall));
  };
  std::printf("  goal: engine at most %.2f of the reference's wall time: %s; per round %s\n",
              HugePageRatioGoal, Verdict(Median(engineOver(1)) <= HugePageRatioGoal).c_str(),
              Spread(engineOver(1), "%.3f").c_str());
  std::printf("  goal: engine at most %.2f of ref malloc's wall time: %s; per round %s\n",
              MallocRatioGoal, Verdict(Median(engineOver(2)) <= MallocRatioGoal).c_str(),
              Spread(engineOver(2), "%.3f").c_str());
  std::printf("  goal: engine at most %.2f of ref deflate's wall time: %s; per round %s\n",
              DeflateMappedRatioGoal,
              Verdict(Median(engineOver(3)) <= DeflateMappedRatioGoal).c_str(),
              Spread(engineOver(3), "%.3f").c_str());
  for (const TSide& side : sides) {
    std::printf("  %-12s wall per run, s: %s\n", side.Name.c_str(),
                List(Column(side.Runs, Wall), "%.3f").c_str());
  }
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    std::printf("  %s under callgrind, the functions with the most instructions of their own:\n",
                sides[i].Name.c_str());
    for (const auto& [count, function] : instructions[i].Top) {
      std::printf("    %10.4g  %s\n", count, function.c_str());
    }
  }

  const double idlePeak = Median(Column(idle, PeakMiB)) * MiB;
  // Peaks are in bytes from here on; each run's peak minus the idle baseline.
  const auto peakAbove = [&](const TFigures& Run) { return PeakMiB(Run) * MiB - idlePeak; };
  const double enginePeak = Median(Column(sides[0].Runs, peakAbove));
  std::printf("\nPeak memory of the large unpack: peak resident size (VmHWM) of its process, less "
              "that of an idle one\n");
  std::printf("  %-46s %9.1f MiB\n", "idle child", idlePeak / MiB);
  std::printf(
      "  %-46s %9.1f MiB\n", "engine child before its unpack",
      Median(Column(sides[0].Runs,
                    [](const TFigures& Run) { return static_cast<double>(Run.StartPeakKiB); })) /
          1024);
  std::printf("  %-46s %9.1f MiB\n", "floor: file + four streams + largest chunk",
              floorBytes / MiB);
  std::printf("  %-46s %9.1f MiB\n", "engine", enginePeak / MiB);
  // The goal is met when the engine's peak lies no more than 16 MiB above the floor.
  std::printf("  %-46s %+9.1f MiB  goal at most +%.0f MiB: %s\n", "engine against the floor",
              (enginePeak - floorBytes) / MiB, PeakGoalMiB,
              Verdict(enginePeak - floorBytes <= PeakGoalMiB * MiB).c_str());
  // Starts at 1 because the engine's own line is printed above.
  for (std::size_t i = 1; i < sides.size(); ++i) {
    std::printf("  %-46s %9.1f MiB\n", (sides[i].Name + " (file + four streams)").c_str(),
                Median(Column(sides[i].Runs, peakAbove)) / MiB);
  }
  std::printf(
      "  engine per run, MiB: %s\n\n",
      List(Column(sides[0].Runs, [&](const TFigures& Run) { return peakAbove(Run) / MiB; }), "%.1f")
          .c_str());
}
