// The raw heap: zero-filled allocation, resizing and release of untyped blocks, and the owning
// handle for one block.
#pragma once

#include <cstddef>
#include <utility>

namespace Heap {

// Returns a block of Size bytes, all zero, or null for Size 0.
// Throws EOutOfMemory when the block cannot be had.
void* AllocateZeroed(std::size_t Size);

// Resizes Block (null allocates) to Size bytes and returns it, possibly moved; the bytes up to the
// smaller of the two sizes survive, and bytes beyond the old size are unspecified. Size 0 releases
// the block and returns null. Throws EOutOfMemory, leaving Block as it was, when the size cannot be
// had.
void* Resize(void* Block, std::size_t Size);

// Releases a block of this heap; null is ignored.
void Release(void* Block) noexcept;

// A gate in front of every allocation and growth of the heap: it is asked with the size wanted and
// refuses by returning false, which the heap reports as EOutOfMemory. Used by fault injection and
// by builds that cap memory; null (the default) admits everything. Returns the previous gate.
using TAllocationGate = bool (*)(std::size_t Size);
TAllocationGate SetAllocationGate(TAllocationGate Gate) noexcept;

} // namespace Heap

// Owns one block of the raw heap and releases it when it goes; moves, never copies.
class THeapBlock {
public:
  THeapBlock() = default;
  explicit THeapBlock(void* Block) noexcept : FBlock(Block) {}
  THeapBlock(THeapBlock&& Other) noexcept : FBlock(Other.Detach()) {}
  THeapBlock& operator=(THeapBlock&& Other) noexcept {
    if (this != &Other) {
      Heap::Release(FBlock);
      FBlock = Other.Detach();
    }
    return *this;
  }
  THeapBlock(const THeapBlock&) = delete;
  THeapBlock& operator=(const THeapBlock&) = delete;
  ~THeapBlock() { Heap::Release(FBlock); }

  unsigned char* Data() const noexcept { return static_cast<unsigned char*>(FBlock); }
  explicit operator bool() const noexcept { return FBlock != nullptr; }

  // Resizes the block in place of the handle; on failure the handle keeps the old block.
  void Resize(std::size_t Size) { FBlock = Heap::Resize(FBlock, Size); }
  void* Detach() noexcept { return std::exchange(FBlock, nullptr); }

private:
  void* FBlock = nullptr;
};
