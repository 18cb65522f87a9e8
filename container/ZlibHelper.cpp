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

void TMainStream::SaveFile(const std::string& Path) const {
  SaveFile(Path, {});
}

void TMainStream::SaveFile(const std::string& Path, const File::TReplaceOptions& Options) const {
  ReplaceFile(Path, FStorage.Data(), static_cast<std::size_t>(std::max(FSize, 0)), Options);
}

void ReplaceFile(const std::string& Path, const void* Data, std::size_t Size,
                 const File::TReplaceOptions& Options, const std::string& ShownPath) {
  CheckReplaced(File::ReplaceContents(Path, Data, Size, Options),
                ShownPath.empty() ? Path : ShownPath);
}

void CheckReplaced(const File::TReplaceResult& Result, const std::string& Path) {
  switch (Result.Failure) {
  case File::TReplaceFailure::None:
    return;
  case File::TReplaceFailure::Create:
    throw EFCreateError(Path, Result.Error);
  case File::TReplaceFailure::Write:
    throw EWriteError(Result.Error);
  }
}

void CurrentFailure(std::string& Message, int& SystemError) {
  SystemError = 0;
  try {
    throw;
  } catch (const EStreamError& error) {
    SystemError = error.SystemError;
    Message = error.Message();
  } catch (...) {
    Message = CurrentExceptionMessage();
  }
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
  if (MainStream) {
    return false;
  }
  MainStream = std::make_unique<TMainStream>();
  MainStream->LoadFile(Path);
  FileName = Path;
  return ParseHeader();
}

bool TZlibFile::ParseHeader() {
  return true;
}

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
  const std::int32_t hint = UncompressedSize;
  THeapBlock input(Heap::AllocateZeroed(static_cast<std::size_t>(CompressedSize)));
  // A chunk that runs past the end of Source keeps zero bytes for the part that is missing.
  Source.Read(input.Data(), CompressedSize);

  THeapBlock output = InflateExactly(input.Data(), CompressedSize, hint, Details);
  if (output) {
    UncompressedSize = hint;
  } else {
    void* inflated = nullptr;
    InflateBuffer(input.Data(), CompressedSize, inflated, UncompressedSize, 0, Details);
    output = THeapBlock(inflated);
  }
  input = THeapBlock();

  Dest.Write(std::move(output), UncompressedSize);
  return true;
}
