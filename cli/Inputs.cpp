// The inputs of the command-line programs.
#include "cli/Inputs.h"

#include "base/File.h"
#include "base/FileErrors.h"
#include "cli/Common.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace Inputs {
namespace {

TInput Failure(const std::string& Path, const std::string& Error) {
  TInput input;
  input.Path = Path;
  input.Error = Error;
  return input;
}

// Adds the .j2l and .j2t files below Folder to Found, and a note of each folder that could not be
// read to Errors; the search goes on past such a folder. Links to folders are listed but never
// entered; a link to a file counts as that file.
void SearchFolder(const fs::path& Folder, std::vector<std::string>& Found,
                  std::vector<TInput>& Errors) {
  std::error_code error;
  fs::directory_iterator entry(Folder, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    std::error_code ignored;
    const bool link = entry->is_symlink(ignored);
    if (!link && entry->is_directory(ignored)) {
      SearchFolder(entry->path(), Found, Errors);
    } else if (entry->is_regular_file(ignored) && IsJJ2Name(entry->path())) {
      Found.push_back(entry->path().string());
    }
  }
  if (error) {
    Errors.push_back(Failure(Folder.string(), "cannot read the folder: " + error.message()));
  }
}

// The size of a regular file for the progress line; 0 when it is not known.
std::int64_t SizeOf(const std::string& Path) {
  struct stat status {};
  return ::stat(Path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
}

// The .j2l and .j2t files below Folder, sorted, followed by the folders that could not be read.
// A folder where nothing is found, and nothing failed, is an input that says so.
void Search(const std::string& Folder, const std::string& OutputDir, std::vector<TInput>& Inputs) {
  std::vector<std::string> found;
  std::vector<TInput> errors;
  SearchFolder(Folder, found, errors);
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) {
    TInput input;
    input.Path = path;
    input.Found = true;
    if (!OutputDir.empty()) {
      input.OutputBase = Joined(OutputDir, fs::path(path).lexically_relative(Folder).string());
    }
    input.Size = SizeOf(path);
    Inputs.push_back(std::move(input));
  }
  if (found.empty() && errors.empty()) {
    errors.push_back(Failure(Folder, "no level or tileset in this folder or below it"));
  }
  Inputs.insert(Inputs.end(), errors.begin(), errors.end());
}

// The load of standard input, read to its end.
void LoadStandardInput(TMainStream& Stream) {
  File::THandle handle;
  if (const int error = File::OpenStandardInput(handle); error != 0) {
    throw EReadError(error);
  }
  Stream.LoadStream(handle);
}

// The load of the pipe or FIFO Path, read to its end.
TZlibFile::TLoad PipeLoad(const std::string& Path) {
  return [Path](TMainStream& Stream) {
    File::THandle handle;
    if (const int error = File::OpenPipeForReading(Path, handle); error != 0) {
      throw EFOpenError(Path, error);
    }
    Stream.LoadStream(handle);
  };
}

// The input that Argument names when it is no folder to search: standard input, a pipe, a file,
// or a folder given without -r.
TInput Named(const std::string& Argument) {
  TInput input;
  input.Path = Argument;
  struct stat status {};
  if (Argument == "-") {
    input.Source = TSource::StandardInput;
    input.Load = LoadStandardInput;
  } else if (::stat(Argument.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      input.Error = "a folder (use -r)";
    } else if (S_ISFIFO(status.st_mode)) {
      input.Source = TSource::Pipe;
      input.Load = PipeLoad(Argument);
    } else if (S_ISREG(status.st_mode)) {
      input.Size = status.st_size;
    }
  }
  return input;
}

bool IsRegular(const std::string& Argument) {
  struct stat status {};
  return ::stat(Argument.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsFolder(const std::string& Argument) {
  struct stat status {};
  return Argument != "-" && ::stat(Argument.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Two inputs whose outputs would land on the same names in OutputDir: the later one is not done.
void RefuseSharedOutputs(std::vector<TInput>& Inputs, const std::string& OutputDir) {
  std::map<std::string, std::string> taken;
  for (TInput& input : Inputs) {
    if (!input.Error.empty()) {
      continue;
    }
    const auto [place, isNew] = taken.emplace(input.OutputBase, input.Path);
    if (!isNew) {
      input.Error = "its outputs would replace those of " + Common::QuoteName(place->second) +
                    " in " + Common::QuoteName(OutputDir);
    }
  }
}

} // namespace

std::string Joined(const std::string& Folder, const std::string& Name) {
  return !Folder.empty() && Folder.back() == '/' ? Folder + Name : Folder + "/" + Name;
}

bool IsJJ2Name(const std::string& Path) {
  std::string extension = fs::path(Path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char Character) { return std::tolower(Character); });
  return extension == ".j2l" || extension == ".j2t";
}

std::vector<TInput> Collect(const std::vector<std::string>& Arguments, bool Recursive,
                            const std::string& OutputDir, TArchives Archives) {
  std::vector<TInput> inputs;
  for (const std::string& argument : Arguments) {
    if (Recursive && IsFolder(argument)) {
      Search(argument, OutputDir, inputs);
      continue;
    }
    TInput input = Named(argument);
    input.MayBeArchive = Archives != TArchives::AsFiles && input.Error.empty() &&
                         (input.Source != TSource::File || IsRegular(argument));
    if (!OutputDir.empty()) {
      input.OutputBase = Joined(OutputDir, fs::path(argument).filename().string());
    }
    inputs.push_back(std::move(input));
  }
  if (!OutputDir.empty()) {
    RefuseSharedOutputs(inputs, OutputDir);
  }
  return inputs;
}

std::int64_t TotalSize(const std::vector<TInput>& Inputs) {
  std::int64_t total = 0;
  for (const TInput& input : Inputs) {
    total += input.Size;
  }
  return total;
}

} // namespace Inputs
