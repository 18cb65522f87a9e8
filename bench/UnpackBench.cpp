// tarnwick-bench: times a full unpack of one large level against the raw yardstick in the same run,
// measures the peak memory of that unpack against the least the design can need, and times the
// companion on a thousand small levels against the same yardstick. Prints a table of medians.
//
// Every measured unpack runs in a fresh child process (this program started again with --child), so
// each one starts with an empty heap and its own peak resident size; the engine and the yardstick
// take turns, round by round, to share whatever else the machine is doing.
#include "bench/Corpus.h"
#include "bench/RawUnpack.h"
#include "jj2/Unpack.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr double MiB = 1024.0 * 1024.0;
constexpr double RatioGoal = 1.10;
constexpr double PeakGoalMiB = 16.0;

// ---------------------------------------------------------------------------------------------
// The child side: one measured unpack (or none, for the baseline), figures on one line of stdout.

// A field of /proc/self/status in KiB, such as "VmHWM" (the peak resident size).
long StatusKiB(const char* Field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(Field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  return -1;
}

double Seconds(const timeval& Time) {
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_usec) / 1e6;
}

// Unpacks one file exactly as the companion does: a new TJJ2File, the one unpack routine, release.
void EngineUnpack(const std::string& File) {
  TJJ2File jj2File;
  const TUnpackResult result = UnpackFile(jj2File, File);
  if (result.Outcome != TUnpackOutcome::Unpacked) {
    throw std::runtime_error(File + ": not unpacked: " + result.Message);
  }
}

// --child idle | engine FILE... | reference FILE... | reference-malloc FILE...
int ChildMain(int ArgCount, char** Args) {
  const std::string mode = ArgCount > 2 ? Args[2] : "";
  const std::vector<std::string> files(Args + std::min(ArgCount, 3), Args + ArgCount);
  const long startPeak = StatusKiB("VmHWM");

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const TClock::time_point start = TClock::now();
  for (const std::string& file : files) {
    if (mode == "engine") {
      EngineUnpack(file);
    } else if (mode == "reference") {
      RawUnpack(file, TRawBuffers::HugePages);
    } else if (mode == "reference-malloc") {
      RawUnpack(file, TRawBuffers::Malloc);
    } else if (mode != "idle") {
      throw std::runtime_error("unknown child mode '" + mode + "'");
    }
  }
  const double wall = std::chrono::duration<double>(TClock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);

  std::printf("wall=%.9f user=%.6f sys=%.6f minflt=%ld startpeak=%ld peak=%ld\n", wall,
              Seconds(after.ru_utime) - Seconds(before.ru_utime),
              Seconds(after.ru_stime) - Seconds(before.ru_stime),
              after.ru_minflt - before.ru_minflt, startPeak, StatusKiB("VmHWM"));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent side.

struct TFigures {
  double Wall = 0; // seconds
  double Cpu = 0;  // user + system seconds
  long MinorFaults = 0;
  long StartPeakKiB = 0;   // the child's peak resident size before it began
  long PeakKiB = 0;        // the child's peak resident size at the end
  long HugePages = 0;      // huge pages faulted in while it ran, by the whole system
  long HugePageSplits = 0; // huge-page mappings split into small pages meanwhile, system-wide
  std::string Output;      // what the child printed
};

// A counter of /proc/vmstat; 0 where the kernel has no such counter.
long VmCounter(const char* Name) {
  std::ifstream vmstat("/proc/vmstat");
  std::string name;
  long value = 0;
  while (vmstat >> name >> value) {
    if (name == Name) {
      return value;
    }
  }
  return 0;
}

// Starts Argv[0] with the given arguments and this program's environment plus Environment
// ("NAME=value" entries, which win), waits for it and returns what it printed, the time from start
// to exit and the resources it used, as the parent sees them. Throws when it fails.
TFigures Spawn(const std::vector<std::string>& Argv,
               const std::vector<std::string>& Environment = {}) {
  std::vector<char*> argv;
  for (const std::string& argument : Argv) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> environment;
  for (const std::string& entry : Environment) {
    environment.push_back(const_cast<char*>(entry.c_str()));
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const std::size_t nameLength = equals != nullptr ? equals - *entry + 1 : std::strlen(*entry);
    if (std::none_of(Environment.begin(), Environment.end(), [&](const std::string& Mine) {
          return Mine.compare(0, nameLength, *entry, nameLength) == 0;
        })) {
      environment.push_back(*entry);
    }
  }
  environment.push_back(nullptr);

  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);

  const TClock::time_point start = TClock::now();
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    throw std::runtime_error("cannot start " + Argv[0] + ": " + std::strerror(spawned));
  }

  TFigures figures;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    figures.Output.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipeEnds[0]);

  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  figures.Wall = std::chrono::duration<double>(TClock::now() - start).count();
  figures.Cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  figures.MinorFaults = usage.ru_minflt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(Argv[0] + " failed: " + figures.Output);
  }
  return figures;
}

