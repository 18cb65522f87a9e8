// In-memory byte streams, the readers of fixed-size fields, the base class of compressed container
// files and the inflation of one chunk of a stream into a stream of its own.
#pragma once

#include "base/Exception.h"
#include "base/File.h"
#include "base/Heap.h"
#include "inflate/ZLibEx.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The stream and file errors. SystemError is the errno of the system call that failed, 0 when the
// failure was not one; it never changes the message.
class EStreamError : public Exception {
public:
  explicit EStreamError(std::string Message, int SystemError = 0)
      : Exception(std::move(Message)), SystemError(SystemError) {}

  int SystemError;
};
class EFilerError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
  explicit EReadError(int SystemError = 0) : EFilerError("Stream read error", SystemError) {}
};
class EWriteError : public EFilerError {
public:
  explicit EWriteError(int SystemError = 0) : EFilerError("Stream write error", SystemError) {}
};
class EFOpenError : public EStreamError {
public:
  explicit EFOpenError(const std::string& Path, int SystemError = 0)
      : EStreamError("Unable to open file \"" + Path + "\"", SystemError) {}
};
class EFCreateError : public EStreamError {
public:
  explicit EFCreateError(const std::string& Path, int SystemError = 0)
      : EStreamError("Unable to create file \"" + Path + "\"", SystemError) {}
};

// Gives the file Path exactly Size bytes at Data, as File::ReplaceContents does, and turns its
// failures into the stream errors: EFCreateError naming ShownPath (Path when empty) when the file
// cannot be made, EWriteError when its bytes do not all go through; SystemError is the errno.
void ReplaceFile(const std::string& Path, const void* Data, std::size_t Size,
                 const File::TReplaceOptions& Options, const std::string& ShownPath = {});

// Throws for a failed replacement of Path as ReplaceFile does; returns for one that went well.
void CheckReplaced(const File::TReplaceResult& Result, const std::string& Path);

// The message of the exception in flight, as CurrentExceptionMessage gives it, and the errno
// behind it (0 for all but the stream errors). Call only inside a catch block.
void CurrentFailure(std::string& Message, int& SystemError);

// A growable sequence of bytes in memory with a current position. Size and position are 32-bit
// signed; the position may lie beyond the end, where reads find nothing. Paths are byte strings
// that go to the file system unchanged.
class TMainStream {
public:
  TMainStream() = default;
  TMainStream(const TMainStream&) = delete;
  TMainStream& operator=(const TMainStream&) = delete;

  std::int32_t Size() const noexcept { return FSize; }
  std::int32_t Position() const noexcept { return FPosition; }
  const unsigned char* Memory() const noexcept { return FStorage.Data(); }

  // Replaces the contents with the whole of a regular file, read under a shared advisory lock.
  // Throws EFOpenError when it cannot be opened (missing, unreadable, not a regular file, or locked
  // exclusively by another process), ERangeError for a file of 2^31 bytes or more, EReadError when
  // it delivers fewer bytes than its size, EOutOfMemory.
  void LoadFile(const std::string& Path);

  // Writes the whole contents, whatever the position, to the file Path, which is made (mode 0666
  // less the umask) or replaced (keeping its permissions). The contents are written under a new
  // name beside Path and take its place once complete, so a failure leaves Path as it was; a link
  // or special file, or a Path beside which nothing can be made, is written through in place.
  // Throws EFCreateError when it cannot be created, EWriteError when the bytes or the close do not
  // go through. Position and contents are unchanged.
  void SaveFile(const std::string& Path) const;

  // SaveFile, with a say in how the file is replaced.
  void SaveFile(const std::string& Path, const File::TReplaceOptions& Options) const;

  // Sets the position; every value is accepted.
  void Seek(std::int32_t Offset) noexcept { FPosition = Offset; }

  // Copies up to Count bytes from the position and moves past them; returns how many. Nothing is
  // copied when the position is outside the contents. A short count is no error.
  std::int32_t Read(void* Buffer, std::int32_t Count) noexcept;

  // Read, and throws EReadError when fewer than Count bytes were there; those that were have been
  // copied and passed over.
  void ReadExact(void* Buffer, std::int32_t Count);

  // Copies Count bytes to the position, growing the stream when they reach past its end, and moves
  // past them; returns Count. A gap between the end and the position reads as zero bytes.
  // Throws EOutOfMemory, or ERangeError when the stream would reach 2^31 bytes; the stream is then
  // unchanged.
  std::int32_t Write(const void* Buffer, std::int32_t Count);

  // Write, for bytes in a heap block that the caller gives up: an empty stream keeps the block as
  // its storage instead of copying it. Same results and errors as Write; the block is released
  // either way.
  std::int32_t Write(THeapBlock Block, std::int32_t Count);

private:
  void Reserve(std::int64_t Capacity);

  THeapBlock FStorage;
  std::int32_t FCapacity = 0;
  std::int32_t FSize = 0;
  std::int32_t FPosition = 0;
};

// Reads a signed 32-bit little-endian integer. Throws EReadError when fewer than 4 bytes are left.
std::int32_t ReadInt32(TMainStream& Stream);

// Reads Count bytes into Text and cuts it at its first zero byte; the position moves on by Count
// either way. Throws EReadError when fewer than Count bytes are left.
void ReadFixedString(TMainStream& Stream, std::string& Text, std::int32_t Count);

// A compressed container file: the whole file in MainStream and the streams that a subclass's
// ParseHeader takes out of it. The object owns MainStream and every stream in Streams. It is loaded
// at most once.
class TZlibFile {
public:
  TZlibFile() = default;
  TZlibFile(const TZlibFile&) = delete;
  TZlibFile& operator=(const TZlibFile&) = delete;
  virtual ~TZlibFile();

  // Loads the file into a new MainStream, records Path and returns what ParseHeader returns. An
  // object that already has a MainStream (even from a failed load) returns false at once.
  // Throws what LoadFile and ParseHeader throw; after a failed load MainStream stays set and
  // FileName unchanged.
  bool OpenFile(const std::string& Path);

  std::string FileName;
  std::unique_ptr<TMainStream> MainStream;
  std::vector<std::unique_ptr<TMainStream>> Streams;

protected:
  // Takes MainStream apart into Streams; called only by OpenFile, once the file is loaded. The base
  // class knows no layout: it accepts every file and takes nothing out.
  virtual bool ParseHeader();
};

// Inflates the next CompressedSize bytes of Source into Dest and sets UncompressedSize to the
// number of inflated bytes; its value on entry is ignored. Bytes missing at the end of Source count
// as zero bytes. Source moves past the bytes that were there. Returns true. Throws ERangeError for
// a negative CompressedSize (nothing is read), EOutOfMemory, and what InflateBuffer throws; Dest is
// then unchanged.
bool DecompressChunk(TMainStream& Source, TMainStream& Dest, const std::int32_t& CompressedSize,
                     std::int32_t& UncompressedSize);

// DecompressChunk, telling also how the chunk's stream ended. A positive UncompressedSize on entry
// is taken as a hint: a stream that inflates to exactly that size is inflated in one fast pass,
// with the same result.
bool DecompressChunk(TMainStream& Source, TMainStream& Dest, const std::int32_t& CompressedSize,
                     std::int32_t& UncompressedSize, TInflateDetails& Details);
