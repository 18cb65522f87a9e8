// The batches of tarnwick-bench: tarnwick-unpack with one job and with N on a tree of small
// levels against the yardstick, and on copies of a larger level, with their peak memory.
#include "bench/Corpus.h"
#include "bench/ProcFiles.h"
#include "bench/Rounds.h"
#include "bench/Statistics.h"
#include "bench/Tables.h"
#include "bench/UnpackScenarios.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The batch: files per second with one job per processor against the yardstick's.
constexpr double BatchSpeedGoal = 1.8;
// Near-linear scaling: the speed-up from -j 1 to -j N is at least this share of N.
constexpr double ScalingGoal = 0.9;
// The batch's peak memory with N jobs: at most N times that of -j 1, plus this.
constexpr double BatchMemorySlackMiB = 16.0;

// A program run by a child of this program, which measures it from start to exit.
TSide RunBySelf(const std::string& Name, const std::string& Self,
                const std::vector<std::string>& Command) {
  // The command is appended after "--child run", so this program's child mode starts it and
  // measures it from start to exit.
  TSide side{Name, {Self, "--child", "run"}, true, {}, {}};
  side.Argv.insert(side.Argv.end(), Command.begin(), Command.end());
  return side;
}

// tarnwick-unpack on a folder with -j Jobs.
TSide CompanionSide(const TOptions& Options, const std::string& Self, unsigned Jobs,
                    const std::string& Folder) {
  // The "--" keeps a folder whose name begins with '-' from being read as an option.
  return RunBySelf("-j " + std::to_string(Jobs), Self,
                   {Options.Companion, "-r", "-q", "-j", std::to_string(Jobs), "--", Folder});
}

// The memory goal of a batch: the peak resident size with N jobs against N times that of one.
void PrintMemoryGoal(const std::vector<TSide>& Sides, unsigned Jobs, double Files) {
  // Both callers place -j 1 first and -j Jobs second in Sides, and this relies on that order.
  const std::vector<double> one = Column(Sides[0].Runs, PeakMiB);
  const std::vector<double> many = Column(Sides[1].Runs, PeakMiB);
  // For example, with 8 jobs and a median of 20 MiB for -j 1, the limit is 8 * 20 + 16 = 176 MiB.
  const double limit = Jobs * Median(one) + BatchMemorySlackMiB;
  std::printf("  peak memory, MiB: -j 1 %s, -j %u %s\n", Spread(one, "%.1f").c_str(), Jobs,
              Spread(many, "%.1f").c_str());
  std::printf("  goal: -j %u at most %u times -j 1's + %.0f MiB = %.1f MiB: %s (%.2f times "
              "-j 1's)\n",
              Jobs, Jobs, BatchMemorySlackMiB, limit, Verdict(Median(many) <= limit).c_str(),
              Median(many) / Median(one));
  // This is skipped for one job, where Jobs - 1 would divide by zero. The extra memory per extra
  // concurrent file is set beside the average size of a file plus its inflated streams, so the two
  // can be compared.
  if (Jobs > 1) {
    std::printf("  each file more at a time adds %.1f MiB; the files average %.2f MiB\n",
                (Median(many) - Median(one)) / (Jobs - 1), Files / MiB);
  }
}

} // namespace

