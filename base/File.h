// File access through POSIX calls: a descriptor that closes itself, opening a file for reading
// under a shared lock, the read and write loops, walking down folders without following links,
// and replacing a set of files so that a failed write never leaves a cut-off file or a mixed set
// behind. Failures come back as errno values,
// never as exceptions: the layers above choose which error each one is.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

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

// Opens the regular file Path for reading and takes a shared advisory lock on it (a file system
// without such locks is read unlocked). An exclusive lock that another process holds is waited
// for, briefly: a set being replaced holds one only while it moves its files into place. A FIFO
// is refused without waiting for a writer. Returns 0, or the errno of the failure: EISDIR for a
// directory, EINVAL for another file that is not regular, EWOULDBLOCK when another process still
// holds an exclusive lock after that wait (about two seconds).
int OpenForReading(const std::string& Path, THandle& Handle);

// Opens Path, a FIFO or a name of a pipe such as /dev/fd/N, for reading to its end. Whatever else
// Path is, it is refused before anything waits; a FIFO is then waited on, as cat waits, until a
// writer has written to it or closed it, and the reads that follow wait for data until every
// writer is gone. Returns 0, or the errno of the failure: EINVAL when Path is no FIFO or pipe.
int OpenPipeForReading(const std::string& Path, THandle& Handle);

// A descriptor of its own for standard input, which the program's standard input outlives; or the
// errno of the failure.
int OpenStandardInput(THandle& Handle);

// Reads up to Count bytes at the current position, waiting for them when the input has none yet,
// and retrying an interrupted read. Returns how many were read, 0 at the end of the input, or -1
// with errno set.
long long ReadSome(const THandle& Handle, void* Buffer, std::size_t Count);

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
  // Where the folder refuses a new file by its permissions (EACCES, EPERM) while Path exists and
  // may be written, write through Path in place instead of failing. No other failure to make a
  // file (a full disk, no free inode, too many open files) ever leads to writing in place.
  bool InPlaceWhenNoRoom = true;
  // Flush the new contents to disk before they take Path's place, and Path's folder after.
  bool Sync = false;
  // Write through a Path that is a symbolic link or a special file. When false, such a Path is
  // replaced like a regular file, so that nothing is ever written outside Path's own folder.
  bool WriteThroughLinks = true;
  // The open folder that holds Path (as WalkDown opens it), or -1: the folder that Path names.
  // When set, only Path's last part is looked up, in this folder, and the rest of Path only names
  // the file in messages; so no link on the way to the folder, however it changes meanwhile, can
  // send the file elsewhere. The descriptor must stay open until the set is done.
  int Folder = -1;
};

// What went wrong in ReplaceContents: nothing, making the file, or writing its contents.
enum class TReplaceFailure { None, Create, Write };

struct TReplaceResult {
  TReplaceFailure Failure = TReplaceFailure::None;
  int Error = 0; // the errno of the failure
};

// The lock on the sets of files in a folder: a set's Commit holds it exclusively while it moves
// its files into place, and a reader of a set holds it shared while it reads the files, so that
// two replacements of one set take turns and a reader never sees half of one set and half of
// another. It is a flock on the folder itself (a descriptor of its own), so it leaves nothing
// behind, goes with the process however that ends, and covers every set in the folder; each
// holder keeps it only for the few calls of a commit's renames or the reads of one set. A writer
// waits for the lock as long as it takes; a reader waits as OpenForReading does, briefly, and
// Error then says whether it got it. A folder that cannot be opened for it or a file system
// without locks leaves the set unlocked.
class TFolderLock {
public:
  // Locks the folder that holds Path (Folder: as in TReplaceOptions), shared when Shared.
  TFolderLock(const std::string& Path, bool Shared, int Folder = -1);
  // Locks the open folder Folder through a descriptor of its own.
  TFolderLock(int Folder, bool Shared);

  // 0, or EWOULDBLOCK when a shared lock was not had within the wait: a writer held the folder
  // throughout, and the set may be read only once it is done.
  int Error() const noexcept { return FError; }

private:
  THandle FFolder;
  int FError = 0;
};

