// What the command-line programs share: the version text and the form of a usage error.
#pragma once

#include <string>

namespace Common {

// The version line of Program, then its copyright and licence, on standard output.
void PrintVersion(const char* Program);

// Says Problem on standard error, with a pointer to --help, and returns 2, the exit status of a
// usage error.
int UsageError(const char* Program, const std::string& Problem);

} // namespace Common
