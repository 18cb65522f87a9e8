// Reading archives' members through libarchive, from a file read with pread or from bytes in
// memory, with the names and bounds that this layer keeps itself.
#include "archive/ArchiveReader.h"

#include "archive/ZipDirectory.h"
#include "base/FileErrors.h"
#include "base/Utf8.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using ArchiveHandles::TReadHandle;
using ArchiveHandles::TUtf8Locale;
using namespace std::string_view_literals;

namespace {

// libarchive is given a file in blocks of this size.
constexpr std::size_t ReadBlockSize = std::size_t{64} << 10;

// A member that states no size is read into a block that starts at this size and doubles.
constexpr std::int64_t FirstBlockSize = std::int64_t{64} << 10;

// A member's contents are asked of libarchive in pieces of at most this size, so that the inflate
// limit is checked as they come.
constexpr std::size_t ReadPieceSize = std::size_t{1} << 20;

// The bytes at the start within which every format's signature lies: a tar's "ustar  \0" ends at
// 265.
constexpr std::size_t SignatureSize = 265;

constexpr const char* OverlapFailure =
    "its members overlap one another (overlapped components, possible zip bomb)";
constexpr const char* MemoryFailure = "the archive asks for more memory than allowed";

// What an archive's first bytes say it is.
enum class TSignature { None, Zip, Other };

bool HasAt(const unsigned char* Data, std::size_t Size, std::string_view Magic, std::size_t At) {
  return Size >= At + Magic.size() && std::memcmp(Data + At, Magic.data(), Magic.size()) == 0;
}

TSignature SignatureOf(const unsigned char* Data, std::size_t Size) {
  if (HasAt(Data, Size, "PK\3\4"sv, 0) || HasAt(Data, Size, "PK\5\6"sv, 0) ||
      (HasAt(Data, Size, "PK\7\x08"sv, 0) && HasAt(Data, Size, "PK\3\4"sv, 4))) {
    return TSignature::Zip;
  }
  constexpr std::array<std::string_view, 6> starts = {"7z\xBC\xAF\x27\x1C"sv,
                                                      "Rar!\x1A\x07"sv,
                                                      "\x1F\x8B"sv,
                                                      "BZh"sv,
                                                      "\xFD"
                                                      "7zXZ\0"sv,
                                                      "\x28\xB5\x2F\xFD"sv};
  for (const std::string_view start : starts) {
    if (HasAt(Data, Size, start, 0)) {
      return TSignature::Other;
    }
  }
  constexpr std::size_t TarMagicAt = 257;
  if (HasAt(Data, Size, "ustar\0"sv, TarMagicAt) || HasAt(Data, Size, "ustar  \0"sv, TarMagicAt)) {
    return TSignature::Other;
  }
  return TSignature::None;
}

// The bytes libarchive reads: a file by its descriptor, read with pread at a position of its own,
// or bytes in memory. ReachedEnd records that a read met the end, which tells a cut archive.
struct TFeed {
  int Descriptor = -1;
  const unsigned char* Data = nullptr;
  std::uint64_t Size = 0;
  std::uint64_t Position = 0;
  std::vector<unsigned char> Buffer;
  bool ReachedEnd = false;

