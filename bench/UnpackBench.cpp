// tarnwick-bench: times a full unpack of one large level against the raw yardstick in the same run,
// with where its time and page faults go; measures the peak memory of that unpack against the least
// the design can need; and times tarnwick-unpack on a tree of ten thousand small levels with one
// job and with one per processor against the same yardstick, and its peak memory on those and on
// copies of a larger level. Prints tables of medians with their spread.
//
// Every measured unpack runs in a fresh child process (this program started again with --child, or
// the companion itself), so each one starts with an empty heap and its own peak resident size; the
// sides take turns, round by round, to share whatever else the machine is doing.
#include "bench/Corpus.h"
#include "bench/RawUnpack.h"
#include "bench/Spawn.h"
#include "bench/TarFloor.h"
#include "jj2/Unpack.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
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
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr double MiB = 1024.0 * 1024.0;

// The large level: the engine's wall time against each yardstick's, same round.
constexpr double HugePageRatioGoal = 0.70;
constexpr double MallocRatioGoal = 0.35;
// Its peak memory above file + four streams + largest chunk.
constexpr double PeakGoalMiB = 16.0;
// The batch: files per second with one job per processor against the yardstick's.
constexpr double BatchSpeedGoal = 1.8;
// Near-linear scaling: the speed-up from -j 1 to -j N is at least this share of N.
constexpr double ScalingGoal = 0.9;
// The batch's peak memory with N jobs: at most N times that of -j 1, plus this.
constexpr double BatchMemorySlackMiB = 16.0;

// The phases of one unpack, as the children time them.
constexpr int PhaseCount = 4;
constexpr std::array<const char*, PhaseCount> PhaseNames = {"read", "inflate", "write", "release"};

// ---------------------------------------------------------------------------------------------
// The child side: one measured unpack (or none, for the baseline), figures on one line of stdout.

// A field in KiB of a /proc file of "Name: value kB" lines; -1 when missing.
long ProcFieldKiB(const char* File, const char* Field) {
  std::ifstream lines(File);
  std::string line;
  const std::string prefix = std::string(Field) + ":";
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  return -1;
}

// A field of /proc/self/status in KiB, such as "VmHWM" (the peak resident size).
long StatusKiB(const char* Field) {
  return ProcFieldKiB("/proc/self/status", Field);
}

// A field of /proc/self/io, such as "rchar" (bytes passed through read(2) and its kin); -1 where
// the kernel keeps no such counts.
long long IoCounter(const char* Field) {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == std::string(Field) + ":") {
      return value;
    }
  }
  return -1;
}

double Seconds(const timeval& Time) {
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_usec) / 1e6;
}

// The end of one phase and the start of the next: the time, the processor time and the page
// faults so far. A mark that also looks at the memory held (which takes a while) lets the next
// phase start after the look.
struct TMark {
  TClock::time_point Time;
  double Cpu = 0;
  long Faults = 0;
  TClock::time_point ResumeTime;
  double ResumeCpu = 0;
  long AnonymousKiB = -1; // the anonymous memory held, and of it in huge pages; -1: not looked
  long HugePagesKiB = -1;
};

double CpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// A field of /proc/self/smaps_rollup in KiB, such as "AnonHugePages"; -1 when missing.
long MemoryKiB(const char* Field) {
  return ProcFieldKiB("/proc/self/smaps_rollup", Field);
}

TMark MarkNow(bool LookAtMemory = false) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  TMark mark;
  mark.Time = TClock::now();
  mark.Cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  mark.Faults = usage.ru_minflt;
  mark.ResumeTime = mark.Time;
  mark.ResumeCpu = mark.Cpu;
  if (LookAtMemory) {
    mark.AnonymousKiB = MemoryKiB("Anonymous");
    mark.HugePagesKiB = MemoryKiB("AnonHugePages");
    mark.ResumeTime = TClock::now();
    mark.ResumeCpu = CpuNow();
  }
  return mark;
}

// The mark after the inflation looks at the memory that holds the streams.
constexpr std::size_t InflatedMark = 2;

// The time and faults of each phase, summed over the files of a child.
struct TPhaseTotals {
  std::array<double, PhaseCount> Seconds{};
  std::array<double, PhaseCount> Cpu{};
  std::array<long, PhaseCount> Faults{};
  long AnonymousKiB = 0; // the most held after inflating one file
  long HugePagesKiB = 0;

  // Adds one file's phases from its marks: its start, then the end of each phase.
  void Add(const std::vector<TMark>& Marks) {
    if (Marks.size() != PhaseCount + 1) {
      throw std::runtime_error("an unpack did not go through its four phases");
    }
    for (int i = 0; i < PhaseCount; ++i) {
      Seconds[i] += std::chrono::duration<double>(Marks[i + 1].Time - Marks[i].ResumeTime).count();
      Cpu[i] += Marks[i + 1].Cpu - Marks[i].ResumeCpu;
      Faults[i] += Marks[i + 1].Faults - Marks[i].Faults;
    }
    AnonymousKiB = std::max(AnonymousKiB, Marks[InflatedMark].AnonymousKiB);
    HugePagesKiB = std::max(HugePagesKiB, Marks[InflatedMark].HugePagesKiB);
  }
};

