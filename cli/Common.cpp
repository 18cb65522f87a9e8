// What the command-line programs share.
#include "cli/Common.h"

#include <algorithm>
#include <cstdio>

namespace Common {

void PrintVersion(const char* Program) {
  std::printf("%s %s\n"
              "Copyright (c) 2026 the Tarnwick authors.\n"
              "License MIT: <https://opensource.org/licenses/MIT>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n",
              Program, TARNWICK_VERSION);
}

std::string QuoteName(const std::string& Name) {
  const auto isControl = [](unsigned char Byte) { return Byte < 0x20 || Byte == 0x7F; };
  if (std::none_of(Name.begin(), Name.end(), isControl)) {
    return Name;
  }
  std::string quoted;
  bool inQuotes = false;
  for (const char character : Name) {
    const auto byte = static_cast<unsigned char>(character);
    if (isControl(byte)) {
      if (inQuotes) {
        quoted += '\'';
        inQuotes = false;
      }
      static constexpr char Named[] = "abtnvfr";
      char escape[8];
      if (byte >= '\a' && byte <= '\r') {
        std::snprintf(escape, sizeof escape, "$'\\%c'", Named[byte - '\a']);
      } else {
        std::snprintf(escape, sizeof escape, "$'\\%03o'", byte);
      }
      quoted += escape;
      continue;
    }
    if (!inQuotes) {
      quoted += '\'';
      inQuotes = true;
    }
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  if (inQuotes) {
    quoted += '\'';
  }
  return quoted;
}

int UsageError(const char* Program, const std::string& Problem) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", Program, Problem.c_str(),
               Program);
  return 2;
}

} // namespace Common
