// The one routine that unpacks a JJ2 file: open it, inflate its streams, write them, and tell how
// it went. The window, the command line, the benchmark and the tests all go through it.
#pragma once

#include "jj2/JJ2File.h"

#include <string>

// Fills a stream with the bytes of a file that is not read by its path, such as standard input or
// a pipe, in place of TMainStream::LoadFile. What it throws is a failure to read the file.
using TLoad = TZlibFile::TLoad;

// Opens Path into File and, when it is a level or tileset, writes its four streams to OutputBase
// followed by ".data0" to ".data3" (next to Path when OutputBase is empty). Returns what OpenFile
// returned: false when the file is no level or tileset, and then nothing is written.
// Throws what OpenFile and SaveStreams throw, and EFCreateError (with a reason, no errno) for an
// output that is Path itself, a link to it or another name of it, where links are written
// through: then nothing is written.
bool UnpackJJ2File(TJJ2File& File, const std::string& Path, const std::string& OutputBase = {});

// What the front ends say of a file that is no level or tileset.
extern const char* const NotJJ2FileMessage;

// How one unpack ended.
enum class TUnpackOutcome {
  Unpacked,      // the streams were inflated (and written, when asked)
  NotJJ2File,    // no "LEVL" or "TILE" at offset 180; nothing was written
  OutputChanged, // an output was changed after the file (see KeepChangedOutputs); nothing written
  Failed,        // an exception ended it; see Message
};

// Where a failed unpack stopped.
enum class TUnpackStage { Reading, Inflating, Writing };

struct TUnpackResult {
  TUnpackOutcome Outcome = TUnpackOutcome::Failed;
  // For Failed: the exception's message, exactly as the window reports it, the errno behind it (0
  // when none), the reason in words when no errno gives one (empty otherwise), where it happened
  // and, while inflating or writing, the stream it happened to.
  std::string Message;
  int SystemError = 0;
  std::string Reason;
  TUnpackStage Stage = TUnpackStage::Reading;
  int FailedStream = -1;
  // For OutputChanged: the first output, in the order of the streams, that was kept, as its path
  // is written (below OutputBase when one was given).
  std::string ChangedOutput;
  // For OutputChanged: ChangedOutput was kept because it could not be read to compare with its
  // stream, not because it differs.
  bool ChangedOutputUnreadable = false;
};

// What UnpackFile does with a file once its streams are inflated.
struct TUnpackOptions {
  bool Save = true;              // write the four streams; false inflates them only
  std::string OutputBase;        // as for UnpackJJ2File
  File::TReplaceOptions Replace; // how existing outputs are replaced
  TLoad Load;                    // how the file's bytes are read; empty: from the file Path
  // Keep outputs that someone may have edited. Once the streams are inflated, and before anything
  // is written, each existing output is looked at: one that was modified after the file and holds
  // other bytes than its stream (or cannot be read to tell) ends the unpack as OutputChanged, and
  // none of the four is written. An output that holds its stream's bytes already never does. A
  // symbolic link is looked through only where Replace writes through it. False: every output is
  // replaced, as the desktop program does.
  bool KeepChangedOutputs = false;
  // The file whose modification time the outputs are judged by; empty: the file Path itself. A
  // member of an archive is judged by the archive's.
  std::string ChangedSince;
};

// Unpacks Path into File, which must be new, and tells how it went; catches every exception. File
// keeps what was read and inflated, for the caller to look at.
TUnpackResult UnpackFile(TJJ2File& File, const std::string& Path,
                         const TUnpackOptions& Options = {});