// New contents for a set of files, which take their places together or not at all. Add writes
// each file's bytes to a new file beside it: an unnamed one where the file system allows it, so
// that not even a kill leaves it behind, otherwise a hidden one named after the file
// (.NAME.XXXXXXXXXXXX~), which Temporaries removes on a signal. Commit then moves them all into
// place. A new file that replaces a regular file gets its permission bits and, where the process
// may (as root), its owner and group; where it may not, setuid and setgid are dropped. A new file
// where there was none gets 0666 less the umask. A file that replaces a hard link stops sharing
// its contents with the link's other names.
//
// The exceptions are the files written in place, which cannot be replaced as a whole: a symbolic
// link or a special file (a device, a FIFO) when the options let the set write through it, and a
// file in a folder that refuses new files (see TReplaceOptions). They are written, as a plain
// create-or-truncate would, only by Commit, before the others are moved into place.
//
// A set that goes before Commit, or whose Commit failed or threw, leaves every file as it was,
// except the ones written in place before the failure, and removes its new files. (A rename that
// fails after others went through, which takes a file system failing under it, leaves those in
// place.) Every new file is linked into its folder first, the renames then follow one another
// with nothing in between, and SIGINT, SIGTERM, SIGHUP and SIGPIPE are held until they are done,
// so that only a kill can cut a set in two, and only within those few calls. Such a kill leaves
// hidden names of the set behind: every new file is locked (flock) while its process works on it
// under a hidden name, and the next Commit into the same folder removes the hidden names of its
// own files that no live process holds. Once the set is in place, its files and folders are
// unlocked before the folders are flushed, so that a reader never waits for a flush.
class TReplacement {
public:
  TReplacement();
  TReplacement(const TReplacement&) = delete;
  TReplacement& operator=(const TReplacement&) = delete;
  ~TReplacement();

  // Adds Path with the Size bytes at Data, which must stay as they are until Commit is done. A
  // failure leaves the set as it was before this call.
  TReplaceResult Add(const std::string& Path, const void* Data, std::size_t Size,
                     const TReplaceOptions& Options = {});

  // Writes the files that go in place, then moves the new files into place under the folders'
  // locks (TFolderLock), in the order they were added, then flushes their folders when asked. On
  // a failure, Failing is the index of the file it happened to, in the order of Add, and the new
  // files not yet in place are removed. Throws std::bad_alloc only before the first file is linked
  // into place, and then leaves the set as a failure would.
  TReplaceResult Commit(std::size_t& Failing);

private:
  struct TEntry;
  struct TFolder;
  class TCommit;
  // The folder that holds Path, opened once for the files of one folder; 0 or the errno.
  int OpenFolderOf(const std::string& Path, const TReplaceOptions& Options, int& Folder);
  void Discard() noexcept;

  std::vector<TFolder> FFolders; // the folders that Add opened; they outlive the entries
  std::vector<TEntry> FEntries;
};

// Gives Path exactly the Size bytes at Data: a set of one file, added and committed.
TReplaceResult ReplaceContents(const std::string& Path, const void* Data, std::size_t Size,
                               const TReplaceOptions& Options = {});

// Opens Root (following links: it is the folder the user chose, made as needed) and then each
// folder of Below, a path relative to it, one step at a time, making the ones that are missing.
// Every step is opened relative to the folder before it and refuses a link or anything else that
// is not a folder (O_NOFOLLOW, O_DIRECTORY), so nothing can lead the walk out of Root, however
// the folders change meanwhile. A ".." on the way is refused too; "." and empty parts are passed
// over. Returns 0 and the last folder in Folder, or the errno of the failure (ENOTDIR for a step
// that is not a real folder) with Failed the path of that step (Root, then Root/a and so on).
int WalkDown(const std::string& Root, const std::string& Below, THandle& Folder,
             std::string& Failed);

// Whether the paths One and Other, links followed, name one and the same existing file.
bool AreSameFile(const std::string& One, const std::string& Other);

// Gives the file From the name To, unless something is there already (EEXIST). Returns 0, or the
// errno of the failure; on failure nothing has changed.
int RenameWithoutReplacing(const std::string& From, const std::string& To);

} // namespace File
