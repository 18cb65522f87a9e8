// Writing a ZIP archive through libarchive.
#include "archive/ZipWriter.h"

#include "archive/MemberPath.h"
#include "base/FileErrors.h"
#include "base/Utf8.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ArchiveHandles::TEntryHandle;
using ArchiveHandles::TUtf8Locale;
using ArchiveHandles::TWriteHandle;

namespace {

std::string LibArchiveReason(archive* Archive) {
  const char* reason = archive_error_string(Archive);
  return reason != nullptr ? ValidUtf8(reason) : std::string("libarchive gives no reason");
}

} // namespace

TZipWriter::TZipWriter(int Descriptor) {
  Start(Descriptor);
}

TZipWriter::TZipWriter(const std::string& Path) {
  int descriptor = -1;
  do {
    descriptor = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    throw EFCreateError(Path, errno);
  }
  FFile = File::THandle(descriptor);
  Start(descriptor);
}

TZipWriter::~TZipWriter() {
  // What a close writes now (the rest of a member, the central directory) is dropped: a writer
  // that goes without Finish leaves no archive behind.
  if (FArchive.Get() != nullptr) {
    FDiscarding = true;
    const TUtf8Locale locale;
    archive_write_close(FArchive.Get());
  }
}

ssize_t TZipWriter::WriteOut(archive* /*Archive*/, void* Writer, const void* Buffer,
                             std::size_t Length) {
  auto& self = *static_cast<TZipWriter*>(Writer);
  const auto* bytes = static_cast<const unsigned char*>(Buffer);
  std::size_t done = 0;
  while (done < Length && self.FWriteError == 0 && !self.FDiscarding) {
    const ssize_t wrote = write(self.FDescriptor, bytes + done, Length - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      self.FWriteError = errno;
    } else if (wrote == 0) {
      self.FWriteError = EIO;
    }
  }
  return static_cast<ssize_t>(Length);
}

// After each call that may write: a write that failed makes the writer of no more use.
void TZipWriter::CheckWritten() {
  if (FWriteError != 0) {
    FUsable = false;
    throw EWriteError(FWriteError);
  }
}

void TZipWriter::Start(int Descriptor) {
  FDescriptor = Descriptor;
  const TUtf8Locale locale;
  TWriteHandle handle(archive_write_new());
  archive* a = handle.Get();
  if (a == nullptr) {
    throw EOutOfMemory();
  }
  // hdrcharset=UTF-8 writes every name as UTF-8 and sets the flag on those that are not ASCII.
  // Without padding, the file ends where the archive does.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_format_option(a, "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open2(a, this, nullptr, &TZipWriter::WriteOut, nullptr, nullptr) !=
          ARCHIVE_OK) {
    throw EArchiveError(LibArchiveReason(a));
  }
  FArchive = std::move(handle);
}

void TZipWriter::CheckUsable() const {
  if (!FUsable) {
    throw EArchiveError("the archive was finished, or failed, before");
  }
}

// A failure of libarchive: the writer is of no more use, and its output is no archive.
void TZipWriter::Fail() {
  FUsable = false;
  archive* a = FArchive.Get();
  const int error = archive_errno(a);
  if (error > 0 && error != EINVAL) {
    throw EWriteError(error);
  }
  throw EArchiveError(LibArchiveReason(a));
}

void TZipWriter::AddFile(std::string_view Path, const void* Data, std::size_t Size,
                         std::int64_t ModificationTime) {
  CheckUsable();
  const std::string name(Path);
  if (ValidUtf8(name) != name) {
    throw EArchiveError("the member name \"" + ValidUtf8(name) + "\" is not UTF-8");
  }
  if (const TMemberPath clean = CleanMemberPath(name); clean.Refused() || clean.Path != name) {
    throw EArchiveError(
        "the member name \"" + name + "\" is refused: " +
        (clean.Refused() ? clean.Refusal : "it is not in its plain form, \"" + clean.Path + "\""));
  }
  const TUtf8Locale locale;
  TEntryHandle entry(archive_entry_new());
  if (entry.Get() == nullptr) {
    throw EOutOfMemory();
  }
  archive_entry_set_pathname_utf8(entry.Get(), name.c_str());
  archive_entry_set_filetype(entry.Get(), AE_IFREG);
  archive_entry_set_perm(entry.Get(), 0644);
  archive_entry_set_size(entry.Get(), static_cast<la_int64_t>(Size));
  archive_entry_set_mtime(entry.Get(), static_cast<time_t>(ModificationTime), 0);
  archive* a = FArchive.Get();
  if (archive_write_header(a, entry.Get()) != ARCHIVE_OK) {
    CheckWritten();
    Fail();
  }
  const auto* bytes = static_cast<const unsigned char*>(Data);
  std::size_t written = 0;
  while (written < Size) {
    const la_ssize_t took = archive_write_data(a, bytes + written, Size - written);
    CheckWritten();
    if (took <= 0) {
      Fail();
    }
    written += static_cast<std::size_t>(took);
  }
  if (archive_write_finish_entry(a) != ARCHIVE_OK) {
    CheckWritten();
    Fail();
  }
  CheckWritten();
}

void TZipWriter::Finish() {
  CheckUsable();
  const TUtf8Locale locale;
  // The close writes the central directory and must be checked; only then is the handle freed.
  if (archive_write_close(FArchive.Get()) != ARCHIVE_OK) {
    CheckWritten();
    Fail();
  }
  CheckWritten();
  FArchive.Release();
  FUsable = false;
  if (FFile.IsOpen()) {
    if (const int error = FFile.Close(); error != 0) {
      throw EWriteError(error);
    }
  }
}
