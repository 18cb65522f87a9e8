// tarnwick-archive-bench: tarnwick-unpack -c over a ZIP of 1,000 small levels, read where the
// members lie, against what a user does without it: unzip -qq -o of the same archive into a
// folder, then -c -r of that folder; -c over a tar.xz of the same levels against xz -dc alone;
// and the peak memory of -c over 300 one-level ZIPs against that over 10. Each pair in one run,
// alternating, with their peak memory.
#include "archive/ZipWriter.h"
#include "bench/Corpus.h"
#include "bench/ScratchDir.h"
#include "bench/Spawn.h"
#include "bench/Statistics.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// -c over the archive takes at most this share of the time of unzip and -c -r.
constexpr double TimeGoal = 0.75;

// -c over a tar.xz takes at most this share of the time of xz -dc of it.
constexpr double TarXzGoal = 1.15;

// 300 archives take at most this much more memory than 10.
constexpr double ManyArchivesMiB = 4;

struct TFigures {
  std::vector<double> Wall, Cpu, PeakMiB;
};

// Runs each of Runs Rounds times, alternating, Before each run, and prints their medians.
std::vector<TFigures>
Measure(const std::vector<std::pair<const char*, std::vector<std::string>>>& Runs, int Rounds,
        const std::function<void()>& Before = {}) {
  std::vector<TFigures> figures(Runs.size());
  for (int round = 0; round < Rounds; ++round) {
    for (std::size_t r = 0; r < Runs.size(); ++r) {
      if (Before) {
        Before();
      }
      const TChildRun run = SpawnChild(Runs[r].second);
      figures[r].Wall.push_back(run.Wall);
      figures[r].Cpu.push_back(run.User + run.System);
      figures[r].PeakMiB.push_back(static_cast<double>(run.PeakKiB) / 1024);
    }
  }
  std::printf("median of %d rounds:\n", Rounds);
  for (std::size_t r = 0; r < Runs.size(); ++r) {
    std::printf("  %-30s wall %6.3f s  cpu %6.3f s  peak %6.1f MiB\n", Runs[r].first,
                Median(figures[r].Wall), Median(figures[r].Cpu), Max(figures[r].PeakMiB));
  }
  return figures;
}

// A shell line that runs Command and ends well whatever the check found: a level of the corpus
// may have problems to report, which is no failure of the run.
std::vector<std::string> Shell(const std::string& Command) {
  return {"/bin/sh", "-c", Command + " >/dev/null; exit 0"};
}

std::string Quoted(const fs::path& Path) {
  std::string quoted(1, '\'');
  quoted.append(Path.string()).push_back('\'');
  return quoted;
}

} // namespace

int main(int argc, char** argv) {
  int count = 1000;
  int rounds = 5;
  fs::path parent = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string companion = TARNWICK_COMPANION;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--levels" && i + 1 < argc) {
      count = std::stoi(argv[++i]);
    } else if (option == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else if (option == "--dir" && i + 1 < argc) {
      parent = argv[++i];
    } else if (option == "--companion" && i + 1 < argc) {
      companion = argv[++i];
    } else {
      std::fprintf(stderr,
                   "Usage: %s [--levels N (1000)] [--rounds N (5)] [--dir DIR (/dev/shm)] "
                   "[--companion PROGRAM]\n",
                   argv[0]);
      return 2;
    }
  }

  int status = 0;
  try {
    const TScratchDir scratch(parent, "tarnwick-archive-bench");
    const fs::path archive = scratch.Path() / "pack.zip";
    const fs::path folder = scratch.Path() / "unzipped";
    double levelBytes = 0;
    {
      // The levels as a pack lays them out, in the order of their paths.
      TZipWriter writer(archive.string());
      for (int i = 0; i < count; ++i) {
        const Corpus::TLevel level = Corpus::MakeSmallLevel(static_cast<std::uint64_t>(i));
        writer.AddFile(Corpus::NestedLevelPath(i), level.File.data(), level.File.size(),
                       1700000000);
        levelBytes += static_cast<double>(level.File.size());
      }
      writer.Finish();
    }
    std::printf("%d small levels, %.1f MB, in %s: %.1f MB\n", count, levelBytes / 1e6,
                archive.c_str(), static_cast<double>(fs::file_size(archive)) / 1e6);

    const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
        {"unzip -qq -o, then -c -r",
         Shell("unzip -qq -o " + Quoted(archive) + " -d " + Quoted(folder) + " && " + companion +
               " -c -q -r " + Quoted(folder))},
        {"-c pack.zip", Shell(companion + " -c -q " + Quoted(archive))},
    };
    // Each round unzips into an empty folder, as a user does with a new pack.
    const std::vector<TFigures> figures = Measure(runs, rounds, [&] { fs::remove_all(folder); });
    const double share = Median(figures[1].Wall) / Median(figures[0].Wall);
    std::printf("goal: -c pack.zip at most %.2f of the wall time of unzip and -c -r: %s (%.2f)\n",
                TimeGoal, Verdict(share <= TimeGoal).c_str(), share);

    // The same levels as a tar.xz, which is read from start to end, once.
    const fs::path tarXz = scratch.Path() / "pack.tar.xz";
    fs::remove_all(folder);
    SpawnChild(Shell("unzip -qq -o " + Quoted(archive) + " -d " + Quoted(folder) + " && tar -cJf " +
                     Quoted(tarXz) + " -C " + Quoted(folder) + " ."));
    std::printf("the same levels as %s: %.1f MB\n", tarXz.c_str(),
                static_cast<double>(fs::file_size(tarXz)) / 1e6);
    const std::vector<TFigures> xz =
        Measure({{"xz -dc >/dev/null", Shell("xz -dc " + Quoted(tarXz))},
                 {"-c pack.tar.xz", Shell(companion + " -c -q " + Quoted(tarXz))}},
                rounds);
    const double xzShare = Median(xz[1].Wall) / Median(xz[0].Wall);
    std::printf("goal: -c pack.tar.xz at most %.2f of the wall time of xz -dc: %s (%.2f)\n",
                TarXzGoal, Verdict(xzShare <= TarXzGoal).c_str(), xzShare);

    // Many archives of one level each: memory is that of the few being read at once.
    const fs::path many = scratch.Path() / "many";
    fs::create_directories(many);
    const Corpus::TLevel level = Corpus::MakeSmallLevel(1);
    std::string ten;
    std::string all;
    for (int i = 0; i < 300; ++i) {
      const fs::path one = many / (std::to_string(i) + ".zip");
      TZipWriter writer(one.string());
      writer.AddFile("castle1.j2l", level.File.data(), level.File.size(), 1700000000);
      writer.Finish();
      std::string& list = i < 10 ? ten : all;
      list.append(" ").append(Quoted(one));
    }
    all = ten + all;
    const std::vector<TFigures> archives =
        Measure({{"-c over 10 ZIPs", Shell(companion + " -c -q" + ten)},
                 {"-c over 300 ZIPs", Shell(companion + " -c -q" + all)}},
                rounds);
    const double more = Max(archives[1].PeakMiB) - Max(archives[0].PeakMiB);
    std::printf("goal: 300 archives at most %.0f MiB more than 10: %s (%.1f MiB)\n",
                ManyArchivesMiB, Verdict(more <= ManyArchivesMiB).c_str(), more);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarnwick-archive-bench: %s\n", error.what());
    status = 1;
  }
  return status;
}