// Runs this program as a measuring child and takes the figures it measured itself, which leave out
// its start-up.
TFigures RunChild(const std::string& Self, const std::string& Mode,
                  const std::vector<std::string>& Files,
                  const std::vector<std::string>& Environment = {}) {
  std::vector<std::string> argv = {Self, "--child", Mode};
  argv.insert(argv.end(), Files.begin(), Files.end());
  const long hugePages = VmCounter("thp_fault_alloc");
  const long splits = VmCounter("thp_split_pmd");
  TFigures figures = Spawn(argv, Environment);
  figures.HugePages = VmCounter("thp_fault_alloc") - hugePages;
  figures.HugePageSplits = VmCounter("thp_split_pmd") - splits;
  double user = 0;
  double system = 0;
  if (std::sscanf(figures.Output.c_str(),
                  "wall=%lf user=%lf sys=%lf minflt=%ld startpeak=%ld peak=%ld", &figures.Wall,
                  &user, &system, &figures.MinorFaults, &figures.StartPeakKiB,
                  &figures.PeakKiB) != 6) {
    throw std::runtime_error("unexpected child output: " + figures.Output);
  }
  figures.Cpu = user + system;
  return figures;
}

double Median(std::vector<double> Values) {
  if (Values.empty()) {
    return 0;
  }
  std::sort(Values.begin(), Values.end());
  const std::size_t middle = Values.size() / 2;
  return Values.size() % 2 != 0 ? Values[middle] : (Values[middle - 1] + Values[middle]) / 2;
}

template <typename TGet> std::vector<double> Column(const std::vector<TFigures>& Runs, TGet Get) {
  std::vector<double> values;
  for (const TFigures& run : Runs) {
    values.push_back(static_cast<double>(Get(run)));
  }
  return values;
}

std::vector<double> Ratios(const std::vector<double>& Engine,
                           const std::vector<double>& Reference) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < Engine.size() && i < Reference.size(); ++i) {
    ratios.push_back(Engine[i] / Reference[i]);
  }
  return ratios;
}

