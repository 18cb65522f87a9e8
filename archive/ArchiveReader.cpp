// Reading archives' members through libarchive.
#include "archive/ArchiveReader.h"

#include "archive/MemberPath.h"
#include "base/FileErrors.h"
#include "base/Utf8.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

using ArchiveHandles::TReadHandle;
using ArchiveHandles::TUtf8Locale;

namespace {

// libarchive reads a file in blocks of this size.
constexpr std::size_t ReadBlockSize = std::size_t{64} << 10;

// A member that states no size is read into a block that starts at this size and doubles.
constexpr std::int64_t FirstBlockSize = std::int64_t{64} << 10;

// libarchive's reason for its last failure, without the line break that some of its texts end in.
std::string LibArchiveReason(archive* Archive) {
  const char* text = archive_error_string(Archive);
  std::string reason = text != nullptr ? ValidUtf8(text) : std::string();
  const std::size_t end = reason.find_last_not_of(" \n");
  reason.erase(end == std::string::npos ? 0 : end + 1);
  return reason.empty() ? std::string("libarchive gives no reason") : reason;
}

// The errno behind libarchive's last failure when reading the file failed, else 0. libarchive
// marks its own failures with errno values too: EILSEQ for damaged data
// (ARCHIVE_ERRNO_FILE_FORMAT), EINVAL for a wrong call (ARCHIVE_ERRNO_PROGRAMMER), ENOMEM, and -1
// (ARCHIVE_ERRNO_MISC); those stay libarchive's failures, with its reason.
int SystemErrorOf(archive* Archive, const File::THandle& File) {
  const int error = archive_errno(Archive);
  const bool own = error <= 0 || error == EILSEQ || error == EINVAL || error == ENOMEM;
  return File.IsOpen() && !own ? error : 0;
}

void Check(archive* Archive, int Result) {
  if (Result != ARCHIVE_OK) {
    throw EArchiveError(LibArchiveReason(Archive));
  }
}

// A new reading handle for the formats and filters the reader takes, all of libarchive's own code:
// a filter that would run an outside program (libarchive's way when it lacks one) is refused.
TReadHandle NewReadHandle() {
  TReadHandle handle(archive_read_new());
  archive* a = handle.Get();
  if (a == nullptr) {
    throw EOutOfMemory();
  }
  Check(a, archive_read_support_filter_gzip(a));
  Check(a, archive_read_support_filter_bzip2(a));
  Check(a, archive_read_support_filter_xz(a));
  Check(a, archive_read_support_filter_zstd(a));
  Check(a, archive_read_support_format_zip(a));
  Check(a, archive_read_support_format_7zip(a));
  Check(a, archive_read_support_format_rar(a));
  Check(a, archive_read_support_format_rar5(a));
  Check(a, archive_read_support_format_tar(a));
  // ZIP names without the UTF-8 flag are CP437, the character set of the DOS and Windows tools
  // that leave the flag out.
  Check(a, archive_read_set_format_option(a, "zip", "hdrcharset", "CP437"));
  return handle;
}

// Opens Archive over the file or the bytes. Throws ENotAnArchive when no format takes them,
// EReadError when the file cannot be read.
void OpenHandle(archive* Archive, const File::THandle& File, const void* Data, std::size_t Size) {
  const int result = File.IsOpen() ? archive_read_open_fd(Archive, File.Descriptor(), ReadBlockSize)
                                   : archive_read_open_memory(Archive, Data, Size);
  if (result == ARCHIVE_OK || result == ARCHIVE_WARN) {
    return;
  }
  if (const int error = SystemErrorOf(Archive, File); error != 0) {
    throw EReadError(error);
  }
  throw ENotAnArchive();
}

// The name of a member whose name libarchive could not decode.
constexpr const char* UnreadableName = "\xEF\xBF\xBD";

std::string Utf8Text(const char* Utf8, const char* Bytes) {
  if (Utf8 != nullptr) {
    return ValidUtf8(Utf8);
  }
  return Bytes != nullptr ? ValidUtf8(Bytes) : std::string();
}

// Describes Entry in Member; returns false when libarchive could not decode its name at all, which
// then is U+FFFD alone.
bool Describe(archive_entry* Entry, TArchiveMember& Member) {
  Member = TArchiveMember();
  const bool named =
      archive_entry_pathname_utf8(Entry) != nullptr || archive_entry_pathname(Entry) != nullptr;
  std::string path =
      named ? Utf8Text(archive_entry_pathname_utf8(Entry), archive_entry_pathname(Entry))
            : std::string(UnreadableName);
  std::replace(path.begin(), path.end(), '\\', '/');
  const bool endsWithSeparator = !path.empty() && path.back() == '/';
  const std::size_t last = path.find_last_not_of('/');
  if (last != std::string::npos) {
    path.erase(last + 1);
  }
  Member.Path = std::move(path);
  if (archive_entry_hardlink(Entry) != nullptr) {
    Member.Kind = TMemberKind::Link;
    Member.LinkTarget = Utf8Text(archive_entry_hardlink_utf8(Entry), archive_entry_hardlink(Entry));
  } else {
    switch (archive_entry_filetype(Entry)) {
    case AE_IFREG:
      Member.Kind = endsWithSeparator ? TMemberKind::Folder : TMemberKind::File;
      break;
    case AE_IFDIR:
      Member.Kind = TMemberKind::Folder;
      break;
    case AE_IFLNK:
      Member.Kind = TMemberKind::Link;
      Member.LinkTarget = Utf8Text(archive_entry_symlink_utf8(Entry), archive_entry_symlink(Entry));
      break;
    default:
      Member.Kind = TMemberKind::Other;
      break;
    }
  }
  Member.ClaimedSize = archive_entry_size_is_set(Entry) != 0 ? archive_entry_size(Entry) : -1;
  Member.Encrypted = archive_entry_is_encrypted(Entry) != 0;
  return named;
}

std::string Bytes(std::int64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

} // namespace

bool IsArchive(const void* Data, std::size_t Size) {
  const TUtf8Locale locale;
  const TReadHandle handle = NewReadHandle();
  try {
    OpenHandle(handle.Get(), File::THandle(), Data, Size);
  } catch (const ENotAnArchive&) {
    return false;
  }
  return true;
}

bool IsArchive(const std::string& Path) {
  File::THandle file;
  if (File::OpenForReading(Path, file) != 0) {
    return false;
  }
  const TUtf8Locale locale;
  const TReadHandle handle = NewReadHandle();
  try {
    OpenHandle(handle.Get(), file, nullptr, 0);
  } catch (const ENotAnArchive&) {
    return false;
  }
  return true;
}

TArchiveReader::TArchiveReader(const std::string& Path) {
  if (const int error = File::OpenForReading(Path, FFile); error != 0) {
    throw EFOpenError(Path, error);
  }
  Open();
}

TArchiveReader::TArchiveReader(const void* Data, std::size_t Size) : FData(Data), FSize(Size) {
  Open();
}

TArchiveReader::~TArchiveReader() = default;

void TArchiveReader::SetMemberLimit(std::int64_t Limit) noexcept {
  FLimit = std::clamp<std::int64_t>(Limit, 0, INT32_MAX);
}

void TArchiveReader::Open() {
  const TUtf8Locale locale;
  TReadHandle handle = NewReadHandle();
  OpenHandle(handle.Get(), FFile, FData, FSize);
  FArchive = std::move(handle);
}

bool TArchiveReader::NextMember(TArchiveMember& Member) {
  if (FState == TState::Finished) {
    return false;
  }
  const TUtf8Locale locale;
  // Any failure from here on ends the archive; the state says so until the member is described.
  FState = TState::Finished;
  archive* a = FArchive.Get();
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(a, &entry);
  if (result == ARCHIVE_EOF) {
    return false;
  }
  if (result == ARCHIVE_FATAL || result == ARCHIVE_RETRY) {
    if (const int error = SystemErrorOf(a, FFile); error != 0) {
      throw EReadError(error);
    }
    throw EArchiveError(LibArchiveReason(a));
  }
  const bool named = Describe(entry, FMember);
  FHeaderFailure.clear();
  if (result == ARCHIVE_FAILED || !named) {
    FHeaderFailure = result != ARCHIVE_OK ? LibArchiveReason(a) : "its name cannot be read";
  }
  FState = TState::AtMember;
  Member = FMember;
  return true;
}

void TArchiveReader::FailMember(const std::string& Reason) {
  throw EMemberError(FMember.Path, Reason);
}

TMemberBytes TArchiveReader::ReadMember() {
  switch (FState) {
  case TState::BeforeFirst:
  case TState::Finished:
    throw EArchiveError("no member of the archive is at hand to be read");
  case TState::MemberRead:
    FailMember("its contents were read already");
  case TState::AtMember:
    break;
  }
  FState = TState::MemberRead;
  if (!FHeaderFailure.empty()) {
    FailMember(FHeaderFailure);
  }
  switch (FMember.Kind) {
  case TMemberKind::File:
    break;
  case TMemberKind::Folder:
    FailMember("it is a folder, not a file");
  case TMemberKind::Link:
    FailMember("it is a link to \"" + FMember.LinkTarget + "\", which is not followed");
  case TMemberKind::Other:
    FailMember("it is not a regular file");
  }
  if (FMember.Encrypted) {
    FailMember("it is encrypted");
  }
  if (FMember.ClaimedSize > FLimit) {
    FailMember("it claims " + Bytes(FMember.ClaimedSize) + ", more than the " + Bytes(FLimit) +
               " allowed");
  }
  const TUtf8Locale locale;
  try {
    return ReadContents();
  } catch (const EOutOfMemory&) {
    FailMember("Out of memory");
  }
}

TMemberBytes TArchiveReader::ReadContents() {
  archive* a = FArchive.Get();
  const bool claimed = FMember.ClaimedSize >= 0;
  // The block holds what is claimed, or what the limit allows; one byte more is then asked for
  // in a scratch byte, to learn whether the member ends there.
  std::int64_t capacity = claimed ? FMember.ClaimedSize : std::min(FirstBlockSize, FLimit);
  TMemberBytes bytes;
  if (capacity > 0) {
    bytes.Block = THeapBlock(Heap::AllocateZeroed(static_cast<std::size_t>(capacity)));
  }
  std::int64_t size = 0;
  for (;;) {
    unsigned char scratch = 0;
    const bool full = size == capacity;
    if (full && !claimed && capacity < FLimit) {
      capacity = std::min(capacity * 2, FLimit);
      bytes.Block.Resize(static_cast<std::size_t>(capacity));
      continue;
    }
    void* into = full ? static_cast<void*>(&scratch) : bytes.Block.Data() + size;
    const la_ssize_t got =
        archive_read_data(a, into, full ? 1 : static_cast<std::size_t>(capacity - size));
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (const int error = SystemErrorOf(a, FFile); error != 0) {
        throw EReadError(error);
      }
      FailMember(LibArchiveReason(a));
    }
    if (full) {
      FailMember(claimed ? "it yields more than the " + Bytes(FMember.ClaimedSize) + " it claims"
                         : "it yields more than the " + Bytes(FLimit) + " allowed");
    }
    size += got;
  }
  if (claimed && size < FMember.ClaimedSize) {
    FailMember("it yields " + Bytes(size) + ", fewer than the " + Bytes(FMember.ClaimedSize) +
               " it claims");
  }
  bytes.Size = static_cast<std::int32_t>(size);
  if (size == 0) {
    bytes.Block = THeapBlock();
  }
  return bytes;
}

bool IsArchive(int Descriptor) {
  File::THandle copy(::dup(Descriptor));
  if (!copy.IsOpen()) {
    return false;
  }
  ::lseek(copy.Descriptor(), 0, SEEK_SET);
  const TUtf8Locale locale;
  const TReadHandle handle = NewReadHandle();
  bool archive = true;
  try {
    OpenHandle(handle.Get(), copy, nullptr, 0);
  } catch (const ENotAnArchive&) {
    archive = false;
  }
  ::lseek(copy.Descriptor(), 0, SEEK_SET);
  return archive;
}

TArchiveReader::TArchiveReader(File::THandle File) : FFile(std::move(File)) {
  ::lseek(FFile.Descriptor(), 0, SEEK_SET);
  Open();
}

void TArchiveReader::SetInflateLimit(std::int64_t) noexcept {}

std::vector<std::string> TArchiveReader::TakeWarnings() {
  return {};
}

std::optional<TMemberBytes> TArchiveReader::ReadMemberIfArchive() {
  TMemberBytes bytes = ReadMember();
  if (bytes.Size > 0 && IsArchive(bytes.Block.Data(), static_cast<std::size_t>(bytes.Size))) {
    return bytes;
  }
  return std::nullopt;
}
