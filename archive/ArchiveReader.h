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
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The most bytes a member's contents may take in memory unless the reader is told otherwise.
constexpr std::int64_t DefaultMemberLimit = std::int64_t{256} << 20;

// The most bytes one archive may inflate to in all unless the reader is told otherwise.
constexpr std::int64_t DefaultInflateLimit = std::int64_t{4} << 30;

// Whether Size bytes at Data are an archive that TArchiveReader takes. They must start with an
// archive's own signature: ZIP ("PK\3\4", the end record of an empty ZIP "PK\5\6", or the
// spanned marker "PK\7\x08" before a local header), 7z, RAR 4 and 5, gzip, bzip2, xz, zstd, or
// "ustar" at offset 257 for a bare tar (POSIX and GNU); libarchive must then take them too. So a
// level, a tileset (their text header, "LEVL" or "TILE" at 180), a file of zeros, a text or an
// empty file is none, and a compressed file that holds no tar is none either. A ZIP that is cut
// off is still taken (from the headers of its members), and a member that is itself an archive is
// only a member. Throws EOutOfMemory, or EArchiveError when libarchive cannot be set up; never
// for the bytes themselves.
bool IsArchive(const void* Data, std::size_t Size);

// IsArchive for the file open as Descriptor, read from its offset 0 with pread: the descriptor's
// own offset stays as it was. Throws what the other IsArchive throws, and EReadError (with the
// errno) when reading it fails.
bool IsArchive(int Descriptor);

// IsArchive for the file Path; false also when it cannot be opened as a regular file for reading,
// so that the caller's own open of it says why. Throws what IsArchive(int) throws.
bool IsArchive(const std::string& Path);

// What a member is.
enum class TMemberKind {
  File,   // a regular file: its bytes can be read
  Folder, // a folder (also a ZIP name that ends with '/' or '\')
  Link,   // a symbolic or hard link: reported with its target, never followed or read
  Other   // a device, FIFO, socket or anything else
};

// One member of an archive, as its headers describe it.
struct TArchiveMember {
  // Valid UTF-8, with '/' between folders. A ZIP name is taken from its central directory as
  // ZipEntryName (archive/ZipDirectory.h) decodes it, as its maker wrote it; where the directory
  // cannot be read (a ZIP cut off), libarchive decodes it: under the UTF-8 flag as UTF-8, else as
  // CP437. 7z and RAR names, and tar names that pax gives, are decoded by libarchive; other tar
  // names are the bytes stored. Without a UTF-8 locale on the system, libarchive cannot decode
  // the names of 7z members, RAR 4 members and cut-off ZIPs that are not ASCII. Whatever is not
  // valid UTF-8 then is made U+FFFD (ValidUtf8), every '\' becomes '/', and separators at the end
  // go ("levels/" is "levels"), but for a name made only of them. A name that libarchive cannot
  // decode at all is U+FFFD alone, and ReadMember refuses the member, saying that its name cannot
  // be read. Otherwise it is as stored, "." and ".." included: CleanMemberPath
  // (archive/MemberPath.h) judges whether and where it may be written.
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
// buffers (and a ZIP's central directory), only the member being read. Each call sets a UTF-8
// character set for its thread while it runs, where the system has one (ArchiveHandles::
// TUtf8Locale). A reader is used by one thread at a time.
//
// After a member fails (ReadMember throws EMemberError), the next NextMember goes on with the
// member after it wherever libarchive can: past a ZIP member that does not inflate or fails its
// CRC, or that is encrypted or too large, it can; past the cut of an archive that is cut off, or a
// damaged header, or a break in the compressed stream of a tar.gz, tar.bz2, tar.xz or solid 7z, it
// cannot, and NextMember throws EArchiveError: the archive ends there. Every message says what is
// wrong in words ("the archive ends early", "its compressed data is damaged", "its data fails its
// CRC check", ...), never by a library's number.
class TArchiveReader {
public:
  // Opens the regular file Path, under a shared lock as inputs are, and takes it as an archive.
  // Throws EFOpenError (with the errno) when it cannot be opened, and what the constructor from a
  // handle throws.
  explicit TArchiveReader(const std::string& Path);

  // Takes the open file File (a regular file or a memfd) as an archive, read from its offset 0 on
  // with pread whatever its own offset; the reader closes it when it goes. Throws ENotAnArchive
  // when it is none (as IsArchive judges), EArchiveError when its ZIP members overlap one another
  // (the entries of a zip bomb) or libarchive cannot set it up, EArchiveLimit when opening it asks
  // for more memory than there is, EReadError (with the errno) when reading it fails, and
  // EOutOfMemory.
  explicit TArchiveReader(File::THandle File);

