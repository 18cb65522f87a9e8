// Replacing a file's contents, with its failures as the stream and file errors.
#include "base/FileErrors.h"

void ReplaceFile(const std::string& Path, const void* Data, std::size_t Size,
                 const File::TReplaceOptions& Options, const std::string& ShownPath) {
  CheckReplaced(File::ReplaceContents(Path, Data, Size, Options),
                ShownPath.empty() ? Path : ShownPath);
}

void CheckReplaced(const File::TReplaceResult& Result, const std::string& Path) {
  switch (Result.Failure) {
  case File::TReplaceFailure::None:
    return;
  case File::TReplaceFailure::Create:
    throw EFCreateError(Path, Result.Error);
  case File::TReplaceFailure::Write:
    throw EWriteError(Result.Error);
  }
}
