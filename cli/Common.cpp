// What the command-line programs share.
#include "cli/Common.h"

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

int UsageError(const char* Program, const std::string& Problem) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", Program, Problem.c_str(),
               Program);
  return 2;
}

} // namespace Common