// The engine's own file class, marking when its header parse (which inflates the chunks) begins
// and ends; it does nothing else differently.
class TMarkedJJ2File : public TJJ2File {
public:
  explicit TMarkedJJ2File(std::vector<TMark>& Marks) : FMarks(Marks) {}

protected:
  bool ParseHeader() override {
    FMarks.push_back(MarkNow());
    const bool parsed = TJJ2File::ParseHeader();
    FMarks.push_back(MarkNow(FMarks.size() == InflatedMark));
    return parsed;
  }

private:
  std::vector<TMark>& FMarks;
};

// Unpacks one file exactly as the companion does: a new TJJ2File, the one unpack routine (its open
// and its save called apart, so that each is timed), release.
void EngineUnpack(const std::string& File, TPhaseTotals& Phases) {
  std::vector<TMark> marks = {MarkNow()};
  {
    TMarkedJJ2File jj2File(marks);
    TUnpackOptions options;
    options.Save = false;
    const TUnpackResult result = UnpackFile(jj2File, File, options);
    if (result.Outcome != TUnpackOutcome::Unpacked) {
      throw std::runtime_error(File + ": not unpacked: " + result.Message);
    }
    int saved = 0;
    jj2File.SaveStreams(File, options.Replace, saved);
    marks.push_back(MarkNow());
  }
  marks.push_back(MarkNow());
  Phases.Add(marks);
}

// The yardstick on one file; with Phases, its phases timed.
void ReferenceUnpack(const std::string& File, TRawOptions Options, TPhaseTotals* Phases) {
  if (Phases == nullptr) {
    RawUnpack(File, Options);
    return;
  }
  std::vector<TMark> marks = {MarkNow()};
  Options.Mark = [&] { marks.push_back(MarkNow(marks.size() == InflatedMark)); };
  RawUnpack(File, Options);
  marks.push_back(MarkNow());
  Phases->Add(marks);
}

bool IsLevelName(const fs::path& Path) {
  return Path.extension() == ".j2l";
}

