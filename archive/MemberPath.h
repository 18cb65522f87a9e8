// The paths of archive members, judged safe or not to be written below an output folder.
#pragma once

#include <string>
#include <string_view>

// What CleanMemberPath makes of a member's path: either Path, the path to write the member to
// relative to an output folder, or Refusal, the reason it must not be written anywhere (and Path
// empty).
struct TMemberPath {
  std::string Path;
  std::string Refusal;

  bool Refused() const noexcept { return !Refusal.empty(); }
};

// Judges a member's path for writing below an output folder, as bytes: '/' and '\' both separate
// folders. Refused are a path that is empty, holds a NUL byte, is absolute (starts with a
// separator), has a ".." component, is left with nothing once its "." and empty components are
// gone ("." alone, "./"), or whose first component left then starts with a drive letter ("C:",
// "c:name", "./C:/x.j2l", ".\\c:x"). Otherwise the path
// comes back with '/' between its components and no "." or empty components, so no trailing
// separator either: "a\\./b/" is "a/b". Throws nothing but std::bad_alloc.
TMemberPath CleanMemberPath(std::string_view Path);
