// The tar floor of the unpack benchmark.
#include "bench/TarFloor.h"

#include "base/Processors.h"
#include "bench/Corpus.h"
#include "bench/Spawn.h"
#include "bench/Statistics.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// tarnwick-unpack may take at most this much of tar's wall time.
constexpr double TarRatioGoal = 1.05;

// Every file below Folder, by its path below it, with its checksum.
std::map<std::string, std::uint32_t> Checksums(const fs::path& Folder) {
  std::map<std::string, std::uint32_t> sums;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Folder)) {
    if (entry.is_regular_file()) {
      sums[entry.path().lexically_relative(Folder).string()] = Corpus::FileChecksum(entry.path());
    }
  }
  return sums;
}

} // namespace

void TarFloor(const TTarFloorOptions& Options, const fs::path& Scratch) {
  std::fprintf(stderr, "tarnwick-bench: making %d small levels for the tar floor\n",
               Options.Levels);
  const fs::path root = Scratch / "tar-levels";
  const std::vector<fs::path> paths = Corpus::NestedLevelPaths(root, Options.Levels);
  Corpus::WriteSmallLevels(paths, 5000, Processors::Available());

  // The archive holds what an unpack writes, so that tar makes the very same folders and files.
  const fs::path reference = Scratch / "tar-reference";
  const fs::path archive = Scratch / "outputs.tar";
  const std::string jobs = std::to_string(Options.Jobs);
  SpawnChild(
      {Options.Companion, "-r", "-q", "-j", jobs, "-o", reference.string(), "--", root.string()});
  SpawnChild({"/usr/bin/tar", "-cf", archive.string(), "-C", reference.string(), "."});
  const std::map<std::string, std::uint32_t> expected = Checksums(reference);

  const fs::path out = Scratch / "tar-out";
  std::vector<double> unpack;
  std::vector<double> tar;
  std::vector<double> ratios;
  std::vector<double> unpackCpu;
  std::vector<double> tarCpu;
  for (int round = 0; round < Options.Rounds; ++round) {
    TChildRun runs[2];
    // The sides take turns going first, so that neither always finds the other's dirty pages.
    for (int turn = 0; turn < 2; ++turn) {
      const int side = (turn + round) % 2;
      fs::remove_all(out);
      if (side == 0) {
        runs[0] = SpawnChild(
            {Options.Companion, "-r", "-q", "-j", jobs, "-o", out.string(), "--", root.string()});
        if (round == 0 && Checksums(out) != expected) {
          throw std::runtime_error("the outputs of tarnwick-unpack differ from tar's");
        }
      } else {
        fs::create_directory(out);
        runs[1] = SpawnChild({"/usr/bin/tar", "-xf", archive.string(), "-C", out.string()});
      }
    }
    unpack.push_back(runs[0].Wall);
    tar.push_back(runs[1].Wall);
    ratios.push_back(runs[0].Wall / runs[1].Wall);
    unpackCpu.push_back(runs[0].User + runs[0].System);
    tarCpu.push_back(runs[1].User + runs[1].System);
  }
  fs::remove_all(out);

  std::printf("Tar floor: %d small levels in nested folders, %zu outputs into a fresh folder; %d "
              "rounds\n",
              Options.Levels, expected.size(), Options.Rounds);
  std::printf("  tarnwick-unpack -r -q -j %u -o DIR against tar -x of the same outputs into DIR\n",
              Options.Jobs);
  std::printf("  wall time, s: tarnwick-unpack %.3f (%.3f-%.3f), tar -x %.3f (%.3f-%.3f)\n",
              Median(unpack), *std::min_element(unpack.begin(), unpack.end()),
              *std::max_element(unpack.begin(), unpack.end()), Median(tar),
              *std::min_element(tar.begin(), tar.end()), *std::max_element(tar.begin(), tar.end()));
  std::printf("  cpu time (user + system), s: tarnwick-unpack %.3f, tar -x %.3f\n",
              Median(unpackCpu), Median(tarCpu));
  std::printf("  tarnwick-unpack over tar -x, per round: %.3f (%.3f-%.3f)\n", Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::printf("  goal: at most %.2f of tar's wall time: %s\n\n", TarRatioGoal,
              Median(ratios) <= TarRatioGoal ? "met" : "NOT met");
}
