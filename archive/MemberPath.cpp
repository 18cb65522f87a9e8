// Repairing member names into UTF-8 and judging member paths.
#include "archive/MemberPath.h"

#include <cstddef>
#include <vector>

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of Text, or 0 when there is none
// (Unicode's table of well-formed byte sequences).
std::size_t SequenceLength(std::string_view Text) {
  const auto byte = [&](std::size_t At) { return static_cast<unsigned char>(Text[At]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, which rules out overlong forms,
  unsigned char high = 0xBF; // surrogates and code points past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (Text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t at = 2; at < length; ++at) {
    if (byte(at) < 0x80 || byte(at) > 0xBF) {
      return 0;
    }
  }
  return length;
}

bool IsSeparator(char Character) {
  return Character == '/' || Character == '\\';
}

bool IsLetter(char Character) {
  return (Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z');
}

} // namespace

std::string RepairUtf8(std::string_view Text) {
  std::string repaired;
  repaired.reserve(Text.size());
  while (!Text.empty()) {
    const std::size_t length = SequenceLength(Text);
    if (length == 0) {
      repaired += Replacement;
      Text.remove_prefix(1);
    } else {
      repaired += Text.substr(0, length);
      Text.remove_prefix(length);
    }
  }
  return repaired;
}

TMemberPath CleanMemberPath(std::string_view Path) {
  TMemberPath result;
  if (Path.empty()) {
    result.Refusal = "the name is empty";
  } else if (Path.find('\0') != std::string_view::npos) {
    result.Refusal = "the name holds a NUL byte";
  } else if (IsSeparator(Path.front())) {
    result.Refusal = "the path is absolute";
  } else if (Path.size() >= 2 && IsLetter(Path[0]) && Path[1] == ':') {
    result.Refusal = "the path starts with a drive letter";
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
  for (const std::string_view component : components) {
    if (!result.Path.empty()) {
      result.Path += '/';
    }
    result.Path += component;
  }
  return result;
}
