// tarnwick-links-bench: the links of a pack of 10,000 small levels (tarnwick-unpack -r --links)
// against the report of the same files (-r --info), which inflates all four streams of each.
#include "bench/Corpus.h"
#include "bench/ScratchDir.h"
#include "bench/Spawn.h"
#include "bench/Statistics.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A level of the pack: streams shaped like a small level's own, with the fields of stream 0 that
// links read in place: tileset Pack.j2t, next level the one after it.
Corpus::TLevel PackLevel(std::size_t Index, std::size_t Count) {
  // Sizes and seeds come from Index, so every level differs but the pack is the same on each run.
  // The four streams use seeds seed to seed + 3.
  const std::uint64_t seed = 1000 + Index;
  Corpus::TBytes info =
      Corpus::StreamBytes(Corpus::TStreamKind::LevelInfo, 24000 + seed % 16000, seed);
  // Clears a 32-byte field and copies at most 31 characters, so each field keeps a terminating
  // zero. Offset + 32 stays far inside info, which has at least 24000 bytes.
  const auto put = [&](std::size_t Offset, const std::string& Text) {
    std::fill(info.begin() + static_cast<std::ptrdiff_t>(Offset),
              info.begin() + static_cast<std::ptrdiff_t>(Offset + 32), 0);
    std::memcpy(info.data() + Offset, Text.data(), std::min<std::size_t>(Text.size(), 31));
  };
  put(19, "Level " + std::to_string(Index));
  put(51, "Pack.j2t");
  put(83, "");
  // The last level names no next level, which ends the chain.
  put(115, Index + 1 < Count ? "level" + std::to_string(Index + 1) : "");
  put(147, "");
  put(179, "");
  return Corpus::MakeLevel(
      {info, Corpus::StreamBytes(Corpus::TStreamKind::Events, 19000 + seed % 28000, seed + 1),
       Corpus::StreamBytes(Corpus::TStreamKind::Dictionary, 3500 + seed % 6000, seed + 2),
       Corpus::StreamBytes(Corpus::TStreamKind::WordMap, 14000 + seed % 24000, seed + 3)});
}

// One entry per round for each of the two runs.
struct TFigures {
  std::vector<double> Wall, Cpu;
};

} // namespace

int main(int argc, char** argv) {
  std::size_t count = 10000;
  int rounds = 3;
  fs::path parent = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string companion = TARNWICK_COMPANION;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--levels" && i + 1 < argc) {
      count = std::stoul(argv[++i]);
    } else if (option == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else if (option == "--dir" && i + 1 < argc) {
      parent = argv[++i];
    } else if (option == "--companion" && i + 1 < argc) {
      companion = argv[++i];
    } else {
      std::fprintf(stderr,
                   "Usage: %s [--levels N (10000)] [--rounds N (3)] [--dir DIR (/dev/shm)] "
                   "[--companion PROGRAM]\n",
                   argv[0]);
      return 2;
    }
  }

  int status = 0;
  try {
    const TScratchDir scratch(parent, "tarnwick-links-bench");
    const fs::path& pack = scratch.Path();
    std::atomic<std::size_t> next{0};
    // Atomic because the helper thread and the main thread both add to the totals.
    std::atomic<std::int64_t> fileBytes{0}, chunk0Bytes{0}, inflatedBytes{0}, stream0Bytes{0};
    auto write = [&] {
      for (std::size_t i = next++; i < count; i = next++) {
        const Corpus::TLevel level = PackLevel(i, count);
        Corpus::WriteFile(pack / ("level" + std::to_string(i) + ".j2l"), level.File);
        fileBytes += static_cast<std::int64_t>(level.File.size());
        chunk0Bytes += level.CompressedSizes[0];
        stream0Bytes += level.UncompressedSizes[0];
        for (const std::int32_t size : level.UncompressedSizes) {
          inflatedBytes += size;
        }
      }
    };
    // Two writers share next, each taking the next unclaimed index until count is reached.
    std::thread helper(write);
    write();
    helper.join();
    // A container whose first stream is 1028 zero bytes and whose other three are empty. Its
    // marker at 180 is then overwritten with "TILE" so the pack holds the Pack.j2t the levels
    // name.
    Corpus::TLevel tileset = Corpus::MakeLevel({Corpus::TBytes(1028), {}, {}, {}});
    std::memcpy(tileset.File.data() + 180, "TILE", 4);
    Corpus::WriteFile(pack / "Pack.j2t", tileset.File);
    std::printf("%zu levels in %s: %.1f MB on disk, %.1f MB inflated, of which stream 0 %.1f MB "
                "(chunk 0: %.1f MB on disk)\n",
                count, pack.c_str(), fileBytes / 1e6, inflatedBytes / 1e6, stream0Bytes / 1e6,
                chunk0Bytes / 1e6);

    const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
        {"--links", {companion, "-r", "--links", pack.string()}},
        {"--info", {companion, "-r", "--info", pack.string()}},
    };
    std::vector<TFigures> figures(runs.size());
    // Each round runs --links, then --info, in that fixed order, every run in a fresh process.
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t r = 0; r < runs.size(); ++r) {
        const TChildRun run = SpawnChild(runs[r].second);
        figures[r].Wall.push_back(run.Wall);
        figures[r].Cpu.push_back(run.User + run.System);
      }
    }
    std::printf("median of %d rounds, each run reading all %zu levels:\n", rounds, count);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      std::printf("  %-8s  wall %6.2f s  cpu %6.2f s  %8.0f levels/s\n", runs[r].first,
                  Median(figures[r].Wall), Median(figures[r].Cpu), count / Median(figures[r].Wall));
    }
    // Ratios of the medians: 2 s of wall time against 8 s prints 25%.
    std::printf(
        "--links takes %.0f%% of the wall time and %.0f%% of the processor time of --info\n",
        100 * Median(figures[0].Wall) / Median(figures[1].Wall),
        100 * Median(figures[0].Cpu) / Median(figures[1].Cpu));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarnwick-links-bench: %s\n", error.what());
    status = 1;
  }
  return status;
}