// The files that Arguments name: a folder stands for every .j2l file below it, in sorted order, as
// with tarnwick-unpack -r.
std::vector<std::string> ChildFiles(const std::vector<std::string>& Arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : Arguments) {
    if (!fs::is_directory(argument)) {
      files.push_back(argument);
      continue;
    }
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argument)) {
      if (entry.is_regular_file() && IsLevelName(entry.path())) {
        found.push_back(entry.path().string());
      }
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// --child run PROGRAM ARGUMENT...: runs the program, timed from its start to its exit, and prints
// what it used, its peak resident size among it. Its parent cannot take that size from wait4:
// posix_spawn starts a child that shares its parent's memory until the exec, and the kernel counts
// the peak of that memory too, so the peak of a large parent would hide that of a small child.
// This process is small, and so is its share.
int RunMain(int ArgCount, char** Args) {
  if (ArgCount < 4) {
    throw std::runtime_error("--child run needs a program");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // What the program prints would get in the way of this process's own line.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const TClock::time_point start = TClock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, Args[3], &actions, nullptr, Args + 3, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error(std::string("cannot start ") + Args[3] + ": " +
                             std::strerror(spawned));
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double wall = std::chrono::duration<double>(TClock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(std::string(Args[3]) + " failed");
  }
  std::printf("wall=%.9f user=%.6f sys=%.6f minflt=%ld startpeak=0 peak=%ld nvcsw=%ld "
              "nivcsw=%ld\n",
              wall, Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_minflt,
              usage.ru_maxrss, usage.ru_nvcsw, usage.ru_nivcsw);
  return 0;
}

// --child MODE [--untimed] FILE-OR-FOLDER...; MODE is idle, engine, engine-small-pages,
// reference, reference-malloc or reference-replace. --untimed leaves the yardstick's phases
// untimed, so that a batch of it pays nothing for them.
int ChildMain(int ArgCount, char** Args) {
  const std::string mode = ArgCount > 2 ? Args[2] : "";
  if (mode == "run") {
    return RunMain(ArgCount, Args);
  }
  const long startPeak = StatusKiB("VmHWM");
  const bool timed = ArgCount <= 3 || std::strcmp(Args[3], "--untimed") != 0;
  const int first = std::min(ArgCount, timed ? 3 : 4);
  const std::vector<std::string> files =
      ChildFiles(std::vector<std::string>(Args + first, Args + ArgCount));

  TRawOptions raw;
  if (mode == "reference") {
    raw.Buffers = TRawBuffers::HugePages;
  } else if (mode == "reference-replace") {
    raw.Buffers = TRawBuffers::HugePages;
    raw.Writes = TRawWrites::Replace;
  } else if (mode == "engine-small-pages") {
    // The engine still asks for huge pages; the kernel now refuses them to this process.
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
      throw std::runtime_error("cannot turn huge pages off");
    }
  } else if (mode != "engine" && mode != "reference-malloc" && mode != "idle") {
    throw std::runtime_error("unknown child mode '" + mode + "'");
  }

  TPhaseTotals phases;
  const long long readBefore = IoCounter("rchar");
  const long long writtenBefore = IoCounter("wchar");
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const TClock::time_point start = TClock::now();
  for (const std::string& file : files) {
    if (mode.rfind("engine", 0) == 0) {
      EngineUnpack(file, phases);
    } else if (mode != "idle") {
      ReferenceUnpack(file, raw, timed ? &phases : nullptr);
    }
  }
  const double wall = std::chrono::duration<double>(TClock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const long long readAfter = IoCounter("rchar");
  const long long writtenAfter = IoCounter("wchar");

  std::printf("wall=%.9f user=%.6f sys=%.6f minflt=%ld startpeak=%ld peak=%ld nvcsw=%ld "
              "nivcsw=%ld rchar=%lld wchar=%lld",
              wall, Seconds(after.ru_utime) - Seconds(before.ru_utime),
              Seconds(after.ru_stime) - Seconds(before.ru_stime),
              after.ru_minflt - before.ru_minflt, startPeak, StatusKiB("VmHWM"),
              after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw,
              readBefore < 0 ? -1 : readAfter - readBefore,
              writtenBefore < 0 ? -1 : writtenAfter - writtenBefore);
  for (int i = 0; i < PhaseCount; ++i) {
    std::printf(" phase%d=%.9f cpu%d=%.6f faults%d=%ld", i, phases.Seconds[i], i, phases.Cpu[i], i,
                phases.Faults[i]);
  }
  std::printf(" anonymous=%ld anonhuge=%ld", phases.AnonymousKiB, phases.HugePagesKiB);
  std::printf("\n");
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent side.

struct TFigures {
  double Wall = 0;   // seconds
  double User = 0;   // seconds
  double System = 0; // seconds
  long MinorFaults = 0;
  long VoluntarySwitches = 0;   // the times it waited for something
  long InvoluntarySwitches = 0; // the times it was preempted
  long StartPeakKiB = 0;        // the child's peak resident size before it began
  long PeakKiB = 0;             // the child's peak resident size at the end
  long HugePages = 0;           // huge pages faulted in while it ran, by the whole system
  long HugePageSplits = 0;      // huge-page mappings split into small pages meanwhile, system-wide
  double ReadBytes = 0;         // bytes through read(2), as the child counted them
  double WrittenBytes = 0;      // bytes through write(2)
  std::array<double, PhaseCount> PhaseSeconds{};
  std::array<double, PhaseCount> PhaseCpu{};
  std::array<double, PhaseCount> PhaseFaults{};
  double AnonymousKiB = 0; // anonymous memory held once the streams were inflated
  double HugePagesKiB = 0; // of it in huge pages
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

// SpawnChild, with its figures in the form the tables read.
TFigures Spawn(const std::vector<std::string>& Argv,
               const std::vector<std::string>& Environment = {}) {
  TChildRun run = SpawnChild(Argv, Environment);
  TFigures figures;
  figures.Wall = run.Wall;
  figures.User = run.User;
  figures.System = run.System;
  figures.MinorFaults = run.MinorFaults;
  figures.PeakKiB = run.PeakKiB;
  figures.Output = std::move(run.Output);
  return figures;
}

// The name=value pairs of a child's line.
std::map<std::string, double> ChildValues(const std::string& Line) {
  std::map<std::string, double> values;
  std::size_t at = 0;
  while (at < Line.size()) {
    const std::size_t end = std::min(Line.find_first_of(" \n", at), Line.size());
    const std::string pair = Line.substr(at, end - at);
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      values[pair.substr(0, equals)] = std::strtod(pair.c_str() + equals + 1, nullptr);
    }
    at = end + 1;
  }
  return values;
}

// Takes the figures a child of this program measured itself, which leave out its start-up, in
// place of those its parent saw.
void TakeChildFigures(TFigures& Figures) {
  const std::map<std::string, double> values = ChildValues(Figures.Output);
  // The figures of an unpack are there only when the child did one itself, not when it ran
  // another program.
  const bool unpacked = values.count("rchar") != 0;
  const auto value = [&](const std::string& Name) {
    const auto found = values.find(Name);
    if (found == values.end()) {
      if (!unpacked && (Name == "rchar" || Name == "wchar" || Name.rfind("phase", 0) == 0 ||
                        Name.rfind("cpu", 0) == 0 || Name.rfind("anon", 0) == 0 ||
                        Name.rfind("faults", 0) == 0)) {
        return 0.0;
      }
      throw std::runtime_error("unexpected child output: " + Figures.Output);
    }
    return found->second;
  };
  Figures.Wall = value("wall");
  Figures.User = value("user");
  Figures.System = value("sys");
  Figures.MinorFaults = static_cast<long>(value("minflt"));
  Figures.VoluntarySwitches = static_cast<long>(value("nvcsw"));
  Figures.InvoluntarySwitches = static_cast<long>(value("nivcsw"));
  Figures.StartPeakKiB = static_cast<long>(value("startpeak"));
  Figures.PeakKiB = static_cast<long>(value("peak"));
  Figures.ReadBytes = value("rchar");
  Figures.WrittenBytes = value("wchar");
  Figures.AnonymousKiB = value("anonymous");
  Figures.HugePagesKiB = value("anonhuge");
  for (int i = 0; i < PhaseCount; ++i) {
    Figures.PhaseSeconds[i] = value("phase" + std::to_string(i));
    Figures.PhaseCpu[i] = value("cpu" + std::to_string(i));
    Figures.PhaseFaults[i] = value("faults" + std::to_string(i));
  }
}

// One way of unpacking that takes its turn in every round.
struct TSide {
  std::string Name;
  std::vector<std::string> Argv;        // the whole command line
  bool SelfTimed = false;               // a child of this program: take the figures it measured
  std::vector<std::string> Environment; // added to the child's environment
  std::vector<TFigures> Runs;           // one per round, in round order
};

TFigures RunSide(const TSide& Side) {
  const long hugePages = VmCounter("thp_fault_alloc");
  const long splits = VmCounter("thp_split_pmd");
  TFigures figures = Spawn(Side.Argv, Side.Environment);
  figures.HugePages = VmCounter("thp_fault_alloc") - hugePages;
  figures.HugePageSplits = VmCounter("thp_split_pmd") - splits;
  if (Side.SelfTimed) {
    TakeChildFigures(figures);
  }
  return figures;
}

// Each round runs every side once, starting with a different side each round. Before each run
// Prepare is called (to remove the outputs of the last one); after the first run of each side,
// Check (to verify its outputs).
void RunRounds(std::vector<TSide>& Sides, int Rounds, const std::function<void()>& Prepare,
               const std::function<void(const TSide&)>& Check) {
  for (int round = 0; round < Rounds; ++round) {
    for (std::size_t turn = 0; turn < Sides.size(); ++turn) {
      TSide& side = Sides[(turn + static_cast<std::size_t>(round)) % Sides.size()];
      Prepare();
      side.Runs.push_back(RunSide(side));
      if (round == 0) {
        Check(side);
      }
    }
  }
  Prepare();
}

double Median(std::vector<double> Values) {
  if (Values.empty()) {
    return 0;
  }
  std::sort(Values.begin(), Values.end());
  const std::size_t middle = Values.size() / 2;
  return Values.size() % 2 != 0 ? Values[middle] : (Values[middle - 1] + Values[middle]) / 2;
}

double Min(const std::vector<double>& Values) {
  return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end());
}

double Max(const std::vector<double>& Values) {
  return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
}

using TGet = std::function<double(const TFigures&)>;

std::vector<double> Column(const std::vector<TFigures>& Runs, const TGet& Get) {
  std::vector<double> values;
  for (const TFigures& run : Runs) {
    values.push_back(Get(run));
  }
  return values;
}

// A over B within each round, so that both sides of a ratio met the same load. Empty when some B
// is zero.
std::vector<double> Ratios(const std::vector<double>& A, const std::vector<double>& B) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < A.size() && i < B.size(); ++i) {
    if (B[i] == 0) {
      return {};
    }
    ratios.push_back(A[i] / B[i]);
  }
  return ratios;
}

