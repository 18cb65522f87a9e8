// The allocation cap, the independent inflater and the checks of the fuzz targets.
#include "fuzz/FuzzSupport.h"

#include "base/Heap.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace FuzzSupport {
namespace {

bool AdmitUnderCap(std::size_t Size) {
  return Size <= AllocationCap;
}

// The process's address space in bytes, from /proc/self/statm; 0 when it cannot be read.
std::size_t AddressSpace() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) {
    return 0;
  }
  unsigned long pages = 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  return read == 1 ? pages * 4096 : 0;
}

} // namespace

void CapAllocations() {
  Heap::SetAllocationGate(AdmitUnderCap);
}

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "broken promise: %s\n", What);
    std::abort();
  }
}

void WatchAddressSpace() {
  // Every input may hold a few capped blocks at once, and the sanitizers keep freed memory in
  // quarantine for a while; a growth of many gigabytes is neither.
  constexpr std::size_t Slack = std::size_t{4} << 30;
  static std::size_t baseline = 0;
  static unsigned long inputs = 0;
  if (++inputs % 256 != 0) {
    return;
  }
  const std::size_t now = AddressSpace();
  if (baseline == 0) {
    baseline = now;
    return;
  }
  Check(now <= baseline + Slack, "the address space keeps growing: heap blocks are not released");
}

TReference ReferenceInflate(const unsigned char* Data, std::size_t Size, std::size_t Limit) {
  constexpr std::size_t Piece = 64 * 1024;
  static std::vector<unsigned char> output;
  if (output.size() < Limit + Piece) {
    output.resize(Limit + Piece);
  }
  TReference reference;
  std::size_t done = 0;
  z_stream stream{};
  Check(inflateInit(&stream) == Z_OK, "the reference inflater starts");
  stream.next_in = const_cast<Bytef*>(Data);
  stream.avail_in = static_cast<uInt>(Size);

  for (;;) {
    if (done > Limit) {
      reference.Outcome = TReference::TOutcome::TooLarge;
      break;
    }
    stream.next_out = output.data() + done;
    stream.avail_out = static_cast<uInt>(Piece);
    const int result = inflate(&stream, Z_NO_FLUSH);
    done += Piece - stream.avail_out;
    if (result == Z_STREAM_END) {
      reference.Ended = true;
      break;
    }
    if (result == Z_NEED_DICT || (result < 0 && result != Z_BUF_ERROR)) {
      reference.Outcome = TReference::TOutcome::Failed;
      reference.Code = result;
      break;
    }
    // Room left in the piece means zlib has used up its input: the stream was cut off here.
    if (stream.avail_out != 0) {
      break;
    }
  }
  inflateEnd(&stream);
  if (reference.Outcome == TReference::TOutcome::Inflated && done > Limit) {
    reference.Outcome = TReference::TOutcome::TooLarge;
  }
  reference.Bytes = std::span<const unsigned char>(output.data(), done);
  return reference;
}

std::int64_t GrowthStep(std::int64_t Size) {
  return (Size + 255) & ~std::int64_t{255};
}

} // namespace FuzzSupport
