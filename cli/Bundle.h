// What goes into the archive of a pack of levels: the levels given and those their links reach,
// with their tilesets, music and scripts and what the scripts need, each with why it is there,
// and what stands in the way. Plain data, worked out before anything is written, for
// tarnwick-bundle to list, give as JSON or write.
#pragma once

#include "jj2/LevelLinks.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Bundle {

// The bytes of a file as they were read, once: what was planned from them is what goes into the
// archive, whatever happens to the file meanwhile.
struct TContent {
  std::vector<unsigned char> Bytes;
  std::int64_t ModificationTime = 0; // seconds since the epoch
};

// The contents read so far, by the path they were read from.
using TContents = std::map<std::string, std::shared_ptr<const TContent>>;

// Reads the regular file Path whole, from one opening, into Content. Returns empty, or what went
// wrong in words: "cannot be read: REASON", "not a regular file", or "changed while being read"
// when its size is not the same from the start of the read to its end. Throws only for want of
// memory.
std::string ReadContent(const std::string& Path, TContent& Content);

// The level or tileset at Path as ReadPackFile reads it, from the bytes read once by ReadContent,
// which are kept in Contents; a file that cannot be read has the reason as its Error.
TPackFile ReadLevel(const std::string& Path, TContents& Contents);

// What a member of the archive is.
enum class TMemberKind { Level, Tileset, Music, Script, File, Readme };

// One file that goes into the archive. It goes in at the archive's root under its own file name,
// as UTF-8 (a name that is not UTF-8 on disk read as Windows-1252), but for a file that a script
// names with folders ("lib/util.asc"), which goes in under that path relative to the script.
struct TMember {
  std::string Name; // in the archive
  std::string Path; // on disk
  TMemberKind Kind = TMemberKind::Level;
  // Why it is there, in words: "for castle1.j2l", "next of castle1.j2l", "included by
  // castle1.j2as", "required by castle1.j2as". Empty for a level given, a level's own script and
  // the readme, which are there for themselves.
  std::vector<std::string> Why;
  std::int64_t Size = 0;                   // when it was planned
  std::shared_ptr<const TContent> Content; // the bytes planned from, which go into the archive
};

// A file that a level or script needs and that stays out of the archive because it was found in
// a game folder, which the players have.
struct TLeftOut {
  std::string Name; // as it would be named in the archive
  std::string Path; // on disk
  TMemberKind Kind = TMemberKind::File;
  std::vector<std::string> Why; // as for a member
  std::string GameFolder;       // as given
};

// How much a finding matters: a problem keeps the archive from being written, a warning and a
// note are for the author to know.
enum class TSeverity { Problem, Warning, Note };

// Something the author should know about File (a level, a script, or a member), in words
// (UTF-8): "tileset Castle2.j2t: missing".
struct TFinding {
  TSeverity Severity = TSeverity::Problem;
  std::string File;
  std::string Text;
};

// Where the files of a bundle are looked for, and how strict it is.
struct TOptions {
  // The folders whose files (those directly inside) may go into the archive, as SearchFolders
  // gives them.
  std::vector<std::string> SearchFolders;
  // The folders of the game's own files: a name found only there resolves, but nothing found
  // there goes in, since the players have it.
  std::vector<std::string> GameFolders;
  // A missing tileset or file that a script names is a warning rather than a problem.
  bool AllowMissing = false;
  // A file to go in as well, or empty.
  std::string Readme;
};

// The plan of an archive: its members in the order they go in, and the findings in the order
// they were found.
struct TPlan {
  std::vector<TMember> Members;
  std::vector<TLeftOut> LeftOut; // in the order they were met
  std::vector<TFinding> Findings;

  bool HasProblems() const;
};

// The folders whose files a bundle of the levels that Arguments name may take: the folder of each
// argument that is a file and, with Recursive, each argument that is a folder, and then with
// Recursive every folder below those (links to folders are not entered). Each folder once, in
// the order found; "" for the current folder is given as ".". A folder below that cannot be read
// is passed by, with its path and the system's reason in Unreadable.
std::vector<std::string> SearchFolders(const std::vector<std::string>& Arguments, bool Recursive,
                                       std::vector<TFinding>& Unreadable);

// The plan for Levels, the levels given as ReadPackFile read them: each one and every level that
// is reachable from them through next, bonus and secret links, resolved as ResolveLinks resolves
// them against the files given and the folders of Options; each level's tileset and music, its
// script (castle1.j2as beside castle1.j2l, named as a link would be) and the scripts and files
// its #include and #pragma require lines name, included scripts scanned in turn, each once. What
// a script names is looked for beside it, then in the other folders. A file that is found only
// in a game folder is left out, and listed in LeftOut; when a folder searched is a game folder or
// inside one, a note says so once and nothing of that game folder is left out. A level that could
// not be read, a tileset given as a level, what ResolveLinks calls a problem, a file a script names
// that is nowhere, a script that cannot be read and two different files that would take one name in
// the archive (letter case folded) are problems; a missing level or music is a warning, and a name
// that resolves only by ignoring letter case a note. Never throws but for want of memory.
// Each file is read once: the levels given were read into Contents by ReadLevel, and every other
// file is read into it as the plan needs it; each member carries its bytes.
TPlan PlanBundle(std::vector<TPackFile> Levels, TContents& Contents, const TOptions& Options);

// For each of Levels, what a plan finds about its script (the .j2as beside it) and the files that
// the script names, as PlanBundle finds it: a file that is nowhere, a script that cannot be read, a
// name spelt in another letter case. Names resolve among the files of Options' folders, as in a
// plan; a level that could not be read, a tileset, or a level with no script finds nothing. Never
// throws but for want of memory.
std::vector<std::vector<TFinding>> ScriptFindings(const std::vector<TPackFile>& Levels,
                                                  const TOptions& Options);

// The word for a kind of member: "level", "tileset", "music", "script", "file", "readme".
const char* KindName(TMemberKind Kind);

} // namespace Bundle
