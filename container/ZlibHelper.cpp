// Memory streams, field readers, the container base class and chunk inflation.
#include "container/ZlibHelper.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

void TMainStream::LoadFile(const std::string& Path) {
  File::THandle file;
  if (const int error = File::OpenForReading(Path, file); error != 0) {
    throw EFOpenError(Path, error);
  }
  const long long fileSize = File::SizeOf(file);
  if (fileSize < 0) {
    throw EReadError(errno);
  }
  if (fileSize > INT32_MAX) {
    throw ERangeError();
  }
  const auto size = static_cast<std::int32_t>(fileSize);

  Reserve(size);
  FSize = size;
  FPosition = std::min(FPosition, FSize);
  if (size > 0) {
    if (const int error =
            File::ReadAllFromStart(file, FStorage.Data(), static_cast<std::size_t>(size));
        error != 0) {
      throw EReadError(error);
    }
  }
  // Closing a file that was only read cannot lose anything; the lock goes with the descriptor.
  file.Close();
}

void TMainStream::LoadStream(const File::THandle& Handle) {
  // The first block is small, so that a short input costs little; the rest grows geometrically.
  constexpr std::int64_t FirstBlock = std::int64_t{64} * 1024;
  FSize = 0;
  FPosition = 0;
  for (;;) {
    if (FSize == FCapacity) {
      if (FCapacity == INT32_MAX) {
        // Full to the largest size a stream may have: one byte more is too many.
        unsigned char extra = 0;
        const long long more = File::ReadSome(Handle, &extra, 1);
        if (more < 0) {
          throw EReadError(errno);
        }
        if (more > 0) {
          throw ERangeError();
        }
        return;
      }
      Reserve(std::min<std::int64_t>(
          std::max<std::int64_t>(FirstBlock, std::int64_t{FCapacity} * 2), INT32_MAX));
    }
    const long long done = File::ReadSome(Handle, FStorage.Data() + FSize,
                                          static_cast<std::size_t>(FCapacity - FSize));
    if (done < 0) {
      throw EReadError(errno);
    }
    if (done == 0) {
      return;
    }
    FSize += static_cast<std::int32_t>(done);
  }
}

void TMainStream::SaveFile(const std::string& Path) const {
  SaveFile(Path, {});
}

void TMainStream::SaveFile(const std::string& Path, const File::TReplaceOptions& Options) const {
  ReplaceFile(Path, FStorage.Data(), static_cast<std::size_t>(std::max(FSize, 0)), Options);
}

std::int32_t TMainStream::Read(void* Buffer, std::int32_t Count) noexcept {
  if (Count <= 0 || FSize <= 0 || FPosition < 0 || FPosition >= FSize) {
    return 0;
  }
  const std::int32_t done = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FStorage.Data() + FPosition, static_cast<std::size_t>(done));
  FPosition += done;
  return done;
}

void TMainStream::ReadExact(void* Buffer, std::int32_t Count) {
  if (Read(Buffer, Count) < Count) {
    throw EReadError();
  }
}

void TMainStream::Reserve(std::int64_t Capacity) {
  if (Capacity <= FCapacity) {
    return;
  }
  FStorage.Resize(static_cast<std::size_t>(Capacity));
  FCapacity = static_cast<std::int32_t>(Capacity);
}

std::int32_t TMainStream::Write(const void* Buffer, std::int32_t Count) {
  if (Count <= 0) {
    return 0;
  }
  const std::int64_t start = std::max<std::int32_t>(FPosition, 0);
  const std::int64_t end = start + Count;
  if (end > INT32_MAX) {
    throw ERangeError();
  }
  if (end > FCapacity) {
    // One write into an empty stream sizes it exactly; later growth is geometric.
    const std::int64_t grown = FCapacity == 0 ? end : std::int64_t{FCapacity} + FCapacity / 2;
    Reserve(std::min<std::int64_t>(std::max(end, grown), INT32_MAX));
  }
  if (start > FSize) {
    std::memset(FStorage.Data() + FSize, 0, static_cast<std::size_t>(start - FSize));
  }
  std::memcpy(FStorage.Data() + start, Buffer, static_cast<std::size_t>(Count));
  FSize = std::max(FSize, static_cast<std::int32_t>(end));
  FPosition = static_cast<std::int32_t>(end);
  return Count;
}