std::string List(const std::vector<double>& Values, const char* Format) {
  std::string text;
  char item[64];
  for (const double value : Values) {
    std::snprintf(item, sizeof item, Format, value);
    if (!text.empty()) {
      text += ' ';
    }
    text += item;
  }
  return text;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void RemoveOutputs(const std::vector<std::string>& Files) {
  for (const std::string& file : Files) {
    for (int i = 0; i < Corpus::StreamCount; ++i) {
      fs::remove(file + ".data" + std::to_string(i));
    }
  }
}

// Checks that every output file holds exactly the stream it should.
void Verify(const std::vector<std::string>& Files, const std::vector<Corpus::TLevel>& Levels,
            const char* Who) {
  for (std::size_t f = 0; f < Files.size(); ++f) {
    for (int i = 0; i < Corpus::StreamCount; ++i) {
      const std::string name = Files[f] + ".data" + std::to_string(i);
      if (Corpus::FileChecksum(name) != Levels[f].Checksums[i] ||
          static_cast<std::int64_t>(fs::file_size(name)) != Levels[f].UncompressedSizes[i]) {
        throw std::runtime_error(std::string(Who) + " wrote a wrong " + name);
      }
    }
  }
}

// A fresh directory, removed with everything in it when the object goes.
class TScratchDir {
public:
  explicit TScratchDir(const fs::path& Parent) {
    std::string pattern = (Parent / "tarnwick-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a directory in " + Parent.string());
    }
    FPath = pattern;
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  ~TScratchDir() {
    if (!FKeep) {
      std::error_code ignored;
      fs::remove_all(FPath, ignored);
    }
  }
  const fs::path& Path() const { return FPath; }
  void Keep() { FKeep = true; }

private:
  fs::path FPath;
  bool FKeep = false;
};

struct TOptions {
  int Rounds = 7;
  double SizeMB = 200;
  int LevelCount = 1000;
  fs::path Dir = fs::temp_directory_path();
  std::string Companion = TARNWICK_COMPANION;
  bool Callgrind = false;
  bool Keep = false;
};

void PrintUsage() {
  std::printf(
      "Usage: tarnwick-bench [OPTION]...\n"
      "Times a full unpack of one large level against zlib's uncompress and plain writes, "
      "measures\n"
      "its peak memory, and times tarnwick-unpack on many small levels.\n"
      "\n"
      "  --rounds N        measured runs of each side (default 7)\n"
      "  --size MB         inflated size of the large level in MB (default 200)\n"
      "  --levels N        number of small levels (default 1000)\n"
      "  --dir DIR         where the scratch directory goes (default the temporary directory)\n"
      "  --companion PATH  the tarnwick-unpack to time (default the one built beside this)\n"
      "  --callgrind       also count instructions of one unpack of each side under valgrind\n"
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
    } else if (option == "--dir") {
      options.Dir = value();
    } else if (option == "--companion") {
      options.Companion = value();
    } else if (option == "--callgrind") {
      options.Callgrind = true;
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

std::string SelfPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("cannot find this program's own path");
  }
  return self.string();
}

void Progress(const char* Text) {
  std::fprintf(stderr, "tarnwick-bench: %s\n", Text);
}

// The instructions one child runs under callgrind; read from valgrind's own summary.
double CountInstructions(const std::string& Self, const std::string& Mode,
                         const std::vector<std::string>& Files,
                         const std::vector<std::string>& Environment, const fs::path& Log) {
  std::vector<std::string> argv = {"/usr/bin/valgrind",
                                   "--tool=callgrind",
                                   "--callgrind-out-file=/dev/null",
                                   "--log-file=" + Log.string(),
                                   Self,
                                   "--child",
                                   Mode};
  argv.insert(argv.end(), Files.begin(), Files.end());
  Spawn(argv, Environment);
  std::ifstream in(Log);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("Collected : ");
    if (at != std::string::npos) {
      return std::strtod(line.c_str() + at + 12, nullptr);
    }
  }
  throw std::runtime_error("no instruction count in " + Log.string());
}

// One way of unpacking that takes its turn in every round.
struct TSide {
  std::string Name;
  std::string Mode;                     // the child mode, or empty for the companion
  std::vector<std::string> Environment; // added to the child's environment
  std::vector<TFigures> Runs;
};

// Each round runs every side once, starting with a different side each round.
template <typename TRunSide>
void RunRounds(std::vector<TSide>& Sides, int Rounds, TRunSide RunSide) {
  for (int round = 0; round < Rounds; ++round) {
    for (std::size_t turn = 0; turn < Sides.size(); ++turn) {
      TSide& side = Sides[(turn + static_cast<std::size_t>(round)) % Sides.size()];
      side.Runs.push_back(RunSide(side, round == 0));
    }
  }
}

const auto Wall = [](const TFigures& Run) { return Run.Wall; };
const auto Cpu = [](const TFigures& Run) { return Run.Cpu; };
const auto Faults = [](const TFigures& Run) { return Run.MinorFaults; };
const auto Peak = [](const TFigures& Run) { return Run.PeakKiB; };
const auto HugePageFaults = [](const TFigures& Run) { return Run.HugePages; };
const auto HugePageSplits = [](const TFigures& Run) { return Run.HugePageSplits; };

