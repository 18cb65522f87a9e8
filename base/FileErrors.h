// The stream and file errors that reading and writing files raise, and the replacement of a
// file's contents that raises them.
#pragma once

#include "base/Exception.h"
#include "base/File.h"

#include <cstddef>
#include <string>
#include <utility>

// The stream and file errors. SystemError is the errno of the system call that failed, 0 when the
// failure was not one; Reason says in words why it failed when no errno does, and is empty
// otherwise. Neither ever changes the message.
class EStreamError : public Exception {
public:
  explicit EStreamError(std::string Message, int SystemError = 0, std::string Reason = {})
      : Exception(std::move(Message)), SystemError(SystemError), Reason(std::move(Reason)) {}

  int SystemError;
  std::string Reason;
};
class EFilerError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
  explicit EReadError(int SystemError = 0, std::string Reason = {})
      : EFilerError("Stream read error", SystemError, std::move(Reason)) {}
};
class EWriteError : public EFilerError {
public:
  explicit EWriteError(int SystemError = 0) : EFilerError("Stream write error", SystemError) {}
};
class EFOpenError : public EStreamError {
public:
  explicit EFOpenError(const std::string& Path, int SystemError = 0)
      : EStreamError("Unable to open file \"" + Path + "\"", SystemError) {}
};
class EFCreateError : public EStreamError {
public:
  explicit EFCreateError(const std::string& Path, int SystemError = 0, std::string Reason = {})
      : EStreamError("Unable to create file \"" + Path + "\"", SystemError, std::move(Reason)) {}
};

// Gives the file Path exactly Size bytes at Data, as File::ReplaceContents does, and turns its
// failures into the stream errors: EFCreateError naming ShownPath (Path when empty) when the file
// cannot be made, EWriteError when its bytes do not all go through; SystemError is the errno.
void ReplaceFile(const std::string& Path, const void* Data, std::size_t Size,
                 const File::TReplaceOptions& Options, const std::string& ShownPath = {});

// Throws for a failed replacement of Path as ReplaceFile does; returns for one that went well.
void CheckReplaced(const File::TReplaceResult& Result, const std::string& Path);
