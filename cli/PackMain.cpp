// tarnwick-pack: packs JJ2 level and tileset files again from the four stream files that
// tarnwick-unpack writes beside them or into a folder, replacing each file as a whole.
#include "base/Exception.h"
#include "base/Temporaries.h"
#include "cli/Batch.h"
#include "cli/Common.h"
#include "cli/Inputs.h"
#include "jj2/JJ2Pack.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The name leads the help text, every usage and failure line, and the version output.
constexpr const char* ProgramName = "tarnwick-pack";

// The format takes two strings: the program name, then the bug-report address from Common.
void PrintUsage() {
  std::printf("Usage: %s [OPTION]... FILE...\n"
              "Pack JJ2 level (.j2l) and tileset (.j2t) files again: deflate the streams in\n"
              "FILE.data0 to FILE.data3 into a new FILE, keeping FILE's header and the bytes\n"
              "after its streams. FILE is replaced as a whole once the new file is on disk.\n"
              "\n"
              "  -1 ... -9              compression level, from fastest to best (default 9)\n"
              "  -o, --output=OUT       write OUT instead of replacing FILE (one FILE only)\n"
              "  -s, --streams-dir=DIR  read the streams from DIR, where tarnwick-unpack\n"
              "                         -o DIR wrote them; with -r by their path below\n"
              "                         the folder given\n"
              "  -r, --recursive        a FILE that is a folder stands for every .j2l and .j2t\n"
              "                         file below it\n"
              "  -j, --jobs=N           work on N files at a time (default: one per processor)\n"
              "  -n, --dry-run          build each file in memory and report it; write nothing\n"
              "      --strip-trailing   drop the bytes that follow FILE's streams\n"
              "  -q, --quiet            print nothing for files that were packed\n"
              "  -h, --help             show this help and exit\n"
              "  -V, --version          show the version and exit\n"
              "  --                     treat every following argument as a FILE\n"
              "\n"
              "Exit status: 0 when every FILE was packed, 1 when any failed, 2 on a usage\n"
              "error.\n"
              "\n"
              "Report bugs to: %s\n",
              ProgramName, Common::BugAddress);
}

// RunProgram returns this result directly as the exit status, so a usage error ends the run before
// any file is read.
int UsageError(const std::string& Problem) {
  return Common::UsageError(ProgramName, Problem);
}

// The line for a file that was packed, as the README and the manual page show it.
std::string SuccessLine(const std::string& File, const TPackResult& Result, bool DryRun) {
  // With NewSize 1200 and OldSize 1500 the line reads "NAME: K streams, 1200 bytes, was 1500",
  // where K is TJJ2File::StreamCount.
  std::string line = Common::QuoteName(File) + ": " + std::to_string(TJJ2File::StreamCount) +
                     " streams, " + std::to_string(Result.NewSize) + " bytes, was " +
                     std::to_string(Result.OldSize);
  // The note appears only when trailing bytes were dropped and there were some to drop; stripping
  // a file with nothing after its streams adds nothing.
  if (!Result.TrailingKept && Result.TrailingSize > 0) {
    line += ", " + std::to_string(Result.TrailingSize) + " trailing bytes dropped";
  }
  // A dry run says "not written" even with --output. Otherwise a destination is named only when it
  // differs from the input path.
  if (DryRun) {
    line += ", not written";
  } else if (Result.Written != File) {
    line += ", written to " + Common::QuoteName(Result.Written);
  }
  return line + "\n";
}

// The line for a file that failed, or for Message about it; an errno behind the failure is named
// as GNU tools name it. No byte of the name or the message reaches the terminal as a control.
std::string FailureLine(const std::string& File, const std::string& Message, int SystemError = 0,
                        const std::string& Reason = {}) {
  // With Message "cannot open", a nonzero SystemError and Reason "bad header", the text is "cannot
  // open: <strerror text>: bad header". A zero SystemError adds no strerror part.
  std::string text = SystemError != 0 ? Message + ": " + std::strerror(SystemError) : Message;
  if (!Reason.empty()) {
    text += ": " + Reason;
  }
  return Common::ErrorLine(ProgramName, File, text);
}

// One instance is filled from the options and then passed read-only to every PackOne call.
struct TSettings {
  TPackFileOptions Options;
  bool Quiet = false;
  bool Recursive = false;
  std::string StreamsDir;
  // RunProgram replaces 0 with Batch::AvailableProcessors() after the options are parsed.
  unsigned Jobs = 0; // 0: one per processor
};

// Builds a file's output and error text without printing it; the emit callback in RunProgram
// prints it. An error already recorded by Inputs::Collect is reported before the source is
// checked.
Batch::TOutcome PackOne(const Inputs::TInput& Input, const TSettings& Settings) {
  Batch::TOutcome outcome;
  if (!Input.Error.empty()) {
    outcome.Failed = true;
    outcome.Err = FailureLine(Input.Path, Input.Error);
    return outcome;
  }
  // A pack replaces the file it read, which standard input and a pipe cannot have done.
  if (Input.Source != Inputs::TSource::File) {
    outcome.Failed = true;
    outcome.Err = FailureLine(Input.Path, Input.Source == Inputs::TSource::StandardInput
                                              ? "standard input cannot be packed in place"
                                              : "a pipe cannot be packed in place");
    return outcome;
  }
  // Settings is shared by every call, so each input's stream base goes into its own copy of the
  // options.
  TPackFileOptions options = Settings.Options;
  options.StreamBase = Input.OutputBase;
  const TPackResult result = PackFile(Input.Path, options);
  // Set even when packing fails, so a failed file still counts the bytes reported as read.
  outcome.BytesRead = result.OldSize;
  if (result.Outcome == TPackOutcome::Packed) {
    // Quiet hides a packed file's line and its warnings. Failures are reported either way.
    if (!Settings.Quiet) {
      outcome.Out = SuccessLine(Input.Path, result, !options.Write);
      for (const std::string& warning : result.Warnings) {
        outcome.Err += FailureLine(Input.Path, "warning: " + warning);
      }
    }
  } else {
    outcome.Failed = true;
    // Marks failures that came from a lack of system resources, as Batch::ShortOfResources judges
    // from the errno and message.
    outcome.ShortOfResources = Batch::ShortOfResources(result.SystemError, result.Message);
    outcome.Err = FailureLine(Input.Path, result.Message, result.SystemError, result.Reason);
  }
  return outcome;
}

