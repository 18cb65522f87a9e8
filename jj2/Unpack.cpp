// The one routine that unpacks a JJ2 file.
#include "jj2/Unpack.h"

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
bool Unpack(TJJ2File& File, const std::string& Path, const TUnpackOptions& Options, int& Saved) {
  if (!File.OpenFile(Path)) {
    return false;
  }
  if (Options.Save) {
    const std::string& base = Options.OutputBase.empty() ? Path : Options.OutputBase;
    RefuseOutputsThatAreTheInput(Path, base, Options, Saved);
    File.SaveStreams(base, Options.Replace, Saved);
  }
  return true;
}

} // namespace

bool UnpackJJ2File(TJJ2File& File, const std::string& Path, const std::string& OutputBase) {
  int saved = 0;
  TUnpackOptions options;
  options.OutputBase = OutputBase;
  return Unpack(File, Path, options, saved);
}

TUnpackResult UnpackFile(TJJ2File& File, const std::string& Path, const TUnpackOptions& Options) {
  TUnpackResult result;
  int saved = -1;
  try {
    result.Outcome =
        Unpack(File, Path, Options, saved) ? TUnpackOutcome::Unpacked : TUnpackOutcome::NotJJ2File;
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
