// The tar floor of the unpack benchmark.
#include "bench/TarFloor.h"

#include "base/Processors.h"
#include "bench/Corpus.h"
#include "bench/ProcFiles.h"
#include "bench/Spawn.h"
#include "bench/Statistics.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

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

// One timed run of a side: its previous outputs removed, then the side itself, in one shell, so
// that the removal of what the previous run left (blocks written or still to be allocated) is
// part of the run.
TChildRun UnpackSide(const TTarFloorOptions& Options, const fs::path& Root, const fs::path& Out) {
  return SpawnChild({"/bin/sh", "-c",
                     "rm -rf -- \"$1\" && exec \"$2\" -r -q -j \"$3\" -o \"$1\" -- \"$4\"", "sh",
                     Out.string(), Options.Companion, std::to_string(Options.Jobs), Root.string()});
}

TChildRun TarSide(const fs::path& Archive, const fs::path& Out) {
  return SpawnChild(
      {"/bin/sh", "-c",
       "rm -rf -- \"$1\" && mkdir -- \"$1\" && exec /usr/bin/tar -xf \"$2\" -C \"$1\"", "sh",
       Out.string(), Archive.string()});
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
  fs::remove_all(reference);
  SpawnChild(
      {Options.Companion, "-r", "-q", "-j", jobs, "-o", reference.string(), "--", root.string()});
  SpawnChild({"/usr/bin/tar", "-cf", archive.string(), "-C", reference.string(), "."});
  const std::map<std::string, std::uint32_t> expected = Checksums(reference);

  // Each side has its folder, filled once before the rounds, so that every timed run removes the
  // outputs of the one before it.
  const fs::path unpackOut = Scratch / "tar-out-unpack";
  const fs::path tarOut = Scratch / "tar-out-tar";
  UnpackSide(Options, root, unpackOut);
  if (Checksums(unpackOut) != expected) {
    throw std::runtime_error("the outputs of tarnwick-unpack differ from tar's");
  }
  TarSide(archive, tarOut);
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
      runs[side] = side == 0 ? UnpackSide(Options, root, unpackOut) : TarSide(archive, tarOut);
    }
    unpack.push_back(runs[0].Wall);
    tar.push_back(runs[1].Wall);
    ratios.push_back(runs[0].Wall / runs[1].Wall);
    unpackCpu.push_back(runs[0].User + runs[0].System);
    tarCpu.push_back(runs[1].User + runs[1].System);
  }
  if (Checksums(unpackOut) != expected) {
    throw std::runtime_error("the outputs of tarnwick-unpack differ from tar's");
  }
  fs::remove_all(unpackOut);
  fs::remove_all(tarOut);

  std::printf("Tar floor: %d small levels in nested folders, %zu outputs into a fresh folder; %d "
              "rounds; load average %s\n",
              Options.Levels, expected.size(), Options.Rounds, LoadAverage().c_str());
  std::printf(
      "  rm -rf OUT && tarnwick-unpack -r -q -j %u -o OUT DIR against rm -rf T && tar -x of "
      "the same outputs into T\n",
      Options.Jobs);
  std::printf("  wall time, s: tarnwick-unpack %s, tar -x %s\n", Spread(unpack, "%.3f").c_str(),
              Spread(tar, "%.3f").c_str());
  std::printf("  cpu time (user + system), s: tarnwick-unpack %.3f, tar -x %.3f\n",
              Median(unpackCpu), Median(tarCpu));
  std::printf("  tarnwick-unpack over tar -x, per round: %s\n", Spread(ratios, "%.3f").c_str());
  const unsigned cores = Processors::Available();
  if (Options.GoalCores != 0 && cores < Options.GoalCores) {
    std::printf("  goal: at most %.2f of tar's wall time on %u processors: not judged on %u\n\n",
                Options.Goal, Options.GoalCores, cores);
    return;
  }
  std::printf("  goal: at most %.2f of tar's wall time: %s\n\n", Options.Goal,
              Verdict(Median(ratios) <= Options.Goal).c_str());
}
