// tarnwick-thumbnailer: the picture that file managers show for a tileset, its tiles' sheet scaled
// to fit the size they ask for, written as a PNG. It reads its one input and writes its one output.
#include "base/Exception.h"
#include "base/Temporaries.h"
#include "cli/Common.h"
#include "image/Png.h"
#include "image/Scale.h"
#include "jj2/TilesetSheet.h"
#include "jj2/Unpack.h"

#include <getopt.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_THUMBNAILER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_THUMBNAILER_ASAN 1
#endif
#endif

namespace {

constexpr const char* ProgramName = "tarnwick-thumbnailer";
constexpr int DefaultSize = 256;
constexpr int LargestSize = 4096;

// What a hostile file may cost before the program gives up on it. A tileset of 4096 tiles needs
// about 30 MiB at its peak; a file that claims more (a stream that inflates without end) runs out
// of address space and fails as any file that cannot be read, long before the file manager waits
// for it. The processor time is a backstop: the work is a few hundredths of a second.
constexpr rlim_t AddressSpaceLimit = rlim_t{128} << 20;
constexpr rlim_t ProcessorSecondsLimit = 10;

void PrintUsage() {
  std::printf("Usage: %s [OPTION]... FILE OUTPUT\n"
              "Draw the tiles of the JJ2 tileset FILE (.j2t) as tarnwick-unpack --png draws\n"
              "them, scale the picture to fit a square of SIZE pixels with its aspect kept,\n"
              "and write it to OUTPUT as a PNG. File managers run it to show a tileset's\n"
              "thumbnail. A FILE that is no tileset, or is damaged or cut off, gets no\n"
              "OUTPUT.\n"
              "\n"
              "  -s, --size=SIZE  the side of the square, 1 to %d pixels (default %d)\n"
              "  -h, --help       show this help and exit\n"
              "  -V, --version    show the version and exit\n"
              "\n"
              "Exit status: 0 when OUTPUT was written, 1 when FILE has no picture or OUTPUT\n"
              "could not be written, 2 on a usage error.\n"
              "\n"
              "Report bugs to: %s\n",
              ProgramName, LargestSize, DefaultSize, Common::BugAddress);
}

// The size that Text asks for, 1 to LargestSize; empty when it is no such number.
std::optional<int> SizeOf(const char* Text) {
  if (*Text < '0' || *Text > '9') {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const long size = std::strtol(Text, &end, 10);
  if (errno != 0 || *end != '\0' || size < 1 || size > LargestSize) {
    return std::nullopt;
  }
  return static_cast<int>(size);
}

// AddressSanitizer needs far more address space than the limit leaves, so its builds go without.
#ifdef TARNWICK_THUMBNAILER_ASAN
constexpr bool AddressSpaceBounded = false;
#else
constexpr bool AddressSpaceBounded = true;
#endif

void LimitResources() {
  if (AddressSpaceBounded) {
    const rlimit space{AddressSpaceLimit, AddressSpaceLimit};
    setrlimit(RLIMIT_AS, &space);
  }
  const rlimit processor{ProcessorSecondsLimit, ProcessorSecondsLimit};
  setrlimit(RLIMIT_CPU, &processor);
}

// Why File, as UnpackFile left it, has no picture to draw, in a modder's words; empty when it has.
std::string NoPicture(const TJJ2File& File, const TUnpackResult& Result) {
  if (Result.Outcome == TUnpackOutcome::NotJJ2File) {
    return NotJJ2FileMessage;
  }
  if (Result.Outcome != TUnpackOutcome::Unpacked) {
    return Result.SystemError != 0 ? Result.Message + ": " + std::strerror(Result.SystemError)
           : Result.Reason.empty() ? Result.Message
                                   : Result.Message + ": " + Result.Reason;
  }
  if (!IsTileset(File)) {
    return "a level has no picture: only tilesets have one";
  }
  for (int i = 0; i < TJJ2File::StreamCount; ++i) {
    if (!File.Chunks[static_cast<std::size_t>(i)].StreamEnded) {
      return "stream " + std::to_string(i) + " is cut off";
    }
  }
  return {};
}

// Draws Input's thumbnail into Output; returns the exit status.
int MakeThumbnail(const std::string& Input, const std::string& Output, int Size) {
  TJJ2File file;
  TUnpackOptions options;
  options.Save = false;
  const TUnpackResult result = UnpackFile(file, Input, options);
  if (const std::string problem = NoPicture(file, result); !problem.empty()) {
    std::fputs(Common::ErrorLine(ProgramName, Input, problem).c_str(), stderr);
    return 1;
  }
  const TTilesetSheet sheet = DrawTilesetSheet(file);
  const std::string problem = !sheet.NothingToDraw.empty() ? sheet.NothingToDraw
                              : sheet.Problems.empty()     ? std::string()
                                                           : sheet.Problems.front();
  if (!problem.empty()) {
    std::fputs(Common::ErrorLine(ProgramName, Input, problem).c_str(), stderr);
    return 1;
  }
  const TPicture thumbnail = ScaleToFit(sheet.Rgba.data(), sheet.Width, sheet.Height, Size);
  try {
    WritePng(Output, thumbnail.Rgba.data(), thumbnail.Width, thumbnail.Height,
             DefaultPngCompressionLevel, false);
  } catch (...) {
    std::string message;
    int systemError = 0;
    std::string reason;
    CurrentFailure(message, systemError, reason);
    if (systemError != 0) {
      message += std::string(": ") + std::strerror(systemError);
    } else if (!reason.empty()) {
      message += ": " + reason;
    }
    std::fputs(Common::ErrorLine(ProgramName, Output, message).c_str(), stderr);
    return 1;
  }
  return 0;
}

int RunProgram(int argc, char** argv) {
  LimitResources();
  Temporaries::RemoveOnSignals();
  Common::PrepareOptions(argc, argv, ProgramName);
  static const option longOptions[] = {
      {"size", required_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  int size = DefaultSize;
  for (;;) {
    const int option = getopt_long(argc, argv, "s:hV", longOptions, nullptr);
    if (option == -1) {
      break;
    }
    switch (option) {
    case 's':
      if (const std::optional<int> asked = SizeOf(optarg)) {
        size = *asked;
      } else {
        return Common::UsageError(ProgramName, "invalid size '" + std::string(optarg) + "' (1 to " +
                                                   std::to_string(LargestSize) + ")");
      }
      break;
    case 'h':
      PrintUsage();
      return Common::FinishOutput(ProgramName);
    case 'V':
      Common::PrintVersion(ProgramName);
      return Common::FinishOutput(ProgramName);
    default:
      return Common::OptionError(ProgramName);
    }
  }
  if (argc - optind != 2) {
    return Common::UsageError(ProgramName, argc - optind < 2 ? "missing FILE or OUTPUT"
                                                             : "one FILE and one OUTPUT only");
  }
  return MakeThumbnail(argv[optind], argv[optind + 1], size);
}

} // namespace

int main(int argc, char** argv) {
  // What the steps above do not catch (memory that runs out while drawing) ends the program with
  // one line and status 1; WritePng has left no output behind by then.
  try {
    return RunProgram(argc, argv);
  } catch (...) {
    return Common::ProgramFailure(ProgramName);
  }
}
