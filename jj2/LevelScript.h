// What a level's script names beyond itself: the files that its #include and #pragma require lines
// bring in, so that a pack can carry them along with the level.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A level runs the script beside it that has its name with this extension: castle1.j2l runs
// castle1.j2as.
inline constexpr const char* ScriptExtension = ".j2as";

enum class TScriptNeedKind {
  Include, // #include "FILE": another script, compiled into this one and scanned in turn
  Require, // #pragma require "FILE": a file (a sound, a picture, a script) the level needs
};

// One file a script names, as written between the quotes (its bytes as they are), and the line
// (from 1) it is named on.
struct TScriptNeed {
  TScriptNeedKind Kind = TScriptNeedKind::Include;
  std::string Name;
  std::size_t Line = 0;

  bool operator==(const TScriptNeed&) const = default;
};

// The files that Text, a script, names on its #include and #pragma require lines, in the order it
// names them. A directive counts only where it starts a line outside a comment and outside a
// string (leading blanks allowed, and blanks between '#' and the word): a line inside /* ... */, or
// after //, or within a string that spans lines, names nothing. A directive whose file is not a
// quoted name on its line (#include <x>, a missing closing quote, an empty name) names nothing
// either. Never throws but for want of memory.
std::vector<TScriptNeed> ScriptNeeds(const std::string& Text);
