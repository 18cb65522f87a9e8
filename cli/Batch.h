// Batches of inputs for the command line (cli/Inputs.h says what they are): the folders their
// outputs go to below -o DIR, and running them on several threads while what is printed stays in
// input order, with a progress line on a terminal.
#pragma once

#include "base/File.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Batch {

// Makes every folder on the way to the file Path below Root, as needed, and opens the one that
// holds it into Folder. The walk goes one folder at a time, each opened relative to the one
// before it, and each one that exists already must be a real folder, not a link (and none may be
// ".."), so that nothing can send it, or what is then written through Folder, outside Root, even
// while the folders below Root change. Path is Root, a slash and the path below it. Returns an
// empty string, or what went wrong; ForWantOfResources then says whether it was for want of memory
// or descriptors (see ShortOfResources), which a batch tries again with fewer at work.
std::string MakeFoldersBelow(const std::string& Root, const std::string& Path,
                             File::THandle& Folder, bool& ForWantOfResources);

// What one file of a batch printed and how it went.
struct TOutcome {
  std::string Out; // for standard output
  std::string Err; // for standard error
  bool Failed = false;
  bool Skipped = false; // passed over: neither done nor failed
  std::int64_t BytesRead = 0;
  // It failed for want of memory or descriptors (see ShortOfResources), which other files at
  // work at the same time may have taken: Run tries it again when fewer run.
  bool ShortOfResources = false;
  // A note, such as a warning about an archive: printed, but counted neither done nor failed.
  bool Note = false;
  // The outcomes of the files that this one stands for (an archive's levels and tilesets, its
  // notes and failures), each emitted and counted in this order in place of this one.
  std::vector<TOutcome> Parts;
};

// The outcome of a file that failed with the lines Err on standard error.
TOutcome FailedWith(std::string Err);

// Whether a failure with the errno SystemError (0 for none) and Message was for want of memory or
// descriptors: ENOMEM, EMFILE, ENFILE, the program's own "Out of memory", or zlib's "Insufficient
// memory" for a stream.
bool ShortOfResources(int SystemError, const std::string& Message);

// Runs Work for each of Count files on Jobs threads (the calling thread alone when Jobs is 1) and
// hands each outcome to Emit on the calling thread, in input order, as soon as it and every one
// before it are done. At most a bounded number of outcomes wait to be emitted, so memory stays
// that of about Jobs files. Progress, when set, is called on the calling thread about five times a
// second while the batch runs, with the files done and the bytes read so far.
// Threads that cannot be made leave fewer workers, down to the calling thread alone. When Work
// throws, the file has failed: its outcome is what Failure makes of the exception's message (the
// message on a line of its own on standard error when Failure is not set). A file that failed
// short of resources while other files were at work is put back and tried again, with one worker
// fewer at work from then on, so that a limit on memory or descriptors costs time, not files;
// only its outcome when it ran alone, or the one that went through, is emitted. When Emit or
// Progress throws, no more files are started, the workers finish the files they have and end, and
// then the exception leaves Run.
void Run(std::size_t Count, unsigned Jobs, const std::function<TOutcome(std::size_t)>& Work,
         const std::function<void(std::size_t, TOutcome&)>& Emit,
         const std::function<void(std::size_t, std::int64_t)>& Progress = {},
         const std::function<TOutcome(std::size_t, const std::string&)>& Failure = {});

// Run, with the files worked on in Order (a permutation of 0 to Count - 1) and still emitted in
// their own order: Work, Emit and Failure are given a file's own index. Outcomes that come before
// their turn wait, so Order should keep files near their place (the members of one archive, in
// the archive's order, among themselves).
void RunInOrder(const std::vector<std::size_t>& Order, unsigned Jobs,
                const std::function<TOutcome(std::size_t)>& Work,
                const std::function<void(std::size_t, TOutcome&)>& Emit,
                const std::function<void(std::size_t, std::int64_t)>& Progress = {},
                const std::function<TOutcome(std::size_t, const std::string&)>& Failure = {});

// The number of processors this process may run on.
unsigned AvailableProcessors();

// Bytes in the units of a summary line: "512 B", "15.2 kB", "1.2 GB".
std::string Bytes(double Count);

// Seconds on a steady clock.
double Now();

// The one progress line on a terminal: drawn in place, erased before anything else is printed, at
// the end, and when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the program (through Temporaries).
// The time left is the bytes still to read at the rate of the bytes read per second since the
// start, shown once a second has passed and something was read.
class TProgressLine {
public:
  // Seconds on a steady clock, as Now gives them.
  using TClock = double (*)();

  // Shown only when Enabled, on standard error, for Total files of TotalBytes bytes in all; the
  // time is read from Clock.
  TProgressLine(bool Enabled, std::size_t Total, std::int64_t TotalBytes, TClock Clock = Now);
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;
  ~TProgressLine();

  void Update(std::size_t Done, std::int64_t BytesRead);
  void Erase();

  // The number of files in all, when more are found as the batch goes (in archives).
  void SetTotal(std::size_t Total) noexcept { FTotal = Total; }

private:
  bool FEnabled;
  bool FShown = false;
  std::size_t FTotal;
  std::int64_t FTotalBytes;
  TClock FClock;
  double FStart;
  double FLastDrawn = 0;
};

} // namespace Batch