  // Takes Size bytes at Data as an archive; they are not copied and must stay as they are while
  // the reader lives. Throws ENotAnArchive, EArchiveError, EArchiveLimit and EOutOfMemory as the
  // constructor from a handle does.
  TArchiveReader(const void* Data, std::size_t Size);

  TArchiveReader(const TArchiveReader&) = delete;
  TArchiveReader& operator=(const TArchiveReader&) = delete;
  ~TArchiveReader();

  // The most bytes ReadMember takes from one member, DefaultMemberLimit unless set; values
  // beyond 2^31 - 1 are taken as that.
  void SetMemberLimit(std::int64_t Limit) noexcept;

  // The most bytes the archive may inflate to in all, DefaultInflateLimit unless set: the bytes of
  // members' contents read, or for a compressed tar the bytes out of its decompression so far
  // (members passed over included), whichever is more.
  void SetInflateLimit(std::int64_t Limit) noexcept;

  // Moves to the next member and describes it in Member. Returns false, leaving Member as it was,
  // when there is none left, and from then on.
  // Throws EArchiveError, saying why, when the archive cannot be read on: a header is damaged, the
  // archive ends inside a header or inside the contents of a member passed over (from then on it
  // returns false); EArchiveLimit when the archive inflates past the inflate limit or asks for
  // more memory than there is (the same); EReadError (with the errno) when the file cannot be
  // read; EOutOfMemory.
  bool NextMember(TArchiveMember& Member);

  // Reads the contents of the member that NextMember described last, once, into memory. Throws
  // EMemberError, naming the member, when it is not a file (a folder, a link, anything else), is
  // encrypted, uses a method libarchive does not read, claims more bytes than the limit or yields
  // more than the limit when it claims no size, yields more or fewer bytes than it claims, does not
  // decompress (its data is damaged, fails its CRC check), is cut off by the end of the archive,
  // when its name cannot be read, when there is no memory for it, or when it was read already;
  // nothing of it is kept. Throws EArchiveLimit, ending the archive, when the archive inflates past
  // the inflate limit or libarchive runs out of memory; EReadError (with the errno) when the file
  // cannot be read, and EArchiveError before the first NextMember or after the last.
  TMemberBytes ReadMember();

  // For the member that NextMember described last: reads its first bytes and, when they start
  // with an archive's signature (as IsArchive judges a file), the rest, returning its whole
  // contents; otherwise returns nullopt, and the member counts as read. A member too large for the
  // member limit is refused only when it is an archive. Throws what ReadMember throws, and for the
  // same reasons but the limit.
  std::optional<TMemberBytes> ReadMemberIfArchive();

  // The warnings that libarchive gave since the last call (at opening, at a member's header or
  // while reading contents), oldest first, each valid UTF-8 without a line break at its end; they
  // are cleared. Throws nothing but std::bad_alloc.
  std::vector<std::string> TakeWarnings();

private:
  struct TSource;
  struct TZipName;

  void Open();
  [[noreturn]] void FailMember(const std::string& Reason);
  [[noreturn]] void FailArchive(int Stage);
  void StartMember();
  void CheckInflated();
  void PassOverRest();
  void TakeWarning();
  long long ReadData(void* Buffer, std::size_t Count);
  TMemberBytes ReadContents(const unsigned char* Start, std::size_t StartSize, bool Ended);

  enum class TState { BeforeFirst, AtMember, MemberRead, Finished };

  std::unique_ptr<TSource> FSource;
  ArchiveHandles::TReadHandle FArchive;
  std::int64_t FLimit = DefaultMemberLimit;
  std::int64_t FInflateLimit = DefaultInflateLimit;
  std::int64_t FInflated = 0;
  // The contents of the member at hand were read to their end.
  bool FDataEnded = false;
  TState FState = TState::BeforeFirst;
  TArchiveMember FMember;
  // Why the member's header says that its contents cannot be read, when it does.
  std::string FHeaderFailure;
  std::vector<std::string> FWarnings;
  // A ZIP's names from its central directory, in the order of their local headers, which is the
  // order libarchive gives the members in; FNextZipName is the one for the next member.
  std::vector<TZipName> FZipNames;
  std::size_t FNextZipName = 0;
};