  // Reads up to Count bytes at Offset; returns how many there were. Throws EReadError.
  std::size_t ReadSome(std::uint64_t Offset, void* Into, std::size_t Count) const {
    if (Descriptor < 0) {
      if (Offset >= Size) {
        return 0;
      }
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(Count, Size - Offset));
      if (count > 0) {
        std::memcpy(Into, Data + Offset, count);
      }
      return count;
    }
    std::size_t done = 0;
    while (done < Count) {
      const ssize_t got = pread(Descriptor, static_cast<unsigned char*>(Into) + done, Count - done,
                                static_cast<off_t>(Offset + done));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        throw EReadError(errno);
      }
      if (got == 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  bool ReadAt(std::uint64_t Offset, void* Into, std::size_t Count) const {
    return Offset <= Size && ReadSome(Offset, Into, Count) == Count;
  }
};

la_ssize_t FeedRead(archive* Archive, void* Client, const void** Buffer) {
  auto& feed = *static_cast<TFeed*>(Client);
  if (feed.Descriptor < 0) {
    if (feed.Position >= feed.Size) {
      feed.ReachedEnd = true;
      return 0;
    }
    const auto count = std::min<std::uint64_t>(ReadBlockSize, feed.Size - feed.Position);
    *Buffer = feed.Data + feed.Position;
    feed.Position += count;
    return static_cast<la_ssize_t>(count);
  }
  for (;;) {
    const ssize_t got = pread(feed.Descriptor, feed.Buffer.data(), feed.Buffer.size(),
                              static_cast<off_t>(feed.Position));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      archive_set_error(Archive, errno, "the file cannot be read");
      return ARCHIVE_FATAL;
    }
    if (got == 0) {
      feed.ReachedEnd = true;
    }
    *Buffer = feed.Buffer.data();
    feed.Position += static_cast<std::uint64_t>(got);
    return got;
  }
}

la_int64_t FeedSeek(archive* /*Archive*/, void* Client, la_int64_t Offset, int Whence) {
  auto& feed = *static_cast<TFeed*>(Client);
  const auto base = static_cast<la_int64_t>(Whence == SEEK_SET   ? 0
                                            : Whence == SEEK_CUR ? feed.Position
                                                                 : feed.Size);
  if ((Offset < 0 && base + Offset < 0) || (Offset > 0 && base > INT64_MAX - Offset)) {
    return ARCHIVE_FATAL;
  }
  feed.Position = static_cast<std::uint64_t>(base + Offset);
  return base + Offset;
}

la_int64_t FeedSkip(archive* /*Archive*/, void* Client, la_int64_t Request) {
  auto& feed = *static_cast<TFeed*>(Client);
  if (Request <= 0 || feed.Position >= feed.Size) {
    return 0;
  }
  const auto skip =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(Request), feed.Size - feed.Position);
  feed.Position += skip;
  return static_cast<la_int64_t>(skip);
}

// libarchive's text for its last failure, without the line break that some of its texts end in;
// empty when it gives none.
std::string LibArchiveText(archive* Archive) {
  const char* text = archive_error_string(Archive);
  std::string reason = text != nullptr ? ValidUtf8(text) : std::string();
  const std::size_t end = reason.find_last_not_of(" \n");
  reason.erase(end == std::string::npos ? 0 : end + 1);
  return reason;
}

bool Contains(const std::string& Text, std::string_view Part) {
  return Text.find(Part) != std::string::npos;
}

std::string Lower(std::string Text) {
  for (char& c : Text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return Text;
}

// Whether libarchive's last failure is an allocation of its own that failed.
bool OutOfMemory(archive* Archive) {
  const std::string text = Lower(LibArchiveText(Archive));
  return archive_errno(Archive) == ENOMEM || Contains(text, "can't allocate") ||
         Contains(text, "cannot allocate") || Contains(text, "out of memory") ||
         Contains(text, "memory usage limit");
}

// Where a failure met the archive: at a member's header, or in its contents.
enum class TStage { Header, Data };

// libarchive's last failure in words. Its texts name the fault with numbers (zlib's results, the
// sizes it needed, CRCs in hex): they are put in words of the fault; a text that is words already
// is kept.
std::string FailureInWords(archive* Archive, bool ReachedEnd, TStage Stage) {
  std::string text = LibArchiveText(Archive);
  const std::string lower = Lower(text);
  if (Contains(lower, "crc") || Contains(lower, "checksum")) {
    return Stage == TStage::Data ? "its data fails its CRC check" : "its header fails its checksum";
  }
  if (Contains(lower, "wrong size")) {
    // "(read N, expected M)"
    long long read = 0;
    long long expected = 0;
    const std::size_t at = lower.find("read ");
    if (at != std::string::npos &&
        std::sscanf(lower.c_str() + at, "read %lld, expected %lld", &read, &expected) == 2 &&
        read > expected) {
      return "the member's data is longer than its header says";
    }
    return "the member's data is shorter than its header says";
  }
  if (Contains(lower, "encrypt") || Contains(lower, "passphrase")) {
    return "it is encrypted";
  }
  if (Contains(lower, "unsupported") || Contains(lower, "not supported")) {
    return Contains(lower, "compression") || Contains(lower, "method")
               ? "it is compressed with a method that cannot be read"
               : "it uses a feature of its format that cannot be read";
  }
  if (ReachedEnd || Contains(lower, "truncated") || Contains(lower, "(-5)") ||
      Contains(lower, "premature end") || Contains(lower, "unexpected end")) {
    return Stage == TStage::Data && !ReachedEnd && !Contains(lower, "truncated")
               ? "the member's data is shorter than its header says"
               : "the archive ends early";
  }
  const bool numbered =
      std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!text.empty() && !numbered && !Contains(lower, "decompression failed") &&
      !Contains(lower, "damaged") && !Contains(lower, "corrupt") && !Contains(lower, "invalid")) {
    return text;
  }
  return Stage == TStage::Data ? "its compressed data is damaged" : "its headers are damaged";
}

