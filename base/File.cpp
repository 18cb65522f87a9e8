// File access through POSIX calls.
#include "base/File.h"

#include "base/Temporaries.h"

#include <dirent.h>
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
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace File {
namespace {

// One system call moves at most this much, far below what any kernel refuses.
constexpr std::size_t LargestTransfer = std::size_t{1} << 30;

// A path is handed to the system as a C string, so one with a zero byte inside names no file.
bool IsPath(const std::string& Path) {
  return Path.find('\0') == std::string::npos;
}

// How long a reader waits for a lock that a writer holds: a set's files are locked only for the
// few calls that move them into place, so a lock held longer belongs to a process that stopped or
// to someone else's exclusive use of the file.
constexpr std::chrono::milliseconds ReaderPatience{2000};

// Takes a shared advisory lock, waiting for an exclusive one to go for at most ReaderPatience; 0,
// or EWOULDBLOCK when another process still holds an exclusive lock then. A file system without
// such locks is read unlocked. The wait is a series of tries with naps that grow from a
// millisecond, so that the common case (a rename's few microseconds) costs about one nap.
int LockShared(int Descriptor) {
  const auto deadline = std::chrono::steady_clock::now() + ReaderPatience;
  std::chrono::microseconds nap{500};
  for (;;) {
    if (flock(Descriptor, LOCK_SH | LOCK_NB) == 0) {
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return EWOULDBLOCK;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    const auto sleep = std::min(nap, left);
    timespec pause{static_cast<time_t>(sleep.count() / 1000000),
                   static_cast<long>(sleep.count() % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    nap = std::min(nap * 2, std::chrono::microseconds{50000});
  }
}

// The folder part of Path with its slash ("" for a bare name) and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  if (slash == std::string::npos) {
    return {std::string(), Path};
  }
  return {Path.substr(0, slash + 1), Path.substr(slash + 1)};
}

// How long a hidden name keeps of the name it stands beside, so that it stays within the usual
// limit of 255 bytes, and how many hexadecimal digits make it unique.
constexpr std::size_t HiddenStemLength = 200;
constexpr std::size_t HiddenDigits = 12;

// A hidden name for a new file beside the file Name in the same folder: .NAME.XXXXXXXXXXXX~,
// unique among the processes and threads that write there at the same time.
std::string NameBeside(const std::string& Name) {
  static std::atomic<std::uint64_t> Counter{0};
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t unique =
      (ticks * 0x9E3779B97F4A7C15ULL) ^ (Counter.fetch_add(1) << 20) ^ std::uint64_t(getpid());
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx~",
                static_cast<unsigned long long>(unique & 0xFFFFFFFFFFFFULL));
  std::string hidden(".");
  hidden.append(Name, 0, HiddenStemLength).append(suffix);
  return hidden;
}

// Whether Candidate is a name that NameBeside gives for Name.
bool IsNameBeside(std::string_view Candidate, const std::string& Name) {
  const std::string_view stem = std::string_view(Name).substr(0, HiddenStemLength);
  if (Candidate.size() != stem.size() + HiddenDigits + 3 || Candidate.front() != '.' ||
      Candidate.substr(1, stem.size()) != stem || Candidate[stem.size() + 1] != '.' ||
      Candidate.back() != '~') {
    return false;
  }
  const std::string_view digits = Candidate.substr(stem.size() + 2, HiddenDigits);
  return std::all_of(digits.begin(), digits.end(), [](char Digit) {
    return (Digit >= '0' && Digit <= '9') || (Digit >= 'a' && Digit <= 'f');
  });
}

// Tries names from NameBeside until Make (given a name) no longer fails with EEXIST. Each name is
// registered before Make runs, so that a signal removes what Make left under it; Registered keeps
// the one that was taken registered. 0, or the errno of Make's failure.
template <class TMake>
int TakeNameBeside(int Folder, const std::string& Name, std::string& Taken,
                   std::unique_ptr<Temporaries::TName>& Registered, TMake&& Make) {
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    Taken = NameBeside(Name);
    Registered = std::make_unique<Temporaries::TName>(Folder, Taken);
    error = Make(Taken);
  }
  if (error != 0) {
    Registered.reset();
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

// The path through which an open file can be linked to a name.
std::string SelfPath(const THandle& Handle) {
  return "/proc/self/fd/" + std::to_string(Handle.Descriptor());
}

bool SameFile(const struct stat& One, const struct stat& Other) {
  return One.st_dev == Other.st_dev && One.st_ino == Other.st_ino;
}

// Whether Name in Folder is the very file Handle has open.
bool Names(int Folder, const std::string& Name, const THandle& Handle) {
  struct stat held {};
  struct stat there {};
  return fstat(Handle.Descriptor(), &held) == 0 &&
         fstatat(Folder, Name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, there);
}

// Opens a folder for the *at calls: for reading where it may be read, which its lock and its flush
// need, else only as a place (O_PATH).
int OpenFolder(int At, const char* Path, int Flags) {
  const int folder = ::openat(At, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | Flags);
  if (folder >= 0 || errno != EACCES) {
    return folder;
  }
  return ::openat(At, Path, O_PATH | O_DIRECTORY | O_CLOEXEC | Flags);
}

// Marks a new file as this process's own while it lives: an exclusive lock, which no one else
// asks for but the removal of hidden names that a killed process left (RemoveStaleNames). 0, or
// EEXIST when that removal holds the file already; a file system without locks marks nothing.
int MarkAsOurs(const THandle& Handle) {
  while (flock(Handle.Descriptor(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      return errno == EWOULDBLOCK ? EEXIST : 0;
    }
  }
  return 0;
}

// Makes an unnamed file in Folder, with mode 0666 less the umask. EOPNOTSUPP where the file
// system or the system has no unnamed files. It is not marked as ours: no one else can open it,
// and it is marked only if it is ever linked under a hidden name.
int CreateUnnamedIn(int Folder, THandle& Handle) {
  if (!CanNameDescriptors()) {
    return EOPNOTSUPP;
  }
  Handle = THandle(::openat(Folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666));
  if (Handle.IsOpen()) {
    return 0;
  }
  // Older kernels take O_TMPFILE for O_DIRECTORY alone and say EISDIR.
  return errno == EISDIR || errno == EINVAL ? EOPNOTSUPP : errno;
}

// Makes a new file under a hidden name in Folder beside Name, marked as ours; 0 or the errno.
int CreateNamedIn(int Folder, const std::string& Name, THandle& Handle, std::string& Temporary,
                  std::unique_ptr<Temporaries::TName>& Registered) {
  return TakeNameBeside(Folder, Name, Temporary, Registered, [&](const std::string& Candidate) {
    Handle = THandle(::openat(Folder, Candidate.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!Handle.IsOpen()) {
      return errno;
    }
    // Between the open and the mark the removal of stale names may have taken the name: then
    // another one.
    const int error = MarkAsOurs(Handle);
    return error != 0 || Names(Folder, Candidate, Handle) ? error : EEXIST;
  });
}

// Creates or empties Name in Folder for writing, following a link. O_NONBLOCK keeps the open of a
// FIFO without a reader from waiting for one; it is cleared at once, so that writes block as
// usual.
int OpenInPlace(int Folder, const std::string& Name, THandle& Handle) {
  Handle =
      THandle(::openat(Folder, Name.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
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

// What a close of the file would report (a network file system reports late write failures
// there), while the file itself stays open and marked: a copy of its descriptor is closed.
int CloseCopy(const THandle& Handle) {
  THandle copy(fcntl(Handle.Descriptor(), F_DUPFD_CLOEXEC, 0));
  return copy.IsOpen() ? copy.Close() : errno;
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

// Flushes the open folder Folder, so that the names in it survive a power cut; 0 or the errno of
// the failure. A file system that cannot flush a folder has nothing to flush.
int SyncFolder(int Folder) {
  const THandle handle(::openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.IsOpen()) {
    return errno;
  }
  if (fsync(handle.Descriptor()) != 0 && errno != EINVAL) {
    return errno;
  }
  return 0;
}

// Removes Name from Folder when it is a regular file that no live process holds marked
// (MarkAsOurs): one that a process killed between its links and its renames left behind.
void RemoveIfStale(int Folder, const char* Name) {
  struct stat there {};
  if (fstatat(Folder, Name, &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(there.st_mode)) {
    return;
  }
  const THandle file(::openat(Folder, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat held {};
  if (!file.IsOpen() || fstat(file.Descriptor(), &held) != 0 || !SameFile(held, there) ||
      flock(file.Descriptor(), LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  if (fstatat(Folder, Name, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, there)) {
    ::unlinkat(Folder, Name, 0);
  }
}

// Whether Candidate has the form of any name that NameBeside gives: .NAME.XXXXXXXXXXXX~.
bool IsHiddenName(std::string_view Candidate) {
  const std::size_t dot = Candidate.size() - HiddenDigits - 2;
  return Candidate.size() > HiddenDigits + 3 && Candidate.front() == '.' && Candidate[dot] == '.' &&
         IsNameBeside(Candidate, std::string(Candidate.substr(1, dot - 1)));
}

// The names of NameBeside's form in Folder; none when it cannot be read.
std::vector<std::string> HiddenNamesIn(int Folder) {
  std::vector<std::string> names;
  const int listing = ::openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    return names;
  }
  DIR* const folder = fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return names;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(folder, closedir);
  while (const dirent* entry = readdir(folder)) {
    if (IsHiddenName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  return names;
}

// The hidden names found in each folder, by its device and inode, that no set has claimed yet.
// A folder is read the first time this process commits a set there, so that a folder of many sets
// is read once for all of them; a killed run's leftovers are found by the next run.
std::mutex HiddenNamesLock;
std::map<std::pair<dev_t, ino_t>, std::vector<std::string>>& HiddenNamesFound() {
  static std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> found;
  return found;
}

// Removes from Folder (which is Identity) the hidden names that NameBeside gives for any of Names
// and that no live process holds: only names of this program's own form, for these files alone.
void RemoveStaleNames(int Folder, const std::pair<dev_t, ino_t>& Identity,
                      const std::vector<const std::string*>& Names) {
  std::vector<std::string> claimed;
  {
    const std::lock_guard guard(HiddenNamesLock);
    const auto [place, isNew] = HiddenNamesFound().try_emplace(Identity);
    if (isNew) {
      place->second = HiddenNamesIn(Folder);
    }
    std::vector<std::string>& found = place->second;
    for (auto name = found.begin(); name != found.end();) {
      const bool ours = std::any_of(Names.begin(), Names.end(), [&](const std::string* Output) {
        return IsNameBeside(*name, *Output);
      });
      if (ours) {
        claimed.push_back(std::move(*name));
        name = found.erase(name);
      } else {
        ++name;
      }
    }
  }
  for (const std::string& name : claimed) {
    RemoveIfStale(Folder, name.c_str());
  }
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

namespace {

// Opens Path for reading into Handle without waiting (a FIFO without a writer included) and
// checks that it is of the type that FileType (S_IFREG, S_IFIFO) names: EISDIR for a folder,
// EINVAL for anything else. Returns 0 or the errno.
int OpenOfType(const std::string& Path, THandle& Handle, mode_t FileType) {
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
  if ((status.st_mode & S_IFMT) != FileType) {
    return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  return 0;
}

} // namespace

int OpenForReading(const std::string& Path, THandle& Handle) {
  if (const int error = OpenOfType(Path, Handle, S_IFREG); error != 0) {
    return error;
  }
  return LockShared(Handle.Descriptor());
}

int OpenPipeForReading(const std::string& Path, THandle& Handle) {
  if (const int error = OpenOfType(Path, Handle, S_IFIFO); error != 0) {
    return error;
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

int WalkDown(const std::string& Root, const std::string& Below, THandle& Folder,
             std::string& Failed) {
  Failed = Root;
  std::error_code made;
  std::filesystem::create_directories(Root, made);
  if (made) {
    return made.value();
  }
  THandle folder(OpenFolder(AT_FDCWD, Root.c_str(), 0));
  if (!folder.IsOpen()) {
    return errno;
  }
  for (std::size_t start = 0; start < Below.size();) {
    const std::size_t end = std::min(Below.find('/', start), Below.size());
    const std::string part = Below.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    Failed = Root + (Root.back() == '/' ? "" : "/") + Below.substr(0, end);
    if (part == "..") {
      return EINVAL;
    }
    // A folder that is there already, the usual case in a batch, costs one call.
    THandle next(OpenFolder(folder.Descriptor(), part.c_str(), O_NOFOLLOW));
    if (!next.IsOpen() && errno == ENOENT) {
      if (::mkdirat(folder.Descriptor(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        return errno;
      }
      next = THandle(OpenFolder(folder.Descriptor(), part.c_str(), O_NOFOLLOW));
    }
    if (!next.IsOpen()) {
      // A link to a folder is refused as something other than a folder.
      return errno == ELOOP ? ENOTDIR : errno;
    }
    folder = std::move(next);
  }
  Folder = std::move(folder);
  return 0;
}

namespace {

constexpr int FolderLockFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Takes the lock on an open folder: a writer waits for it as long as it takes, a reader as
// LockShared does. 0, or EWOULDBLOCK when a reader's wait ran out; a folder that could not be
// opened or a file system without locks leaves it unlocked.
int LockFolder(const THandle& Folder, bool Shared) {
  if (!Folder.IsOpen()) {
    return 0;
  }
  if (Shared) {
    return LockShared(Folder.Descriptor());
  }
  while (flock(Folder.Descriptor(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return 0;
}

// A new descriptor of the folder that holds Path, or -1.
int OpenFolderHolding(const std::string& Path) {
  const std::string folder = SplitPath(Path).first;
  return ::open(folder.empty() ? "." : folder.c_str(), FolderLockFlags);
}

} // namespace

TFolderLock::TFolderLock(int Folder, bool Shared)
    : FFolder(::openat(Folder, ".", FolderLockFlags)) {
  FError = LockFolder(FFolder, Shared);
}

TFolderLock::TFolderLock(const std::string& Path, bool Shared, int Folder)
    : FFolder(Folder >= 0 ? ::openat(Folder, ".", FolderLockFlags) : OpenFolderHolding(Path)) {
  FError = LockFolder(FFolder, Shared);
}

// A folder that Add opened for a set's files, and the path it was opened by.
struct TReplacement::TFolder {
  std::string Path;
  THandle Handle;
};

// One file of a set: its new contents, and the new file that holds them until it takes its
// place (none for a file written in place).
struct TReplacement::TEntry {
  std::string Path; // as Add was given it
  int Folder = -1;  // the folder that holds it: the caller's, or one of FFolders
  std::string Name; // its name in Folder
  const void* Data = nullptr;
  std::size_t Size = 0;
  TReplaceOptions Options;
  bool InPlace = false;
  bool Existed = false;  // something had its name when the file was added
  bool Unnamed = false;  // the new file was made without a name (O_TMPFILE)
  bool Marked = false;   // the new file is marked as ours (MarkAsOurs), for its hidden name
  THandle NewFile;       // the new file, open until the set is done with it
  std::string Temporary; // the hidden name the new file has in Folder, while it has one
  std::unique_ptr<Temporaries::TName> TemporaryName;
  // Made ready before the first link, so that linking and renaming allocate nothing:
  std::string Self;  // the /proc/self/fd path an unnamed new file is linked through
  std::string Spare; // a hidden name, registered, to link an unnamed new file under
  std::unique_ptr<Temporaries::TName> SpareName;
  bool UnderOwnName = false; // this Commit linked the new file straight under Name
};

TReplacement::TReplacement() = default;

TReplacement::~TReplacement() {
  Discard();
}

void TReplacement::Discard() noexcept {
  for (TEntry& entry : FEntries) {
    if (!entry.Temporary.empty()) {
      ::unlinkat(entry.Folder, entry.Temporary.c_str(), 0);
    }
  }
  // The names registered in the entries go before the folders they are registered in.
  FEntries.clear();
  FFolders.clear();
}

namespace {

// Where Add puts a new file, and what it does when it cannot make one.
struct TPlace {
  int Folder = -1;
  std::string Name;
  struct stat Existing {};
  bool Existed = false;
  bool Regular = false;
};

// Whether a file that cannot be made beside its output may be written in place: only a folder
// that refuses new files by its permissions lets an output that may be written be written in
// place; a file system out of room or a process out of descriptors must not cost the old
// contents.
bool MayWriteInPlace(int Error, const TReplaceOptions& Options, const TPlace& Place) {
  return (Error == EACCES || Error == EPERM) && Options.InPlaceWhenNoRoom &&
         Options.WriteThroughLinks && Place.Regular;
}

// Writes the new file of an entry and gives it the old file's owner and mode; 0 or the errno.
int WriteNewFile(const THandle& NewFile, bool Named, const void* Data, std::size_t Size,
                 const TReplaceOptions& Options, const TPlace& Place) {
  int error = WriteAll(NewFile, Data, Size);
  // After the write, which would drop setuid and setgid again for a process without the right
  // to keep them, and before the flush, which then covers the owner and mode too.
  if (error == 0 && Place.Regular) {
    KeepOwnerAndMode(NewFile.Descriptor(), Place.Existing);
  }
  if (error == 0 && Options.Sync && fsync(NewFile.Descriptor()) != 0) {
    error = errno;
  }
  if (error == 0 && Named) {
    error = CloseCopy(NewFile);
  }
  return error;
}

} // namespace

int TReplacement::OpenFolderOf(const std::string& Path, const TReplaceOptions& Options,
                               int& Folder) {
  if (Options.Folder >= 0) {
    Folder = Options.Folder;
    return 0;
  }
  const std::string folder =
      Path.find('/') == std::string::npos ? std::string(".") : SplitPath(Path).first;
  if (FFolders.empty() || FFolders.back().Path != folder) {
    THandle handle(OpenFolder(AT_FDCWD, folder.c_str(), 0));
    if (!handle.IsOpen()) {
      return errno;
    }
    FFolders.push_back({folder, std::move(handle)});
  }
  Folder = FFolders.back().Handle.Descriptor();
  return 0;
}

TReplaceResult TReplacement::Add(const std::string& Path, const void* Data, std::size_t Size,
                                 const TReplaceOptions& Options) {
  if (!IsPath(Path)) {
    return {TReplaceFailure::Create, ENOENT};
  }
  // Room for the entry first, so that a new file, once made, is never lost to a failed push.
  FEntries.reserve(FEntries.size() + 1);
  TPlace place;
  if (const int error = OpenFolderOf(Path, Options, place.Folder); error != 0) {
    return {TReplaceFailure::Create, error};
  }
  place.Name = SplitPath(Path).second;
  place.Existed =
      fstatat(place.Folder, place.Name.c_str(), &place.Existing, AT_SYMLINK_NOFOLLOW) == 0;
  place.Regular = place.Existed && S_ISREG(place.Existing.st_mode);
  if (place.Existed && S_ISDIR(place.Existing.st_mode)) {
    return {TReplaceFailure::Create, EISDIR};
  }
  // A file that may not be written is not replaced behind its owner's back either.
  if (place.Regular && faccessat(place.Folder, place.Name.c_str(), W_OK, 0) != 0) {
    return {TReplaceFailure::Create, errno};
  }

  TEntry entry;
  entry.Path = Path;
  entry.Folder = place.Folder;
  entry.Name = place.Name;
  entry.Data = Data;
  entry.Size = Size;
  entry.Options = Options;
  entry.Existed = place.Existed;
  // A link or a special file is written through: replacing it would cut the link or turn a device
  // into a plain file.
  entry.InPlace = place.Existed && !place.Regular && Options.WriteThroughLinks;
  if (!entry.InPlace) {
    int error = CreateUnnamedIn(entry.Folder, entry.NewFile);
    entry.Unnamed = error == 0;
    if (error == EOPNOTSUPP) {
      error = CreateNamedIn(entry.Folder, entry.Name, entry.NewFile, entry.Temporary,
                            entry.TemporaryName);
      entry.Marked = error == 0;
    }
    if (error != 0 && !MayWriteInPlace(error, Options, place)) {
      return {TReplaceFailure::Create, error};
    }
    entry.InPlace = error != 0;
  }
  if (!entry.InPlace) {
    if (const int error = WriteNewFile(entry.NewFile, !entry.Unnamed, Data, Size, Options, place);
        error != 0) {
      if (!entry.Temporary.empty()) {
        ::unlinkat(entry.Folder, entry.Temporary.c_str(), 0);
      }
      return {TReplaceFailure::Write, error};
    }
  }
  FEntries.push_back(std::move(entry));
  return {};
}

// The work of one Commit, in steps that each keep a guarantee the later ones rely on:
//
// 1. WriteInPlace writes the files that go in place, before anything else is touched, so that a
//    failure there leaves every other file as it was.
// 2. Prepare makes every string and registers every name that the links and renames will use,
//    and sends the new files' pages on their way to the disk.
// 3. LockFolders takes each folder's lock (TFolderLock), in one order for all processes, so that
//    two sets in a folder take turns and a reader sees one set whole; under it, the hidden names
//    of these files that a killed run left are removed, and the old files are held open, so that
//    freeing them, the slow part of a rename over a file, comes after the set is in place.
// 4. LinkAndRename links every new file, under a hidden name beside the file it replaces or
//    under its own name when it is new, and then renames them into place one after the other,
//    with the four signals held throughout, so that only a kill can cut the set in two. Until the
//    first rename, the old set is whole. It allocates nothing, so that a failed allocation can
//    only come before the first link.
// 5. Release lets go of the set's locks once every file has its final name: the new files' own
//    marks (which only a hidden name needs), so that a reader of a file is never refused, and
//    the folders' locks, so that neither a reader nor the next set waits for the flushes.
// 6. SyncFolders flushes the folders, when asked, once the set is in place.
//
// However Commit is left (a failure, an exception), the end of this object removes what the set
// linked under the files' own names while no rename had been made, and every hidden name of the
// set, so that a failed Commit leaves no new file of the set behind.
class TReplacement::TCommit {
public:
  explicit TCommit(TReplacement& Set) : FSet(Set), FEntries(Set.FEntries) {}
  TCommit(const TCommit&) = delete;
  TCommit& operator=(const TCommit&) = delete;
  ~TCommit();

  TReplaceResult WriteInPlace(std::size_t& Failing);
  void Prepare();
  void LockFolders();
  TReplaceResult LinkAndRename(std::size_t& Failing);
  void Release() noexcept;
  TReplaceResult SyncFolders(std::size_t& Failing);

private:
  int Link(TEntry& Entry) noexcept;

  TReplacement& FSet;
  std::vector<TEntry>& FEntries;
  // The old files go after the locks (members end in reverse order), so that freeing them comes
  // after the folders are free for the next set.
  std::vector<THandle> FOldFiles;
  std::vector<TFolderLock> FLocks;
  bool FRenaming = false; // the first rename was tried: what is in place stays
};

TReplacement::TCommit::~TCommit() {
  if (!FRenaming) {
    for (const TEntry& entry : FEntries) {
      if (entry.UnderOwnName && Names(entry.Folder, entry.Name, entry.NewFile)) {
        ::unlinkat(entry.Folder, entry.Name.c_str(), 0);
      }
    }
  }
  FSet.Discard();
}

TReplaceResult TReplacement::TCommit::WriteInPlace(std::size_t& Failing) {
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    TEntry& entry = FEntries[i];
    if (!entry.InPlace) {
      continue;
    }
    THandle file;
    Failing = i;
    if (const int error = OpenInPlace(entry.Folder, entry.Name, file); error != 0) {
      return {TReplaceFailure::Create, error};
    }
    if (const int error = WriteAndClose(file, entry.Data, entry.Size, entry.Options.Sync);
        error != 0) {
      return {TReplaceFailure::Write, error};
    }
  }
  return {};
}

void TReplacement::TCommit::Prepare() {
  FLocks.reserve(FEntries.size());
  FOldFiles.reserve(FEntries.size());
  for (TEntry& entry : FEntries) {
    if (entry.Unnamed) {
      entry.Self = SelfPath(entry.NewFile);
      entry.Spare = NameBeside(entry.Name);
      entry.SpareName = std::make_unique<Temporaries::TName>(entry.Folder, entry.Spare);
    }
    // A rename over an existing file makes ext4 allocate and write out the new file's pages
    // within the rename, between one rename of the set and the next, which would widen the
    // window in which a kill cuts the set in two; started here, that write-back is under way
    // before the first rename. A file that replaces nothing is linked, not renamed over anything,
    // and a flushed one (Sync) has been written already: for those the call would only do work
    // that delayed allocation may never need.
    if (entry.NewFile.IsOpen() && entry.Existed && !entry.Options.Sync) {
      sync_file_range(entry.NewFile.Descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
}

void TReplacement::TCommit::LockFolders() {
  // Each folder once, by its identity, in the order of (device, inode), so that two sets that
  // share folders never wait for each other in a circle.
  std::vector<std::pair<std::pair<dev_t, ino_t>, int>> folders;
  for (const TEntry& entry : FEntries) {
    const bool seen = std::any_of(folders.begin(), folders.end(), [&](const auto& Folder) {
      return Folder.second == entry.Folder;
    });
    struct stat status {};
    if (!entry.InPlace && !seen && fstat(entry.Folder, &status) == 0) {
      folders.push_back({{status.st_dev, status.st_ino}, entry.Folder});
    }
  }
  std::sort(folders.begin(), folders.end());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0 && folders[i].first == folders[i - 1].first) {
      continue;
    }
    FLocks.emplace_back(folders[i].second, false);
    std::vector<const std::string*> names;
    for (const TEntry& entry : FEntries) {
      if (!entry.InPlace && entry.Folder == folders[i].second) {
        names.push_back(&entry.Name);
      }
    }
    RemoveStaleNames(folders[i].second, folders[i].first, names);
  }
  for (const TEntry& entry : FEntries) {
    if (!entry.InPlace && entry.Existed) {
      FOldFiles.emplace_back(
          ::openat(entry.Folder, entry.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
  }
}

// Links an unnamed new file: straight under its own name when there was no file there, else (or
// when one came since Add) under its spare hidden name, which then is its temporary. 0 or the
// errno. Allocates nothing: the names are swapped, not copied.
int TReplacement::TCommit::Link(TEntry& Entry) noexcept {
  if (Entry.InPlace || !Entry.Unnamed) {
    return 0;
  }
  if (!Entry.Existed) {
    if (::linkat(AT_FDCWD, Entry.Self.c_str(), Entry.Folder, Entry.Name.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      Entry.UnderOwnName = true;
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  // Marked before it has the hidden name, so that no removal of stale names ever takes it; no one
  // else can hold a file that has no name yet.
  MarkAsOurs(Entry.NewFile);
  Entry.Marked = true;
  if (::linkat(AT_FDCWD, Entry.Self.c_str(), Entry.Folder, Entry.Spare.c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
    return errno;
  }
  Entry.Temporary.swap(Entry.Spare);
  Entry.TemporaryName.swap(Entry.SpareName);
  return 0;
}

TReplaceResult TReplacement::TCommit::LinkAndRename(std::size_t& Failing) {
  const Temporaries::THold hold;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    if (const int error = Link(FEntries[i]); error != 0) {
      Failing = i;
      return {TReplaceFailure::Create, error};
    }
  }
  FRenaming = true;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    TEntry& entry = FEntries[i];
    if (entry.Temporary.empty()) {
      continue;
    }
    if (::renameat(entry.Folder, entry.Temporary.c_str(), entry.Folder, entry.Name.c_str()) != 0) {
      Failing = i;
      return {TReplaceFailure::Create, errno};
    }
    entry.Temporary.clear();
  }
  return {};
}

void TReplacement::TCommit::Release() noexcept {
  for (TEntry& entry : FEntries) {
    if (entry.Marked) {
      flock(entry.NewFile.Descriptor(), LOCK_UN);
      entry.Marked = false;
    }
  }
  FLocks.clear();
  FOldFiles.clear();
}

TReplaceResult TReplacement::TCommit::SyncFolders(std::size_t& Failing) {
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const TEntry& entry = FEntries[i];
    const bool folderDone = i > 0 && FEntries[i - 1].Folder == entry.Folder;
    if (entry.Options.Sync && !folderDone) {
      if (const int error = SyncFolder(entry.Folder); error != 0) {
        Failing = i;
        return {TReplaceFailure::Write, error};
      }
    }
  }
  return {};
}

TReplaceResult TReplacement::Commit(std::size_t& Failing) {
  TCommit commit(*this);
  TReplaceResult result = commit.WriteInPlace(Failing);
  if (result.Failure != TReplaceFailure::None) {
    return result;
  }
  commit.Prepare();
  commit.LockFolders();
  result = commit.LinkAndRename(Failing);
  if (result.Failure != TReplaceFailure::None) {
    return result;
  }
  commit.Release();
  return commit.SyncFolders(Failing);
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

bool AreSameFile(const std::string& One, const std::string& Other) {
  struct stat one {};
  struct stat other {};
  return IsPath(One) && IsPath(Other) && ::stat(One.c_str(), &one) == 0 &&
         ::stat(Other.c_str(), &other) == 0 && SameFile(one, other);
}

int RenameWithoutReplacing(const std::string& From, const std::string& To) {
  return ::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                          : errno;
}

} // namespace File
