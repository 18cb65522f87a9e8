// tarnwick-unpack --links and --graph: the links of a pack as lines of text, as JSON, or as a
// Graphviz graph.
#pragma once

#include "archive/ArchiveProcess.h"
#include "cli/Batch.h"
#include "cli/Inputs.h"
#include "jj2/LevelLinks.h"

#include <string>
#include <vector>

namespace Links {

// One line per link ("castle1.j2l: next castle2 -> levels/castle2.j2l", "castle1.j2l: tileset
// Castle1.j2t: missing", a note or problem in brackets after it) and one per note of a file
// ("castle1.j2l: note: no level refers to it"). Files that could not be read are left out.
std::string Text(const TPackLinks& Pack);

// The lines of standard error: one per file that could not be read.
std::string Errors(const char* Program, const TPackLinks& Pack);

// One line of JSON per file: its links with their kind, name, path, how they resolved and their
// verdict, and its notes; a file that could not be read gives {"file", "error"}.
std::string Json(const TPackLinks& Pack);

// The pack as a Graphviz digraph: one node per level labelled with its file name, level name and
// tileset; solid edges for next, dashed for bonus, dotted for secret; what a link finds nothing
// for as a red box. Valid for dot whatever the names hold.
std::string Graph(const TPackLinks& Pack);

enum class TFormat { Text, Json, Graph };

// Reads Inputs on Jobs threads (an archive among them as the levels and tilesets it holds, each
// read within Limits), resolves their links against them, the other files of the archives and
// GameFolders, and prints them in Format. Two members of one archive, in any folders, whose file
// names differ in letter case alone get a note each, for a Windows game folder holds only one of
// them, and a problem when their contents differ; two of the very same name whose contents differ
// get a note that says which one a link resolves to. Returns the exit status: 0, or 1 when a file
// could not be read, a link or a file has a problem, or standard output could not be written.
int Run(const char* Program, const std::vector<Inputs::TInput>& Inputs,
        const TArchiveLimits& Limits, const std::vector<std::string>& GameFolders, TFormat Format,
        unsigned Jobs);

} // namespace Links
