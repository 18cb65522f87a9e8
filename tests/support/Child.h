// Running a program in a child process under the conditions that tests impose on it: limits on
// file size and address space, a system without unnamed files, and a signal sent at the moment a
// new name appears in a folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Child {

struct TConditions {
  long long FileSizeLimit = -1;     // bytes any one file may grow to (ulimit -f); -1: no limit
  long long AddressSpaceLimit = -1; // bytes of address space (ulimit -v); -1: no limit
  // The kernel refuses unnamed files (O_TMPFILE) with EOPNOTSUPP, as file systems without them do.
  bool NoUnnamedFiles = false;
  // Sent once a new name appears in WatchedFolder (0: none), then the child is left to end.
  int Signal = 0;
  std::filesystem::path WatchedFolder;
};

// How the child ended and what it printed.
struct TEnd {
  bool Finished = false;  // false when the time limit ran out and the child was killed
  int ExitStatus = -1;    // its exit status, or -1 when a signal ended it
  int Signal = 0;         // the signal that ended it, or 0
  bool Signalled = false; // the signal of the conditions was sent
  std::string Out;
  std::string Err;
};

// Whether the kernel can refuse unnamed files to a child (seccomp filters, on x86-64).
bool CanRefuseUnnamedFiles();

// Runs Program with Arguments under Conditions; what it prints goes to files under Scratch.
TEnd Run(const std::string& Program, const std::vector<std::string>& Arguments,
         const TConditions& Conditions, const std::filesystem::path& Scratch, int Seconds = 120);

} // namespace Child
