// File access through POSIX calls.
#include "base/File.h"

#include "base/Temporaries.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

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

// A hidden name beside Path for a new file, named after it and unique among the processes and
// threads that write there at the same time.
std::string NameBeside(const std::string& Path) {
  static std::atomic<std::uint64_t> Counter{0};
  const auto [folder, name] = SplitPath(Path);
  // Short enough that the new name stays within the usual limit of 255 bytes.
  const std::string stem = name.substr(0, 200);
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t unique =
      (ticks * 0x9E3779B97F4A7C15ULL) ^ (Counter.fetch_add(1) << 20) ^ std::uint64_t(getpid());
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx~",
                static_cast<unsigned long long>(unique & 0xFFFFFFFFFFFFULL));
  return folder + "." + stem + suffix;
}

// Tries names from NameBeside until Make (given a name) no longer fails with EEXIST. Each name is
// registered before Make runs, so that a signal removes what Make left under it; Name keeps the
// one that was taken registered. 0, or the errno of Make's failure.
template <class TMake>
int TakeNameBeside(const std::string& Path, std::string& Taken,
                   std::unique_ptr<Temporaries::TName>& Name, TMake&& Make) {
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    Taken = NameBeside(Path);
    Name = std::make_unique<Temporaries::TName>(Taken);
    error = Make(Taken);
  }
  if (error != 0) {
    Name.reset();
    Taken.clear();
  }
  return error;
}

// Whether a descriptor can be given a name through /proc/self/fd, which linking an unnamed file
// into place needs.
bool CanNameDescriptors() {
  static const bool Can = ::access("/proc/self/fd", X_OK) == 0;
  return Can;
}

