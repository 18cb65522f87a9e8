// tarnwick-pack-bench: times the pack of one large level and of a thousand small ones against a
// yardstick that deflates each stream with zlib's compress2 at the same level and writes the file
// the same way. Prints a table of medians.
//
// The large level is packed in a fresh child process (this program started again with --child),
// the engine and the yardstick taking turns round by round; the small levels are packed by
// tarnwick-pack itself, all in one run, against the yardstick in one process. Every side writes the
// very same bytes, which are checked after every run.
#include "bench/Corpus.h"
#include "bench/ProcFiles.h"
#include "bench/RawPack.h"
#include "bench/ScratchDir.h"
#include "bench/Spawn.h"
#include "bench/Statistics.h"
#include "jj2/JJ2Pack.h"
#include "jj2/Unpack.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr double RatioGoal = 1.10;

// ---------------------------------------------------------------------------------------------
// The child side: packs its files one way and prints its own figures on one line.

// --child engine LEVEL FILE... | reference LEVEL FILE...
int ChildMain(int ArgCount, char** Args) {
  if (ArgCount < 4) {
    throw std::runtime_error("--child needs a mode and a level");
  }
  const std::string mode = Args[2];
  const int level = std::stoi(Args[3]);
  const std::vector<std::string> files(Args + 4, Args + ArgCount);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const TClock::time_point start = TClock::now();
  for (const std::string& file : files) {
    if (mode == "engine") {
      TPackFileOptions options;
      options.Pack.Level = level;
      const TPackResult result = PackFile(file, options);
      if (result.Outcome != TPackOutcome::Packed) {
        throw std::runtime_error(file + ": not packed: " + result.Message);
      }
    } else if (mode == "reference") {
      RawPack(file, level);
    } else {
      throw std::runtime_error("unknown child mode '" + mode + "'");
    }
  }
  const double wall = std::chrono::duration<double>(TClock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  std::printf("wall=%.9f cpu=%.6f\n", wall,
              Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
                  Seconds(before.ru_stime));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent side.

struct TFigures {
  double Wall = 0; // seconds
  double Cpu = 0;  // user + system seconds
  std::string Output;
};

// SpawnChild, with the figures the tables read.
TFigures Spawn(const std::vector<std::string>& Argv) {
  TChildRun run = SpawnChild(Argv);
  return {run.Wall, run.User + run.System, std::move(run.Output)};
}

// One way of packing that takes its turn in every round.
struct TSide {
  std::string Name;
  std::vector<std::string> Argv;   // the whole command line
  bool SelfTimed = false;          // a child of this program: take the figures it measured
  std::vector<TFigures> Runs = {}; // one per round, in round order
};

TFigures RunSide(const TSide& Side) {
  TFigures figures = Spawn(Side.Argv);
  if (Side.SelfTimed &&
      std::sscanf(figures.Output.c_str(), "wall=%lf cpu=%lf", &figures.Wall, &figures.Cpu) != 2) {
    throw std::runtime_error("unexpected child output: " + figures.Output);
  }
  return figures;
}

// Each round runs every side once, starting with a different side each round, and checks what
// each run wrote.
void RunRounds(std::vector<TSide>& Sides, int Rounds,
               const std::function<void(const TSide&)>& Check) {
  for (int round = 0; round < Rounds; ++round) {
    for (std::size_t turn = 0; turn < Sides.size(); ++turn) {
      TSide& side = Sides[(turn + static_cast<std::size_t>(round)) % Sides.size()];
      side.Runs.push_back(RunSide(side));
      Check(side);
    }
  }
}

std::vector<double> Walls(const TSide& Side) {
  std::vector<double> values;
  for (const TFigures& run : Side.Runs) {
    values.push_back(run.Wall);
  }
  return values;
}

std::vector<double> Cpus(const TSide& Side) {
  std::vector<double> values;
  for (const TFigures& run : Side.Runs) {
    values.push_back(run.Cpu);
  }
  return values;
}

// The table of one benchmark: the two sides' medians and the ratio of the first to the second,
// taken round by round.
void PrintTable(const std::vector<TSide>& Sides, double Count) {
  const TSide& engine = Sides[0];
  const TSide& reference = Sides[1];
  const double ratio = Median(Ratios(Walls(engine), Walls(reference)));
  std::printf("  %-28s %14s %14s %9s\n", "", engine.Name.c_str(), reference.Name.c_str(), "1/2");
  std::printf("  %-28s %14.3f %14.3f %9.3f\n", "wall time, s", Median(Walls(engine)),
              Median(Walls(reference)), ratio);
  std::printf("  %-28s %14.3f %14.3f %9.3f\n", "cpu time (user + system), s", Median(Cpus(engine)),
              Median(Cpus(reference)), Median(Ratios(Cpus(engine), Cpus(reference))));
  if (Count > 1) {
    std::printf("  %-28s %14.0f %14.0f\n", "files per second", Count / Median(Walls(engine)),
                Count / Median(Walls(reference)));
  }
  std::printf("  wall per run, s: %s: %s; %s: %s\n", engine.Name.c_str(),
              List(Walls(engine), "%.3f").c_str(), reference.Name.c_str(),
              List(Walls(reference), "%.3f").c_str());
  std::printf("  wall ratio 1/2 per round: %s\n",
              List(Ratios(Walls(engine), Walls(reference)), "%.3f").c_str());
  std::printf("  goal: at most %.2f times the yardstick: %s\n", RatioGoal,
              ratio <= RatioGoal ? "met" : "NOT met");
}

struct TOptions {
  int Rounds = 5;
  double SizeMB = 200;
  int LevelCount = 1000;
  int Level = BestCompression;
  // In memory where there is such a place: the flush to disk then costs next to nothing and the
  // figures are those of the pack, not of the disk. --dir puts them on a disk.
  fs::path Dir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string Companion = TARNWICK_PACK_COMPANION;
  bool Keep = false;
};

void PrintUsage() {
  std::printf(
      "Usage: tarnwick-pack-bench [OPTION]...\n"
      "Times the pack of one large level and of many small ones against zlib's compress2 at the\n"
      "same level and the same way of writing the file.\n"
      "\n"
      "  --rounds N        measured runs of each side (default 5)\n"
      "  --size MB         inflated size of the large level in MB (default 200)\n"
      "  --levels N        number of small levels (default 1000)\n"
      "  --level N         compression level of both sides, 1 to 9 (default 9)\n"
      "  --dir DIR         where the scratch directory goes (default /dev/shm, where the flush to\n"
      "                    disk costs nothing; elsewhere the temporary directory)\n"
      "  --companion PATH  the tarnwick-pack to time (default the one built beside this)\n"
      "  --keep            leave the scratch directory with its levels, for profiling\n");
}

TOptions ParseOptions(int ArgCount, char** Args) {
  TOptions options;
  for (int i = 1; i < ArgCount; ++i) {
    const std::string option = Args[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= ArgCount) {
        throw std::invalid_argument(option + " needs a value");
      }
      return Args[++i];
    };
    if (option == "--rounds") {
      options.Rounds = std::max(1, std::stoi(value()));
    } else if (option == "--size") {
      options.SizeMB = std::stod(value());
    } else if (option == "--levels") {
      options.LevelCount = std::max(1, std::stoi(value()));
    } else if (option == "--level") {
      options.Level = std::clamp(std::stoi(value()), 1, 9);
    } else if (option == "--dir") {
      options.Dir = value();
    } else if (option == "--companion") {
      options.Companion = value();
    } else if (option == "--keep") {
      options.Keep = true;
    } else if (option == "--help" || option == "-h") {
      PrintUsage();
      std::exit(0);
    } else {
      throw std::invalid_argument("unknown option " + option);
    }
  }
  return options;
}

void Progress(const char* Text) {
  std::fprintf(stderr, "tarnwick-pack-bench: %s\n", Text);
}

// Writes Level to Path, unpacks it beside itself and packs it once, so that every timed pack
// starts from the file a pack makes and must write it again byte for byte. Returns that file's
// CRC-32.
std::uint32_t PlaceLevel(const std::string& Path, const Corpus::TBytes& Level, int PackLevel) {
  Corpus::WriteFile(Path, Level);
  TJJ2File file;
  const TUnpackResult unpacked = UnpackFile(file, Path);
  if (unpacked.Outcome != TUnpackOutcome::Unpacked) {
    throw std::runtime_error(Path + ": not unpacked: " + unpacked.Message);
  }
  TPackFileOptions options;
  options.Pack.Level = PackLevel;
  const TPackResult packed = PackFile(Path, options);
  if (packed.Outcome != TPackOutcome::Packed) {
    throw std::runtime_error(Path + ": not packed: " + packed.Message);
  }
  return Corpus::FileChecksum(Path);
}

// Checks that every file holds the bytes it should and that nothing else was left in Dir.
void Verify(const std::vector<std::string>& Files, const std::vector<std::uint32_t>& Checksums,
            std::size_t Entries, const fs::path& Dir, const std::string& Who) {
  for (std::size_t i = 0; i < Files.size(); ++i) {
    if (Corpus::FileChecksum(Files[i]) != Checksums[i]) {
      throw std::runtime_error(Who + " wrote a wrong " + Files[i]);
    }
  }
  const auto count = static_cast<std::size_t>(
      std::distance(fs::directory_iterator(Dir), fs::directory_iterator()));
  if (count != Entries) {
    throw std::runtime_error(Who + " left " + std::to_string(count - Entries) + " files behind");
  }
}

int BenchMain(const TOptions& Options) {
  const std::string self = SelfPath();
  const std::string level = std::to_string(Options.Level);
  TScratchDir scratch(Options.Dir, "tarnwick-pack-bench");
  if (Options.Keep) {
    scratch.Keep();
    std::fprintf(stderr, "tarnwick-pack-bench: keeping %s\n", scratch.Path().c_str());
  }
  utsname system{};
  uname(&system);
  const std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  const std::string loadBefore = LoadAverage();

  // The large level, in a folder of its own so that leftovers can be counted.
  Progress("making the large level");
  const fs::path largeDir = scratch.Path() / "large";
  fs::create_directory(largeDir);
  const std::string largeFile = (largeDir / "large.j2l").string();
  std::array<std::int32_t, Corpus::StreamCount> largeStreams{};
  std::vector<std::uint32_t> largeChecksum;
  {
    const Corpus::TLevel large =
        Corpus::MakeLargeLevel(static_cast<std::size_t>(Options.SizeMB * 1e6), 1);
    largeStreams = large.UncompressedSizes;
    largeChecksum.push_back(PlaceLevel(largeFile, large.File, Options.Level));
  }
  const double largeBytes = static_cast<double>(fs::file_size(largeFile));

  Progress("timing the large level");
  std::vector<TSide> largeSides = {
      {"engine", {self, "--child", "engine", level, largeFile}, true},
      {"compress2", {self, "--child", "reference", level, largeFile}, true}};
  RunRounds(largeSides, Options.Rounds,
            [&](const TSide& Side) { Verify({largeFile}, largeChecksum, 5, largeDir, Side.Name); });

  Progress("making the small levels");
  const fs::path smallDir = scratch.Path() / "small";
  fs::create_directory(smallDir);
  std::vector<std::string> smallFiles;
  std::vector<std::uint32_t> smallChecksums;
  double smallBytes = 0;
  double smallInflated = 0;
  for (int i = 0; i < Options.LevelCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "level%04d.j2l", i);
    const Corpus::TLevel small = Corpus::MakeSmallLevel(1000 + static_cast<std::uint64_t>(i));
    smallFiles.push_back((smallDir / name).string());
    smallChecksums.push_back(PlaceLevel(smallFiles.back(), small.File, Options.Level));
    smallBytes += static_cast<double>(fs::file_size(smallFiles.back()));
    for (const std::int32_t size : small.UncompressedSizes) {
      smallInflated += size;
    }
  }

  Progress("timing the small levels");
  std::vector<TSide> smallSides = {
      // One job, as the yardstick has one process.
      {"tarnwick-pack", {Options.Companion, "-q", "-j1", "-" + level, "--"}, false},
      {"compress2", {self, "--child", "reference", level}, false}};
  for (TSide& side : smallSides) {
    side.Argv.insert(side.Argv.end(), smallFiles.begin(), smallFiles.end());
  }
  RunRounds(smallSides, Options.Rounds, [&](const TSide& Side) {
    Verify(smallFiles, smallChecksums, 5 * smallFiles.size(), smallDir, Side.Name);
  });
  const std::string loadAfter = LoadAverage();

  std::printf("Tarnwick pack benchmark, %s\n", date);
  std::printf("machine: %s %s, %u hardware threads; load average %s before, %s after\n",
              system.sysname, system.release, std::thread::hardware_concurrency(),
              loadBefore.c_str(), loadAfter.c_str());
  std::printf("scratch folder in %s; compression level %d; %d rounds, each side once per round, in "
              "turns; figures are medians\n\n",
              Options.Dir.c_str(), Options.Level, Options.Rounds);

  double largeInflated = 0;
  for (const std::int32_t size : largeStreams) {
    largeInflated += size;
  }
  std::printf("Large level: %.1f MB in 4 streams (", largeInflated / 1e6);
  for (int i = 0; i < Corpus::StreamCount; ++i) {
    std::printf("%s%.1f", i == 0 ? "" : " + ", largeStreams[i] / 1e6);
  }
  std::printf(" MB), packed file %.1f MB\n", largeBytes / 1e6);
  std::printf(
      "  1 engine: PackFile in a fresh child process (load and inflate the level, read the four\n"
      "    stream files, DeflateBuffer each, build the container, write beside it, fsync, rename)\n"
      "  2 compress2: the same files read with one read(2) each, compress2 of each stream, the\n"
      "    container put together, one write(2), fsync, rename; also in a fresh child process\n");
  PrintTable(largeSides, 1);

  const double count = Options.LevelCount;
  std::printf("\nSmall levels: %d files of %.1f KB on average (%.1f KB in their streams), all in "
              "one run of each side\n",
              Options.LevelCount, smallBytes / count / 1e3, smallInflated / count / 1e3);
  std::printf("  1 tarnwick-pack -q with every file; 2 the yardstick above in one process with "
              "every file;\n    both timed from start to exit\n");
  PrintTable(smallSides, count);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
      return ChildMain(argc, argv);
    }
    return BenchMain(ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarnwick-pack-bench: %s\n", error.what());
    return 1;
  }
}