// Builds a nested tree of small levels and times tarnwick-unpack with one job and with
// Options.Jobs against the reference, plus the replacing reference under Explain. Outputs are
// verified and cleared around the runs, and the table, speed, scaling and memory goals are
// printed.
void SmallBatch(const TOptions& Options, const std::string& Self, const fs::path& Scratch) {
  Progress("making " + std::to_string(Options.LevelCount) + " small levels");
  // A hundred levels to a world folder, ten worlds to an episode, and a note in every world that
  // the search passes over.
  const fs::path root = Scratch / "levels";
  const std::vector<fs::path> paths = Corpus::NestedLevelPaths(root, Options.LevelCount);
  // Stepping by 100 takes the first path of each block of a hundred, so one readme is written
  // beside each hundred levels.
  for (std::size_t i = 0; i < paths.size(); i += 100) {
    std::ofstream(paths[i].parent_path() / "readme.txt") << "Levels of this world.\n";
  }
  const std::vector<Corpus::TLevel> levels =
      Corpus::WriteSmallLevels(paths, 1000, Processors::Available());
  std::vector<std::string> files;
  double fileBytes = 0;
  double inflatedBytes = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    files.push_back(paths[i].string());
    fileBytes += 262;
    for (int s = 0; s < Corpus::StreamCount; ++s) {
      fileBytes += levels[i].CompressedSizes[s];
      inflatedBytes += levels[i].UncompressedSizes[s];
    }
  }

  Progress("timing the small levels");
  // The load is read before the rounds start, so the printed figure is not raised by the
  // benchmark's own runs.
  const std::string load = LoadAverage();
  std::vector<TSide> sides = {
      CompanionSide(Options, Self, 1, root.string()),
      CompanionSide(Options, Self, Options.Jobs, root.string()),
      RunBySelf("reference", Self,
                {Self, "--child", "reference-malloc", "--untimed", root.string()})};
  if (Options.Explain) {
    sides.push_back(RunBySelf("ref replace", Self,
                              {Self, "--child", "reference-replace", "--untimed", root.string()}));
  }
  // Outputs are removed by the first callback, so that no run finds the files of the one before.
  // Each side's results are checked against the written levels by the second, which is given the
  // side's name.
  RunRounds(
      sides, Options.BatchRounds, [&] { RemoveOutputs(files); },
      [&](const TSide& Side) { Verify(files, levels, Side.Name); });

  const double count = Options.LevelCount;
  // For example, 1000 files in 0.5 s of wall time give 2000 files per second.
  const TGet filesPerSecond = [&](const TFigures& Run) { return count / Run.Wall; };
  // Folder counts round up: 1050 levels are reported as 11 folders of 100, nested in 2.
  std::printf("Batch of small levels: %d files of %.1f KB on average (%.1f KB inflated) in %d "
              "folders of 100, nested in %d; %d rounds\n",
              Options.LevelCount, fileBytes / count / 1e3, inflatedBytes / count / 1e3,
              (Options.LevelCount + 99) / 100, (Options.LevelCount + 999) / 1000,
              Options.BatchRounds);
  PrintLoad(load);
  std::printf("  1, 2 tarnwick-unpack -r -q -j N on the top folder; 3 reference: the yardstick "
              "above in one\n"
              "    process, the same files one by one (all its buffers small: malloc); each timed "
              "start to exit\n");
  if (Options.Explain) {
    std::printf("  4 ref replace: the reference, each output written with File::ReplaceContents "
                "as the engine does\n");
  }
  // The pairs are indexes into sides: -j N with the reference, and -j 1 with the reference.
  // Explain adds the replacing reference with the plain one.
  TTable table{sides, {{1, 2}, {0, 2}}};
  if (Options.Explain) {
    table.RatioColumns.push_back({3, 2});
  }
  table.Heading();
  table.Row("wall time, s", Wall, "%.3f");
  table.RangeRow("  least-most", Wall, "%.3f");
  table.Row("cpu time (user + system), s", Cpu, "%.3f");
  table.Row("  user, s", User, "%.3f");
  table.Row("  system, s", System, "%.3f");
  table.Row("files per second", filesPerSecond, "%.0f");
  table.RangeRow("  least-most", filesPerSecond, "%.0f");
  table.Row(
      "cpu per file, ms", [&](const TFigures& Run) { return Cpu(Run) / count * 1e3; }, "%.3f");
  table.Row(
      "minor page faults per file", [&](const TFigures& Run) { return Faults(Run) / count; },
      "%.1f");
  table.Row(
      "waits (voluntary switches) per file",
      [&](const TFigures& Run) { return static_cast<double>(Run.VoluntarySwitches) / count; },
      "%.2f");
  table.Row(
      "preemptions per file",
      [&](const TFigures& Run) { return static_cast<double>(Run.InvoluntarySwitches) / count; },
      "%.2f");
  table.Row("peak resident size, MiB", PeakMiB, "%.1f");

  // Ratios are taken round by round, so each compares runs made under the same conditions.
  const std::vector<double> speed =
      Ratios(Column(sides[1].Runs, filesPerSecond), Column(sides[2].Runs, filesPerSecond));
  const std::vector<double> scaling =
      Ratios(Column(sides[1].Runs, filesPerSecond), Column(sides[0].Runs, filesPerSecond));
  std::printf("  -j %u against the reference, files per second, per round: %s\n", Options.Jobs,
              Spread(speed, "%.3f").c_str());
  std::printf("  goal: at least %.1f times the reference's files per second: %s\n", BatchSpeedGoal,
              Verdict(Median(speed) >= BatchSpeedGoal).c_str());
  std::printf("  -j %u against -j 1, per round: %s, %.2f of linear\n", Options.Jobs,
              Spread(scaling, "%.3f").c_str(), Median(scaling) / Options.Jobs);
  // For example, with 8 jobs the median scaling must reach 0.9 * 8 = 7.2.
  std::printf("  goal: near-linear, at least %.2f of %u times: %s\n", ScalingGoal, Options.Jobs,
              Verdict(Median(scaling) >= ScalingGoal * Options.Jobs).c_str());
  // What the processor time alone allows, whatever else the machine is doing: N processors free
  // for -j N could do at most N / (its cpu per file) files a second.
  const std::vector<double> cpuOverOne =
      Ratios(Column(sides[2].Runs, Cpu), Column(sides[0].Runs, Cpu));
  const std::vector<double> cpuOverMany =
      Ratios(Column(sides[2].Runs, Cpu), Column(sides[1].Runs, Cpu));
  std::printf("  on cpu time per file: -j 1 does %s times the reference's files per cpu second, "
              "-j %u %s;\n"
              "    so with %u free processors -j %u would reach at most %.2f times the "
              "reference\n",
              Spread(cpuOverOne, "%.3f").c_str(), Options.Jobs, Spread(cpuOverMany, "%.3f").c_str(),
              Options.Jobs, Options.Jobs, Options.Jobs * Median(cpuOverMany));
  // The per-file figure passed is the average file size plus its average inflated size.
  PrintMemoryGoal(sides, Options.Jobs, fileBytes / count + inflatedBytes / count);
  for (const TSide& side : sides) {
    std::printf("  %-12s wall per run, s: %s\n", side.Name.c_str(),
                List(Column(side.Runs, Wall), "%.3f").c_str());
  }
  std::printf("\n");
}

