// The one way the tests run a program: in a child process with its standard input, output and
// error where the test wants them, its environment, its limits and a time limit, and, where a test
// asks, a signal sent at a known point of its work.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Child {

// Where the child runs and what it meets. Every member has a default, so that a test names only
// what it changes: Child::Run(Program, Arguments, Scratch, {.Seconds = 120}).
struct TOptions {
  int Seconds = 60; // the time limit, after which the child is killed
  // Standard input read from this file; empty: /dev/null.
  std::filesystem::path Input{};
  // Standard output written to this file (/dev/full, say), and TRun::Out left empty; empty: caught
  // in a file under the scratch folder.
  std::filesystem::path Output{};
  // NAME=VALUE entries that the child's environment has in place of the test's own values.
  std::vector<std::string> Environment{};
  long long FileSizeLimit = -1;     // bytes any one file may grow to (ulimit -f); -1: no limit
  long long AddressSpaceLimit = -1; // bytes of address space (ulimit -v); -1: no limit
  long long OpenFileLimit = -1;     // descriptors open at once (ulimit -n); -1: no limit
  // The kernel refuses unnamed files (O_TMPFILE) with EOPNOTSUPP, as file systems without them do.
  bool NoUnnamedFiles = false;
  // Standard input and error on a new pseudo-terminal, whose output TRun::Terminal catches.
  bool Terminal = false;

  // Sent once, at the first of these points that is given, and then the child is left to end.
  int Signal = 0;
  // A new name appears in this folder.
  std::filesystem::path SignalOnNewName{};
  // The child waits for the lock of this folder, which the runner holds shared from before the
  // child starts until it has ended. The programs take that lock (exclusive) once a set's new files
  // are written, to rename them into place: a signal then surely comes in the middle of a
  // replacement, its temporaries written and nothing renamed, however busy the machine is.
  std::filesystem::path SignalAtLockWait{};
  // The terminal has shown this text.
  std::string SignalOnTerminalText{};
  // Called just before the signal is sent, while the child is at that point.
  std::function<void()> BeforeSignal{};
};

// How the child ended and what it printed.
struct TRun {
  bool Started = false;   // false only when no pseudo-terminal could be had for Terminal
  bool Finished = false;  // false when the time limit ran out and the child was killed
  int ExitStatus = -1;    // its exit status, or -1 when a signal ended it
  int Signal = 0;         // the signal that ended it, or 0
  bool Signalled = false; // the signal of the options was sent
  std::string Out;
  std::string Err;      // empty with Terminal, where standard error went to the terminal
  std::string Terminal; // what reached the terminal, with its "\r\n" for every newline
};

// Runs Program with Arguments under Options; what it prints goes to files under Scratch. Throws
// std::runtime_error when the child cannot be started or a folder of the options watched.
TRun Run(const std::string& Program, const std::vector<std::string>& Arguments,
         const std::filesystem::path& Scratch, const TOptions& Options = {});

// Whether the kernel can refuse unnamed files to a child (seccomp filters, on x86-64).
bool CanRefuseUnnamedFiles();

// Waits on a running child: Wait returns once the child may have ended, or at Deadline, or after a
// second, whichever comes first. It sleeps on the child's pidfd where the kernel has them, so that
// an end is seen at once; elsewhere it naps for a few milliseconds. The caller reaps the child.
class TChildWatch {
public:
  explicit TChildWatch(pid_t Pid);
  TChildWatch(const TChildWatch&) = delete;
  TChildWatch& operator=(const TChildWatch&) = delete;
  ~TChildWatch();

  void Wait(std::chrono::steady_clock::time_point Deadline) const;

private:
  int FHandle;
};

} // namespace Child
