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
  // For a member: the archive's name as given, the member's path in it (UTF-8, '/' between
  // folders), and its place in the archive's own order, in which members are best read; -1 and
  // empty for any other input.
  std::string Archive;
  std::string MemberPath;
  std::int64_t MemberIndex = -1;
};

// What a FILE that is an archive stands for (archives are known by their content, as IsArchive in
// archive/ArchiveReader.h judges): the file itself, as tarnwick-pack and tarnwick-edit take it;
// its members; or its members with outputs, which need OutputDir (without it, the archive is one
// input whose Error says to give -o DIR).
enum class TArchives { AsFiles, Members, MembersWritten };

// The inputs that Arguments name, in order. "-" is standard input. With Recursive, an argument that
// is a folder stands for every .j2l and .j2t file below it (extension in any letter case), in
// sorted order; links to folders are not followed and other files are skipped. Without it a folder
// is an input with the Error "a folder (use -r)". With OutputDir, each input's outputs go there: a
// file found below a folder argument keeps its path below that folder, any other file goes there
// by its name alone; of two inputs whose outputs would take the same names, the later one is an
// Error.
// Unless Archives is AsFiles, a FILE that is an archive stands for its .j2l and .j2t members
// (extension in any letter case) that are files, in the byte order of their paths, as a folder
// given with Recursive does; each is shown as the archive's name, a slash and its path, and its
// outputs go by that path below OutputDir. A member whose path CleanMemberPath refuses, or that is
// a link, is an input with its reason as Error; an archive inside an archive is only a member.
// An archive that cannot be read to its end is an input with the reason as Error, after the
// members found before. The paths of the archive's other members that are files are added to
// OtherMembers when it is given, shown the same way, for links to resolve to. Each member is read
// when its Load is called, by a reader of the archive shared by its members: in the order of
// ReadingOrder, the archive is read once from start to end.
std::vector<TInput> Collect(const std::vector<std::string>& Arguments, bool Recursive,
                            const std::string& OutputDir, TArchives Archives = TArchives::AsFiles,
                            std::vector<std::string>* OtherMembers = nullptr);

// The order in which to read Inputs (a permutation of their indexes): as they are, but for the
// members of each archive, which come in the archive's own order.
std::vector<std::size_t> ReadingOrder(const std::vector<TInput>& Inputs);

// The bytes of all Inputs, as far as they are known when collected (for the progress line).
std::int64_t TotalSize(const std::vector<TInput>& Inputs);

} // namespace Inputs