std::string Formatted(const char* Pattern, double Value) {
  char text[64];
  std::snprintf(text, sizeof text, Pattern, Value);
  return text;
}

std::string List(const std::vector<double>& Values, const char* Pattern) {
  std::string text;
  for (const double value : Values) {
    if (!text.empty()) {
      text += ' ';
    }
    text += Formatted(Pattern, value);
  }
  return text;
}

// "median (min to max)".
std::string Spread(const std::vector<double>& Values, const char* Pattern) {
  return Formatted(Pattern, Median(Values)) + " (" + Formatted(Pattern, Min(Values)) + " to " +
         Formatted(Pattern, Max(Values)) + ")";
}

std::string Verdict(bool Met) {
  return Met ? "met" : "NOT met";
}

// A table of sides, one column each, then a column for each ratio of two of them.
struct TTable {
  const std::vector<TSide>& Sides;
  std::vector<std::pair<std::size_t, std::size_t>> RatioColumns; // side A over side B

  void Heading() const {
    std::printf("  %-34s", "");
    for (std::size_t i = 0; i < Sides.size(); ++i) {
      std::printf(" %15s", (std::to_string(i + 1) + " " + Sides[i].Name).c_str());
    }
    for (const auto& [a, b] : RatioColumns) {
      std::printf(" %13s",
                  ("ratio " + std::to_string(a + 1) + "/" + std::to_string(b + 1)).c_str());
    }
    std::printf("\n");
  }

