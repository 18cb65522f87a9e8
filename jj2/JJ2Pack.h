// Packing: four streams deflated back into a JJ2 level or tileset, and the one routine that packs a
// file again from the streams that an unpack wrote beside it.
#pragma once

#include "base/File.h"
#include "inflate/Deflate.h"
#include "jj2/JJ2File.h"
#include "jj2/Unpack.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a container is packed.
struct TPackOptions {
  int Level = BestCompression; // zlib's level for every chunk: 0 (stored) to 9, -1 its default
  bool StripTrailing = false;  // drop the bytes that followed the fourth chunk
};

// The new container for File, which OpenFile has loaded and recognised as a level or tileset,
// with Streams[i] as its stream i. Its layout is the one JJ2Layout gives:
//
//     0  222  File's bytes 0 to 221 as they are: copyright text, magic, password hash or
//             signature, hide flag, name or title, version
//   222    4  the new file's size
//   226    4  CRC-32 of every byte from 262 to the end of the new file, trailing bytes included
//   230   32  size table: for each stream its chunk's length, then the stream's length
//   262       stream i deflated at Options.Level into one zlib stream, for i from 0 to 3
//             then the bytes that followed File's fourth chunk (262 plus the four compressed sizes
//             of its size table), unless Options drop them; none when the chunks reach its end
//
// The result is positioned at 0. Every stream is read whole, whatever its position, and none is
// changed. Streams holds no null pointer; a stream may be File's own.
// Throws EZCompressionError when zlib fails (a Level outside -1 to 9 gives "Stream error", a state
// that cannot be had "Insufficient memory"), EOutOfMemory, and ERangeError when a chunk or the
// container would need 2^31 bytes or more.
std::unique_ptr<TMainStream>
PackStreams(const TJJ2File& File,
            const std::array<const TMainStream*, TJJ2File::StreamCount>& Streams,
            const TPackOptions& Options = {});

// The container of File with only stream 0 new: Header's bytes 0 to 221 in place of File's,
// Stream0 deflated at Options.Level as chunk 0, and File's chunks 1 to 3 and the bytes after them
// (unless Options drop them) copied as they are, byte for byte, their entries of the size table
// kept; the file size, the CRC-32 and chunk 0's entry are made anew. The result is positioned at 0.
// Throws EReadError when File's chunks reach past its end, and what PackStreams throws.
std::unique_ptr<TMainStream> PackWithStream0(const TJJ2File& File, const unsigned char* Header,
                                             const TMainStream& Stream0,
                                             const TPackOptions& Options = {});

// Replaces the file Path with Container as PackFile replaces its output: as a whole, flushed to
// disk, keeping its permission bits and a symbolic link as a link, leaving Path as it was and no
// new file behind on failure.
// Throws EFCreateError naming Path when the file cannot be made or the link not followed,
// EWriteError when its bytes do not all go through.
void ReplacePackedFile(const std::string& Path, const TMainStream& Container);

// Adds Container to Set as the new contents of Path, as ReplacePackedFile would write it, so that
// several packed files take their places together; Container must stay as it is until Set is
// committed. Throws as ReplacePackedFile does, leaving Set as it was.
void AddPackedFile(File::TReplacement& Set, const std::string& Path, const TMainStream& Container);

// How one pack of a file ended.
enum class TPackOutcome {
  Packed,     // the new container was built (and written, when asked)
  NotJJ2File, // no "LEVL" or "TILE" at offset 180; no stream file was read, nothing written
  Failed,     // an exception ended it; see Message
};

// Where a failed pack stopped.
enum class TPackStage {
  Reading,       // loading and inflating the file itself
  ReadingStream, // loading one of the stream files, FailedStream
  Building,      // deflating the streams and assembling the container
  Writing,       // replacing the output
};

// What PackFile does beyond building the container.
struct TPackFileOptions {
  TPackOptions Pack;
  bool Write = true;      // false builds the container in memory only
  std::string Output;     // the file to write; empty for the packed file itself
  std::string StreamBase; // the streams are StreamBase followed by ".data0" to ".data3"; empty for
                          // the packed file's path as given
};

struct TPackResult {
  TPackOutcome Outcome = TPackOutcome::Failed;
  // For NotJJ2File and Failed: what to tell the user, the errno behind it (0 when none), where it
  // happened and, while reading the stream files, the stream whose file it was.
  std::string Message;
  int SystemError = 0;
  std::string Reason; // in words, when no errno says why (as EStreamError::Reason)
  TPackStage Stage = TPackStage::Reading;
  int FailedStream = -1;

  // For Packed: the sizes of the old file and of the new one, the bytes that followed the old
  // file's fourth chunk and whether the new one kept them, and the path written (empty when
  // nothing was written).
  std::int64_t OldSize = 0;
  std::int64_t NewSize = 0;
  std::int64_t TrailingSize = 0;
  bool TrailingKept = true;
  std::string Written;
  // What the new file gets wrong although it was packed: a level's stream 0 too short for its
  // fields (as ShortLevelStream0Problem says it).
  std::vector<std::string> Warnings;
};

// Packs the file Path again: loads it and inflates it as an unpack does (it must be a level or
// tileset whose four chunks inflate), reads the four stream files, builds the new container with
// PackStreams and, when asked, gives it to the output: the file Path itself, or the one Options
// name. The output is replaced as a whole: the new bytes go to a file beside it, are flushed to
// disk and take its place by a rename, with its permission bits. An output that is a symbolic link
// keeps the link; the file it points to is replaced. On every failure the output is left as it was
// and no new file is left behind. The stream files are only read. Catches every exception.
TPackResult PackFile(const std::string& Path, const TPackFileOptions& Options = {});
