// tarnwick-pack: packs JJ2 level and tileset files again from the four stream files that
// tarnwick-unpack writes beside them, file after file, replacing each file as a whole.
#include "base/Temporaries.h"
#include "cli/Common.h"
#include "jj2/JJ2Pack.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* ProgramName = "tarnwick-pack";

void PrintUsage(std::FILE* To) {
  std::fprintf(
      To,
      "Usage: %s [OPTION]... FILE...\n"
      "Pack JJ2 level (.j2l) and tileset (.j2t) files again: deflate the streams in FILE.data0\n"
      "to FILE.data3 into a new FILE, keeping FILE's header and the bytes after its streams.\n"
      "FILE is replaced as a whole once the new file is on disk.\n"
      "\n"
      "  -1 ... -9             compression level, from fastest to best (default 9)\n"
      "  -o, --output=OUT      write OUT instead of replacing FILE (one FILE only)\n"
      "  -n, --dry-run         build each file in memory and report it; write nothing\n"
      "      --strip-trailing  drop the bytes that follow FILE's streams\n"
      "  -q, --quiet           print nothing for files that were packed\n"
      "  -h, --help            show this help and exit\n"
      "  -V, --version         show the version and exit\n"
      "  --                    treat every following argument as a FILE\n"
      "\n"
      "Exit status: 0 when every FILE was packed, 1 when any failed, 2 on a usage error.\n",
      ProgramName);
}

int UsageError(const std::string& Problem) {
  return Common::UsageError(ProgramName, Problem);
}

// The line for a file that was packed, as the README and the manual page show it.
std::string SuccessLine(const std::string& File, const TPackResult& Result, bool DryRun) {
  std::string line = File + ": " + std::to_string(TJJ2File::StreamCount) + " streams, " +
                     std::to_string(Result.NewSize) + " bytes, was " +
                     std::to_string(Result.OldSize);
  if (!Result.TrailingKept && Result.TrailingSize > 0) {
    line += ", " + std::to_string(Result.TrailingSize) + " trailing bytes dropped";
  }
  if (DryRun) {
    line += ", not written";
  } else if (Result.Written != File) {
    line += ", written to " + Result.Written;
  }
  return line;
}

// The line for a file that failed; an errno behind the failure is named as GNU tools name it.
std::string FailureLine(const std::string& File, const TPackResult& Result) {
  std::string line = std::string(ProgramName) + ": " + File + ": " + Result.Message;
  if (Result.SystemError != 0) {
    line += std::string(": ") + std::strerror(Result.SystemError);
  }
  return line;
}

enum TLongOnly { StripTrailingOption = 256 };

} // namespace

int main(int argc, char** argv) {
  Temporaries::RemoveOnSignals();
  TPackFileOptions options;
  bool quiet = false;

  const option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"dry-run", no_argument, nullptr, 'n'},
      {"strip-trailing", no_argument, nullptr, StripTrailingOption},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt reports unknown options itself unless told not to; the message here is our own.
  opterr = 0;
  int choice = 0;
  while ((choice = getopt_long(argc, argv, ":123456789o:nqhV", longOptions, nullptr)) != -1) {
    switch (choice) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      options.Pack.Level = choice - '0';
      break;
    case 'o':
      if (*optarg == '\0') {
        return UsageError("empty output file name");
      }
      options.Output = optarg;
      break;
    case 'n':
      options.Write = false;
      break;
    case StripTrailingOption:
      options.Pack.StripTrailing = true;
      break;
    case 'q':
      quiet = true;
      break;
    case 'h':
      PrintUsage(stdout);
      return 0;
    case 'V':
      Common::PrintVersion(ProgramName);
      return 0;
    case ':':
      return UsageError("option '" + std::string(argv[optind - 1]) + "' needs a value");
    default:
      return UsageError("unrecognised option '" +
                        (optopt != 0 ? "-" + std::string(1, static_cast<char>(optopt))
                                     : std::string(argv[optind - 1])) +
                        "'");
    }
  }
  const std::vector<std::string> files(argv + optind, argv + argc);
  if (files.empty()) {
    return UsageError("no FILE given");
  }
  if (!options.Output.empty() && files.size() > 1) {
    return UsageError("--output takes one FILE, not " + std::to_string(files.size()));
  }

  bool allPacked = true;
  for (const std::string& file : files) {
    const TPackResult result = PackFile(file, options);
    if (result.Outcome == TPackOutcome::Packed) {
      if (!quiet) {
        std::printf("%s\n", SuccessLine(file, result, !options.Write).c_str());
      }
    } else {
      std::fprintf(stderr, "%s\n", FailureLine(file, result).c_str());
      allPacked = false;
    }
    // Each line goes out as soon as its file is done, also when standard output is a pipe.
    std::fflush(stdout);
  }
  return allPacked ? 0 : 1;
}
