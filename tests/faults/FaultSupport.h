// Helpers of the fault tests: a heap that refuses chosen allocations, a view of how much address
// space the process holds, and one unpack done as the companion does it.
#pragma once

#include "tests/support/Fixtures.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace Faults {

// While it lives, the heap counts its allocations and growths and refuses the FailAt-th one (1 for
// the first); with FailFromThenOn, it refuses every one from there on, as a heap that has run dry.
// FailAt 0 refuses nothing and only counts.
class TFailingHeap {
public:
  explicit TFailingHeap(std::size_t FailAt, bool FailFromThenOn = false);
  TFailingHeap(const TFailingHeap&) = delete;
  TFailingHeap& operator=(const TFailingHeap&) = delete;
  ~TFailingHeap();

  std::size_t Requests() const;
  std::size_t Refusals() const;
};

// The bytes of address space the process holds. The heap's large blocks are mappings of their own,
// which no leak checker follows; one that is not released stays in this figure.
std::size_t AddressSpace();

// The paths FILE.data0 to FILE.data3 that exist.
std::vector<std::string> OutputsOf(const std::string& Input);

// Unpacks Input through the routine the companion and the window use: OpenFile, then SaveStreams
// when it returned true. Returns what OpenFile returned; exceptions pass through.
bool Unpack(const std::string& Input);

// The line the companion prints for a file that failed.
std::string FailureLine(const std::string& File, const std::string& Message);

} // namespace Faults