// Makes an unnamed file in Path's folder, with mode 0666 less the umask. EOPNOTSUPP where the
// file system or the system has no unnamed files.
int CreateUnnamedBeside(const std::string& Path, THandle& Handle) {
  if (!CanNameDescriptors()) {
    return EOPNOTSUPP;
  }
  const std::string folder = SplitPath(Path).first;
  Handle = THandle(::open(folder.empty() ? "." : folder.c_str(),
                          O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666));
  if (Handle.IsOpen()) {
    return 0;
  }
  // Older kernels take O_TMPFILE for O_DIRECTORY alone and say EISDIR.
  return errno == EISDIR || errno == EINVAL ? EOPNOTSUPP : errno;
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

// Writes the bytes and flushes them when asked; 0 or the errno of the failure.
int WriteAndSync(const THandle& Handle, const void* Data, std::size_t Size, bool Sync) {
  const int error = WriteAll(Handle, Data, Size);
  if (error == 0 && Sync && fsync(Handle.Descriptor()) != 0) {
    return errno;
  }
  return error;
}

// WriteAndSync, then closes the file; 0 or the errno of the first failure.
int WriteAndClose(THandle& Handle, const void* Data, std::size_t Size, bool Sync) {
  const int error = WriteAndSync(Handle, Data, Size, Sync);
  const int closeError = Handle.Close();
  return error != 0 ? error : closeError;
}

// Gives the new file Descriptor the owner, group and permission bits of Old. An owner or group
// that the process may not give drops setuid or setgid, so that a replacement never grants
// anyone rights that the old file did not.
void KeepOwnerAndMode(int Descriptor, const struct stat& Old) {
  mode_t mode = Old.st_mode & 07777;
  struct stat made {};
  if (fstat(Descriptor, &made) == 0 && (made.st_uid != Old.st_uid || made.st_gid != Old.st_gid)) {
    const bool ownerKept = fchown(Descriptor, Old.st_uid, Old.st_gid) == 0;
    // A group the owner belongs to may still be given when the owner may not.
    const bool groupKept = ownerKept || fchown(Descriptor, static_cast<uid_t>(-1), Old.st_gid) == 0;
    if (!ownerKept && made.st_uid != Old.st_uid) {
      mode &= ~mode_t{S_ISUID};
    }
    if (!groupKept) {
      mode &= ~mode_t{S_ISGID};
    }
  }
  fchmod(Descriptor, mode);
}

// Flushes the folder that holds Path, so that the names in it survive a power cut; 0 or the errno
// of the failure. A file system that cannot flush a folder has nothing to flush.
int SyncFolderOf(const std::string& Path) {
  const std::string folder = SplitPath(Path).first;
  const THandle handle(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.IsOpen()) {
    return errno;
  }
  if (fsync(handle.Descriptor()) != 0 && errno != EINVAL) {
    return errno;
  }
  return 0;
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

int OpenPipeForReading(const std::string& Path, THandle& Handle) {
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
  if (!S_ISFIFO(status.st_mode)) {
    return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  // From here on reads wait for the writer's data.
  const int flags = fcntl(Handle.Descriptor(), F_GETFL);
  if (flags < 0 || fcntl(Handle.Descriptor(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return errno;
  }
  // A FIFO that no writer has opened yet would read as empty at once: wait, as cat does, until one
  // has written or gone (Linux reports no hang-up on a FIFO before its first writer).
  pollfd ready{Handle.Descriptor(), POLLIN, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int OpenStandardInput(THandle& Handle) {
  Handle = THandle(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  return Handle.IsOpen() ? 0 : errno;
}

long long ReadSome(const THandle& Handle, void* Buffer, std::size_t Count) {
  for (;;) {
    const ssize_t done = ::read(Handle.Descriptor(), Buffer, std::min(Count, LargestTransfer));
    if (done >= 0 || errno != EINTR) {
      return done;
    }
  }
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

// One file of a set: its new contents, and the new file that holds them until it takes its
// place (none for a file written in place).
struct TReplacement::TEntry {
  std::string Path;
  const void* Data = nullptr;
  std::size_t Size = 0;
  TReplaceOptions Options;
  bool InPlace = false;
  bool Existed = false;  // something had Path's name when the file was added
  THandle NewFile;       // the new file, open as long as it has no name
  std::string Temporary; // the new file's name when it has one
  std::unique_ptr<Temporaries::TName> Name;
};

TReplacement::TReplacement() = default;

TReplacement::~TReplacement() {
  Discard();
}

void TReplacement::Discard() noexcept {
  for (TEntry& entry : FEntries) {
    if (!entry.Temporary.empty()) {
      ::unlink(entry.Temporary.c_str());
    }
  }
  FEntries.clear();
}

TReplaceResult TReplacement::Add(const std::string& Path, const void* Data, std::size_t Size,
                                 const TReplaceOptions& Options) {
  if (!IsPath(Path)) {
    return {TReplaceFailure::Create, ENOENT};
  }
  TEntry entry;
  entry.Path = Path;
  entry.Data = Data;
  entry.Size = Size;
  entry.Options = Options;
  struct stat existing {};
  entry.Existed = ::lstat(Path.c_str(), &existing) == 0;
  const bool regular = entry.Existed && S_ISREG(existing.st_mode);
  if (entry.Existed && S_ISDIR(existing.st_mode)) {
    return {TReplaceFailure::Create, EISDIR};
  }
  // A file that may not be written is not replaced behind its owner's back either.
  if (regular && ::access(Path.c_str(), W_OK) != 0) {
    return {TReplaceFailure::Create, errno};
  }
  // A link or a special file is written through: replacing it would cut the link or turn a device
  // into a plain file.
  entry.InPlace = entry.Existed && !regular && Options.WriteThroughLinks;

  if (!entry.InPlace) {
    int error = CreateUnnamedBeside(Path, entry.NewFile);
    if (error == EOPNOTSUPP) {
      THandle named;
      error = TakeNameBeside(Path, entry.Temporary, entry.Name, [&](const std::string& Name) {
        named =
            THandle(::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        return named.IsOpen() ? 0 : errno;
      });
      entry.NewFile = std::move(named);
    }
    if (error != 0) {
      // Only a folder that refuses new files by its permissions lets an output that may be
      // written be written in place; a file system out of room or a process out of descriptors
      // must not cost the old contents.
      if ((error != EACCES && error != EPERM) || !Options.InPlaceWhenNoRoom ||
          !Options.WriteThroughLinks || !regular) {
        return {TReplaceFailure::Create, error};
      }
      entry.InPlace = true;
    }
  }

  if (!entry.InPlace) {
    int error = WriteAll(entry.NewFile, Data, Size);
    // After the write, which would drop setuid and setgid again for a process without the right
    // to keep them, and before the flush, which then covers the owner and mode too.
    if (error == 0 && regular) {
      KeepOwnerAndMode(entry.NewFile.Descriptor(), existing);
    }
    if (error == 0 && Options.Sync && fsync(entry.NewFile.Descriptor()) != 0) {
      error = errno;
    }
    if (!entry.Temporary.empty()) {
      const int closeError = entry.NewFile.Close();
      error = error != 0 ? error : closeError;
    }
    if (error != 0) {
      if (!entry.Temporary.empty()) {
        ::unlink(entry.Temporary.c_str());
      }
      return {TReplaceFailure::Write, error};
    }
  }
  FEntries.push_back(std::move(entry));
  return {};
}

namespace {

// The path through which an open file can be linked to a name.
std::string SelfPath(const THandle& Handle) {
  return "/proc/self/fd/" + std::to_string(Handle.Descriptor());
}

// Links an unnamed new file to a hidden name beside Path, registered so that a signal removes it;
// 0, or the errno of the failure.
int LinkBeside(const THandle& Unnamed, const std::string& Path, std::string& Temporary,
               std::unique_ptr<Temporaries::TName>& Name) {
  const std::string self = SelfPath(Unnamed);
  return TakeNameBeside(Path, Temporary, Name, [&](const std::string& Candidate) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Candidate.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  });
}

} // namespace

TReplaceResult TReplacement::Commit(std::size_t& Failing) {
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    TEntry& entry = FEntries[i];
    if (!entry.InPlace) {
      continue;
    }
    THandle file;
    if (const int error = OpenInPlace(entry.Path, file); error != 0) {
      Failing = i;
      Discard();
      return {TReplaceFailure::Create, error};
    }
    if (const int error = WriteAndClose(file, entry.Data, entry.Size, entry.Options.Sync);
        error != 0) {
      Failing = i;
      Discard();
      return {TReplaceFailure::Write, error};
    }
  }

  // A new file that replaces one gets its hidden name registered now, as no name may be
  // registered while signals are held. Its pages are sent on their way to the disk too, which
  // the file system would otherwise do in the rename (ext4 does, over an existing file), so that
  // the renames below follow one another closely.
  // The old files are held open through the renames, so that freeing them, the slow part of a
  // rename over a file, comes after the set is in place.
  std::vector<THandle> oldFiles;
  for (TEntry& entry : FEntries) {
    if (entry.InPlace || !entry.Existed) {
      continue;
    }
    oldFiles.emplace_back(::open(entry.Path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.Temporary.empty()) {
      entry.Temporary = NameBeside(entry.Path);
      entry.Name = std::make_unique<Temporaries::TName>(entry.Temporary);
    }
    if (entry.NewFile.IsOpen()) {
      sync_file_range(entry.NewFile.Descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }

  // A caught signal waits for the links and renames, so that it never leaves a set half in place;
  // only a kill can, within these few calls. Every new file is linked first, under the hidden name
  // beside the file it replaces or under its own name when it is new; until the renames, which
  // then follow one another with nothing in between, the old set is whole.
  std::size_t failed = FEntries.size();
  int error = 0;
  std::vector<std::size_t> taken; // names that were not free after all
  std::vector<std::size_t> named; // new files now under their own names
  bool linkFailed = false;
  {
    const Temporaries::THold hold;
    for (std::size_t i = 0; i < FEntries.size() && error == 0; ++i) {
      TEntry& entry = FEntries[i];
      if (entry.InPlace || !entry.NewFile.IsOpen()) {
        continue;
      }
      const std::string& name = entry.Temporary.empty() ? entry.Path : entry.Temporary;
      if (::linkat(AT_FDCWD, SelfPath(entry.NewFile).c_str(), AT_FDCWD, name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        if (entry.Temporary.empty()) {
          named.push_back(i);
        }
      } else if (errno == EEXIST) {
        // Not ours to remove.
        entry.Temporary.clear();
        taken.push_back(i);
      } else {
        error = errno;
        failed = i;
        linkFailed = true;
      }
    }
    for (std::size_t i = 0; i < FEntries.size() && error == 0; ++i) {
      TEntry& entry = FEntries[i];
      if (entry.InPlace || entry.Temporary.empty()) {
        continue;
      }
      if (::rename(entry.Temporary.c_str(), entry.Path.c_str()) == 0) {
        entry.Temporary.clear();
      } else {
        error = errno;
        failed = i;
      }
    }
  }
  // A link that failed leaves no new file of the set under its own name either, while it is still
  // the one this set made.
  if (linkFailed) {
    for (const std::size_t i : named) {
      struct stat ours {};
      struct stat there {};
      const TEntry& entry = FEntries[i];
      if (fstat(entry.NewFile.Descriptor(), &ours) == 0 &&
          ::lstat(entry.Path.c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
          ours.st_ino == there.st_ino) {
        ::unlink(entry.Path.c_str());
      }
    }
  }
  // A name that another process took meanwhile: another one, as for any file that is replaced.
  for (const std::size_t i : taken) {
    if (error != 0) {
      break;
    }
    TEntry& entry = FEntries[i];
    error = LinkBeside(entry.NewFile, entry.Path, entry.Temporary, entry.Name);
    if (error == 0 && ::rename(entry.Temporary.c_str(), entry.Path.c_str()) != 0) {
      error = errno;
    } else if (error == 0) {
      entry.Temporary.clear();
    }
    if (error != 0) {
      failed = i;
    }
  }
  if (error != 0) {
    Failing = failed;
    Discard();
    return {TReplaceFailure::Create, error};
  }
  for (TEntry& entry : FEntries) {
    entry.Name.reset();
    entry.NewFile = THandle();
  }

  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const TEntry& entry = FEntries[i];
    const bool folderDone =
        i > 0 && SplitPath(FEntries[i - 1].Path).first == SplitPath(entry.Path).first;
    if (entry.Options.Sync && !folderDone) {
      if (const int error = SyncFolderOf(entry.Path); error != 0) {
        Failing = i;
        FEntries.clear();
        return {TReplaceFailure::Write, error};
      }
    }
  }
  FEntries.clear();
  return {};
}

TReplaceResult ReplaceContents(const std::string& Path, const void* Data, std::size_t Size,
                               const TReplaceOptions& Options) {
  TReplacement set;
  if (const TReplaceResult added = set.Add(Path, Data, Size, Options);
      added.Failure != TReplaceFailure::None) {
    return added;
  }
  std::size_t failing = 0;
  return set.Commit(failing);
}

int RenameWithoutReplacing(const std::string& From, const std::string& To) {
  return ::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                          : errno;
}

} // namespace File
