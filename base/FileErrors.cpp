// Replacing a file's contents, with its failures as the stream and file errors.
#include "base/FileErrors.h"

void ReplaceFile(const std::string& Path, const void* Data, std::size_t Size,
                 const File::TReplaceOptions& Options, const std::string& ShownPath) {
  const File::TReplaceResult result = File::ReplaceContents(Path, Data, Size, Options);
  switch (result.Failure) {
  case File::TReplaceFailure::None:
    return;
  case File::TReplaceFailure::Create:
    throw EFCreateError(ShownPath.empty() ? Path : ShownPath, result.Error);
  case File::TReplaceFailure::Write:
    throw EWriteError(result.Error);
  }
}
