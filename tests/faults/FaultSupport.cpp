// Helpers of the fault tests.
#include "tests/faults/FaultSupport.h"

#include "base/Heap.h"
#include "jj2/JJ2File.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace Faults {
namespace {

// The gate is a plain function, so the state of the one failing heap lives here.
std::size_t FailAtRequest = 0;
bool FailingFromThenOn = false;
std::size_t RequestCount = 0;
std::size_t RefusalCount = 0;
Heap::TAllocationGate PreviousGate = nullptr;

bool FailingGate(std::size_t) {
  ++RequestCount;
  const bool refuse = FailAtRequest != 0 && (RequestCount == FailAtRequest ||
                                             (FailingFromThenOn && RequestCount > FailAtRequest));
  RefusalCount += refuse ? 1 : 0;
  return !refuse;
}

std::string Slurp(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace

TFailingHeap::TFailingHeap(std::size_t FailAt, bool FailFromThenOn) {
  FailAtRequest = FailAt;
  FailingFromThenOn = FailFromThenOn;
  RequestCount = 0;
  RefusalCount = 0;
  PreviousGate = Heap::SetAllocationGate(FailingGate);
}

TFailingHeap::~TFailingHeap() {
  Heap::SetAllocationGate(PreviousGate);
}

std::size_t TFailingHeap::Requests() const {
  return RequestCount;
}
std::size_t TFailingHeap::Refusals() const {
  return RefusalCount;
}

std::size_t AddressSpace() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) {
    throw std::runtime_error("cannot read /proc/self/statm");
  }
  unsigned long pages = 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  if (read != 1) {
    throw std::runtime_error("cannot parse /proc/self/statm");
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::vector<std::string> OutputsOf(const std::string& Input) {
  std::vector<std::string> outputs;
  for (int i = 0; i < 4; ++i) {
    const std::string output = Input + ".data" + std::to_string(i);
    std::error_code ignored;
    if (std::filesystem::symlink_status(output, ignored).type() !=
        std::filesystem::file_type::not_found) {
      outputs.push_back(output);
    }
  }
  return outputs;
}

bool Unpack(const std::string& Input) {
  TJJ2File file;
  if (!file.OpenFile(Input)) {
    return false;
  }
  file.SaveStreams();
  return true;
}

TRun Run(const std::string& Program, const std::vector<std::string>& Arguments,
         const std::filesystem::path& Scratch, int Seconds) {
  std::vector<std::string> all = {Program};
  all.insert(all.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  const std::filesystem::path out = Scratch / "run.stdout";
  const std::filesystem::path err = Scratch / "run.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + Program);
  }

  TRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      run.Finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.ExitStatus = run.Finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = Slurp(out);
  run.Err = Slurp(err);
  return run;
}

TRun RunCompanion(const std::vector<std::string>& Arguments, const std::filesystem::path& Scratch,
                  int Seconds) {
  return Run(TARNWICK_UNPACK, Arguments, Scratch, Seconds);
}

std::string FailureLine(const std::string& File, const std::string& Message) {
  return "tarnwick-unpack: " + File + ": " + Message + "\n";
}

} // namespace Faults
