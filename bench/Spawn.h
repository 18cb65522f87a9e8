// Running a program of the benchmarks in a fresh process and measuring it from the outside.
#pragma once

#include <sys/time.h>

#include <string>
#include <vector>

// What one run of a child showed the parent.
struct TChildRun {
  double Wall = 0;   // seconds from start to exit
  double User = 0;   // seconds
  double System = 0; // seconds
  long MinorFaults = 0;
  long VoluntarySwitches = 0;   // the times it waited for something
  long InvoluntarySwitches = 0; // the times it was preempted
  long PeakKiB = 0;             // its peak resident size, as wait4 reports it
  std::string Output;           // what it printed on standard output
};

// Starts Argv[0] with the given arguments and this program's environment plus Environment
// ("NAME=value" entries, which win), waits for it and returns what it printed, the time from start
// to exit and the resources it used. Throws std::runtime_error when it cannot start or fails.
TChildRun SpawnChild(const std::vector<std::string>& Argv,
                     const std::vector<std::string>& Environment = {});

// This program's own path, for starting it again as a child. Throws std::runtime_error when it
// cannot be found.
std::string SelfPath();

// A time of getrusage or wait4 in seconds.
double Seconds(const timeval& Time);
