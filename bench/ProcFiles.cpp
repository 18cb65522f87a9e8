// Readers of the kernel's figures in /proc.
#include "bench/ProcFiles.h"

#include <cstdlib>
#include <fstream>

// Scans the file line by line and takes the first line that starts with Field followed by a colon,
// so a field whose name merely ends in Field is not matched; a file that cannot be opened yields
// no lines and so -1.
long ProcFieldKiB(const char* File, const char* Field) {
  std::ifstream lines(File);
  std::string line;
  const std::string prefix = std::string(Field) + ":";
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      // strtol skips the spaces after the colon and stops at " kB", so "VmHWM:    5120 kB" gives
      // 5120.
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  return -1;
}

long StatusKiB(const char* Field) {
  return ProcFieldKiB("/proc/self/status", Field);
}

long MemoryKiB(const char* Field) {
  return ProcFieldKiB("/proc/self/smaps_rollup", Field);
}

long long IoCounter(const char* Field) {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  // Each line is read as a name word and a number; reading stops at the first pair that does not
  // parse.
  while (io >> name >> value) {
    if (name == std::string(Field) + ":") {
      return value;
    }
  }
  return -1;
}

long VmCounter(const char* Name) {
  std::ifstream vmstat("/proc/vmstat");
  std::string name;
  long value = 0;
  while (vmstat >> name >> value) {
    // Names in /proc/vmstat carry no colon, so Name is compared as it stands.
    if (name == Name) {
      return value;
    }
  }
  return 0;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}
