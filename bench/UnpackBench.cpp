// tarnwick-bench: times a full unpack of one large level against the raw yardstick in the same run,
// with where its time and page faults go; measures the peak memory of that unpack against the least
// the design can need; and times tarnwick-unpack on a tree of ten thousand small levels with one
// job and with one per processor against the same yardstick, and its peak memory on those and on
// copies of a larger level. Prints tables of medians with their spread.
//
// Every measured unpack runs in a fresh child process (this program started again with --child, or
// the companion itself), so each one starts with an empty heap and its own peak resident size; the
// sides take turns, round by round, to share whatever else the machine is doing. This file holds
// the options and the order of the parts; each part has a file of its own.
#include "base/Processors.h"
#include "bench/ProcFiles.h"
#include "bench/ScratchDir.h"
#include "bench/Spawn.h"
#include "bench/TarFloor.h"
#include "bench/UnpackChild.h"
#include "bench/UnpackScenarios.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// tar: 1,000 small levels in nested folders, tarnwick-unpack -o DIR against tar -x writing the
// same outputs, with -j 2 and with -j 8, the second judged on eight processors.
void TarScenario(const TOptions& Options, const std::string& /*Self*/,
                 const std::filesystem::path& Scratch) {
  TarFloor({.Companion = Options.Companion,
            .Levels = 1000,
            .Rounds = Options.BatchRounds,
            .Jobs = 2,
            .Goal = 0.90},
           Scratch);
  TarFloor({.Companion = Options.Companion,
            .Levels = 1000,
            .Rounds = Options.BatchRounds,
            .Jobs = 8,
            .Goal = 0.50,
            .GoalCores = 8},
           Scratch);
}

} // namespace

const std::vector<TScenario> Scenarios = {
    {"large", LargeLevel}, {"batch", SmallBatch}, {"copies", CopiesBatch}, {"tar", TarScenario}};

namespace {

namespace fs = std::filesystem;

// The names of the parts as a sentence: "large, batch and copies".
std::string ScenarioNames() {
  std::string names;
  for (std::size_t i = 0; i < Scenarios.size(); ++i) {
    if (i > 0) {
      names += i + 1 == Scenarios.size() ? " and " : ", ";
    }
    names += Scenarios[i].Name;
  }
  return names;
}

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
      "  --only LIST        run only these of %s (comma-separated)\n"
      "  --explain          add sides that tell costs apart: the yardstick writing through\n"
      "                     the engine's File::ReplaceContents (a file beside the output,\n"
      "                     renamed), and for the large level the engine refused huge pages\n"
      "  --dir DIR          where the scratch directory goes (default the temporary directory)\n"
      "  --companion PATH   the tarnwick-unpack to time (default the one built beside this)\n"
      "  --callgrind        also count instructions of one unpack of the large level by each\n"
      "                     side under valgrind, with the functions that take the most (slow)\n"
      "  --keep             leave the scratch directory with its levels, for profiling\n",
      Processors::Available(), ScenarioNames().c_str());
}

TOptions ParseOptions(int ArgCount, char** Args) {
  TOptions options;
  for (const TScenario& scenario : Scenarios) {
    options.Parts.insert(scenario.Name);
  }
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
      options.Parts.clear();
      for (const TScenario& scenario : Scenarios) {
        if (list.find(std::string(",") + scenario.Name + ",") != std::string::npos) {
          options.Parts.insert(scenario.Name);
        }
      }
      if (options.Parts.empty()) {
        throw std::invalid_argument("--only needs one or more of " + ScenarioNames());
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

int BenchMain(const TOptions& Options) {
  const std::string self = SelfPath();
  TScratchDir scratch(Options.Dir, "tarnwick-bench");
  if (Options.Keep) {
    scratch.Keep();
    Progress("keeping " + scratch.Path().string());
  }
  const TMachine machine = DescribeMachine();
  // The figures go out at the end of each part, so that a long run shows them as it goes.
  std::printf("Tarnwick unpack benchmark, %s\n", machine.Date.c_str());
  std::printf("machine: %s, %u processors for this process\n", machine.System.c_str(),
              Processors::Available());
  std::printf("each round runs every side once, in turns, each run in a fresh process; figures "
              "are medians\n"
              "over the rounds, ratios the medians of the ratios within each round\n\n");
  std::fflush(stdout);
  for (const TScenario& scenario : Scenarios) {
    if (Options.Parts.count(scenario.Name) != 0) {
      scenario.Run(Options, self, scratch.Path());
      std::fflush(stdout);
    }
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