// Writes one large level CopyCount times into a folder and times tarnwick-unpack with one job and
// with Options.Jobs on it. Outputs are verified and cleared around the runs, and wall, cpu, memory
// and faults are printed along with the memory goal.
void CopiesBatch(const TOptions& Options, const std::string& Self, const fs::path& Scratch) {
  Progress("making the level of the second batch");
  const fs::path root = Scratch / "copies";
  fs::create_directories(root);
  const Corpus::TLevel level =
      Corpus::MakeLargeLevel(static_cast<std::size_t>(Options.CopySizeMB * 1e6), 2);
  std::vector<std::string> files;
  for (int i = 0; i < Options.CopyCount; ++i) {
    char name[32];
    // The zero-padded names copy000, copy001 and so on sort in creation order.
    std::snprintf(name, sizeof name, "copy%03d.j2l", i);
    files.push_back((root / name).string());
    Corpus::WriteFile(files.back(), level.File);
  }
  double inflatedBytes = 0;
  for (const std::int32_t size : level.UncompressedSizes) {
    inflatedBytes += size;
  }
  const double fileBytes = static_cast<double>(level.File.size());
  // Every copy keeps the level's sizes but drops its file bytes, so CopyCount copies of a large
  // level are not held in memory at once.
  std::vector<Corpus::TLevel> levels(files.size(), level);
  for (Corpus::TLevel& copy : levels) {
    copy.File = Corpus::TBytes();
  }

  Progress("timing the second batch");
  const std::string load = LoadAverage();
  std::vector<TSide> sides = {CompanionSide(Options, Self, 1, root.string()),
                              CompanionSide(Options, Self, Options.Jobs, root.string())};
  RunRounds(
      sides, Options.BatchRounds, [&] { RemoveOutputs(files); },
      [&](const TSide& Side) { Verify(files, levels, Side.Name); });

  std::printf("Batch of larger levels: %d copies of one level of %.1f MB inflated (file %.1f "
              "MB); %d rounds\n",
              Options.CopyCount, inflatedBytes / 1e6, fileBytes / 1e6, Options.BatchRounds);
  PrintLoad(load);
  std::printf("  tarnwick-unpack -r -q -j N on their folder, timed start to exit\n");
  TTable table{sides, {{1, 0}}};
  table.Heading();
  table.Row("wall time, s", Wall, "%.3f");
  table.RangeRow("  least-most", Wall, "%.3f");
  table.Row("cpu time (user + system), s", Cpu, "%.3f");
  table.Row("peak resident size, MiB", PeakMiB, "%.1f");
  table.Row("minor page faults", Faults, "%.0f");
  // Wall of -j 1 over wall of -j N; with the same files on both sides, this equals the ratio of
  // files per second.
  const std::vector<double> scaling =
      Ratios(Column(sides[0].Runs, Wall), Column(sides[1].Runs, Wall));
  std::printf("  -j %u against -j 1, files per second, per round: %s\n", Options.Jobs,
              Spread(scaling, "%.3f").c_str());
  PrintMemoryGoal(sides, Options.Jobs, fileBytes + inflatedBytes);
  std::printf("\n");
}
