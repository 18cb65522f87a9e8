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

// Unpack. Saved is left alone until the writing begins; from then on, and when the writing fails,
// it is the stream whose output is being written.
bool Unpack(TJJ2File& File, const std::string& Path, const TUnpackOptions& Options, int& Saved) {
  if (!File.OpenFile(Path, Options.Load)) {
    return false;
  }
  if (Options.Save) {
    File.SaveStreams(Options.OutputBase.empty() ? Path : Options.OutputBase, Options.Replace,
                     Saved);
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
