// Reading archives (ZIP, 7z, RAR, tar bare or with gzip, bzip2, xz or zstd) through libarchive: is
// a file one, and the members it holds, each read into memory once. Nothing is ever extracted to
// disk.
#pragma once

#include "archive/ArchiveErrors.h"
#include "archive/ArchiveHandles.h"
#include "base/File.h"
#include "base/Heap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The most bytes a member's contents may take in memory unless the reader is told otherwise.
constexpr std::int64_t DefaultMemberLimit = std::int64_t{256} << 20;

// Whether Size bytes at Data are an archive that TArchiveReader takes, judged by their content
// alone: ZIP (stored or deflated members), 7z, RAR (4 and 5), and tar (ustar, GNU, pax), bare or
// compressed with gzip, bzip2, xz or zstd. No format that takes arbitrary bytes is enabled, so a
// level, a tileset, a text or an empty file is none; a compressed file that holds no archive is
// none either. A ZIP that is cut off is still taken (from the headers of its members), and a member
// that is itself an archive is only a member. Throws EOutOfMemory, or EArchiveError when libarchive
// cannot be set up; never for the bytes themselves.
bool IsArchive(const void* Data, std::size_t Size);

// IsArchive for the file Path; false also when it cannot be opened as a regular file for reading,
// so that the caller's own open of it says why. Throws what the other IsArchive throws, and
// EReadError (with the errno) when reading it fails.
bool IsArchive(const std::string& Path);

// IsArchive for the open file Descriptor, from its start; its offset is left as it was.
bool IsArchive(int Descriptor);

// The most bytes one archive may inflate in all unless the reader is told otherwise.
constexpr std::int64_t DefaultInflateLimit = std::int64_t{4} << 30;

// What a member is.
enum class TMemberKind {
  File,   // a regular file: its bytes can be read
  Folder, // a folder (also a ZIP name that ends with '/' or '\')
  Link,   // a symbolic or hard link: reported with its target, never followed or read
  Other   // a device, FIFO, socket or anything else
};

// One member of an archive, as its headers describe it.
struct TArchiveMember {
  // Valid UTF-8, with '/' between folders. A ZIP name without the UTF-8 flag is read as CP437, with
  // it as UTF-8; 7z and RAR names, and tar names that pax gives, are decoded by libarchive; other
  // tar names are the bytes stored. Whatever is not valid UTF-8 then is made U+FFFD (ValidUtf8),
  // every '\' becomes '/', and separators at the end go ("levels/" is "levels"), but for a name
  // made only of them. A name that libarchive cannot decode at all (a ZIP name under the UTF-8
  // flag that is not UTF-8) is U+FFFD alone, and ReadMember refuses the member with its reason.
  // Otherwise it is as stored, "." and ".." included: CleanMemberPath (archive/MemberPath.h) judges
  // whether and where it may be written.
  std::string Path;
  TMemberKind Kind = TMemberKind::Other;
  // The size of the contents that the archive states, -1 when it states none.
  std::int64_t ClaimedSize = -1;
  // The contents (or, in some formats, the headers too) are encrypted. Never read: no password is
  // taken.
  bool Encrypted = false;
  // For a link, the path it names (UTF-8 as Path, '\' kept); empty for every other kind.
  std::string LinkTarget;
};

// The contents of one member: Size bytes in Block, which is null when Size is 0.
struct TMemberBytes {
  THeapBlock Block;
  std::int32_t Size = 0;
};

// A reader of one archive's members in the order the archive keeps them. It reads from an open
// file or from bytes in memory, never writes anything, and holds in memory, beyond libarchive's
// buffers, only the member being read. Each call sets UTF-8 as its thread's character set while it
// runs (ArchiveHandles::TUtf8Locale). A reader is used by one thread at a time.
//
// After a member fails (ReadMember throws EMemberError), the next NextMember goes on with the
// member after it wherever libarchive can: past a ZIP member that does not inflate or fails its
// CRC, or that is encrypted or too large, it can; past the cut of an archive that is cut off, or a
// damaged header, or a break in the compressed stream of a tar.gz, tar.bz2, tar.xz or solid 7z, it
// cannot, and NextMember throws EArchiveError: the archive ends there.
class TArchiveReader {
public:
  // Opens the regular file Path, under a shared lock as inputs are, and takes it as an archive.
  // Throws EFOpenError (with the errno) when it cannot be opened, ENotAnArchive when it is none
  // (as IsArchive judges), EReadError (with the errno) when reading it fails, EArchiveError, and
  // EOutOfMemory.
  explicit TArchiveReader(const std::string& Path);

  // Takes Size bytes at Data as an archive; they are not copied and must stay as they are while
  // the reader lives. Throws ENotAnArchive, EArchiveError and EOutOfMemory.
  TArchiveReader(const void* Data, std::size_t Size);

  // Takes the open file File, read from its start, as an archive; it is closed with the reader.
  explicit TArchiveReader(File::THandle File);

  TArchiveReader(const TArchiveReader&) = delete;
  TArchiveReader& operator=(const TArchiveReader&) = delete;
  ~TArchiveReader();

  // The most bytes ReadMember takes from one member, DefaultMemberLimit unless set; values
  // beyond 2^31 - 1 are taken as that.
  void SetMemberLimit(std::int64_t Limit) noexcept;

  // The most bytes the whole archive may inflate.
  void SetInflateLimit(std::int64_t Limit) noexcept;

  // libarchive's warnings since the last call.
  std::vector<std::string> TakeWarnings();

  // ReadMember when the member's first bytes are an archive's; otherwise nothing, and the member
  // counts as read.
  std::optional<TMemberBytes> ReadMemberIfArchive();

  // Moves to the next member and describes it in Member. Returns false, leaving Member as it was,
  // when there is none left, and from then on.
  // Throws EArchiveError with libarchive's reason when the archive cannot be read on: a header is
  // damaged, the archive ends inside a header or inside the contents of a member passed over
  // (from then on it returns false); EReadError (with the errno) when the file cannot be read;
  // EOutOfMemory.
  bool NextMember(TArchiveMember& Member);

  // Reads the contents of the member that NextMember described last, once, into memory. Throws
  // EMemberError, naming the member, when it is not a file (a folder, a link, anything else), is
  // encrypted, claims more bytes than the limit or yields more than the limit when it claims no
  // size, yields more or fewer bytes than it claims, does not decompress (libarchive's reason, such
  // as a data error or a bad CRC), is cut off by the end of the archive, when there is no memory
  // for it, or when it was read already; nothing of it is kept. Throws EReadError (with the errno)
  // when the file cannot be read, and EArchiveError before the first NextMember or after the last.
  TMemberBytes ReadMember();

private:
  void Open();
  [[noreturn]] void FailMember(const std::string& Reason);
  TMemberBytes ReadContents();

  enum class TState { BeforeFirst, AtMember, MemberRead, Finished };

  File::THandle FFile;
  const void* FData = nullptr;
  std::size_t FSize = 0;
  ArchiveHandles::TReadHandle FArchive;
  std::int64_t FLimit = DefaultMemberLimit;
  TState FState = TState::BeforeFirst;
  TArchiveMember FMember;
  // Why the member's header says that its contents cannot be read, when it does.
  std::string FHeaderFailure;
};
