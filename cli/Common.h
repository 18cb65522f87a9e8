// What the command-line programs share: the version text and the form of a usage error.
#pragma once

#include <string>

namespace Common {

// The version line of Program, then its copyright and licence, on standard output.
void PrintVersion(const char* Program);

// Says Problem on standard error, with a pointer to --help, and returns 2, the exit status of a
// usage error.
int UsageError(const char* Program, const std::string& Problem);

// Name as it can be shown on a line of text: unchanged unless it holds a control byte, else in
// the shell's quotes, each control byte as $'\ooo' ('a'$'\n''b' for "a", a newline, "b").
std::string QuoteName(const std::string& Name);

} // namespace Common