std::int32_t TMainStream::Write(THeapBlock Block, std::int32_t Count) {
  if (Count > 0 && FSize == 0 && FPosition == 0) {
    // The block becomes the storage: the same contents as a copy, without the copy.
    FStorage = std::move(Block);
    FCapacity = Count;
    FSize = Count;
    FPosition = Count;
    return Count;
  }
  return Write(static_cast<const void*>(Block.Data()), Count);
}

std::int32_t ReadInt32(TMainStream& Stream) {
  unsigned char bytes[4];
  Stream.ReadExact(bytes, 4);
  const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                              std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  return static_cast<std::int32_t>(value);
}

void ReadFixedString(TMainStream& Stream, std::string& Text, std::int32_t Count) {
  Text.assign(static_cast<std::size_t>(std::max(Count, 0)), '\0');
  if (Count <= 0) {
    return;
  }
  Stream.ReadExact(Text.data(), Count);
  Text.resize(std::strlen(Text.c_str()));
}

TZlibFile::~TZlibFile() = default;

bool TZlibFile::OpenFile(const std::string& Path) {
  return OpenFile(Path, {});
}

bool TZlibFile::OpenFile(const std::string& Path, const TLoad& Load) {
  if (MainStream) {
    return false;
  }
  MainStream = std::make_unique<TMainStream>();
  if (Load) {
    Load(*MainStream);
  } else {
    MainStream->LoadFile(Path);
  }
  FileName = Path;
  return ParseHeader();
}

bool TZlibFile::ParseHeader() {
  return true;
}

const char* const ChunkPastEndReason = "the file ends inside the chunk";

bool DecompressChunk(TMainStream& Source, TMainStream& Dest, const std::int32_t& CompressedSize,
                     std::int32_t& UncompressedSize) {
  TInflateDetails ignored;
  return DecompressChunk(Source, Dest, CompressedSize, UncompressedSize, ignored);
}

bool DecompressChunk(TMainStream& Source, TMainStream& Dest, const std::int32_t& CompressedSize,
                     std::int32_t& UncompressedSize, TInflateDetails& Details) {
  if (CompressedSize < 0) {
    throw ERangeError();
  }
  // Only the bytes that Source holds are the chunk's (none when its position is outside the
  // contents), never a made-up tail; Source moves past them before they are inflated, as a read
  // of them would.
  const std::int32_t start = Source.Position();
  const std::int32_t present =
      start >= 0 && start < Source.Size() ? std::min(CompressedSize, Source.Size() - start) : 0;
  Source.Seek(start + present);
  DecompressChunkAt(Source, start >= 0 ? start : Source.Size(), CompressedSize, Dest,
                    UncompressedSize, Details);
  return true;
}

void DecompressChunkAt(const TMainStream& Source, std::int64_t Offset, std::int32_t CompressedSize,
                       TMainStream& Dest, std::int32_t& UncompressedSize,
                       TInflateDetails& Details) {
  if (CompressedSize < 0) {
    throw ERangeError();
  }
  const std::int32_t hint = UncompressedSize;
  const std::int64_t size = Source.Size();
  const auto present = static_cast<std::int32_t>(
      Offset < size ? std::min<std::int64_t>(CompressedSize, size - Offset) : 0);
  // An absent chunk is inflated from no bytes at all, at an address that is still a real one.
  static const unsigned char NoBytes[1] = {0};
  const unsigned char* const input = present > 0 ? Source.Memory() + Offset : NoBytes;

  std::int32_t inflatedSize = hint;
  THeapBlock output = InflateExactly(input, present, hint, Details);
  if (!output) {
    void* inflated = nullptr;
    InflateBuffer(input, present, inflated, inflatedSize, 0, Details);
    output = THeapBlock(inflated);
    if (!Details.StreamEnded && present < CompressedSize) {
      throw EReadError(0, ChunkPastEndReason);
    }
  }
  Dest.Write(std::move(output), inflatedSize);
  UncompressedSize = inflatedSize;
}
