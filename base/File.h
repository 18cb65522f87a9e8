// File access through POSIX calls: a descriptor that closes itself, opening a file for reading
// under a shared lock, the read and write loops, and replacing a file's contents so that a failed
// write never leaves a cut-off file behind. Failures come back as errno values, never as
// exceptions: the layers above choose which error each one is.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace File {

// An open file descriptor, closed when it goes unless Close was called.
class THandle {
public:
  THandle() = default;
  explicit THandle(int Descriptor) noexcept : FDescriptor(Descriptor) {}
  THandle(THandle&& Other) noexcept : FDescriptor(std::exchange(Other.FDescriptor, -1)) {}
  THandle& operator=(THandle&& Other) noexcept {
    std::swap(FDescriptor, Other.FDescriptor);
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle();

  int Descriptor() const noexcept { return FDescriptor; }
  bool IsOpen() const noexcept { return FDescriptor >= 0; }

  // Closes the descriptor; 0, or the errno of a close that failed. Linux releases the descriptor
  // even when close fails, so it is never closed twice.
  int Close() noexcept;

private:
  int FDescriptor = -1;
};

// Opens the regular file Path for reading and takes a shared advisory lock on it without waiting
// (a file system without such locks is read unlocked). A FIFO is refused without waiting for a
// writer. Returns 0, or the errno of the failure: EISDIR for a directory, EINVAL for another file
// that is not regular, EWOULDBLOCK when another process holds an exclusive lock.
int OpenForReading(const std::string& Path, THandle& Handle);

// The size of an open file, or -1 with errno set.
long long SizeOf(const THandle& Handle);

// Reads exactly Count bytes from the start of the file, across partial reads and interruptions.
// Returns 0, the errno of a read that failed, or EIO when the file ends early.
int ReadAllFromStart(const THandle& Handle, void* Buffer, std::size_t Count);

// Writes exactly Count bytes, across partial writes and interruptions. Returns 0, or the errno of
// the write that failed (ENOSPC for a write that took nothing).
int WriteAll(const THandle& Handle, const void* Buffer, std::size_t Count);

// How ReplaceContents may go about its work.
struct TReplaceOptions {
  // Where no temporary file can be made beside Path (a folder that may not be written holding a
  // file that may), write through Path in place instead of failing.
  bool InPlaceWhenNoRoom = true;
  // Flush the new contents to disk before they take Path's place.
  bool Sync = false;
  // Write through a Path that is a symbolic link or a special file. When false, such a Path is
  // replaced like a regular file, so that nothing is ever written outside Path's own folder.
  bool WriteThroughLinks = true;
};

// What went wrong in ReplaceContents: nothing, making the file, or writing its contents.
enum class TReplaceFailure { None, Create, Write };

struct TReplaceResult {
  TReplaceFailure Failure = TReplaceFailure::None;
  int Error = 0; // the errno of the failure
};

// Gives Path exactly the Size bytes at Data. The bytes go to a new file beside Path, which takes
// Path's place by a rename once they are all written, so a failure leaves Path as it was (or
// absent) and the new file gone. A Path that replaces a regular file keeps that file's permission
// bits; a new one gets 0666 less the umask. Where Path is a symbolic link or a file that is not
// regular (a device, a FIFO), or where no file can be made beside it and the options allow it, the
// bytes are written through Path in place, as a plain create-or-truncate would.
TReplaceResult ReplaceContents(const std::string& Path, const void* Data, std::size_t Size,
                               const TReplaceOptions& Options = {});

// Gives the file From the name To, unless something is there already (EEXIST). Returns 0, or the
// errno of the failure; on failure nothing has changed.
int RenameWithoutReplacing(const std::string& From, const std::string& To);

} // namespace File
