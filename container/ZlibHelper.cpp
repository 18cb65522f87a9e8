// Memory streams, field readers, the container base class and chunk inflation.
#include "container/ZlibHelper.h"

#include "inflate/ZLibEx.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// An open file descriptor, closed when it goes unless Close was called.
class TFileHandle {
public:
  explicit TFileHandle(int Descriptor) noexcept : FDescriptor(Descriptor) {}
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  ~TFileHandle() {
    if (FDescriptor >= 0) {
      ::close(FDescriptor);
    }
  }

  int Descriptor() const noexcept { return FDescriptor; }

  // Closes the descriptor and tells whether the close went through. Linux releases the descriptor
  // even when close fails, so it is never closed twice.
  bool Close() noexcept { return ::close(std::exchange(FDescriptor, -1)) == 0; }

private:
  int FDescriptor;
};

// Takes a shared advisory lock without waiting. Returns false only when another process holds an
// exclusive lock; a file system without such locks is read unlocked.
bool LockShared(int Descriptor) {
  while (flock(Descriptor, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    return errno != EWOULDBLOCK;
  }
  return true;
}

// Reads exactly Count bytes, across partial reads and interruptions; false when the file ends early
// or a read fails.
bool ReadAll(int Descriptor, unsigned char* Buffer, std::size_t Count) {
  while (Count > 0) {
    const ssize_t done = ::read(Descriptor, Buffer, std::min<std::size_t>(Count, 1 << 30));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    Buffer += done;
    Count -= static_cast<std::size_t>(done);
  }
  return true;
}

// Writes exactly Count bytes, across partial writes and interruptions; false when a write fails.
bool WriteAll(int Descriptor, const unsigned char* Buffer, std::size_t Count) {
  while (Count > 0) {
    const ssize_t done = ::write(Descriptor, Buffer, std::min<std::size_t>(Count, 1 << 30));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    Buffer += done;
    Count -= static_cast<std::size_t>(done);
  }
  return true;
}

// A path is handed to the system as a C string, so one with a zero byte inside cannot name a file.
bool IsPath(const std::string& Path) {
  return Path.find('\0') == std::string::npos;
}

} // namespace

void TMainStream::LoadFile(const std::string& Path) {
  if (!IsPath(Path)) {
    throw EFOpenError(Path);
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such a file is refused below.
  TFileHandle file(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Descriptor() < 0) {
    throw EFOpenError(Path);
  }
  struct stat status {};
  if (fstat(file.Descriptor(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !LockShared(file.Descriptor())) {
    throw EFOpenError(Path);
  }

  const off_t fileSize = ::lseek(file.Descriptor(), 0, SEEK_END);
  if (fileSize < 0) {
    throw EReadError();
  }
  if (fileSize > INT32_MAX) {
    throw ERangeError();
  }
  const auto size = static_cast<std::int32_t>(fileSize);

  Reserve(size);
  FSize = size;
  FPosition = std::min(FPosition, FSize);
  if (size > 0) {
    if (::lseek(file.Descriptor(), 0, SEEK_SET) != 0 ||
        !ReadAll(file.Descriptor(), FStorage.Data(), static_cast<std::size_t>(size))) {
      throw EReadError();
    }
  }
  // Closing a file that was only read cannot lose anything; the lock goes with the descriptor.
  file.Close();
}

void TMainStream::SaveFile(const std::string& Path) const {
  if (!IsPath(Path)) {
    throw EFCreateError(Path);
  }
  TFileHandle file(::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (file.Descriptor() < 0) {
    throw EFCreateError(Path);
  }
  if (FSize > 0 && !WriteAll(file.Descriptor(), FStorage.Data(), static_cast<std::size_t>(FSize))) {
    throw EWriteError();
  }
  if (!file.Close()) {
    throw EWriteError();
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

TZlibFile::~TZlibFile() {
  MainStream.reset();
  for (auto& stream : Streams) {
    stream.reset();
  }
}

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
  if (CompressedSize < 0) {
    throw ERangeError();
  }
  THeapBlock input(Heap::AllocateZeroed(static_cast<std::size_t>(CompressedSize)));
  // A chunk that runs past the end of Source keeps zero bytes for the part that is missing.
  Source.Read(input.Data(), CompressedSize);

  void* inflated = nullptr;
  InflateBuffer(input.Data(), CompressedSize, inflated, UncompressedSize, 0);
  THeapBlock output(inflated);
  input = THeapBlock();

  Dest.Write(std::move(output), UncompressedSize);
  return true;
}