// Whether a warning of libarchive's is about converting a name to the current character set:
// names are decoded here where it cannot, so such a warning says nothing to the reader's caller.
bool IsNameWarning(const std::string& Text) {
  return Contains(Text, "cannot be converted") || Contains(Text, "can't be converted");
}

// The errno behind libarchive's last failure when reading the file failed, else 0. libarchive
// marks its own failures with errno values too: EILSEQ for damaged data
// (ARCHIVE_ERRNO_FILE_FORMAT), EINVAL for a wrong call (ARCHIVE_ERRNO_PROGRAMMER), ENOMEM, and -1
// (ARCHIVE_ERRNO_MISC); those stay libarchive's failures.
int SystemErrorOf(archive* Archive, const TFeed& Feed) {
  const int error = archive_errno(Archive);
  const bool own = error <= 0 || error == EILSEQ || error == EINVAL || error == ENOMEM;
  return Feed.Descriptor >= 0 && !own ? error : 0;
}

void Check(archive* Archive, int Result) {
  if (Result != ARCHIVE_OK) {
    const std::string text = LibArchiveText(Archive);
    throw EArchiveError(text.empty() ? "libarchive cannot be set up" : text);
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
  // The names of a ZIP whose central directory cannot be read are decoded by libarchive: those
  // without the UTF-8 flag as CP437, the character set of the DOS and Windows tools.
  Check(a, archive_read_set_format_option(a, "zip", "hdrcharset", "CP437"));
  return handle;
}

// Opens Archive over Feed, and returns libarchive's warning, when it gives one. Throws
// ENotAnArchive when no format takes the bytes, EArchiveLimit when libarchive runs out of memory,
// EReadError when the file cannot be read.
std::string OpenHandle(archive* Archive, TFeed& Feed) {
  if (Feed.Descriptor >= 0) {
    Feed.Buffer.resize(ReadBlockSize);
  }
  Check(Archive, archive_read_set_read_callback(Archive, FeedRead));
  Check(Archive, archive_read_set_seek_callback(Archive, FeedSeek));
  Check(Archive, archive_read_set_skip_callback(Archive, FeedSkip));
  Check(Archive, archive_read_set_callback_data(Archive, &Feed));
  const int result = archive_read_open1(Archive);
  if (result == ARCHIVE_OK) {
    return {};
  }
  if (result == ARCHIVE_WARN) {
    return LibArchiveText(Archive);
  }
  if (const int error = SystemErrorOf(Archive, Feed); error != 0) {
    throw EReadError(error);
  }
  if (OutOfMemory(Archive)) {
    throw EArchiveLimit(MemoryFailure);
  }
  throw ENotAnArchive();
}

// The signature of the bytes Feed reads. Throws EReadError.
TSignature SignatureOf(const TFeed& Feed) {
  std::array<unsigned char, SignatureSize> start{};
  const std::size_t got = Feed.ReadSome(0, start.data(), start.size());
  return SignatureOf(start.data(), got);
}

// Whether Feed's bytes are an archive, as IsArchive judges.
bool IsArchiveFeed(TFeed& Feed) {
  if (SignatureOf(Feed) == TSignature::None) {
    return false;
  }
  const TUtf8Locale locale;
  const TReadHandle handle = NewReadHandle();
  try {
    OpenHandle(handle.Get(), Feed);
  } catch (const ENotAnArchive&) {
    return false;
  } catch (const EArchiveLimit&) {
    // An archive still, which the reader refuses, saying why.
  }
  return true;
}

// The name of a member whose name libarchive could not decode.
constexpr const char* UnreadableName = "\xEF\xBF\xBD";

void AppendCodePoint(std::string& Text, std::uint32_t CodePoint) {
  if (CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF)) {
    Text += UnreadableName;
  } else if (CodePoint < 0x80) {
    Text += static_cast<char>(CodePoint);
  } else if (CodePoint < 0x800) {
    Text += static_cast<char>(0xC0 | (CodePoint >> 6));
    Text += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else if (CodePoint < 0x10000) {
    Text += static_cast<char>(0xE0 | (CodePoint >> 12));
    Text += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Text += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else {
    Text += static_cast<char>(0xF0 | (CodePoint >> 18));
    Text += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
    Text += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Text += static_cast<char>(0x80 | (CodePoint & 0x3F));
  }
}

// A name as libarchive gives it: in UTF-8, in the current character set (which is UTF-8 under a
// UTF-8 locale; else the bytes stored, for a tar), or in wide characters (UCS-4 on Linux).
std::optional<std::string> LibArchiveName(const char* Utf8, const char* Bytes,
                                          const wchar_t* Wide) {
  if (Utf8 != nullptr) {
    return ValidUtf8(Utf8);
  }
  if (Bytes != nullptr) {
    return ValidUtf8(Bytes);
  }
  if (Wide != nullptr) {
    std::string text;
    for (; *Wide != 0; ++Wide) {
      AppendCodePoint(text, static_cast<std::uint32_t>(*Wide));
    }
    return text;
  }
  return std::nullopt;
}

// Describes Entry in Member, named Name when it is given, else as libarchive names it; returns
// false when it has no name at all, which then is U+FFFD alone.
bool Describe(archive_entry* Entry, const std::optional<std::string>& Name,
              TArchiveMember& Member) {
  Member = TArchiveMember();
  const std::optional<std::string> name =
      Name ? Name
           : LibArchiveName(archive_entry_pathname_utf8(Entry), archive_entry_pathname(Entry),
                            archive_entry_pathname_w(Entry));
  std::string path = name ? *name : std::string(UnreadableName);
  std::replace(path.begin(), path.end(), '\\', '/');
  const bool endsWithSeparator = !path.empty() && path.back() == '/';
  const std::size_t last = path.find_last_not_of('/');
  if (last != std::string::npos) {
    path.erase(last + 1);
  }
  Member.Path = std::move(path);
  if (archive_entry_hardlink(Entry) != nullptr || archive_entry_hardlink_w(Entry) != nullptr) {
    Member.Kind = TMemberKind::Link;
    Member.LinkTarget =
        LibArchiveName(archive_entry_hardlink_utf8(Entry), archive_entry_hardlink(Entry),
                       archive_entry_hardlink_w(Entry))
            .value_or(UnreadableName);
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
      Member.LinkTarget =
          LibArchiveName(archive_entry_symlink_utf8(Entry), archive_entry_symlink(Entry),
                         archive_entry_symlink_w(Entry))
              .value_or(UnreadableName);
      break;
    default:
      Member.Kind = TMemberKind::Other;
      break;
    }
  }
  Member.ClaimedSize = archive_entry_size_is_set(Entry) != 0 ? archive_entry_size(Entry) : -1;
  Member.Encrypted = archive_entry_is_encrypted(Entry) != 0;
  return name.has_value();
}

std::string Bytes(std::int64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

// A size in the units people read: "512 bytes", "4.3 GB".
std::string Amount(std::int64_t Count) {
  if (Count < 1000) {
    return Bytes(Count);
  }
  constexpr std::array<const char*, 5> units = {"kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(Count) / 1000;
  std::size_t unit = 0;
  while (value >= 999.95 && unit + 1 < units.size()) {
    value /= 1000;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
  return text.data();
}

bool IsAscii(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A ZIP name as libarchive and the directory both might write it: '/' for '\', none at the end.
std::string Comparable(std::string Name) {
  std::replace(Name.begin(), Name.end(), '\\', '/');
  while (!Name.empty() && Name.back() == '/') {
    Name.pop_back();
  }
  return Name;
}

} // namespace

struct TArchiveReader::TSource : TFeed {
  File::THandle File;
};

struct TArchiveReader::TZipName {
  std::string Path;
  std::string RawName;
  std::uint64_t Size = 0;
};

bool IsArchive(const void* Data, std::size_t Size) {
  TFeed feed;
  feed.Data = static_cast<const unsigned char*>(Data);
  feed.Size = Size;
  return IsArchiveFeed(feed);
}

bool IsArchive(int Descriptor) {
  TFeed feed;
  feed.Descriptor = Descriptor;
  struct stat status {};
  if (fstat(Descriptor, &status) != 0) {
    throw EReadError(errno);
  }
  feed.Size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  return IsArchiveFeed(feed);
}

bool IsArchive(const std::string& Path) {
  File::THandle file;
  if (File::OpenForReading(Path, file) != 0) {
    return false;
  }
  return IsArchive(file.Descriptor());
}

TArchiveReader::TArchiveReader(const std::string& Path) : FSource(std::make_unique<TSource>()) {
  if (const int error = File::OpenForReading(Path, FSource->File); error != 0) {
    throw EFOpenError(Path, error);
  }
  Open();
}

TArchiveReader::TArchiveReader(File::THandle File) : FSource(std::make_unique<TSource>()) {
  FSource->File = std::move(File);
  Open();
}

TArchiveReader::TArchiveReader(const void* Data, std::size_t Size)
    : FSource(std::make_unique<TSource>()) {
  FSource->Data = static_cast<const unsigned char*>(Data);
  FSource->Size = Size;
  Open();
}

TArchiveReader::~TArchiveReader() = default;

void TArchiveReader::SetMemberLimit(std::int64_t Limit) noexcept {
  FLimit = std::clamp<std::int64_t>(Limit, 0, INT32_MAX);
}

void TArchiveReader::SetInflateLimit(std::int64_t Limit) noexcept {
  FInflateLimit = std::max<std::int64_t>(Limit, 0);
}

std::vector<std::string> TArchiveReader::TakeWarnings() {
  return std::exchange(FWarnings, {});
}

void TArchiveReader::Open() {
  TSource& source = *FSource;
  if (source.File.IsOpen()) {
    source.Descriptor = source.File.Descriptor();
    const long long size = File::SizeOf(source.File);
    if (size < 0) {
      throw EReadError(errno);
    }
    source.Size = static_cast<std::uint64_t>(size);
  }
  const TSignature signature = SignatureOf(source);
  if (signature == TSignature::None) {
    throw ENotAnArchive();
  }
  const TUtf8Locale locale;
  if (signature == TSignature::Zip) {
    const TReadAt readAt = [&source](std::uint64_t Offset, void* Into, std::size_t Count) {
      return source.ReadAt(Offset, Into, Count);
    };
    if (std::optional<std::vector<TZipEntry>> entries = ReadZipDirectory(readAt, source.Size)) {
      if (ZipEntriesOverlap(*entries, readAt)) {
        throw EArchiveError(OverlapFailure);
      }
      std::stable_sort(entries->begin(), entries->end(),
                       [](const TZipEntry& A, const TZipEntry& B) {
                         return A.LocalHeaderOffset < B.LocalHeaderOffset;
                       });
      for (const TZipEntry& entry : *entries) {
        FZipNames.push_back({ZipEntryName(entry), entry.RawName, entry.UncompressedSize});
      }
    }
  }
  TReadHandle handle = NewReadHandle();
  std::string warning = OpenHandle(handle.Get(), source);
  FArchive = std::move(handle);
  if (!warning.empty() && !IsNameWarning(warning)) {
    FWarnings.push_back(std::move(warning));
  }
}

void TArchiveReader::CheckInflated() {
  archive* a = FArchive.Get();
  std::int64_t inflated = FInflated;
  if (archive_filter_count(a) > 1) {
    inflated = std::max<std::int64_t>(inflated, archive_filter_bytes(a, 0));
  }
  if (inflated > FInflateLimit) {
    FState = TState::Finished;
    throw EArchiveLimit("it inflates to more than the " + Amount(FInflateLimit) + " allowed");
  }
}

void TArchiveReader::PassOverRest() {
  archive* a = FArchive.Get();
  if ((FState != TState::AtMember && FState != TState::MemberRead) || FDataEnded ||
      !FHeaderFailure.empty()) {
    return;
  }
  // Where passing over a member's contents means inflating them (a compressed tar, a solid 7z or
  // RAR), they are read here, piece by piece, so that the bound on what the archive inflates holds
  // inside a member too; a ZIP's or a bare tar's are passed over by a seek.
  const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  const bool seeks = archive_filter_count(a) <= 1 &&
                     (format == ARCHIVE_FORMAT_ZIP || format == ARCHIVE_FORMAT_TAR);
  if (seeks) {
    return;
  }
  std::vector<unsigned char> scratch(ReadPieceSize);
  for (;;) {
    const la_ssize_t got = archive_read_data(a, scratch.data(), scratch.size());
    if (got <= 0) {
      // The end of the contents, or a failure that the next header meets again.
      return;
    }
    FInflated += got;
    CheckInflated();
  }
}

void TArchiveReader::TakeWarning() {
  std::string text = LibArchiveText(FArchive.Get());
  if (!text.empty() && !IsNameWarning(text)) {
    FWarnings.push_back(std::move(text));
  }
}

bool TArchiveReader::NextMember(TArchiveMember& Member) {
  if (FState == TState::Finished) {
    return false;
  }
  const TUtf8Locale locale;
  PassOverRest();
  // Any failure from here on ends the archive; the state says so until the member is described.
  FState = TState::Finished;
  archive* a = FArchive.Get();
  archive_entry* entry = nullptr;
  FSource->ReachedEnd = false;
  FDataEnded = false;
  const int result = archive_read_next_header(a, &entry);
  CheckInflated();
  if (result == ARCHIVE_EOF) {
    return false;
  }
  if (result == ARCHIVE_FATAL || result == ARCHIVE_RETRY) {
    if (const int error = SystemErrorOf(a, *FSource); error != 0) {
      throw EReadError(error);
    }
    if (OutOfMemory(a)) {
      throw EArchiveLimit(MemoryFailure);
    }
    throw EArchiveError(FailureInWords(a, FSource->ReachedEnd, TStage::Header));
  }
  std::optional<std::string> name;
  if (FNextZipName < FZipNames.size() &&
      (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
    // The directory's entry for this member, when it is surely the one: the sizes agree, and so do
    // the names where both are ASCII.
    const TZipName& candidate = FZipNames[FNextZipName++];
    const char* own = archive_entry_pathname(entry);
    const bool sized =
        archive_entry_size_is_set(entry) != 0 && archive_entry_filetype(entry) == AE_IFREG;
    const bool sizeAgrees =
        !sized || static_cast<std::uint64_t>(archive_entry_size(entry)) == candidate.Size;
    const bool nameAgrees = own == nullptr || !IsAscii(own) || !IsAscii(candidate.RawName) ||
                            Comparable(own) == Comparable(candidate.RawName);
    if (sizeAgrees && nameAgrees) {
      name = candidate.Path;
    } else {
      FZipNames.clear();
    }
  }
  if (result == ARCHIVE_WARN) {
    TakeWarning();
  }
  const bool named = Describe(entry, name, FMember);
  FHeaderFailure.clear();
  if (result == ARCHIVE_FAILED) {
    FHeaderFailure = OutOfMemory(a) ? std::string(MemoryFailure)
                                    : FailureInWords(a, FSource->ReachedEnd, TStage::Header);
  } else if (!named) {
    FHeaderFailure = "its name cannot be read";
  }
  FState = TState::AtMember;
  Member = FMember;
  return true;
}

void TArchiveReader::FailMember(const std::string& Reason) {
  throw EMemberError(FMember.Path, Reason);
}

void TArchiveReader::StartMember() {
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
}

TMemberBytes TArchiveReader::ReadMember() {
  StartMember();
  if (FMember.ClaimedSize > FLimit) {
    FailMember("it claims " + Bytes(FMember.ClaimedSize) + ", more than the " + Bytes(FLimit) +
               " allowed");
  }
  const TUtf8Locale locale;
  try {
    return ReadContents(nullptr, 0, false);
  } catch (const EOutOfMemory&) {
    FailMember("Out of memory");
  }
}

std::optional<TMemberBytes> TArchiveReader::ReadMemberIfArchive() {
  StartMember();
  const TUtf8Locale locale;
  std::array<unsigned char, SignatureSize> start{};
  std::size_t got = 0;
  bool ended = false;
  while (got < start.size() && !ended) {
    const long long piece = ReadData(start.data() + got, start.size() - got);
    ended = piece == 0;
    got += static_cast<std::size_t>(piece);
  }
  if (SignatureOf(start.data(), got) == TSignature::None) {
    return std::nullopt;
  }
  if (FMember.ClaimedSize > FLimit) {
    FailMember("it claims " + Bytes(FMember.ClaimedSize) + ", more than the " + Bytes(FLimit) +
               " allowed");
  }
  try {
    return ReadContents(start.data(), got, ended);
  } catch (const EOutOfMemory&) {
    FailMember("Out of memory");
  }
}

long long TArchiveReader::ReadData(void* Buffer, std::size_t Count) {
  archive* a = FArchive.Get();
  FSource->ReachedEnd = false;
  // Every result below 0 fails the member, a warning too: libarchive warns of a bad CRC.
  const la_ssize_t got = archive_read_data(a, Buffer, std::min(Count, ReadPieceSize));
  if (got >= 0) {
    FDataEnded = got == 0;
    FInflated += got;
    CheckInflated();
    return got;
  }
  if (const int error = SystemErrorOf(a, *FSource); error != 0) {
    throw EReadError(error);
  }
  if (OutOfMemory(a)) {
    FState = TState::Finished;
    throw EArchiveLimit(MemoryFailure);
  }
  FailMember(FailureInWords(a, FSource->ReachedEnd, TStage::Data));
}

TMemberBytes TArchiveReader::ReadContents(const unsigned char* Start, std::size_t StartSize,
                                          bool Ended) {
  const bool claimed = FMember.ClaimedSize >= 0;
  const auto started = static_cast<std::int64_t>(StartSize);
  if (claimed && started > FMember.ClaimedSize) {
    FailMember("it yields more than the " + Bytes(FMember.ClaimedSize) + " it claims");
  }
  if (!claimed && started > FLimit) {
    FailMember("it yields more than the " + Bytes(FLimit) + " allowed");
  }
  // The block holds what is claimed, or what the limit allows; one byte more is then asked for
  // in a scratch byte, to learn whether the member ends there.
  std::int64_t capacity =
      claimed ? FMember.ClaimedSize : std::max(started, std::min(FirstBlockSize, FLimit));
  TMemberBytes bytes;
  if (capacity > 0) {
    bytes.Block = THeapBlock(Heap::AllocateZeroed(static_cast<std::size_t>(capacity)));
  }
  if (StartSize > 0) {
    std::memcpy(bytes.Block.Data(), Start, StartSize);
  }
  std::int64_t size = started;
  while (!Ended) {
    unsigned char scratch = 0;
    const bool full = size == capacity;
    if (full && !claimed && capacity < FLimit) {
      capacity = std::min(capacity * 2, FLimit);
      bytes.Block.Resize(static_cast<std::size_t>(capacity));
      continue;
    }
    void* into = full ? static_cast<void*>(&scratch) : bytes.Block.Data() + size;
    const long long got = ReadData(into, full ? 1 : static_cast<std::size_t>(capacity - size));
    if (got == 0) {
      break;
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
