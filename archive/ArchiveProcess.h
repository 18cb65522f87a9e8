// Reading an archive in a process of its own, bounded in processor time and memory: the reader
// walks the archive once, from start to end, and hands its members back through a pipe, so that
// libarchive never runs on an archive inside the program that asked, and an archive that makes it
// loop or grow ends only its own reader.
#pragma once

#include "archive/ArchiveReader.h"
#include "base/File.h"
#include "base/Heap.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bounds of reading one archive.
struct TArchiveLimits {
  std::int64_t ProcessorSeconds = 30;          // of the reader's processor time
  std::int64_t Memory = std::int64_t{1} << 30; // of the reader's address space
  std::int64_t Inflate = DefaultInflateLimit;  // bytes inflated from the archive in all
  std::int64_t Member = DefaultMemberLimit;    // bytes of one member's contents
};

// A program that reads archives through TArchiveStream calls this first in main, with its
// arguments: when the program was started as a reader, it reads the archive on its standard input,
// writes what it finds to its standard output and returns the exit status to end with; otherwise
// it returns nothing and the program goes on.
std::optional<int> ServeArchiveIfAsked(int Argc, char** Argv);

// What the reader tells of an archive, one event at a time, in the archive's own order.
struct TArchiveEvent {
  enum class TKind {
    // A member, described in Member. When Size is not -1, Size bytes of its contents follow
    // (TArchiveStream::ReadBytes); when Failure is set they could not be read, and it says why.
    Member,
    // Text is a note on the member at Path (an archive too deep to be read), or on the archive
    // itself when Path is empty (a warning of libarchive's).
    Note,
    // The archive inside the archive at Path could not be read on past some point: Text says why.
    // The members it gave before stay valid, and the outer archive goes on.
    NestedFailure,
    // The archive could not be read on: Text says why, Limit whether for a bound reached. The last
    // event; the members before it stay valid.
    Failure,
    // The archive was read to its end. The last event.
    End
  };

  TKind Kind = TKind::End;
  // For a member of an archive inside the archive, Member.Path is that archive's path, a slash
  // and its own path.
  TArchiveMember Member;
  std::int64_t Size = -1;
  std::string Failure;
  std::string Path;
  std::string Text;
  bool Limit = false;
};

// One archive being read by a reader process of its own, started by the constructor. The reader
// reads the contents of every member that is a file whose name ends in one of the wanted
// extensions (in any letter case), and of no other, but to learn whether it is an archive itself:
// the members of such an archive follow it, one level deep. A stream is used by one thread at a
// time.
class TArchiveStream {
public:
  // Starts the reader of the archive open as Archive (a regular file or a memory file, read from
  // its start; the stream's copy is closed once the reader has it), with Limits, wanting the
  // contents of the members whose names end in one of Extensions (".j2l", lower case).
  // Throws EArchiveError when the reader cannot be started (with the system's reason), and
  // EOutOfMemory.
  TArchiveStream(File::THandle Archive, const TArchiveLimits& Limits,
                 const std::vector<std::string>& Extensions);
  TArchiveStream(const TArchiveStream&) = delete;
  TArchiveStream& operator=(const TArchiveStream&) = delete;
  // Ends the reader when it is still at work, and waits for it.
  ~TArchiveStream();

  // The next event into Event; false once the last one (End or Failure) was given. The contents
  // of a member that were not read with ReadBytes are passed over. A reader that ends without a
  // last event (stopped by its limit of processor time, or by a signal) gives a Failure that says
  // so. Throws EOutOfMemory.
  bool Next(TArchiveEvent& Event);

  // Reads the Size bytes of the member that Next described last into Block, a block of their
  // size. Returns false, leaving Block null, when the reader ended before they came: the next Next
  // then gives the Failure that says why. Throws EArchiveError when they were read already or
  // none follow, EOutOfMemory (and the bytes are passed over).
  bool ReadBytes(THeapBlock& Block);

private:
  bool ReadExactly(void* Into, std::size_t Count);
  bool ReadString(std::string& Into);
  void Finish(bool Reusable);
  std::string EndingFailure();

  TArchiveLimits FLimits;
  File::THandle FPipe;
  pid_t FReader = -1;
  bool FDone = false;
  bool FLost = false;        // the pipe ended inside a record
  bool FReusable = false;    // the reader said all about the archive and may read another
  std::string FKey;          // the limits and extensions it was started with
  std::int64_t FPending = 0; // bytes of contents not read yet
  std::vector<unsigned char> FBuffer;
  std::size_t FBufferStart = 0;
};
