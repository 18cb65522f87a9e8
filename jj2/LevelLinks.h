// The links of a pack of levels: each level's tileset, next, bonus and secret level and music, as
// file names, resolved against the files of the pack and of a game installation, with what a pack
// author needs to know about each one. Plain data, for every front end to show in its own way.
#pragma once

#include "jj2/JJ2Report.h"
#include "jj2/Unpack.h"

#include <memory>
#include <string>
#include <vector>

// A level's or tileset's header and its stream 0, read without inflating streams 1 to 3.
struct TStream0File {
  TJJ2Kind Kind = TJJ2Kind::Level;
  std::string Title;        // level name or tileset title, Windows-1252 as stored
  bool HasPassword = false; // levels only
  bool Hidden = false;      // levels only
  std::unique_ptr<TMainStream> Stream0;
};

// Reads the header of Path and the bytes of its first chunk, and inflates that chunk exactly as
// an unpack would; the other chunks are neither read nor inflated, and the CRC-32 is not checked.
// Returns false when the file is no level or tileset.
// Throws EFOpenError, EReadError (also, with ShortHeaderReason, when the file is shorter than its
// header), ERangeError, EJJ2SizeTableError, EOutOfMemory and what DecompressChunk throws.
bool ReadStream0(const std::string& Path, TStream0File& File);

// ReadStream0 over a whole file already in memory (read from a pipe, say); its position moves.
bool ReadStream0(TMainStream& Contents, TStream0File& File);

// What a level refers to by name.
enum class TLinkKind { Tileset, Next, Bonus, Secret, Music };

// How much a link matters: not at all, worth knowing, or the level cannot load as it is.
enum class TLinkVerdict { Fine, Note, Problem };

// One reference of a level and what became of it. A name resolves to a file whose name equals it
// as text, ignoring letter case as FoldCase does: the stored name read as Windows-1252, the file's
// name as UTF-8 (or as Windows-1252 when it is not UTF-8), so that a file whose name holds a
// character Windows-1252 has not is no link's. First the name as stored is looked for, then, when
// it has no extension, the name with the default extension of its kind (.j2t for a tileset, .j2l
// for a level, .j2b for music). Of several such files, one spelt exactly alike wins, then one in
// the level's own folder.
struct TLink {
  TLinkKind Kind = TLinkKind::Tileset;
  std::string Name;            // as stored, Windows-1252; never empty
  std::string Target;          // the path it resolved to; empty when it resolved to nothing
  bool ExtensionAdded = false; // it resolved only with the default extension appended
  bool CaseIgnored = false;    // it resolved only by ignoring letter case
  std::string OtherCase; // when CaseIgnored and Target is a file given: another file given whose
                         // name differs from Target's in letter case alone, or empty
  TLinkVerdict Verdict = TLinkVerdict::Fine;
  std::string Remark; // UTF-8: why it is a note or a problem; may be empty for a problem
};

// One file of a pack.
struct TPackFile {
  std::string Path;
  std::string Error; // set when the file could not be read: nothing else is then known of it
  TJJ2Kind Kind = TJJ2Kind::Level;
  std::string Title; // Windows-1252 as stored
  bool HasPassword = false;
  bool Hidden = false;
  bool MlleOnly = false;             // a level whose security value lets only MLLE open it
  std::vector<TLink> Links;          // a level's non-empty references, in the order of TLinkKind
  std::vector<std::string> Notes;    // UTF-8: a password, MLLE only, and that no level refers to it
  std::vector<std::string> Problems; // UTF-8: what is wrong with the file as a whole
};

// The files of a pack and the links between them.
struct TPackLinks {
  std::vector<TPackFile> Files; // in the order given
  std::vector<std::string> GameFolders;

  // A link or a file that is a problem, or a file that could not be read.
  bool HasProblems() const;
};

// The default extension of a link of Kind, with its dot.
const char* DefaultExtension(TLinkKind Kind);

// The word for a link of Kind in every line and in JSON: "tileset", "next", "bonus", "secret" or
// "music".
const char* LinkKindName(TLinkKind Kind);

// The file name of Path, its last component ("castle1.j2l" of "pack.zip/levels/castle1.j2l").
std::string FileNameOf(const std::string& Path);

// Whether the stored name Name has an extension of its own.
bool HasExtension(const std::string& Name);

// Whether a link of Kind stored as Name would resolve to a file named FileName (a name on disk:
// UTF-8, or Windows-1252 when it is not UTF-8), by the rules of TLink; CaseIgnored tells whether
// only by ignoring letter case.
bool NameMatches(TLinkKind Kind, const std::string& Name, const std::string& FileName,
                 bool& CaseIgnored);

// Reads Path as a member of a pack, by ReadStream0; catches every exception into Error, which is
// its message followed by the system's reason or the engine's when there is one. With Load,
// the file's bytes are what Load puts into a stream (see TLoad), and Path only names them.
TPackFile ReadPackFile(const std::string& Path, const TLoad& Load = {});

// Resolves the links of Files (as ReadPackFile gave them) against Files and against every file in
// each of GameFolders (the files directly inside, whatever their extension), gives each its
// verdict, and notes each level with a password, each that opens only in MLLE and each file that
// no link of another level resolves to. A folder that cannot be read counts as empty. A missing
// tileset is a problem, as is a link that resolves to a file of the wrong kind (a level as a
// tileset, a tileset or other file as a level); a missing level or music, or a name that resolves
// only by ignoring letter case, is a note. OtherFiles are given files that are no level or tileset
// (the music of an archive, say): links resolve to them as to the files of a game folder, but they
// are not read.
TPackLinks ResolveLinks(std::vector<TPackFile> Files, const std::vector<std::string>& GameFolders,
                        const std::vector<std::string>& OtherFiles = {});
