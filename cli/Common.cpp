// What the command-line programs share.
#include "cli/Common.h"

#include "base/Utf8.h"

#include "base/Exception.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Common {
namespace {

// The errno of the first write to standard output that failed; 0 while none has.
int FirstOutputError = 0;

constexpr unsigned MostJobs = 1024;

bool IsAsciiControl(unsigned char Byte) {
  return Byte < 0x20 || Byte == 0x7F;
}

// U+0080 to U+009F, the C1 controls, as UTF-8.
bool IsC1Control(const std::string& Text, std::size_t At, std::size_t Length) {
  return Length == 2 && static_cast<unsigned char>(Text[At]) == 0xC2 &&
         static_cast<unsigned char>(Text[At + 1]) <= 0x9F;
}

// Whether the character of Length bytes at Text[At] (as Utf8Length gives it) is a control
// character: a byte below 0x20, 0x7F, or U+0080 to U+009F.
bool IsControl(const std::string& Text, std::size_t At, std::size_t Length) {
  return (Length == 1 && IsAsciiControl(static_cast<unsigned char>(Text[At]))) ||
         IsC1Control(Text, At, Length);
}

bool HoldsControl(const std::string& Name) {
  for (std::size_t i = 0; i < Name.size();) {
    const std::size_t length = Utf8SequenceLength(Name, i);
    if (IsControl(Name, i, length)) {
      return true;
    }
    i += length == 0 ? 1 : length;
  }
  return false;
}

// One byte inside $'...': a C escape where there is one, else three octal digits.
void AppendEscape(std::string& Out, unsigned char Byte) {
  static const char Letters[] = "abtnvfr"; // for 7 to 13
  if (Byte >= 7 && Byte <= 13) {
    Out += '\\';
    Out += Letters[Byte - 7];
    return;
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(Byte));
  Out += octal;
}

} // namespace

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

void PrepareOptions(int Argc, char** Argv, const char* Program) {
  opterr = 1;
  // getopt names the program by Argv[0]; a program started by its path still says its own name.
  if (Argc > 0) {
    Argv[0] = const_cast<char*>(Program);
  }
}

int OptionError(const char* Program) {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", Program);
  return 2;
}

std::optional<unsigned> JobsOf(const char* Text) {
  char* end = nullptr;
  errno = 0;
  const long jobs = std::strtol(Text, &end, 10);
  if (errno != 0 || end == Text || *end != '\0' || jobs < 1 || jobs > long{MostJobs}) {
    return std::nullopt;
  }
  return static_cast<unsigned>(jobs);
}

std::string InvalidJobsProblem(const char* Text) {
  return std::string("invalid number of jobs '") + Text + "' (1 to " + std::to_string(MostJobs) +
         ")";
}

void WriteOutput(const std::string& Text) {
  errno = 0;
  const bool written =
      Text.empty() || std::fwrite(Text.data(), 1, Text.size(), stdout) == Text.size();
  if ((!written || std::fflush(stdout) != 0) && FirstOutputError == 0) {
    FirstOutputError = errno != 0 ? errno : EIO;
  }
}

int ProgramFailure(const char* Program) noexcept {
  try {
    const std::string line =
        std::string(Program) + ": " + Printable(CurrentExceptionMessage()) + "\n";
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    // Not even the line could be made: what is left to say is the lack of memory.
    std::fprintf(stderr, "%s: Out of memory\n", Program);
  }
  return 1;
}

int FinishOutput(const char* Program) {
  int error = FirstOutputError;
  errno = 0;
  if (std::fflush(stdout) != 0 && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (std::ferror(stdout) != 0 && error == 0) {
    error = EIO;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): closing stdout reports a late write error
  if (std::fclose(stdout) != 0 && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error != 0) {
    std::fprintf(stderr, "%s: write error: %s\n", Program, std::strerror(error));
    return 1;
  }
  return 0;
}

std::string QuoteName(const std::string& Name) {
  if (!HoldsControl(Name)) {
    return Name;
  }
  std::string quoted = "'";
  bool inEscapes = false; // inside $'...'
  for (std::size_t i = 0; i < Name.size();) {
    const std::size_t length = Utf8SequenceLength(Name, i);
    const auto byte = static_cast<unsigned char>(Name[i]);
    if (length == 0 || IsControl(Name, i, length)) {
      if (!inEscapes) {
        quoted += "'$'";
        inEscapes = true;
      }
      const std::size_t count = length == 0 ? 1 : length;
      for (std::size_t j = 0; j < count; ++j) {
        AppendEscape(quoted, static_cast<unsigned char>(Name[i + j]));
      }
      i += count;
      continue;
    }
    if (byte == '\'') {
      // Closes the quotes or the escapes alike, then a quote of its own, then opens plain quotes.
      quoted += "'\\''";
      inEscapes = false;
    } else {
      if (inEscapes) {
        quoted += "''";
        inEscapes = false;
      }
      quoted.append(Name, i, length);
    }
    i += length;
  }
  quoted += "'";
  return quoted;
}

std::string ErrorLine(const char* Program, const std::string& File, const std::string& Message) {
  return std::string(Program) + ": " + QuoteName(File) + ": " + Printable(Message) + "\n";
}

std::string Printable(const std::string& Text) {
  std::string shown;
  shown.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size();) {
    const std::size_t length = Utf8SequenceLength(Text, i);
    const std::size_t count = length == 0 ? 1 : length;
    if (IsControl(Text, i, length)) {
      for (std::size_t j = i; j < i + count; ++j) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(Text[j]));
        shown += escape;
      }
    } else {
      shown.append(Text, i, count);
    }
    i += count;
  }
  return shown;
}

} // namespace Common
