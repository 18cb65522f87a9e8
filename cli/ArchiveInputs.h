// Inputs that are archives: found by their content when they are read, each read once, from one
// opening, by a reader process of its own (archive/ArchiveProcess.h), and its levels and tilesets
// worked on as they come, on several threads, with the bytes that all of them hold at once bounded.
#pragma once

#include "archive/ArchiveProcess.h"
#include "cli/Inputs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ArchiveInputs {

// The names of the outputs that the inputs of a batch take below its output folder, shared by
// every archive of the batch: the first to take a name keeps it.
class TClaims {
public:
  // Takes Base for Holder; returns empty, or the holder that has it already.
  std::string Take(const std::string& Base, const std::string& Holder);

private:
  std::mutex FLock;
  std::map<std::string, std::string> FTaken;
};

struct TOptions {
  // Where the members' outputs go, by their paths below it; empty: they have none.
  std::string OutputDir;
  // The members' outputs are written: an archive without OutputDir is refused, and of two
  // members whose outputs collide the later fails.
  bool Writes = false;
  unsigned Jobs = 1;
  TArchiveLimits Limits;
  // The outputs taken already, when given.
  TClaims* Claims = nullptr;
  // Called once an input is known to be an archive, before it is read.
  std::function<void()> BeforeReading;
};

// What reading one input found.
struct TFound {
  // The input is an archive; when false nothing else is set and nothing was done.
  bool Archive = false;
  // The names, as shown, of the archive's other files, for links to resolve to.
  std::vector<std::string> OtherMembers;
  // Notes (libarchive's warnings, an archive too deep to read) and failures (an archive inside it
  // that could not be read on, then the archive itself), each with the name it is shown by.
  std::vector<std::pair<std::string, std::string>> Notes;
  std::vector<std::pair<std::string, std::string>> Failures;
  // Levels and tilesets found, refused or not.
  std::size_t Members = 0;
};

// What to do with one level or tileset of an archive: called with the member as an input of its
// own (shown as the archive's name, a slash and its path; Load puts its bytes into a stream;
// Error set when it is refused). Called on several threads at once, in no set order.
using TWork = std::function<void(const Inputs::TInput& Member)>;

// When Input (MayBeArchive) is an archive, reads it and calls Work for each of its levels and
// tilesets, then returns what else it found; the last of Found.Failures is the archive's own when
// it could not be read to its end. When it is none, returns Found.Archive false: standard input
// and a pipe, read to their end to find out, then have a Load in Input that gives the bytes read
// (or throws what reading them threw), and the caller works on Input as on a file.
// Throws EOutOfMemory; what Work throws is the member's failure to be handled in Work.
TFound ReadIfArchive(Inputs::TInput& Input, const TOptions& Options, const TWork& Work);

} // namespace ArchiveInputs
