// Looking at a file before new contents replace it, through POSIX calls.
#include "base/FileCompare.h"

#include "base/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace File {
namespace {

// The file is read in blocks of this size.
constexpr std::size_t BlockSize = std::size_t{64} * 1024;

// Reads up to Count bytes into Buffer across interruptions: the count read, 0 at the end of the
// file, or -1 with errno set.
ssize_t ReadSome(const THandle& Handle, unsigned char* Buffer, std::size_t Count) {
  for (;;) {
    const ssize_t done = ::read(Handle.Descriptor(), Buffer, Count);
    if (done >= 0 || errno != EINTR) {
      return done;
    }
  }
}

} // namespace

TComparison CompareContents(const std::string& Path, const void* Data, std::size_t Size,
                            bool FollowLinks) {
  if (Path.find('\0') != std::string::npos) {
    return TComparison::Missing;
  }
  // The type is looked at before the open, since opening a device may already act on it.
  struct stat status {};
  if ((FollowLinks ? ::stat(Path.c_str(), &status) : ::lstat(Path.c_str(), &status)) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? TComparison::Missing : TComparison::Unreadable;
  }
  if (!S_ISREG(status.st_mode)) {
    return TComparison::NotRegular;
  }
  // Not waiting on a FIFO and not following a link that took the file's place meanwhile.
  const THandle handle(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                                (FollowLinks ? 0 : O_NOFOLLOW)));
  if (!handle.IsOpen()) {
    return errno == ENOENT  ? TComparison::Missing
           : errno == ELOOP ? TComparison::NotRegular
                            : TComparison::Unreadable;
  }
  if (fstat(handle.Descriptor(), &status) != 0) {
    return TComparison::Unreadable;
  }
  if (!S_ISREG(status.st_mode)) {
    return TComparison::NotRegular;
  }
  if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) != Size) {
    return TComparison::Different;
  }

  // The size may change while the file is read: it has to end exactly after Size bytes.
  const auto* expected = static_cast<const unsigned char*>(Data);
  std::vector<unsigned char> block(BlockSize);
  std::size_t compared = 0;
  while (compared < Size) {
    const ssize_t done = ReadSome(handle, block.data(), std::min(BlockSize, Size - compared));
    if (done < 0) {
      return TComparison::Unreadable;
    }
    if (done == 0) {
      return TComparison::Different;
    }
    if (std::memcmp(block.data(), expected + compared, static_cast<std::size_t>(done)) != 0) {
      return TComparison::Different;
    }
    compared += static_cast<std::size_t>(done);
  }
  const ssize_t beyond = ReadSome(handle, block.data(), 1);
  return beyond < 0   ? TComparison::Unreadable
         : beyond > 0 ? TComparison::Different
                      : TComparison::Same;
}

std::optional<std::int64_t> ModificationTime(const std::string& Path) {
  struct stat status {};
  if (Path.find('\0') != std::string::npos || ::stat(Path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
         static_cast<std::int64_t>(status.st_mtim.tv_nsec);
}

} // namespace File