// Prints the heading of a table of the sides, with a ratio column for each side after the first.
void PrintHeading(const std::vector<TSide>& Sides) {
  std::printf("  %-30s", "");
  for (const TSide& side : Sides) {
    std::printf(" %14s", side.Name.c_str());
  }
  for (std::size_t i = 1; i < Sides.size(); ++i) {
    std::printf("   %s/%zu", i == 1 ? "ratio 1" : "      1", i + 1);
  }
  std::printf("\n");
}

// One line: the median of each side, then the first side against each other one. Ratios of times
// are medians of the ratios within each round, so that both sides of a ratio met the same load.
template <typename TGet>
void PrintRow(const char* Label, const std::vector<TSide>& Sides, TGet Get, const char* Format,
              double Scale, bool PerRound) {
  std::printf("  %-30s", Label);
  for (const TSide& side : Sides) {
    char cell[32];
    std::snprintf(cell, sizeof cell, Format, Median(Column(side.Runs, Get)) * Scale);
    std::printf(" %14s", cell);
  }
  const std::vector<double> first = Column(Sides[0].Runs, Get);
  for (std::size_t i = 1; i < Sides.size(); ++i) {
    const std::vector<double> other = Column(Sides[i].Runs, Get);
    if (Median(other) == 0) {
      std::printf(" %9s", "-");
      continue;
    }
    const double ratio = PerRound ? Median(Ratios(first, other)) : Median(first) / Median(other);
    std::printf(" %9.3f", ratio);
  }
  std::printf("\n");
}

