// In-memory byte streams, the readers of fixed-size fields, the base class of compressed container
// files and the inflation of one chunk of a stream into a stream of its own. The stream and file
// errors they raise come from base/FileErrors.h, included here.
#pragma once

#include "base/Exception.h"
#include "base/File.h"
#include "base/FileErrors.h"
#include "base/Heap.h"
#include "inflate/ZLibEx.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

  // Replaces the contents with every byte Handle gives until its end, for an input whose size is
  // not known beforehand: standard input, a pipe, a FIFO. Throws ERangeError when it gives 2^31
  // bytes or more, EReadError for a read that fails, EOutOfMemory; the contents are then
  // undefined.
  void LoadStream(const File::THandle& Handle);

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

  // Fills a stream with a file's bytes.
  using TLoad = std::function<void(TMainStream&)>;

  // Loads the file into a new MainStream, records Path and returns what ParseHeader returns. An
  // object that already has a MainStream (even from a failed load) returns false at once.
  // Throws what LoadFile and ParseHeader throw; after a failed load MainStream stays set and
  // FileName unchanged.
  bool OpenFile(const std::string& Path);

  // OpenFile, with the bytes that Load puts into the new MainStream in place of LoadFile's (when
  // Load is set); Path then only names them. Throws what Load throws, and what OpenFile throws.
  bool OpenFile(const std::string& Path, const TLoad& Load);

  std::string FileName;
  std::unique_ptr<TMainStream> MainStream;
  std::vector<std::unique_ptr<TMainStream>> Streams;

protected:
  // Takes MainStream apart into Streams; called only by OpenFile, once the file is loaded. The base
  // class knows no layout: it accepts every file and takes nothing out.
  virtual bool ParseHeader();
};

// The reason of the EReadError for a chunk whose zlib stream has not ended where the file does.
extern const char* const ChunkPastEndReason;

// Inflates the next CompressedSize bytes of Source into Dest and sets UncompressedSize to the
// number of inflated bytes; its value on entry is ignored. Source moves past the bytes of the chunk
// that it holds. Only those bytes are inflated: when the chunk reaches past the end of Source, a
// stream that ends within them gives its bytes as any other, and one that has not ended when they
// run out is an error. Returns true.
// Throws ERangeError for a negative CompressedSize (nothing is read), EReadError with the reason
// ChunkPastEndReason for a stream that the end of Source cuts off, EOutOfMemory, and what
// InflateBuffer throws; Dest is then unchanged.
bool DecompressChunk(TMainStream& Source, TMainStream& Dest, const std::int32_t& CompressedSize,
                     std::int32_t& UncompressedSize);

// DecompressChunk, telling also how the chunk's stream ended. A positive UncompressedSize on entry
// is taken as a hint: a stream that inflates to exactly that size is inflated in one fast pass,
// with the same result. The hint costs no memory beyond what the bytes present can inflate to.
bool DecompressChunk(TMainStream& Source, TMainStream& Dest, const std::int32_t& CompressedSize,
                     std::int32_t& UncompressedSize, TInflateDetails& Details);

// DecompressChunk for the chunk of CompressedSize bytes at Offset in Source, inflated from where
// it lies, without a copy: Source is only read, so that several chunks of one Source may be
// inflated at once on several threads. Offset is at least 0; past the end of Source no byte of the
// chunk is present. Throws as DecompressChunk does; Dest is then unchanged.
void DecompressChunkAt(const TMainStream& Source, std::int64_t Offset, std::int32_t CompressedSize,
                       TMainStream& Dest, std::int32_t& UncompressedSize, TInflateDetails& Details);
