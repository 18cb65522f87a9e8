// Running a program of the benchmarks in a fresh process and measuring it from the outside.
#include "bench/Spawn.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// The parent's own environment, walked below to merge with the caller's entries.
extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

} // namespace

// Relies on the Linux /proc link to the running executable.
std::string SelfPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("cannot find this program's own path");
  }
  return self.string();
}

// For example, tv_sec 2 and tv_usec 500000 give 2.5.
double Seconds(const timeval& Time) {
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_usec) / 1e6;
}

TChildRun SpawnChild(const std::vector<std::string>& Argv,
                     const std::vector<std::string>& Environment) {
  // These pointers point into Argv's strings, so Argv must outlive the spawn. posix_spawn needs
  // the null at the end.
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
    // The length includes the '=', so "PATH=" does not match an entry "PATHX=...". For "HOME=/x"
    // it is 5. An entry with no '=' is compared whole.
    const std::size_t nameLength = equals != nullptr ? equals - *entry + 1 : std::strlen(*entry);
    // A parent entry is dropped when any caller entry has the same name, so the caller's value
    // wins.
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
  // The child writes its standard output into the pipe. Both original ends are closed in the
  // child, so only its stdout holds the write end.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);

  const TClock::time_point start = TClock::now();
  pid_t child = 0;
  // posix_spawn does not search PATH, so Argv[0] must be a path to the program.
  const int spawned =
      posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end at once; otherwise read below would never see end of file after
  // the child exits.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    throw std::runtime_error("cannot start " + Argv[0] + ": " + std::strerror(spawned));
  }

  TChildRun figures;
  char buffer[4096];
  // Reads until end of file, retrying when a signal interrupts. Any other error also ends the
  // loop.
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
  // Retries on EINTR. The rusage it fills covers only this child.
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Measured after the child is reaped, so it includes the spawn and the draining of the output.
  figures.Wall = std::chrono::duration<double>(TClock::now() - start).count();
  figures.User = Seconds(usage.ru_utime);
  figures.System = Seconds(usage.ru_stime);
  figures.MinorFaults = usage.ru_minflt;
  // ru_maxrss is in kilobytes on Linux.
  figures.PeakKiB = usage.ru_maxrss;
  figures.VoluntarySwitches = usage.ru_nvcsw;
  figures.InvoluntarySwitches = usage.ru_nivcsw;
  // A nonzero exit or death by a signal throws, with what the child printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(Argv[0] + " failed: " + figures.Output);
  }
  return figures;
}
