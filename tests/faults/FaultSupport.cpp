// Helpers of the fault tests.
#include "tests/faults/FaultSupport.h"

#include "base/Heap.h"
#include "jj2/Unpack.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace Faults {
namespace {

// The gate is a plain function, so the state of the one failing heap lives here.
std::size_t FailAtRequest = 0;
// When set, every request after FailAtRequest is refused too, not only that one.
bool FailingFromThenOn = false;
// Counts each gate call since the last TFailingHeap was built; the constructor resets it.
std::size_t RequestCount = 0;
std::size_t RefusalCount = 0;
// The gate that was installed before, restored by the destructor.
Heap::TAllocationGate PreviousGate = nullptr;

// Returns true to allow a request. FailAt 3 refuses only request 3, or with FailingFromThenOn
// requests 3, 4, 5 and on; FailAt 0 refuses none.
bool FailingGate(std::size_t) {
  ++RequestCount;
  const bool refuse = FailAtRequest != 0 && (RequestCount == FailAtRequest ||
                                             (FailingFromThenOn && RequestCount > FailAtRequest));
  RefusalCount += refuse ? 1 : 0;
  return !refuse;
}

} // namespace

// The counters are reset before the gate is installed, so Requests and Refusals cover only this
// heap's lifetime.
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

// The first field of /proc/self/statm is the process's total size in pages; multiplied by the page
// size it gives bytes.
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
    // symlink_status with an error_code counts any existing entry, even a dangling link, and does
    // not throw.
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
  // Returns UnpackJJ2File's result; its exceptions are not caught.
  return UnpackJJ2File(file, Input);
}

std::string FailureLine(const std::string& File, const std::string& Message) {
  return "tarnwick-unpack: " + File + ": " + Message + "\n";
}

} // namespace Faults