int BenchMain(const TOptions& Options) {
  const std::string self = SelfPath();
  TScratchDir scratch(Options.Dir);
  if (Options.Keep) {
    scratch.Keep();
    std::fprintf(stderr, "tarnwick-bench: keeping %s\n", scratch.Path().c_str());
  }

  utsname system{};
  uname(&system);
  const std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  const std::string loadBefore = LoadAverage();

  // The large level.
  Progress("making the large level");
  const std::string largeFile = (scratch.Path() / "large.j2l").string();
  std::vector<Corpus::TLevel> large;
  large.push_back(Corpus::MakeLargeLevel(static_cast<std::size_t>(Options.SizeMB * 1e6), 1));
  Corpus::WriteFile(largeFile, large[0].File);
  const double largeFileBytes = static_cast<double>(large[0].File.size());
  large[0].File = Corpus::TBytes(); // the children read it from the file
  double inflatedBytes = 0;
  double largestChunk = 0;
  for (int i = 0; i < Corpus::StreamCount; ++i) {
    inflatedBytes += large[0].UncompressedSizes[i];
    largestChunk = std::max<double>(largestChunk, large[0].CompressedSizes[i]);
  }
  const double floorBytes = largeFileBytes + inflatedBytes + largestChunk;

  Progress("timing the large level");
  std::vector<TFigures> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(RunChild(self, "idle", {}));
  }
  std::vector<TSide> largeSides = {{"engine", "engine", {}, {}},
                                   {"reference", "reference", {}, {}},
                                   {"ref malloc", "reference-malloc", {}, {}}};
  RunRounds(largeSides, Options.Rounds, [&](const TSide& Side, bool Check) {
    RemoveOutputs({largeFile});
    TFigures figures = RunChild(self, Side.Mode, {largeFile}, Side.Environment);
    if (Check) {
      Verify({largeFile}, large, Side.Name.c_str());
    }
    return figures;
  });
  RemoveOutputs({largeFile});

  // The small levels.
  Progress("making the small levels");
  std::vector<Corpus::TLevel> small;
  std::vector<std::string> smallFiles;
  double smallBytes = 0;
  double smallInflated = 0;
  for (int i = 0; i < Options.LevelCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "level%04d.j2l", i);
    small.push_back(Corpus::MakeSmallLevel(1000 + static_cast<std::uint64_t>(i)));
    smallFiles.push_back((scratch.Path() / name).string());
    Corpus::WriteFile(smallFiles.back(), small.back().File);
    smallBytes += static_cast<double>(small.back().File.size());
    for (const std::int32_t size : small.back().UncompressedSizes) {
      smallInflated += size;
    }
    small.back().File = Corpus::TBytes();
  }

  Progress("timing the small levels");
  std::vector<TSide> smallSides = {{"companion", "", {}, {}}, {"reference", "reference", {}, {}}};
  RunRounds(smallSides, Options.Rounds, [&](const TSide& Side, bool Check) {
    std::vector<std::string> argv = Side.Mode.empty()
                                        ? std::vector<std::string>{Options.Companion, "-q", "--"}
                                        : std::vector<std::string>{self, "--child", Side.Mode};
    argv.insert(argv.end(), smallFiles.begin(), smallFiles.end());
    RemoveOutputs(smallFiles);
    // Both are timed from start to exit as the parent sees them, start-up included for both.
    TFigures figures = Spawn(argv, Side.Environment);
    if (Check) {
      Verify(smallFiles, small, Side.Name.c_str());
    }
    return figures;
  });
  RemoveOutputs(smallFiles);

  std::vector<double> instructions;
  if (Options.Callgrind) {
    Progress("counting instructions under callgrind (slow)");
    const fs::path log = scratch.Path() / "callgrind.log";
    const double idleInstructions = CountInstructions(self, "idle", {}, {}, log);
    for (const TSide& side : largeSides) {
      RemoveOutputs({largeFile});
      instructions.push_back(
          CountInstructions(self, side.Mode, {largeFile}, side.Environment, log) -
          idleInstructions);
    }
    RemoveOutputs({largeFile});
  }
  const std::string loadAfter = LoadAverage();

  // The report.
  std::printf("Tarnwick unpack benchmark, %s\n", date);
  std::printf("machine: %s %s, %u hardware threads; load average %s before, %s after\n",
              system.sysname, system.release, std::thread::hardware_concurrency(),
              loadBefore.c_str(), loadAfter.c_str());
  std::printf("%d rounds; each round runs every side once, in turns; figures are medians\n\n",
              Options.Rounds);

  std::printf("Large level: %.1f MB inflated in 4 streams (", inflatedBytes / 1e6);
  for (int i = 0; i < Corpus::StreamCount; ++i) {
    std::printf("%s%.1f", i == 0 ? "" : " + ", large[0].UncompressedSizes[i] / 1e6);
  }
  std::printf(" MB), file %.1f MB, chunks (", largeFileBytes / 1e6);
  for (int i = 0; i < Corpus::StreamCount; ++i) {
    std::printf("%s%.1f", i == 0 ? "" : " + ", large[0].CompressedSizes[i] / 1e6);
  }
  std::printf(" MB) compressed %.1fx\n", inflatedBytes / (largeFileBytes - 262));
  std::printf(
      "  1 engine: a new TJJ2File, OpenFile, SaveStreams, release; timed inside a child process\n"
      "  2 reference: one read(2), uncompress of each chunk into a buffer of its declared size,\n"
      "    one write(2) per stream; buffers of 2 MiB or more as huge-page mappings (madvise)\n"
      "  3 ref malloc: the same with every buffer from plain malloc (4 KiB pages here)\n");
  PrintHeading(largeSides);
  PrintRow("wall time, s", largeSides, Wall, "%.3f", 1, true);
  PrintRow("cpu time (user + system), s", largeSides, Cpu, "%.3f", 1, true);
  PrintRow("minor page faults", largeSides, Faults, "%.0f", 1, false);
  PrintRow("huge pages faulted (system)", largeSides, HugePageFaults, "%.0f", 1, false);
  PrintRow("huge-page splits (system)", largeSides, HugePageSplits, "%.0f", 1, false);
  std::printf("  goal: engine at most %.2f times the reference (1/2 above): %s\n", RatioGoal,
              Median(Ratios(Column(largeSides[0].Runs, Wall), Column(largeSides[1].Runs, Wall))) <=
                      RatioGoal
                  ? "met"
                  : "NOT met");
  if (Options.Callgrind) {
    std::printf("  %-30s", "instructions (callgrind, 1 run)");
    for (const double count : instructions) {
      std::printf(" %14.4g", count);
    }
    for (std::size_t i = 1; i < instructions.size(); ++i) {
      std::printf(" %9.3f", instructions[0] / instructions[i]);
    }
    std::printf("\n");
  }
  for (const TSide& side : largeSides) {
    std::printf("  %-12s wall per run, s: %s\n", side.Name.c_str(),
                List(Column(side.Runs, Wall), "%.3f").c_str());
  }
  for (std::size_t i = 1; i < largeSides.size(); ++i) {
    std::printf(
        "  wall ratio 1/%zu per round: %s\n", i + 1,
        List(Ratios(Column(largeSides[0].Runs, Wall), Column(largeSides[i].Runs, Wall)), "%.3f")
            .c_str());
  }

  const double idlePeak = Median(Column(idle, Peak)) * 1024;
  const auto peakAbove = [&](const TFigures& Run) {
    return static_cast<double>(Run.PeakKiB) * 1024 - idlePeak;
  };
  const double enginePeak = Median(Column(largeSides[0].Runs, peakAbove));
  std::printf("\nPeak memory of the large unpack: peak resident size (VmHWM) of its process, less "
              "that of an idle one\n");
  std::printf("  %-46s %9.1f MiB\n", "idle child", idlePeak / MiB);
  std::printf(
      "  %-46s %9.1f MiB\n", "engine child before its unpack",
      Median(Column(largeSides[0].Runs, [](const TFigures& Run) { return Run.StartPeakKiB; })) *
          1024 / MiB);
  std::printf("  %-46s %9.1f MiB\n", "floor: file + four streams + largest chunk",
              floorBytes / MiB);
  std::printf("  %-46s %9.1f MiB\n", "engine", enginePeak / MiB);
  std::printf("  %-46s %+9.1f MiB  goal at most +%.0f MiB: %s\n", "engine against the floor",
              (enginePeak - floorBytes) / MiB, PeakGoalMiB,
              enginePeak - floorBytes <= PeakGoalMiB * MiB ? "met" : "NOT met");
  for (std::size_t i = 1; i < largeSides.size(); ++i) {
    std::printf("  %-46s %9.1f MiB\n", (largeSides[i].Name + " (file + four streams)").c_str(),
                Median(Column(largeSides[i].Runs, peakAbove)) / MiB);
  }
  std::printf(
      "  engine per run, MiB: %s\n",
      List(Column(largeSides[0].Runs, [&](const TFigures& Run) { return peakAbove(Run) / MiB; }),
           "%.1f")
          .c_str());

  const double count = Options.LevelCount;
  std::printf(
      "\nSmall levels: %d files of %.1f KB on average (%.1f KB inflated), all in one run of "
      "each side\n",
      Options.LevelCount, smallBytes / count / 1e3, smallInflated / count / 1e3);
  std::printf(
      "  1 companion: tarnwick-unpack -q with every file; 2 reference: the yardstick above in\n"
      "    one process with every file (its buffers are all small: malloc); both timed start to "
      "exit\n");
  PrintHeading(smallSides);
  PrintRow("wall time, s", smallSides, Wall, "%.3f", 1, true);
  PrintRow("cpu time (user + system), s", smallSides, Cpu, "%.3f", 1, true);
  std::printf("  %-30s", "files per second");
  for (const TSide& side : smallSides) {
    std::printf(" %14.0f", count / Median(Column(side.Runs, Wall)));
  }
  std::printf(" %9.3f\n",
              Median(Ratios(Column(smallSides[1].Runs, Wall), Column(smallSides[0].Runs, Wall))));
  std::printf(
      "  wall ratio 1/2 per round: %s\n",
      List(Ratios(Column(smallSides[0].Runs, Wall), Column(smallSides[1].Runs, Wall)), "%.3f")
          .c_str());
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
    std::fprintf(stderr, "tarnwick-bench: %s\n", error.what());
    return 1;
  }
}
