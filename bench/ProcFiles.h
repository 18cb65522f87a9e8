// Readers of the kernel's figures in /proc: this process's memory, peak and bytes through read(2)
// and write(2), and the machine's counters and load.
#pragma once

#include <string>

// A field in KiB of a /proc file of "Name: value kB" lines; -1 when missing.
long ProcFieldKiB(const char* File, const char* Field);

// A field of /proc/self/status in KiB, such as "VmHWM" (the peak resident size).
long StatusKiB(const char* Field);

// A field of /proc/self/smaps_rollup in KiB, such as "AnonHugePages"; -1 when missing.
long MemoryKiB(const char* Field);

// A field of /proc/self/io, such as "rchar" (bytes passed through read(2) and its kin); -1 where
// the kernel keeps no such counts.
long long IoCounter(const char* Field);

// A counter of /proc/vmstat; 0 where the kernel has no such counter.
long VmCounter(const char* Name);

// The load averages of /proc/loadavg: "one five fifteen" minutes.
std::string LoadAverage();
