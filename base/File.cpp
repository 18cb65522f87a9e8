// File access through POSIX calls.
#include "base/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace File {
namespace {

// One system call moves at most this much, far below what any kernel refuses.
constexpr std::size_t LargestTransfer = std::size_t{1} << 30;

// A path is handed to the system as a C string, so one with a zero byte inside names no file.
bool IsPath(const std::string& Path) {
  return Path.find('\0') == std::string::npos;
}

// Takes a shared advisory lock without waiting; 0, or EWOULDBLOCK when another process holds an
// exclusive lock. A file system without such locks is read unlocked.
int LockShared(int Descriptor) {
  while (flock(Descriptor, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    return errno == EWOULDBLOCK ? EWOULDBLOCK : 0;
  }
  return 0;
}

// The folder part of Path with its slash ("" for a bare name) and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  if (slash == std::string::npos) {
    return {std::string(), Path};
  }
  return {Path.substr(0, slash + 1), Path.substr(slash + 1)};
}

// Creates a new file beside Path, named after it, with mode 0666 less the umask. The name is
// unique among the processes and threads that write there at the same time.
int CreateBeside(const std::string& Path, THandle& Handle, std::string& TemporaryPath) {
  static std::atomic<std::uint64_t> Counter{0};
  const auto [folder, name] = SplitPath(Path);
  // Short enough that the new name stays within the usual limit of 255 bytes.
  const std::string stem = name.substr(0, 200);
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t unique =
        (ticks * 0x9E3779B97F4A7C15ULL) ^ (Counter.fetch_add(1) << 20) ^ std::uint64_t(getpid());
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx~",
                  static_cast<unsigned long long>(unique & 0xFFFFFFFFFFFFULL));
    TemporaryPath = folder + "." + stem + suffix;
    Handle = THandle(
        ::open(TemporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    error = Handle.IsOpen() ? 0 : errno;
  }
  return error;
}

// Creates or empties Path for writing. O_NONBLOCK keeps the open of a FIFO without a reader from
// waiting for one; it is cleared at once, so that writes block as usual.
int OpenInPlace(const std::string& Path, THandle& Handle) {
  Handle = THandle(
      ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (!Handle.IsOpen()) {
    return errno;
  }
  const int flags = fcntl(Handle.Descriptor(), F_GETFL);
  if (flags >= 0) {
    fcntl(Handle.Descriptor(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return 0;
}

// Writes the bytes, flushes them when asked and closes the file; 0 or the errno of the failure.
int WriteAndClose(THandle& Handle, const void* Data, std::size_t Size, bool Sync) {
  int error = WriteAll(Handle, Data, Size);
  if (error == 0 && Sync && fsync(Handle.Descriptor()) != 0) {
    error = errno;
  }
  const int closeError = Handle.Close();
  return error != 0 ? error : closeError;
}

} // namespace

THandle::~THandle() {
  if (FDescriptor >= 0) {
    ::close(FDescriptor);
  }
}

int THandle::Close() noexcept {
  return ::close(std::exchange(FDescriptor, -1)) == 0 ? 0 : errno;
}

int OpenForReading(const std::string& Path, THandle& Handle) {
  if (!IsPath(Path)) {
    return ENOENT;
  }
  Handle = THandle(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!Handle.IsOpen()) {
    return errno;
  }
  struct stat status {};
  if (fstat(Handle.Descriptor(), &status) != 0) {
    return errno;
  }
  if (!S_ISREG(status.st_mode)) {
    return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  return LockShared(Handle.Descriptor());
}

long long SizeOf(const THandle& Handle) {
  return ::lseek(Handle.Descriptor(), 0, SEEK_END);
}

int ReadAllFromStart(const THandle& Handle, void* Buffer, std::size_t Count) {
  if (::lseek(Handle.Descriptor(), 0, SEEK_SET) != 0) {
    return errno;
  }
  auto* bytes = static_cast<unsigned char*>(Buffer);
  while (Count > 0) {
    const ssize_t done = ::read(Handle.Descriptor(), bytes, std::min(Count, LargestTransfer));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done < 0) {
      return errno;
    }
    if (done == 0) {
      return EIO;
    }
    bytes += done;
    Count -= static_cast<std::size_t>(done);
  }
  return 0;
}

int WriteAll(const THandle& Handle, const void* Buffer, std::size_t Count) {
  const auto* bytes = static_cast<const unsigned char*>(Buffer);
  while (Count > 0) {
    const ssize_t done = ::write(Handle.Descriptor(), bytes, std::min(Count, LargestTransfer));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done < 0) {
      return errno;
    }
    if (done == 0) {
      return ENOSPC;
    }
    bytes += done;
    Count -= static_cast<std::size_t>(done);
  }
  return 0;
}

TReplaceResult ReplaceContents(const std::string& Path, const void* Data, std::size_t Size,
                               const TReplaceOptions& Options) {
  if (!IsPath(Path)) {
    return {TReplaceFailure::Create, ENOENT};
  }
  struct stat existing {};
  const bool exists = ::lstat(Path.c_str(), &existing) == 0;
  THandle file;
  std::string temporary;

  // A link or a special file is written through: replacing it would cut the link or turn a device
  // into a plain file.
  const bool inPlace = exists && !S_ISREG(existing.st_mode) && Options.WriteThroughLinks;
  // A file that may not be written is not replaced behind its owner's back either.
  if (exists && S_ISREG(existing.st_mode) && ::access(Path.c_str(), W_OK) != 0) {
    return {TReplaceFailure::Create, errno};
  }
  if (!inPlace) {
    const int error = CreateBeside(Path, file, temporary);
    if (error != 0 && (!Options.InPlaceWhenNoRoom || !Options.WriteThroughLinks)) {
      return {TReplaceFailure::Create, error};
    }
  }

  if (!file.IsOpen()) {
    const int error = OpenInPlace(Path, file);
    if (error != 0) {
      return {TReplaceFailure::Create, error};
    }
    const int writeError = WriteAndClose(file, Data, Size, Options.Sync);
    return {writeError != 0 ? TReplaceFailure::Write : TReplaceFailure::None, writeError};
  }

  if (exists && S_ISREG(existing.st_mode)) {
    fchmod(file.Descriptor(), existing.st_mode & 07777);
  }
  if (const int error = WriteAndClose(file, Data, Size, Options.Sync); error != 0) {
    ::unlink(temporary.c_str());
    return {TReplaceFailure::Write, error};
  }
  if (::rename(temporary.c_str(), Path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return {TReplaceFailure::Create, error};
  }
  return {};
}

int RenameWithoutReplacing(const std::string& From, const std::string& To) {
  return ::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                          : errno;
}

} // namespace File
