// The child side of tarnwick-bench and the reading of its line.
#include "bench/UnpackChild.h"

#include "bench/ProcFiles.h"
#include "bench/RawUnpack.h"
#include "bench/Rounds.h"
#include "bench/Spawn.h"
#include "jj2/Unpack.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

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

} // namespace

// --child MODE [--untimed] FILE-OR-FOLDER...; MODE is idle, engine, engine-small-pages,
// reference, reference-malloc, reference-replace or reference-deflate-mapped. --untimed leaves the
// yardstick's phases untimed, so that a batch of it pays nothing for them.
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
  } else if (mode == "reference-deflate-mapped") {
    raw.Inflate = TRawInflate::DeflateMapped;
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
