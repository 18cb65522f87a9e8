// The one routine that unpacks a JJ2 file.
#include "jj2/Unpack.h"

#include "base/FileCompare.h"

#include <algorithm>
#include <cstdint>
#include <optional>

const char* const NotJJ2FileMessage =
    "not a JJ2 level or tileset (no \"LEVL\" or \"TILE\" at offset 180)";

namespace {

// The stream whose chunk was being inflated when the parse stopped: the last one it made, as long
// as that one did not finish. -1 when the parse stopped before the chunks or after them.
int StreamBeingInflated(const TJJ2File& File) {
  for (int i = static_cast<int>(File.Streams.size()) - 1; i >= 0; --i) {
    if (File.Streams[static_cast<std::size_t>(i)]) {
      return File.Chunks[static_cast<std::size_t>(i)].Inflated ? -1 : i;
    }
  }
  return -1;
}

// The first output below OutputBase, in the order of the streams, that was modified after the file
// at Path and would lose its bytes to its stream; empty when there is none. An output that cannot
// be read counts as changed, since nothing shows that it is not, and so does every output that
// differs when the file's own time cannot be had; Unreadable says which of the two it was.
std::string FirstChangedOutput(const TJJ2File& File, const std::string& Path,
                               const std::string& OutputBase, const File::TReplaceOptions& Replace,
                               bool& Unreadable) {
  const std::optional<std::int64_t> fileTime = File::ModificationTime(Path);
  for (std::size_t i = 0; i < File.Streams.size(); ++i) {
    std::string output = OutputBase + ".data" + std::to_string(i);
    const std::optional<std::int64_t> outputTime = File::ModificationTime(output);
    if (!outputTime || (fileTime && *outputTime <= *fileTime)) {
      continue;
    }
    const TMainStream& stream = *File.Streams[i];
    const File::TComparison comparison = File::CompareContents(
        output, stream.Memory(), static_cast<std::size_t>(std::max(stream.Size(), 0)),
        Replace.WriteThroughLinks);
    if (comparison == File::TComparison::Different || comparison == File::TComparison::Unreadable) {
      Unreadable = comparison == File::TComparison::Unreadable;
      return output;
    }
  }
  return {};
}

// Throws EFCreateError for the first output of Base that is the file Path itself: a link to it, or
// another name of it, which writing through or in place would overwrite with its own streams.
// Saved becomes that output's stream. An output folder of its own holds no such output: there
// links are replaced, not followed.
void RefuseOutputsThatAreTheInput(const std::string& Path, const std::string& Base,
                                  const TUnpackOptions& Options, int& Saved) {
  if (!Options.Replace.WriteThroughLinks || Options.Replace.Folder >= 0) {
    return;
  }
  for (int i = 0; i < TJJ2File::StreamCount; ++i) {
    const std::string output = Base + ".data" + std::to_string(i);
    if (File::AreSameFile(output, Path)) {
      Saved = i;
      throw EFCreateError(output, 0, "it is the file being unpacked");
    }
  }
}

// Unpack. Saved is left alone until the writing begins; from then on, and when the writing fails,
// it is the stream whose output is being written.
TUnpackOutcome Unpack(TJJ2File& File, const std::string& Path, const TUnpackOptions& Options,
                      int& Saved, std::string& ChangedOutput, bool& Unreadable) {
  if (!File.OpenFile(Path, Options.Load)) {
    return TUnpackOutcome::NotJJ2File;
  }
  if (Options.Save) {
    const std::string& outputBase = Options.OutputBase.empty() ? Path : Options.OutputBase;
    RefuseOutputsThatAreTheInput(Path, outputBase, Options, Saved);
    if (Options.KeepChangedOutputs) {
      ChangedOutput =
          FirstChangedOutput(File, Options.ChangedSince.empty() ? Path : Options.ChangedSince,
                             outputBase, Options.Replace, Unreadable);
      if (!ChangedOutput.empty()) {
        return TUnpackOutcome::OutputChanged;
      }
    }
    File.SaveStreams(outputBase, Options.Replace, Saved);
  }
  return TUnpackOutcome::Unpacked;
}

} // namespace

bool UnpackJJ2File(TJJ2File& File, const std::string& Path, const std::string& OutputBase) {
  int saved = 0;
  std::string changedOutput;
  bool unreadable = false;
  TUnpackOptions options;
  options.OutputBase = OutputBase;
  return Unpack(File, Path, options, saved, changedOutput, unreadable) == TUnpackOutcome::Unpacked;
}

TUnpackResult UnpackFile(TJJ2File& File, const std::string& Path, const TUnpackOptions& Options) {
  TUnpackResult result;
  int saved = -1;
  try {
    result.Outcome =
        Unpack(File, Path, Options, saved, result.ChangedOutput, result.ChangedOutputUnreadable);
    return result;
  } catch (...) {
    CurrentFailure(result.Message, result.SystemError, result.Reason);
  }
  result.Outcome = TUnpackOutcome::Failed;
  // Saved is set again once the streams are inflated and the writing begins.
  if (saved >= 0) {
    result.Stage = TUnpackStage::Writing;
    result.FailedStream = saved;
  } else {
    result.FailedStream = StreamBeingInflated(File);
    result.Stage = result.FailedStream >= 0 ? TUnpackStage::Inflating : TUnpackStage::Reading;
  }
  return result;
}
