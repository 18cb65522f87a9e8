// The raw heap. Small blocks come from malloc; large ones are private anonymous mappings that grow
// and shrink with mremap, which moves pages instead of copying bytes, so a block that grows step by
// step is never copied and its untouched tail costs no memory.
#include "base/Heap.h"

#include "base/Exception.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Heap {
namespace {

// Every block starts with this header; the caller's bytes follow it. MappedBytes is the length of
// the block's own mapping, or 0 for a block from malloc.
struct alignas(16) TBlockHeader {
  std::size_t Size;
  std::size_t MappedBytes;
};
static_assert(sizeof(TBlockHeader) == 16);

// From this size on, a block gets a mapping of its own.
constexpr std::size_t MappingThreshold = std::size_t{128} * 1024;
// Far beyond any block this program asks for; keeps the header and page rounding from overflowing.
constexpr std::size_t LargestBlock = std::size_t{1} << 46;

std::atomic<TAllocationGate> AllocationGate{nullptr};

std::size_t PageSize() {
  static const std::size_t Size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return Size;
}

// Mappings of at least one huge page are a whole number of huge pages long: the kernel then places
// them, and moves them on growth, at huge-page boundaries, so they keep their huge pages.
constexpr std::size_t HugePageSize = std::size_t{2} * 1024 * 1024;

std::size_t MappingLength(std::size_t Size) {
  const std::size_t bytes = Size + sizeof(TBlockHeader);
  const std::size_t unit = bytes >= HugePageSize ? HugePageSize : PageSize();
  return (bytes + unit - 1) / unit * unit;
}

TBlockHeader* HeaderOf(void* Block) {
  return static_cast<TBlockHeader*>(Block) - 1;
}

void* BlockOf(TBlockHeader* Header) {
  return Header + 1;
}

// Asks the gate whether Size bytes may be had; throws EOutOfMemory when not.
void Admit(std::size_t Size) {
  if (Size > LargestBlock) {
    throw EOutOfMemory();
  }
  TAllocationGate gate = AllocationGate.load(std::memory_order_relaxed);
  if (gate != nullptr && !gate(Size)) {
    throw EOutOfMemory();
  }
}

TBlockHeader* Map(std::size_t Size) {
  const std::size_t length = MappingLength(Size);
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) {
    throw EOutOfMemory();
  }
  // Large blocks are written through once, front to back: huge pages make that far fewer faults.
  madvise(mapping, length, MADV_HUGEPAGE);
  auto* header = static_cast<TBlockHeader*>(mapping);
  header->Size = Size;
  header->MappedBytes = length;
  return header;
}

} // namespace

// This module is the one place that calls the C allocator: the blocks it hands out are owned by
// THeapBlock handles outside it, so calloc, realloc and free work on plain pointers here.
// NOLINTBEGIN(cppcoreguidelines-owning-memory)
void* AllocateZeroed(std::size_t Size) {
  if (Size == 0) {
    return nullptr;
  }
  Admit(Size);
  if (Size >= MappingThreshold) {
    return BlockOf(Map(Size)); // fresh anonymous pages are zero
  }
  auto* header = static_cast<TBlockHeader*>(std::calloc(1, sizeof(TBlockHeader) + Size));
  if (header == nullptr) {
    throw EOutOfMemory();
  }
  header->Size = Size;
  header->MappedBytes = 0;
  return BlockOf(header);
}

void* Resize(void* Block, std::size_t Size) {
  if (Size == 0) {
    Release(Block);
    return nullptr;
  }
  TBlockHeader* header = Block != nullptr ? HeaderOf(Block) : nullptr;
  const std::size_t oldSize = header != nullptr ? header->Size : 0;
  if (Size > oldSize) {
    Admit(Size);
  }

  if (header != nullptr && header->MappedBytes != 0) {
    const std::size_t length = MappingLength(Size);
    // Growth reserves at least twice the old length, so a block grown step by step moves only a
    // few times; the reserve costs address space, not memory, until it is written. A shrink gives
    // the tail back at once.
    std::size_t newLength = header->MappedBytes;
    if (length > header->MappedBytes) {
      newLength = std::max(length, std::min(2 * header->MappedBytes, MappingLength(LargestBlock)));
    } else if (Size < oldSize) {
      newLength = length;
    }
    if (newLength != header->MappedBytes) {
      void* moved = mremap(header, header->MappedBytes, newLength, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) {
        throw EOutOfMemory();
      }
      header = static_cast<TBlockHeader*>(moved);
      header->MappedBytes = newLength;
    }
    header->Size = Size;
    return BlockOf(header);
  }

  if (Size >= MappingThreshold) {
    TBlockHeader* mapped = Map(Size);
    if (header != nullptr) {
      std::memcpy(BlockOf(mapped), Block, oldSize);
      std::free(header);
    }
    return BlockOf(mapped);
  }

  // A small block that grows takes twice its old size, so a block grown step by step is copied
  // only a few times; the slack is used by later growth or given back by the final trim.
  std::size_t request = Size;
  if (header != nullptr && Size > oldSize) {
    const std::size_t room = malloc_usable_size(header) - sizeof(TBlockHeader);
    if (Size <= room) {
      header->Size = Size;
      return Block;
    }
    request = std::max(Size, std::min(2 * oldSize, MappingThreshold - 1));
  }
  auto* resized = static_cast<TBlockHeader*>(std::realloc(header, sizeof(TBlockHeader) + request));
  if (resized == nullptr) {
    throw EOutOfMemory();
  }
  resized->Size = Size;
  resized->MappedBytes = 0;
  return BlockOf(resized);
}

void Release(void* Block) noexcept {
  if (Block == nullptr) {
    return;
  }
  TBlockHeader* header = HeaderOf(Block);
  if (header->MappedBytes != 0) {
    munmap(header, header->MappedBytes);
  } else {
    std::free(header);
  }
}
// NOLINTEND(cppcoreguidelines-owning-memory)

TAllocationGate SetAllocationGate(TAllocationGate Gate) noexcept {
  return AllocationGate.exchange(Gate);
}

} // namespace Heap
