// tarnwick-unpack: unpacks JJ2 level and tileset files from the command line, file after file, into
// the same four files next to each input that the desktop program writes.
#include "jj2/JJ2File.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* ProgramName = "tarnwick-unpack";

void PrintUsage(std::FILE* To) {
  std::fprintf(
      To,
      "Usage: %s [OPTION]... FILE...\n"
      "Unpack JJ2 level (.j2l) and tileset (.j2t) files: inflate the four streams of each\n"
      "FILE and write them next to it as FILE.data0 to FILE.data3.\n"
      "\n"
      "  -q, --quiet    print nothing for files that were unpacked\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n"
      "  --             treat every following argument as a FILE\n"
      "\n"
      "Exit status: 0 when every FILE was unpacked, 1 when any failed, 2 on a usage error.\n",
      ProgramName);
}

int UsageError(const std::string& Problem) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName,
               Problem.c_str(), ProgramName);
  return 2;
}

void ReportFailure(const std::string& File, const char* Message) {
  std::fprintf(stderr, "%s: %s: %s\n", ProgramName, File.c_str(), Message);
}

// Unpacks one file as the window's command does; true when its four files were written.
bool Unpack(const std::string& File, bool Quiet) {
  try {
    TJJ2File jj2File;
    if (!jj2File.OpenFile(File)) {
      ReportFailure(File, "not a JJ2 level or tileset (no \"LEVL\" or \"TILE\" at offset 180)");
      return false;
    }
    jj2File.SaveStreams();
    if (!Quiet) {
      std::printf("%s: %d %d %d %d bytes\n", File.c_str(), jj2File.Streams[0]->Size(),
                  jj2File.Streams[1]->Size(), jj2File.Streams[2]->Size(),
                  jj2File.Streams[3]->Size());
    }
    return true;
  } catch (const Exception& error) {
    ReportFailure(File, error.what());
  } catch (const std::bad_alloc&) {
    ReportFailure(File, EOutOfMemory().what());
  } catch (const std::exception& error) {
    ReportFailure(File, error.what());
  }
  return false;
}

} // namespace

int main(int argc, char** argv) {
  bool quiet = false;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-q" || argument == "--quiet") {
      quiet = true;
    } else if (argument == "-h" || argument == "--help") {
      PrintUsage(stdout);
      return 0;
    } else if (argument == "-V" || argument == "--version") {
      std::printf("%s %s\n", ProgramName, TARNWICK_VERSION);
      return 0;
    } else {
      return UsageError("unrecognised option '" + argument + "'");
    }
  }
  if (files.empty()) {
    return UsageError("no FILE given");
  }

  bool allUnpacked = true;
  for (const std::string& file : files) {
    allUnpacked = Unpack(file, quiet) && allUnpacked;
    // Each line goes out as soon as its file is done, also when standard output is a pipe.
    std::fflush(stdout);
  }
  return allUnpacked ? 0 : 1;
}