// 256 lies above every character value, so getopt_long returns it only for --strip-trailing and it
// cannot clash with a short option.
enum TLongOnly { StripTrailingOption = 256 };

// The program: its options, then its work on the files they name.
int RunProgram(int argc, char** argv) {
  // Runs first, before any option is parsed or file is packed.
  Temporaries::RemoveOnSignals();
  TSettings settings;
  // The option cases write through this alias into settings.Options.
  TPackFileOptions& options = settings.Options;

  const option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"streams-dir", required_argument, nullptr, 's'},
      {"recursive", no_argument, nullptr, 'r'},
      {"jobs", required_argument, nullptr, 'j'},
      {"dry-run", no_argument, nullptr, 'n'},
      {"strip-trailing", no_argument, nullptr, StripTrailingOption},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Common::PrepareOptions(argc, argv, ProgramName);
  int choice = 0;
  // In the option string the digits take no argument, and o, s and j each need one.
  while ((choice = getopt_long(argc, argv, "123456789o:s:rj:nqhV", longOptions, nullptr)) != -1) {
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
      // For -7, choice is '7' and the level becomes 7. A later digit option overrides an earlier
      // one.
      options.Pack.Level = choice - '0';
      break;
    case 'o':
      // An empty argument is refused here rather than passed on as an output path.
      if (*optarg == '\0') {
        return UsageError("empty output file name");
      }
      options.Output = optarg;
      break;
    case 's':
      if (*optarg == '\0') {
        return UsageError("the streams folder is empty");
      }
      settings.StreamsDir = optarg;
      break;
    case 'r':
      settings.Recursive = true;
      break;
    case 'j': {
      const std::optional<unsigned> jobs = Common::JobsOf(optarg);
      if (!jobs) {
        return UsageError(Common::InvalidJobsProblem(optarg));
      }
      settings.Jobs = *jobs;
      break;
    }
    case 'n':
      // The success line reads dry-run mode back from this flag.
      options.Write = false;
      break;
    case StripTrailingOption:
      options.Pack.StripTrailing = true;
      break;
    case 'q':
      settings.Quiet = true;
      break;
    case 'h':
      PrintUsage();
      // Help and version output ends the program with the status that FinishOutput reports.
      return Common::FinishOutput(ProgramName);
    case 'V':
      Common::PrintVersion(ProgramName);
      return Common::FinishOutput(ProgramName);
    default:
      return Common::OptionError(ProgramName);
    }
  }
  // After the getopt_long loop, optind points at the first FILE, so these are the remaining
  // arguments, including any after "--".
  const std::vector<std::string> files(argv + optind, argv + argc);
  if (files.empty()) {
    return UsageError("no FILE given");
  }
  // This check runs on the names as given. The second check runs after expansion, because -r can
  // turn one folder into many files or none, and inputs.size() != 1 also rejects zero.
  if (!options.Output.empty() && files.size() > 1) {
    return UsageError("--output takes one FILE, not " + std::to_string(files.size()));
  }
  const std::vector<Inputs::TInput> inputs =
      Inputs::Collect(files, settings.Recursive, settings.StreamsDir);
  if (!options.Output.empty() && inputs.size() != 1) {
    return UsageError("--output takes one FILE, not " + std::to_string(inputs.size()));
  }
  if (settings.Jobs == 0) {
    settings.Jobs = Batch::AvailableProcessors();
  }

  bool allPacked = true;
  // Each file's exception becomes that file's failure, so one bad file does not stop the rest of
  // the batch.
  auto work = [&](std::size_t Index) {
    try {
      return PackOne(inputs[Index], settings);
    } catch (...) {
      Batch::TOutcome outcome;
      outcome.Failed = true;
      outcome.Err = FailureLine(inputs[Index].Path, CurrentExceptionMessage());
      return outcome;
    }
  };
  // Packed lines go to standard output through Common::WriteOutput, and error text goes to
  // standard error as raw bytes. Any failed outcome clears allPacked.
  auto emit = [&](std::size_t, Batch::TOutcome& Outcome) {
    Common::WriteOutput(Outcome.Out);
    std::fwrite(Outcome.Err.data(), 1, Outcome.Err.size(), stderr);
    allPacked = allPacked && !Outcome.Failed;
  };
  Batch::Run(inputs.size(), settings.Jobs, work, emit);
  // A failure to finish standard output gives status 1 even when every file was packed.
  if (Common::FinishOutput(ProgramName) != 0) {
    return 1;
  }
  return allPacked ? 0 : 1;
}

} // namespace

// Anything thrown past RunProgram is turned into Common::ProgramFailure's status and line.
int main(int argc, char** argv) {
  // What no file's own handling catches (a result that cannot be printed for want of memory) ends
  // the program with one line and status 1, after the batch's workers have ended.
  try {
    return RunProgram(argc, argv);
  } catch (...) {
    return Common::ProgramFailure(ProgramName);
  }
}
