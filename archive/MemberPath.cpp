// Repairing member names into UTF-8 and judging member paths.
#include "archive/MemberPath.h"

#include <cstddef>
#include <vector>

namespace {

bool IsSeparator(char Character) {
  return Character == '/' || Character == '\\';
}

bool IsLetter(char Character) {
  return (Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z');
}

} // namespace

TMemberPath CleanMemberPath(std::string_view Path) {
  TMemberPath result;
  if (Path.empty()) {
    result.Refusal = "the name is empty";
  } else if (Path.find('\0') != std::string_view::npos) {
    result.Refusal = "the name holds a NUL byte";
  } else if (IsSeparator(Path.front())) {
    result.Refusal = "the path is absolute";
  }
  if (result.Refused()) {
    return result;
  }
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= Path.size()) {
    std::size_t end = start;
    while (end < Path.size() && !IsSeparator(Path[end])) {
      ++end;
    }
    const std::string_view component = Path.substr(start, end - start);
    if (component == "..") {
      result.Refusal = "the path has a \"..\" component";
      return result;
    }
    if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  if (components.empty()) {
    result.Refusal = "the path names no file";
    return result;
  }
  // Judged once "." components are gone, so that "./C:/x" is refused as "C:/x" is.
  const std::string_view first = components.front();
  if (first.size() >= 2 && IsLetter(first[0]) && first[1] == ':') {
    result.Refusal = "the path starts with a drive letter";
    return result;
  }
  for (const std::string_view component : components) {
    if (!result.Path.empty()) {
      result.Path += '/';
    }
    result.Path += component;
  }
  return result;
}
