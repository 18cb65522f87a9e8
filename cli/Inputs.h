// The inputs of the command-line programs: what the FILE arguments stand for (a file, standard
// input, a pipe, the files below a folder given with -r, the members of an archive), each with the
// name it is shown by, where its outputs go and how its bytes are had. Every mode of every program
// walks this one list.
#pragma once

#include "container/ZlibHelper.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Inputs {

// Where the bytes of an input come from: a file read by its path, standard input (the argument
// "-"), or a pipe or FIFO named by its path (/dev/fd/N as the shell's <(...) gives it), which is
// read to its end as it comes, or a member of an archive, read into memory from the archive.
enum class TSource { File, StandardInput, Pipe, Member };

// One input of a batch. Error is set for an argument that names nothing to work on (a folder that
// could not be read or was given without Recursive, a folder with no level or tileset below it,
// or outputs that another input of the batch takes); the input is then not touched and Error is
// its message.
struct TInput {
  // The name it is shown by in every line and in JSON; for a file, also where it is.
  std::string Path;
  // Where its outputs go, followed by ".data0" and so on; empty: next to Path.
  std::string OutputBase;
  std::string Error;
  bool Found = false; // found below a folder argument, not named itself
  TSource Source = TSource::File;
  std::int64_t Size = 0; // a regular file's size when it was collected; 0 for any other
  // How the engine is to read it: empty for a file read by its path; otherwise a load that puts
  // its bytes into a stream (see TZlibFile::TLoad) and Path only names them. A pipe's load throws
  // EFOpenError naming Path when the pipe cannot be opened; every load throws what
  // TMainStream::LoadStream throws.
  TZlibFile::TLoad Load;
  // For a member: the archive's name as given and the member's path in it (UTF-8, '/' between
  // folders); empty for any other input.
  std::string Archive;
  std::string MemberPath;
  // For a level or tileset of an archive, its place among them in the archive's order; else -1.
  std::int64_t MemberOrder = -1;
  // A file, standard input or a pipe that may turn out to be an archive when it is read (see
  // cli/ArchiveInputs.h).
  bool MayBeArchive = false;
};

// Name below Folder: Folder, a slash unless it ends in one, and Name.
std::string Joined(const std::string& Folder, const std::string& Name);

// Whether Path names a level or tileset by its extension, .j2l or .j2t in any letter case.
bool IsJJ2Name(const std::string& Path);

// What a FILE that is an archive stands for (archives are known by their content when they are
// read, as IsArchive in archive/ArchiveReader.h judges): the file itself, as tarnwick-pack and
// tarnwick-edit take it, or its members (cli/ArchiveInputs.h).
enum class TArchives { AsFiles, Members };

// The inputs that Arguments name, in order. "-" is standard input. With Recursive, an argument that
// is a folder stands for every .j2l and .j2t file below it (extension in any letter case), in
// sorted order; links to folders are not followed and other files are skipped. Without it a folder
// is an input with the Error "a folder (use -r)". With OutputDir, each input's outputs go there: a
// file found below a folder argument keeps its path below that folder, any other file goes there
// by its name alone; of two inputs whose outputs would take the same names, the later one is an
// Error.
// Unless Archives is AsFiles, a FILE that is a regular file, standard input or a pipe is
// MayBeArchive: what it stands for is known only once it is read.
std::vector<TInput> Collect(const std::vector<std::string>& Arguments, bool Recursive,
                            const std::string& OutputDir, TArchives Archives = TArchives::AsFiles);

// The bytes of all Inputs, as far as they are known when collected (for the progress line).
std::int64_t TotalSize(const std::vector<TInput>& Inputs);

} // namespace Inputs
