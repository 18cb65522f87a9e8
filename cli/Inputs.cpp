// The inputs of the command-line programs.
#include "cli/Inputs.h"

#include "archive/ArchiveReader.h"
#include "archive/MemberPath.h"
#include "base/File.h"
#include "base/FileErrors.h"
#include "cli/Common.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

namespace fs = std::filesystem;

namespace Inputs {
namespace {

bool IsJJ2Name(const fs::path& Path) {
  std::string extension = Path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char Character) { return std::tolower(Character); });
  return extension == ".j2l" || extension == ".j2t";
}

std::string Joined(const std::string& Folder, const std::string& Name) {
  return !Folder.empty() && Folder.back() == '/' ? Folder + Name : Folder + "/" + Name;
}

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

bool IsFolder(const std::string& Argument) {
  struct stat status {};
  return Argument != "-" && ::stat(Argument.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The members of one archive that are inputs, read for them by one reader in the archive's own
// order. A member asked for after the reader has passed it makes the reader start again from the
// start, but for one passed on the way to a later one while it was wanted and before that one in
// the archive: such a member is being asked for by another worker at the same time (ReadingOrder
// hands them out in the archive's order), so it is read on the way and kept until then. So memory
// holds no more members than the workers do.
class TArchiveSource {
public:
  TArchiveSource(std::string Path, std::vector<bool> Wanted)
      : FPath(std::move(Path)), FWanted(std::move(Wanted)) {}

  // The contents of the member at Index in the archive's order. Throws what TArchiveReader's
  // constructor, NextMember and ReadMember throw, and EArchiveError when the archive now ends
  // before it.
  TMemberBytes Read(std::size_t Index) {
    const std::lock_guard<std::mutex> guard(FLock);
    if (const auto kept = FKept.find(Index); kept != FKept.end()) {
      TKept member = std::move(kept->second);
      FKept.erase(kept);
      if (member.Failure) {
        std::rethrow_exception(member.Failure);
      }
      return std::move(member.Bytes);
    }
    if (!FReader || FNext > Index) {
      FReader.reset();
      FKept.clear();
      FReader = std::make_unique<TArchiveReader>(FPath);
      FNext = 0;
    }
    TArchiveMember member;
    for (;;) {
      if (!FReader->NextMember(member)) {
        throw EArchiveError("the archive ends before this member");
      }
      const std::size_t at = FNext++;
      if (at == Index) {
        return FReader->ReadMember();
      }
      if (at < FWanted.size() && FWanted[at]) {
        Keep(at);
      }
    }
  }

private:
  struct TKept {
    TMemberBytes Bytes;
    std::exception_ptr Failure;
  };

  void Keep(std::size_t At) {
    TKept kept;
    try {
      kept.Bytes = FReader->ReadMember();
    } catch (const EMemberError&) {
      kept.Failure = std::current_exception();
    }
    FKept.emplace(At, std::move(kept));
  }

  std::mutex FLock;
  std::string FPath;
  std::vector<bool> FWanted; // by index in the archive's order: the member is an input
  std::unique_ptr<TArchiveReader> FReader;
  std::size_t FNext = 0; // the index of the member that NextMember describes next
  std::map<std::size_t, TKept> FKept;
};

// The load of the member at Index of Source.
TZlibFile::TLoad MemberLoad(const std::shared_ptr<TArchiveSource>& Source, std::size_t Index) {
  return [Source, Index](TMainStream& Stream) {
    TMemberBytes bytes = Source->Read(Index);
    Stream.Write(std::move(bytes.Block), bytes.Size);
    Stream.Seek(0);
  };
}

// The input that the member Member at Index of the archive Archive stands for, without its load.
TInput MemberInput(const std::string& Archive, const TArchiveMember& Member, std::size_t Index,
                   const std::string& OutputDir) {
  TInput input;
  input.Path = Joined(Archive, Member.Path);
  input.Found = true;
  input.Source = TSource::Member;
  input.Archive = Archive;
  input.MemberPath = Member.Path;
  input.MemberIndex = static_cast<std::int64_t>(Index);
  input.Size = std::max<std::int64_t>(Member.ClaimedSize, 0);
  const TMemberPath clean = CleanMemberPath(Member.Path);
  if (clean.Refused()) {
    input.Error = clean.Refusal;
  } else if (Member.Kind == TMemberKind::Link) {
    input.Error = "a link (to " + Common::QuoteName(Member.LinkTarget) + "): not followed";
  } else if (!OutputDir.empty()) {
    input.OutputBase = Joined(OutputDir, clean.Path);
  }
  return input;
}

// The inputs that the archive Path stands for, in the byte order of their paths, then the
// failure of the archive when it could not be read to its end.
void ArchiveMembers(const std::string& Path, const std::string& OutputDir,
                    std::vector<TInput>& Inputs, std::vector<std::string>* OtherMembers) {
  std::vector<TInput> members;
  std::vector<bool> wanted;
  std::string failure;
  try {
    TArchiveReader reader(Path);
    TArchiveMember member;
    while (reader.NextMember(member)) {
      const bool jj2 = member.Kind != TMemberKind::Folder && member.Kind != TMemberKind::Other &&
                       IsJJ2Name(member.Path);
      if (jj2) {
        members.push_back(MemberInput(Path, member, wanted.size(), OutputDir));
      } else if (OtherMembers != nullptr && member.Kind == TMemberKind::File) {
        OtherMembers->push_back(Joined(Path, member.Path));
      }
      wanted.push_back(jj2 && members.back().Error.empty());
    }
  } catch (const Exception&) {
    failure = CurrentExceptionMessage();
  }
  const auto source = std::make_shared<TArchiveSource>(Path, std::move(wanted));
  std::stable_sort(members.begin(), members.end(),
                   [](const TInput& A, const TInput& B) { return A.Path < B.Path; });
  for (TInput& member : members) {
    if (member.Error.empty()) {
      member.Load = MemberLoad(source, static_cast<std::size_t>(member.MemberIndex));
    }
    Inputs.push_back(std::move(member));
  }
  if (!failure.empty()) {
    Inputs.push_back(Failure(Path, failure));
  } else if (members.empty()) {
    Inputs.push_back(Failure(Path, "no level or tileset in this archive"));
  }
}

// Whether Argument is an archive whose members are to be the inputs. A file that cannot be read
// is none here: its own input says why.
bool IsArchiveArgument(const std::string& Argument, TArchives Archives) {
  if (Archives == TArchives::AsFiles || Argument == "-") {
    return false;
  }
  struct stat status {};
  if (::stat(Argument.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  try {
    return IsArchive(Argument);
  } catch (const Exception&) {
    return false;
  }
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

std::vector<TInput> Collect(const std::vector<std::string>& Arguments, bool Recursive,
                            const std::string& OutputDir, TArchives Archives,
                            std::vector<std::string>* OtherMembers) {
  std::vector<TInput> inputs;
  for (const std::string& argument : Arguments) {
    if (Recursive && IsFolder(argument)) {
      Search(argument, OutputDir, inputs);
      continue;
    }
    if (IsArchiveArgument(argument, Archives)) {
      if (Archives == TArchives::MembersWritten && OutputDir.empty()) {
        inputs.push_back(Failure(argument, "an archive's members are written only below a folder; "
                                           "give -o DIR for their outputs"));
      } else {
        ArchiveMembers(argument, OutputDir, inputs, OtherMembers);
      }
      continue;
    }
    TInput input = Named(argument);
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

std::vector<std::size_t> ReadingOrder(const std::vector<TInput>& Inputs) {
  std::vector<std::size_t> order(Inputs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The members of one archive follow each other; each such run is put in the archive's order.
  std::size_t start = 0;
  while (start < Inputs.size()) {
    std::size_t end = start + 1;
    if (Inputs[start].MemberIndex >= 0) {
      while (end < Inputs.size() && Inputs[end].MemberIndex >= 0 &&
             Inputs[end].Archive == Inputs[start].Archive) {
        ++end;
      }
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(start),
                order.begin() + static_cast<std::ptrdiff_t>(end),
                [&](std::size_t A, std::size_t B) {
                  return Inputs[A].MemberIndex < Inputs[B].MemberIndex;
                });
    }
    start = end;
  }
  return order;
}

} // namespace Inputs
