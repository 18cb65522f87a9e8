// Owning guards for libarchive's C handles, and the character set that libarchive works in while
// this layer calls it.
#pragma once

struct archive;
struct archive_entry;

namespace ArchiveHandles {

// Owns one reading handle of libarchive (archive_read_new) and frees it when it goes, which also
// closes whatever it was reading; moves, never copies. A free cannot fail in a way worth telling:
// reading has no results left to lose.
class TReadHandle {
public:
  TReadHandle() = default;
  explicit TReadHandle(archive* Handle) noexcept : FHandle(Handle) {}
  TReadHandle(TReadHandle&& Other) noexcept;
  TReadHandle& operator=(TReadHandle&& Other) noexcept;
  TReadHandle(const TReadHandle&) = delete;
  TReadHandle& operator=(const TReadHandle&) = delete;
  ~TReadHandle();

  archive* Get() const noexcept { return FHandle; }

private:
  archive* FHandle = nullptr;
};

// Owns one writing handle of libarchive (archive_write_new). Closing a writer finishes the archive
// (a ZIP's central directory) and can fail, so the normal path closes it itself, checking the
// result, and calls Release; on every other path the guard marks the handle failed before freeing
// it, so that nothing more is written to the output after a failure.
class TWriteHandle {
public:
  TWriteHandle() = default;
  explicit TWriteHandle(archive* Handle) noexcept : FHandle(Handle) {}
  TWriteHandle(TWriteHandle&& Other) noexcept;
  TWriteHandle& operator=(TWriteHandle&& Other) noexcept;
  TWriteHandle(const TWriteHandle&) = delete;
  TWriteHandle& operator=(const TWriteHandle&) = delete;
  ~TWriteHandle();

  archive* Get() const noexcept { return FHandle; }

  // Frees a handle that was closed on the normal path.
  void Release() noexcept;

private:
  archive* FHandle = nullptr;
};

// Owns one entry record of libarchive (archive_entry_new) and frees it when it goes.
class TEntryHandle {
public:
  TEntryHandle() = default;
  explicit TEntryHandle(archive_entry* Entry) noexcept : FEntry(Entry) {}
  TEntryHandle(const TEntryHandle&) = delete;
  TEntryHandle& operator=(const TEntryHandle&) = delete;
  ~TEntryHandle();

  archive_entry* Get() const noexcept { return FEntry; }

private:
  archive_entry* FEntry = nullptr;
};

// Makes UTF-8 the character set of the calling thread (its LC_CTYPE) while it lives, and puts back
// the thread's own when it goes; other threads and the process's locale are untouched. libarchive
// converts every name it reads to the current character set and judges by it whether a ZIP name
// it writes is UTF-8, so each call into it is made under this guard. The locale is C.UTF-8, or
// else the first other UTF-8 locale the system has; with none, the thread's locale stays as it is
// and Active says so: the reader then decodes names itself. Throws nothing.
class TUtf8Locale {
public:
  TUtf8Locale() noexcept;
  TUtf8Locale(const TUtf8Locale&) = delete;
  TUtf8Locale& operator=(const TUtf8Locale&) = delete;
  ~TUtf8Locale();

  // Whether a UTF-8 locale is in use.
  bool Active() const noexcept { return FActive; }

private:
  void* FPrevious = nullptr;
  bool FActive = false;
};

} // namespace ArchiveHandles
