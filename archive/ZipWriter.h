// Writing a ZIP archive through libarchive, member by member, to a file the caller chose.
#pragma once

#include "archive/ArchiveErrors.h"
#include "archive/ArchiveHandles.h"
#include "base/File.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

struct archive;

// A ZIP archive being written. Each member is a regular file (mode 0644), deflated, dated by the
// modification time it is given (as DOS time in the local time zone and, to the second, as UTC in
// the extended timestamp field) and named in UTF-8; a name that is not all ASCII carries the UTF-8
// flag (bit 11 of the general purpose flags), an ASCII one does not. The archive is complete only
// once Finish has written its central directory; a writer that goes without it, or after any
// failure, writes nothing more, and what it wrote is no archive. The caller makes the file under a
// temporary name and gives it its own once Finish returned.
class TZipWriter {
public:
  // Writes to the open file descriptor Descriptor, which stays the caller's and is never closed.
  // Throws EArchiveError when libarchive cannot be set up, EOutOfMemory.
  explicit TZipWriter(int Descriptor);

  // Writes to the file Path, made (mode 0666 less the umask) or emptied, and closed by Finish.
  // Throws EFCreateError (with the errno) when it cannot be made, and what the other constructor
  // throws.
  explicit TZipWriter(const std::string& Path);

  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;
  ~TZipWriter();

  // Adds a member named Path with the Size bytes at Data, dated ModificationTime (seconds since
  // 1970 UTC). Path must be what CleanMemberPath (archive/MemberPath.h) gives back for it, and
  // valid UTF-8: relative, '/' between its components, no "." or ".." or empty one.
  // Throws EArchiveError when Path is not such a path (nothing is written for it) or libarchive
  // refuses the member, EWriteError (with the errno) when the file cannot be written, and
  // EArchiveError after an earlier failure or Finish.
  void AddFile(std::string_view Path, const void* Data, std::size_t Size,
               std::int64_t ModificationTime);

  // Writes the central directory and, for a writer made from a path, closes the file. Throws
  // EWriteError (with the errno) when the file cannot be written or closed, EArchiveError when
  // libarchive fails otherwise, or after an earlier failure or Finish.
  void Finish();

private:
  void Start(int Descriptor);
  void CheckUsable() const;
  void CheckWritten();
  [[noreturn]] void Fail();
  static ssize_t WriteOut(archive* Archive, void* Writer, const void* Buffer, std::size_t Length);

  File::THandle FFile;
  int FDescriptor = -1;
  // libarchive frees what it holds for a member only when the archive is closed; a write that
  // fails for it would leave the archive failed, never closed. So the output takes every byte
  // libarchive gives: it writes them while all is well, and drops them once a write has failed
  // (WriteError, the errno) or the writer goes without Finish (Discarding).
  int FWriteError = 0;
  bool FDiscarding = false;
  ArchiveHandles::TWriteHandle FArchive;
  bool FUsable = true;
};