  // The median of each side, then the median of each ratio's per-round values.
  void Row(const char* Label, const TGet& Get, const char* CellFormat, double Scale = 1) const {
    std::printf("  %-34s", Label);
    for (const TSide& side : Sides) {
      std::printf(" %15s", Formatted(CellFormat, Median(Column(side.Runs, Get)) * Scale).c_str());
    }
    for (const auto& [a, b] : RatioColumns) {
      const std::vector<double> ratios =
          Ratios(Column(Sides[a].Runs, Get), Column(Sides[b].Runs, Get));
      std::printf(" %13s", ratios.empty() ? "-" : Formatted("%.3f", Median(ratios)).c_str());
    }
    std::printf("\n");
  }

  // The least and the most of each side and of each ratio's per-round values.
  void RangeRow(const char* Label, const TGet& Get, const char* CellFormat) const {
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
};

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
            const std::string& Who) {
  for (std::size_t f = 0; f < Files.size(); ++f) {
    for (int i = 0; i < Corpus::StreamCount; ++i) {
      const std::string name = Files[f] + ".data" + std::to_string(i);
      if (Corpus::FileChecksum(name) != Levels[f].Checksums[i] ||
          static_cast<std::int64_t>(fs::file_size(name)) != Levels[f].UncompressedSizes[i]) {
        throw std::runtime_error(Who + " wrote a wrong " + name);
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

unsigned Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  }
  return std::max(std::thread::hardware_concurrency(), 1U);
}

struct TOptions {
  int Rounds = 7;
  int BatchRounds = 5;
  double SizeMB = 200;
  int LevelCount = 10000;
  double CopySizeMB = 20;
  int CopyCount = 20;
  unsigned Jobs = Processors();
  bool Large = true;
  bool Batch = true;
  bool Copies = true;
  bool Tar = true;
  bool Explain = false;
  fs::path Dir = fs::temp_directory_path();
  std::string Companion = TARNWICK_COMPANION;
  bool Callgrind = false;
  bool Keep = false;
};

void PrintUsage() {
  std::printf(
      "Usage: tarnwick-bench [OPTION]...\n"
      "Times a full unpack of one large level against zlib's uncompress and plain writes, with\n"
      "where the time and page faults go, and measures its peak memory; times tarnwick-unpack -r\n"
      "-q on a tree of small levels with -j 1 and -j N against the same yardstick, and measures\n"
      "the companion's peak memory on that tree and on copies of a larger level.\n"
      "\n"
      "  --rounds N         measured runs of each side of the large level (default 7)\n"
      "  --batch-rounds N   measured runs of each side of the two batches (default 5)\n"
      "  --size MB          inflated size of the large level in MB (default 200)\n"
      "  --levels N         number of small levels in the tree (default 10000)\n"
      "  --copy-size MB     inflated size of the level of the second batch (default 20)\n"
      "  --copies N         number of copies of it in that batch (default 20)\n"
      "  --jobs N           the N of -j N (default the processors this may run on, here %u)\n"
      "  --only LIST        run only these of large, batch, copies and tar (comma-separated;\n"
      "                     tar: 1,000 small levels with -j 2 -o DIR against tar -x)\n"
      "  --explain          add sides that tell costs apart: the yardstick writing through\n"
      "                     the engine's File::ReplaceContents (a file beside the output,\n"
      "                     renamed), and for the large level the engine refused huge pages\n"
      "  --dir DIR          where the scratch directory goes (default the temporary directory)\n"
      "  --companion PATH   the tarnwick-unpack to time (default the one built beside this)\n"
      "  --callgrind        also count instructions of one unpack of the large level by each\n"
      "                     side under valgrind, with the functions that take the most (slow)\n"
      "  --keep             leave the scratch directory with its levels, for profiling\n",
      Processors());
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
    } else if (option == "--batch-rounds") {
      options.BatchRounds = std::max(1, std::stoi(value()));
    } else if (option == "--size") {
      options.SizeMB = std::stod(value());
    } else if (option == "--levels") {
      options.LevelCount = std::max(1, std::stoi(value()));
    } else if (option == "--copy-size") {
      options.CopySizeMB = std::stod(value());
    } else if (option == "--copies") {
      options.CopyCount = std::max(1, std::stoi(value()));
    } else if (option == "--jobs") {
      options.Jobs = static_cast<unsigned>(std::clamp(std::stoi(value()), 1, 1024));
    } else if (option == "--only") {
      const std::string list = "," + value() + ",";
      options.Large = list.find(",large,") != std::string::npos;
      options.Batch = list.find(",batch,") != std::string::npos;
      options.Copies = list.find(",copies,") != std::string::npos;
      options.Tar = list.find(",tar,") != std::string::npos;
      if (!options.Large && !options.Batch && !options.Copies && !options.Tar) {
        throw std::invalid_argument("--only needs one or more of large, batch, copies and tar");
      }
    } else if (option == "--explain") {
      options.Explain = true;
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

void Progress(const std::string& Text) {
  std::fprintf(stderr, "tarnwick-bench: %s\n", Text.c_str());
}

// What one child costs under callgrind: its instructions, and the functions with the most of them
// (their own instructions, not those of what they call), as callgrind_annotate lists them.
struct TInstructions {
  double Total = 0;
  std::vector<std::pair<double, std::string>> Top;
};

TInstructions CountInstructions(const std::vector<std::string>& Child, const fs::path& Scratch) {
  const fs::path log = Scratch / "callgrind.log";
  const fs::path out = Scratch / "callgrind.out";
  std::vector<std::string> argv = {"/usr/bin/valgrind", "--tool=callgrind",
                                   "--callgrind-out-file=" + out.string(),
                                   "--log-file=" + log.string()};
  argv.insert(argv.end(), Child.begin(), Child.end());
  Spawn(argv);
  TInstructions result;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("Collected : ");
    if (at != std::string::npos) {
      result.Total = std::strtod(line.c_str() + at + 12, nullptr);
    }
  }
  if (result.Total == 0) {
    throw std::runtime_error("no instruction count in " + log.string());
  }
  const TFigures annotated = Spawn({"/usr/bin/callgrind_annotate", out.string()});
  std::size_t at = 0;
  bool inTable = false;
  while (at < annotated.Output.size() && result.Top.size() < 6) {
    const std::size_t end = std::min(annotated.Output.find('\n', at), annotated.Output.size());
    const std::string row = annotated.Output.substr(at, end - at);
    at = end + 1;
    // The table of functions follows the line that names its column "file:function".
    if (row.find("file:function") != std::string::npos) {
      inTable = true;
      continue;
    }
    std::string count;
    for (const char c : row) {
      if (c >= '0' && c <= '9') {
        count += c;
      } else if (c != ',' && c != ' ') {
        break;
      }
    }
    const std::size_t name = row.find_last_of(':');
    if (inTable && !count.empty() && name != std::string::npos) {
      std::string function = row.substr(name + 1);
      const std::size_t bracket = function.find(" [");
      result.Top.emplace_back(std::strtod(count.c_str(), nullptr), function.substr(0, bracket));
    }
  }
  fs::remove(out);
  return result;
}

struct TMachine {
  std::string Date;
  std::string System;
};

TMachine DescribeMachine() {
  utsname system{};
  uname(&system);
  const std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  return {date, std::string(system.sysname) + " " + system.release};
}

const TGet Wall = [](const TFigures& Run) { return Run.Wall; };
const TGet Cpu = [](const TFigures& Run) { return Run.User + Run.System; };
const TGet User = [](const TFigures& Run) { return Run.User; };
const TGet System = [](const TFigures& Run) { return Run.System; };
const TGet Faults = [](const TFigures& Run) { return static_cast<double>(Run.MinorFaults); };
const TGet PeakMiB = [](const TFigures& Run) { return static_cast<double>(Run.PeakKiB) / 1024; };
const TGet HugePageFaults = [](const TFigures& Run) { return static_cast<double>(Run.HugePages); };
const TGet HugePageSplits = [](const TFigures& Run) {
  return static_cast<double>(Run.HugePageSplits);
};

TGet PhaseSeconds(int Phase) {
  return [Phase](const TFigures& Run) { return Run.PhaseSeconds[Phase]; };
}

TGet PhaseCpu(int Phase) {
  return [Phase](const TFigures& Run) { return Run.PhaseCpu[Phase]; };
}

TGet PhaseFaults(int Phase) {
  return [Phase](const TFigures& Run) { return Run.PhaseFaults[Phase]; };
}

// ---------------------------------------------------------------------------------------------
// The large level.

// Says how busy the machine was as a part began. Other work running beside the sides makes wall
// times longer and, once every processor is taken, hides what more threads would gain.
void PrintLoad(const std::string& Load) {
  const double oneMinute = std::strtod(Load.c_str(), nullptr);
  std::printf("  load average %s as this part began", Load.c_str());
  if (oneMinute > 0.5 * Processors()) {
    std::printf(";\n  the machine is busy: wall times are long, and -j N may not show all it can "
                "gain; cpu times hold better");
  }
  std::printf("\n");
}

void LargeLevel(const TOptions& Options, const std::string& Self, const fs::path& Scratch) {
  Progress("making the large level");
  const std::string largeFile = (Scratch / "large.j2l").string();
  std::vector<Corpus::TLevel> large;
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
  const double floorBytes = fileBytes + inflatedBytes + largestChunk;

  Progress("timing the large level");
  const std::string load = LoadAverage();
  std::vector<TFigures> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(RunSide({"idle", {Self, "--child", "idle"}, true, {}, {}}));
  }
  const auto child = [&](const char* Mode) {
    return std::vector<std::string>{Self, "--child", Mode, largeFile};
  };
  std::vector<TSide> sides = {{"engine", child("engine"), true, {}, {}},
                              {"reference", child("reference"), true, {}, {}},
                              {"ref malloc", child("reference-malloc"), true, {}, {}}};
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
  std::printf(" MB) compressed %.1fx; %d rounds\n", inflatedBytes / (fileBytes - 262),
              Options.Rounds);
  PrintLoad(load);
  std::printf(
      "  1 engine: a new TJJ2File, UnpackFile (the open, then SaveStreams), release; timed\n"
      "    inside a child process\n"
      "  2 reference: one read(2), uncompress of each chunk into a buffer of its declared size,\n"
      "    one write(2) per stream; buffers of 2 MiB or more as huge-page mappings (madvise)\n"
      "  3 ref malloc: the same with every buffer from plain malloc (4 KiB pages here)\n");
  if (Options.Explain) {
    std::printf("  4 ref replace: the reference, each output written with File::ReplaceContents "
                "as the engine does\n"
                "  5 engine 4k: the engine in a process refused huge pages (PR_SET_THP_DISABLE)\n");
  }
  std::printf("  phases: read = open and read the file; inflate = every chunk; write = the four "
              "outputs;\n"
              "    release = the buffers given back\n");
  TTable table{sides, {{0, 1}, {0, 2}}};
  if (Options.Explain) {
    table.RatioColumns.push_back({3, 1});
    table.RatioColumns.push_back({4, 0});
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

  const auto engineOver = [&](std::size_t Other) {
    return Ratios(Column(sides[0].Runs, Wall), Column(sides[Other].Runs, Wall));
  };
  std::printf("  goal: engine at most %.2f of the reference's wall time: %s; per round %s\n",
              HugePageRatioGoal, Verdict(Median(engineOver(1)) <= HugePageRatioGoal).c_str(),
              Spread(engineOver(1), "%.3f").c_str());
  std::printf("  goal: engine at most %.2f of ref malloc's wall time: %s; per round %s\n",
              MallocRatioGoal, Verdict(Median(engineOver(2)) <= MallocRatioGoal).c_str(),
              Spread(engineOver(2), "%.3f").c_str());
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
  std::printf("  %-46s %+9.1f MiB  goal at most +%.0f MiB: %s\n", "engine against the floor",
              (enginePeak - floorBytes) / MiB, PeakGoalMiB,
              Verdict(enginePeak - floorBytes <= PeakGoalMiB * MiB).c_str());
  for (std::size_t i = 1; i < sides.size(); ++i) {
    std::printf("  %-46s %9.1f MiB\n", (sides[i].Name + " (file + four streams)").c_str(),
                Median(Column(sides[i].Runs, peakAbove)) / MiB);
  }
  std::printf(
      "  engine per run, MiB: %s\n\n",
      List(Column(sides[0].Runs, [&](const TFigures& Run) { return peakAbove(Run) / MiB; }), "%.1f")
          .c_str());
}

// ---------------------------------------------------------------------------------------------
// The batches.

// A program run by a child of this program, which measures it from start to exit.
TSide RunBySelf(const std::string& Name, const std::string& Self,
                const std::vector<std::string>& Command) {
  TSide side{Name, {Self, "--child", "run"}, true, {}, {}};
  side.Argv.insert(side.Argv.end(), Command.begin(), Command.end());
  return side;
}

// tarnwick-unpack on a folder with -j Jobs.
TSide CompanionSide(const TOptions& Options, const std::string& Self, unsigned Jobs,
                    const std::string& Folder) {
  return RunBySelf("-j " + std::to_string(Jobs), Self,
                   {Options.Companion, "-r", "-q", "-j", std::to_string(Jobs), "--", Folder});
}

// The memory goal of a batch: the peak resident size with N jobs against N times that of one.
void PrintMemoryGoal(const std::vector<TSide>& Sides, unsigned Jobs, double Files) {
  const std::vector<double> one = Column(Sides[0].Runs, PeakMiB);
  const std::vector<double> many = Column(Sides[1].Runs, PeakMiB);
  const double limit = Jobs * Median(one) + BatchMemorySlackMiB;
  std::printf("  peak memory, MiB: -j 1 %s, -j %u %s\n", Spread(one, "%.1f").c_str(), Jobs,
              Spread(many, "%.1f").c_str());
  std::printf("  goal: -j %u at most %u times -j 1's + %.0f MiB = %.1f MiB: %s (%.2f times "
              "-j 1's)\n",
              Jobs, Jobs, BatchMemorySlackMiB, limit, Verdict(Median(many) <= limit).c_str(),
              Median(many) / Median(one));
  if (Jobs > 1) {
    std::printf("  each file more at a time adds %.1f MiB; the files average %.2f MiB\n",
                (Median(many) - Median(one)) / (Jobs - 1), Files / MiB);
  }
}

void SmallBatch(const TOptions& Options, const std::string& Self, const fs::path& Scratch) {
  Progress("making " + std::to_string(Options.LevelCount) + " small levels");
  // A hundred levels to a world folder, ten worlds to an episode, and a note in every world that
  // the search passes over.
  const fs::path root = Scratch / "levels";
  std::vector<fs::path> paths;
  for (int i = 0; i < Options.LevelCount; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "episode%02d/world%02d/level%05d.j2l", i / 1000, i / 100 % 10,
                  i);
    paths.push_back(root / name);
    if (i % 100 == 0) {
      fs::create_directories(paths.back().parent_path());
      std::ofstream(paths.back().parent_path() / "readme.txt") << "Levels of this world.\n";
    }
  }
  const std::vector<Corpus::TLevel> levels = Corpus::WriteSmallLevels(paths, 1000, Processors());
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
  RunRounds(
      sides, Options.BatchRounds, [&] { RemoveOutputs(files); },
      [&](const TSide& Side) { Verify(files, levels, Side.Name); });

  const double count = Options.LevelCount;
  const TGet filesPerSecond = [&](const TFigures& Run) { return count / Run.Wall; };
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
  PrintMemoryGoal(sides, Options.Jobs, fileBytes / count + inflatedBytes / count);
  for (const TSide& side : sides) {
    std::printf("  %-12s wall per run, s: %s\n", side.Name.c_str(),
                List(Column(side.Runs, Wall), "%.3f").c_str());
  }
  std::printf("\n");
}

void CopiesBatch(const TOptions& Options, const std::string& Self, const fs::path& Scratch) {
  Progress("making the level of the second batch");
  const fs::path root = Scratch / "copies";
  fs::create_directories(root);
  const Corpus::TLevel level =
      Corpus::MakeLargeLevel(static_cast<std::size_t>(Options.CopySizeMB * 1e6), 2);
  std::vector<std::string> files;
  for (int i = 0; i < Options.CopyCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "copy%03d.j2l", i);
    files.push_back((root / name).string());
    Corpus::WriteFile(files.back(), level.File);
  }
  double inflatedBytes = 0;
  for (const std::int32_t size : level.UncompressedSizes) {
    inflatedBytes += size;
  }
  const double fileBytes = static_cast<double>(level.File.size());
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
  const std::vector<double> scaling =
      Ratios(Column(sides[0].Runs, Wall), Column(sides[1].Runs, Wall));
  std::printf("  -j %u against -j 1, files per second, per round: %s\n", Options.Jobs,
              Spread(scaling, "%.3f").c_str());
  PrintMemoryGoal(sides, Options.Jobs, fileBytes + inflatedBytes);
  std::printf("\n");
}

int BenchMain(const TOptions& Options) {
  const std::string self = SelfPath();
  TScratchDir scratch(Options.Dir);
  if (Options.Keep) {
    scratch.Keep();
    Progress("keeping " + scratch.Path().string());
  }
  const TMachine machine = DescribeMachine();
  // The figures go out at the end of each part, so that a long run shows them as it goes.
  std::printf("Tarnwick unpack benchmark, %s\n", machine.Date.c_str());
  std::printf("machine: %s, %u processors for this process\n", machine.System.c_str(),
              Processors());
  std::printf("each round runs every side once, in turns, each run in a fresh process; figures "
              "are medians\n"
              "over the rounds, ratios the medians of the ratios within each round\n\n");
  std::fflush(stdout);
  if (Options.Large) {
    LargeLevel(Options, self, scratch.Path());
    std::fflush(stdout);
  }
  if (Options.Batch) {
    SmallBatch(Options, self, scratch.Path());
    std::fflush(stdout);
  }
  if (Options.Copies) {
    CopiesBatch(Options, self, scratch.Path());
    std::fflush(stdout);
  }
  if (Options.Tar) {
    TarFloor({Options.Companion, 1000, Options.BatchRounds, 2}, scratch.Path());
  }
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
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
