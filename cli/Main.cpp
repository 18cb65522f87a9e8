// tarnwick-unpack: unpacks JJ2 level and tileset files from the command line into the same four
// files that the desktop program writes, or reports on them and checks them without writing.
#include "archive/ArchiveProcess.h"
#include "base/Temporaries.h"
#include "cli/ArchiveInputs.h"
#include "cli/Batch.h"
#include "cli/Common.h"
#include "cli/Inputs.h"
#include "cli/Links.h"
#include "cli/Report.h"
#include "image/Png.h"
#include "jj2/JJ2Report.h"
#include "jj2/TilesetSheet.h"
#include "jj2/Unpack.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* ProgramName = "tarnwick-unpack";

// A batch of more than this many files gets a progress line on a terminal.
constexpr std::size_t HandfulOfFiles = 5;

enum class TMode { Unpack, Info, Check, InfoAndCheck, Picture, Links, Graph };

struct TSettings {
  TMode Mode = TMode::Unpack;
  bool Json = false;
  bool Quiet = false;
  bool Recursive = false;
  bool Force = false; // replace outputs that were changed after their FILE
  std::string OutputDir;
  unsigned Jobs = 0; // 0: one per processor
  std::vector<std::string> GameFolders;
  TArchiveLimits Limits;
};

void PrintUsage() {
  std::printf("Usage: %s [OPTION]... FILE...\n"
              "Unpack JJ2 level (.j2l) and tileset (.j2t) files: inflate the four streams\n"
              "of each FILE and write them next to it as FILE.data0 to FILE.data3. Or\n"
              "report on each FILE and check it, writing nothing.\n"
              "\n"
              "  -i, --info            report what each FILE holds; write nothing\n"
              "  -c, --check           check each FILE and print FILE: OK or its problems;\n"
              "                        write nothing\n"
              "      --json            with --info, --check or --links: one JSON object per\n"
              "                        FILE per line\n"
              "      --png             draw the tiles of each tileset FILE into FILE.png, ten\n"
              "                        to a row; write nothing else (levels that -r finds\n"
              "                        are passed over)\n"
              "      --links           list each level's tileset, next, bonus and secret\n"
              "                        level and music, and the FILE or game file each one\n"
              "                        names; write nothing\n"
              "      --graph           print those links as a Graphviz graph on standard\n"
              "                        output\n"
              "      --game=DIR        with --links or --graph: the files in DIR count too\n"
              "  -r, --recursive       a FILE that is a folder stands for every .j2l and .j2t\n"
              "                        file below it\n"
              "  -o, --output-dir=DIR  write the outputs into DIR instead of next to each\n"
              "                        FILE; with -r they keep their path below the folder\n"
              "                        given\n"
              "  -f, --force           replace the outputs even where one was edited: changed\n"
              "                        after FILE and unlike its stream (without -f, such a\n"
              "                        FILE fails and none of its outputs is written)\n"
              "  -j, --jobs=N          work on N files at a time (default: one per\n"
              "                        processor)\n"
              "      --archive-limits=SECONDS,MEMORY[,INFLATE]\n"
              "                        bound the reading of each archive to SECONDS of\n"
              "                        processor time, MEMORY bytes and INFLATE bytes\n"
              "                        inflated in all (default: 30,1G,4G)\n"
              "  -q, --quiet           print nothing for files that went well, and no\n"
              "                        warnings\n"
              "  -h, --help            show this help and exit\n"
              "  -V, --version         show the version and exit\n"
              "  --                    treat every following argument as a FILE\n"
              "\n"
              "A FILE of - is standard input; it, and a FILE that is a pipe or FIFO, is\n"
              "read to its end. Only --info, --check and --links read standard input; a\n"
              "pipe's outputs need --output-dir.\n"
              "\n"
              "A FILE that is an archive (standard input and pipes too) stands for the\n"
              ".j2l and .j2t files in it, and in archives inside it, named ARCHIVE/PATH;\n"
              "their outputs need --output-dir, where they go by PATH. Each archive is\n"
              "read by a process of its own within --archive-limits.\n"
              "Tested: ZIP (stored, deflated), 7z, tar (bare, gzip, bzip2, xz).\n"
              "\n"
              "Exit status: 0 when every FILE was unpacked (with --check: was OK), 1 when\n"
              "any failed (or has a problem), 2 on a usage error. With --links or --graph:\n"
              "1 when a FILE cannot be read or a link is a problem.\n"
              "\n"
              "Report bugs to: %s\n",
              ProgramName, Common::BugAddress);
}

int UsageError(const std::string& Problem) {
  return Common::UsageError(ProgramName, Problem);
}

// The line for a file on standard error; no byte of its name or of the message can reach the
// terminal as a control character.
std::string ErrorLine(const std::string& File, const std::string& Message) {
  return Common::ErrorLine(ProgramName, File, Message);
}

// The warnings of an unpack that went through although the header does not tell the truth about
// a stream: one cut off, or one that inflates to another size than it declares.
std::string Warnings(const std::string& File, const TJJ2File& JJ2File) {
  std::string warnings;
  for (std::size_t i = 0; i < JJ2File.Chunks.size(); ++i) {
    const TJJ2File::TChunk& chunk = JJ2File.Chunks[i];
    const std::string stream = "stream " + std::to_string(i);
    if (!chunk.StreamEnded) {
      warnings += ErrorLine(File, "warning: " + stream +
                                      " is cut off: " + std::to_string(chunk.InflatedSize) +
                                      " bytes, declared " + std::to_string(chunk.DeclaredSize));
    } else if (chunk.InflatedSize != chunk.DeclaredSize) {
      warnings += ErrorLine(
          File, "warning: " + stream + " inflates to " + std::to_string(chunk.InflatedSize) +
                    " bytes but the header declares " + std::to_string(chunk.DeclaredSize));
    }
  }
  return warnings;
}

// Message followed by the system's reason, when there is one.
std::string WithReason(const std::string& Message, int SystemError) {
  return SystemError != 0 ? Message + ": " + std::strerror(SystemError) : Message;
}

// Why the outputs of Input cannot be written, or empty when they can. Standard input has neither
// a name nor a folder for them; a pipe has a name but no folder of its own (/dev/fd/63 is no place
// to write), so its outputs need -o DIR.
std::string WriteProblem(const Inputs::TInput& Input, const TSettings& Settings) {
  if (Input.Source == Inputs::TSource::StandardInput) {
    return "standard input is only read with --info, --check or --links; to unpack or draw "
           "it, save it to a file first";
  }
  if (Input.Source == Inputs::TSource::Pipe && Settings.OutputDir.empty()) {
    return "a pipe has no folder to write beside; give -o DIR for the outputs";
  }
  return {};
}

Batch::TOutcome UnpackOne(const Inputs::TInput& Input, const TSettings& Settings) {
  Batch::TOutcome outcome;
  if (const std::string problem = WriteProblem(Input, Settings); !problem.empty()) {
    outcome.Failed = true;
    outcome.Err = ErrorLine(Input.Path, problem);
    return outcome;
  }
  File::THandle folder;
  if (!Settings.OutputDir.empty()) {
    const std::string problem = Batch::MakeFoldersBelow(Settings.OutputDir, Input.OutputBase,
                                                        folder, outcome.ShortOfResources);
    if (!problem.empty()) {
      outcome.Failed = true;
      outcome.Err = ErrorLine(Input.Path, problem);
      return outcome;
    }
  }
  TJJ2File file;
  TUnpackOptions options;
  options.OutputBase = Input.OutputBase;
  // Inside a folder the user chose, a link or special file is replaced, never written through,
  // and the outputs are made in the folder the walk down opened.
  options.Replace.WriteThroughLinks = Settings.OutputDir.empty();
  options.Load = Input.Load;
  // Unlike the window, the command line is run again and again in a folder where someone edits the
  // outputs between an unpack and a pack.
  options.KeepChangedOutputs = !Settings.Force;
  options.ChangedSince = Input.Archive;
  options.Replace.Folder = folder.Descriptor();
  const TUnpackResult result = UnpackFile(file, Input.Path, options);
  outcome.BytesRead = file.MainStream ? file.MainStream->Size() : 0;
  switch (result.Outcome) {
  case TUnpackOutcome::Unpacked:
    if (!Settings.Quiet) {
      outcome.Out = Common::QuoteName(Input.Path) + ": " + std::to_string(file.Streams[0]->Size()) +
                    " " + std::to_string(file.Streams[1]->Size()) + " " +
                    std::to_string(file.Streams[2]->Size()) + " " +
                    std::to_string(file.Streams[3]->Size()) + " bytes\n";
      outcome.Err = Warnings(Input.Path, file);
    }
    break;
  case TUnpackOutcome::NotJJ2File:
    outcome.Failed = true;
    outcome.Err = ErrorLine(Input.Path, NotJJ2FileMessage);
    break;
  case TUnpackOutcome::OutputChanged:
    outcome.Failed = true;
    // Say what is known: an output that could not be read may or may not hold the stream.
    outcome.Err =
        ErrorLine(Input.Path, Common::QuoteName(result.ChangedOutput) +
                                  (result.ChangedOutputUnreadable
                                       ? " cannot be read to compare with its stream"
                                       : " was changed after " + Common::QuoteName(Input.Path)) +
                                  "; -f replaces it");
    break;
  case TUnpackOutcome::Failed:
    outcome.Failed = true;
    outcome.ShortOfResources = Batch::ShortOfResources(result.SystemError, result.Message);
    outcome.Err = ErrorLine(Input.Path, Report::FailureText(result));
    break;
  }
  return outcome;
}

Batch::TOutcome ReportOne(const Inputs::TInput& Input, const TSettings& Settings) {
  Batch::TOutcome outcome;
  TJJ2File file;
  TUnpackOptions options;
  options.Save = false;
  options.Load = Input.Load;
  const TUnpackResult result = UnpackFile(file, Input.Path, options);
  outcome.BytesRead = file.MainStream ? file.MainStream->Size() : 0;
  // A report of a stream that failed for want of memory says so only of this try.
  outcome.ShortOfResources = result.Outcome == TUnpackOutcome::Failed &&
                             Batch::ShortOfResources(result.SystemError, result.Message);

  // A file that could not be read as far as its chunks has no report, only its error.
  if (result.Outcome == TUnpackOutcome::NotJJ2File ||
      (result.Outcome == TUnpackOutcome::Failed && result.Stage == TUnpackStage::Reading)) {
    const std::string message = result.Outcome == TUnpackOutcome::NotJJ2File
                                    ? NotJJ2FileMessage
                                    : Report::FailureText(result);
    outcome.Failed = true;
    if (Settings.Json) {
      outcome.Out = Report::JsonError(Input.Path, message);
    } else {
      outcome.Err = ErrorLine(Input.Path, message);
    }
    return outcome;
  }

  const bool failed = result.Outcome == TUnpackOutcome::Failed;
  const TJJ2Report report = DescribeJJ2File(file, failed ? result.Message : std::string(),
                                            failed ? result.FailedStream : -1);
  const bool checking = Settings.Mode != TMode::Info;
  outcome.Failed = checking && !report.Problems.empty();
  if (Settings.Json) {
    outcome.Out = Report::Json(Input.Path, report);
    return outcome;
  }
  if (Settings.Mode != TMode::Check) {
    outcome.Out = Report::InfoText(Input.Path, report);
  }
  if (checking) {
    outcome.Out += Report::CheckText(Input.Path, report);
  }
  return outcome;
}

// Writes Sheet, the tiles of the tileset Input, into FILE.png or below the output folder, and words
// the line of the picture and its warnings.
Batch::TOutcome WritePicture(const Inputs::TInput& Input, const TSettings& Settings,
                             const TTilesetSheet& Sheet) {
  Batch::TOutcome outcome;
  outcome.Failed = true;
  File::THandle folder;
  if (!Settings.OutputDir.empty()) {
    const std::string problem = Batch::MakeFoldersBelow(Settings.OutputDir, Input.OutputBase,
                                                        folder, outcome.ShortOfResources);
    if (!problem.empty()) {
      outcome.Err = ErrorLine(Input.Path, problem);
      return outcome;
    }
  }

  const std::string picture = (Input.OutputBase.empty() ? Input.Path : Input.OutputBase) + ".png";
  try {
    WritePng(picture, Sheet.Rgba.data(), Sheet.Width, Sheet.Height, DefaultPngCompressionLevel,
             Settings.OutputDir.empty(), folder.Descriptor());
  } catch (const EStreamError& error) {
    outcome.ShortOfResources = Batch::ShortOfResources(error.SystemError, error.Message());
    outcome.Err = ErrorLine(Input.Path, WithReason(error.Message(), error.SystemError));
    return outcome;
  }
  outcome.Failed = false;
  if (!Settings.Quiet) {
    outcome.Out = Common::QuoteName(picture) + ": " + std::to_string(TTilesetSheet::TilesPerRow) +
                  " x " + std::to_string(Sheet.Height / TTilesetSheet::TileSize) + " tiles, " +
                  std::to_string(Sheet.TilesDrawn) + " drawn of " +
                  std::to_string(Sheet.TileCount) + "\n";
    for (const std::string& problem : Sheet.Problems) {
      outcome.Err += ErrorLine(Input.Path, "warning: " + problem);
    }
  }
  return outcome;
}

// Draws a tileset's tiles into FILE.png (or under the output folder): only the picture is written.
// Tiles that cannot be drawn stay transparent and are named in warnings; a tileset with nothing to
// draw fails and gets no picture. A level that -r found in a folder is passed over quietly.
Batch::TOutcome PictureOne(const Inputs::TInput& Input, const TSettings& Settings) {
  Batch::TOutcome outcome;
  outcome.Failed = true;
  if (const std::string problem = WriteProblem(Input, Settings); !problem.empty()) {
    outcome.Err = ErrorLine(Input.Path, problem);
    return outcome;
  }
  TJJ2File file;
  TUnpackOptions options;
  options.Save = false;
  options.Load = Input.Load;
  const TUnpackResult result = UnpackFile(file, Input.Path, options);
  outcome.BytesRead = file.MainStream ? file.MainStream->Size() : 0;
  if (Input.Found && IsLevel(file)) {
    outcome.Failed = false;
    outcome.Skipped = true;
    return outcome;
  }
  if (result.Outcome != TUnpackOutcome::Unpacked) {
    outcome.ShortOfResources = Batch::ShortOfResources(result.SystemError, result.Message);
    outcome.Err = ErrorLine(Input.Path, result.Outcome == TUnpackOutcome::NotJJ2File
                                            ? NotJJ2FileMessage
                                            : Report::FailureText(result));
    return outcome;
  }
  if (!IsTileset(file)) {
    outcome.Err = ErrorLine(Input.Path, "a level has no picture: only tilesets have one");
    return outcome;
  }
  const TTilesetSheet sheet = DrawTilesetSheet(file);
  if (!sheet.NothingToDraw.empty()) {
    outcome.Err = ErrorLine(Input.Path, sheet.NothingToDraw);
    return outcome;
  }
  Batch::TOutcome written = WritePicture(Input, Settings, sheet);
  written.BytesRead = outcome.BytesRead;
  return written;
}

// The one summary line after a batch of more than one file; files passed over are counted only
// when there are any.
void PrintSummary(const TSettings& Settings, std::size_t Good, std::size_t Bad, std::size_t Skipped,
                  std::int64_t BytesRead, double Seconds) {
  const char* goodWord = "unpacked";
  const char* badWord = "failed";
  if (Settings.Mode == TMode::Info) {
    goodWord = "reported";
  } else if (Settings.Mode == TMode::Picture) {
    goodWord = "drawn";
  } else if (Settings.Mode != TMode::Unpack) {
    goodWord = "OK";
    badWord = "not OK";
  }
  const std::string skipped = Skipped > 0 ? ", " + std::to_string(Skipped) + " skipped" : "";
  std::fprintf(stderr, "%zu %s, %zu %s%s, %s in %.1f s\n", Good, goodWord, Bad, badWord,
               skipped.c_str(), Batch::Bytes(static_cast<double>(BytesRead)).c_str(), Seconds);
}

enum TLongOnly {
  JsonOption = 256,
  PngOption,
  LinksOption,
  GraphOption,
  GameOption,
  ArchiveLimitsOption
};

// A size with an optional unit: "512", "64K", "1G" (binary units, in any letter case).
std::optional<std::int64_t> SizeOf(const std::string& Text) {
  std::size_t end = 0;
  while (end < Text.size() && Text[end] >= '0' && Text[end] <= '9') {
    ++end;
  }
  if (end == 0 || end > 12) {
    return std::nullopt;
  }
  std::int64_t value = std::stoll(Text.substr(0, end));
  const std::string unit = Text.substr(end);
  int shift = 0;
  if (unit == "k" || unit == "K") {
    shift = 10;
  } else if (unit == "m" || unit == "M") {
    shift = 20;
  } else if (unit == "g" || unit == "G") {
    shift = 30;
  } else if (!unit.empty()) {
    return std::nullopt;
  }
  if (value <= 0 || value > (std::int64_t{1} << (50 - shift))) {
    return std::nullopt;
  }
  return value << shift;
}

// The limits of reading one archive that Text sets: "SECONDS,MEMORY[,INFLATE]"; empty when it
// sets none that way.
std::optional<TArchiveLimits> ArchiveLimitsOf(const std::string& Text) {
  TArchiveLimits limits;
  const std::size_t first = Text.find(',');
  if (first == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t second = Text.find(',', first + 1);
  const std::string seconds = Text.substr(0, first);
  if (seconds.empty() || seconds.size() > 6 ||
      seconds.find_first_not_of("0123456789") != std::string::npos || std::stol(seconds) == 0) {
    return std::nullopt;
  }
  limits.ProcessorSeconds = std::stol(seconds);
  const std::optional<std::int64_t> memory = SizeOf(
      Text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  if (!memory) {
    return std::nullopt;
  }
  limits.Memory = *memory;
  if (second != std::string::npos) {
    const std::optional<std::int64_t> inflate = SizeOf(Text.substr(second + 1));
    if (!inflate) {
      return std::nullopt;
    }
    limits.Inflate = *inflate;
  }
  return limits;
}

// The modes the options ask for, before they are judged together.
struct TRequests {
  bool Info = false;
  bool Check = false;
  bool Picture = false;
  bool Links = false;
  bool Graph = false;
};

// Reads the options into Settings and Requests. Returns the exit status when the program ends
// here: after --help or --version, or on an option error; nothing when it goes on.
std::optional<int> ReadOptions(int argc, char** argv, TSettings& Settings, TRequests& Requests) {
  static const option LongOptions[] = {
      {"info", no_argument, nullptr, 'i'},
      {"check", no_argument, nullptr, 'c'},
      {"json", no_argument, nullptr, JsonOption},
      {"png", no_argument, nullptr, PngOption},
      {"links", no_argument, nullptr, LinksOption},
      {"graph", no_argument, nullptr, GraphOption},
      {"game", required_argument, nullptr, GameOption},
      {"archive-limits", required_argument, nullptr, ArchiveLimitsOption},
      {"recursive", no_argument, nullptr, 'r'},
      {"output-dir", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, 'f'},
      {"jobs", required_argument, nullptr, 'j'},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  Common::PrepareOptions(argc, argv, ProgramName);
  int option = 0;
  while ((option = getopt_long(argc, argv, "icro:fj:qhV", LongOptions, nullptr)) != -1) {
    switch (option) {
    case 'i':
      Requests.Info = true;
      break;
    case 'c':
      Requests.Check = true;
      break;
    case JsonOption:
      Settings.Json = true;
      break;
    case PngOption:
      Requests.Picture = true;
      break;
    case LinksOption:
      Requests.Links = true;
      break;
    case GraphOption:
      Requests.Graph = true;
      break;
    case GameOption:
      if (*optarg == '\0') {
        return UsageError("the game folder is empty");
      }
      Settings.GameFolders.emplace_back(optarg);
      break;
    case ArchiveLimitsOption: {
      const std::optional<TArchiveLimits> limits = ArchiveLimitsOf(optarg);
      if (!limits) {
        return UsageError(std::string("invalid archive limits '") + optarg +
                          "' (SECONDS,MEMORY[,INFLATE], as 30,1G,4G)");
      }
      Settings.Limits = *limits;
      break;
    }
    case 'r':
      Settings.Recursive = true;
      break;
    case 'o':
      Settings.OutputDir = optarg;
      if (Settings.OutputDir.empty()) {
        return UsageError("the output folder is empty");
      }
      break;
    case 'f':
      Settings.Force = true;
      break;
    case 'j': {
      const std::optional<unsigned> jobs = Common::JobsOf(optarg);
      if (!jobs) {
        return UsageError(Common::InvalidJobsProblem(optarg));
      }
      Settings.Jobs = *jobs;
      break;
    }
    case 'q':
      Settings.Quiet = true;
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
  return std::nullopt;
}

// Sets the mode of Settings from Requests. Returns the usage problem when the options cannot go
// together, or empty.
std::string ChooseMode(const TRequests& Requests, TSettings& Settings) {
  Settings.Mode = Requests.Info && Requests.Check ? TMode::InfoAndCheck
                  : Requests.Info                 ? TMode::Info
                  : Requests.Check                ? TMode::Check
                                                  : TMode::Unpack;
  if (Requests.Picture && Settings.Mode != TMode::Unpack) {
    return "--png cannot go with --info or --check";
  }
  if (Requests.Picture) {
    Settings.Mode = TMode::Picture;
  }
  const bool links = Requests.Links;
  if ((links || Requests.Graph) &&
      (Requests.Picture || Settings.Mode != TMode::Unpack || links == Requests.Graph)) {
    return links && Requests.Graph ? "--links cannot go with --graph"
                                   : std::string("--") + (links ? "links" : "graph") +
                                         " cannot go with --info, --check or --png";
  }
  if (!Settings.GameFolders.empty() && !links && !Requests.Graph) {
    return "--game needs --links or --graph";
  }
  if (links || Requests.Graph) {
    Settings.Mode = links ? TMode::Links : TMode::Graph;
  }
  if (Settings.Json && Settings.Mode == TMode::Graph) {
    return "--json cannot go with --graph";
  }
  if (Settings.Json && (Settings.Mode == TMode::Unpack || Settings.Mode == TMode::Picture)) {
    return "--json needs --info, --check or --links";
  }
  return {};
}

// The usage problem with the first of Folders that is no folder to read, or empty.
std::string GameFolderProblem(const std::vector<std::string>& Folders) {
  for (const std::string& folder : Folders) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
      return "the game folder " + Common::QuoteName(folder) + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
      return "the game folder " + Common::QuoteName(folder) + " is not a folder";
    }
  }
  return {};
}

// What a mode does with one input.
using TWork = Batch::TOutcome (*)(const Inputs::TInput&, const TSettings&);

TWork WorkOf(TMode Mode) {
  switch (Mode) {
  case TMode::Unpack:
    return UnpackOne;
  case TMode::Picture:
    return PictureOne;
  default:
    return ReportOne;
  }
}

// Work on Input, or its failure when it names nothing to work on or Work throws.
Batch::TOutcome WorkOn(TWork Work, const Inputs::TInput& Input, const TSettings& Settings) {
  Batch::TOutcome outcome;
  try {
    if (!Input.Error.empty()) {
      outcome.Failed = true;
      outcome.Err = ErrorLine(Input.Path, Input.Error);
    } else {
      outcome = Work(Input, Settings);
    }
  } catch (...) {
    outcome.Failed = true;
    outcome.Err = ErrorLine(Input.Path, CurrentExceptionMessage());
    outcome.ShortOfResources = Batch::ShortOfResources(0, CurrentExceptionMessage());
  }
  return outcome;
}

// The turns of the archives of a batch that writes: each is read only after every input before
// it that may be an archive is done, so that of two members of different archives whose outputs
// collide the one given later fails, whatever -j is.
class TTurns {
public:
  explicit TTurns(const std::vector<Inputs::TInput>& Inputs) : FDone(Inputs.size(), true) {
    for (std::size_t i = 0; i < Inputs.size(); ++i) {
      FDone[i] = !Inputs[i].MayBeArchive;
    }
  }

  void WaitForEarlier(std::size_t Index) {
    std::unique_lock guard(FLock);
    FChanged.wait(guard, [&] {
      return std::all_of(FDone.begin(), FDone.begin() + static_cast<std::ptrdiff_t>(Index),
                         [](bool Done) { return Done; });
    });
  }

  void Done(std::size_t Index) {
    {
      const std::lock_guard guard(FLock);
      FDone[Index] = true;
    }
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<bool> FDone;
};

// What a batch counts of the levels and tilesets of its archives, for the progress line.
struct TMemberCounts {
  std::atomic<std::size_t> Found{0};
  std::atomic<std::size_t> Done{0};
  std::atomic<std::int64_t> BytesRead{0};
  std::atomic<std::size_t> Archives{0};
};

// The outcome of an archive: its levels' and tilesets' outcomes in the order of their paths, then
// its notes and its failures.
Batch::TOutcome ArchiveOutcome(std::vector<std::pair<Inputs::TInput, Batch::TOutcome>> Members,
                               const ArchiveInputs::TFound& Found, const TSettings& Settings) {
  std::stable_sort(Members.begin(), Members.end(), [](const auto& A, const auto& B) {
    return A.first.Path != B.first.Path ? A.first.Path < B.first.Path
                                        : A.first.MemberOrder < B.first.MemberOrder;
  });
  Batch::TOutcome outcome;
  for (auto& [member, memberOutcome] : Members) {
    outcome.Parts.push_back(std::move(memberOutcome));
  }
  if (!Settings.Quiet) {
    for (const auto& [path, note] : Found.Notes) {
      Batch::TOutcome part;
      part.Note = true;
      part.Err = ErrorLine(path, "note: " + note);
      outcome.Parts.push_back(std::move(part));
    }
  }
  for (const auto& [path, failure] : Found.Failures) {
    Batch::TOutcome part;
    part.Failed = true;
    part.Err = ErrorLine(path, failure);
    outcome.Parts.push_back(std::move(part));
  }
  return outcome;
}

// Work on the input at Index: as an archive when it is one, else as a file.
Batch::TOutcome WorkOnInput(TWork Work, const std::vector<Inputs::TInput>& Inputs,
                            std::size_t Index, const TSettings& Settings,
                            ArchiveInputs::TClaims& Claims, TTurns& Turns, TMemberCounts& Counts) {
  Inputs::TInput input = Inputs[Index];
  const bool writes = Settings.Mode == TMode::Unpack || Settings.Mode == TMode::Picture;
  if (!input.Error.empty() || !input.MayBeArchive ||
      (writes && !WriteProblem(input, Settings).empty())) {
    Turns.Done(Index);
    return WorkOn(Work, input, Settings);
  }
  ArchiveInputs::TOptions options;
  options.OutputDir = Settings.OutputDir;
  options.Writes = writes;
  options.Jobs = Settings.Jobs;
  options.Limits = Settings.Limits;
  options.Claims = &Claims;
  if (writes) {
    options.BeforeReading = [&] { Turns.WaitForEarlier(Index); };
  }
  std::mutex lock;
  std::vector<std::pair<Inputs::TInput, Batch::TOutcome>> members;
  ArchiveInputs::TFound found;
  try {
    found = ArchiveInputs::ReadIfArchive(input, options, [&](const Inputs::TInput& Member) {
      ++Counts.Found;
      Batch::TOutcome outcome = WorkOn(Work, Member, Settings);
      Counts.BytesRead += outcome.BytesRead;
      ++Counts.Done;
      const std::lock_guard guard(lock);
      Inputs::TInput kept;
      kept.Path = Member.Path;
      kept.MemberOrder = Member.MemberOrder;
      members.emplace_back(std::move(kept), std::move(outcome));
    });
  } catch (...) {
    Turns.Done(Index);
    throw;
  }
  Turns.Done(Index);
  if (!found.Archive) {
    return WorkOn(Work, input, Settings);
  }
  ++Counts.Archives;
  return ArchiveOutcome(std::move(members), found, Settings);
}

// Unpacks, reports on, checks or draws Inputs in the mode of Settings, printing each one's lines
// in order and the summary. Returns the exit status.
int RunBatch(const std::vector<Inputs::TInput>& Inputs, const TSettings& Settings, double Start) {
  const TWork work = WorkOf(Settings.Mode);
  Batch::TProgressLine progress(!Settings.Quiet && isatty(STDERR_FILENO) == 1, Inputs.size(),
                                Inputs::TotalSize(Inputs));
  std::size_t good = 0;
  std::size_t bad = 0;
  std::size_t skipped = 0;
  std::int64_t bytesRead = 0;
  std::function<void(Batch::TOutcome&)> emitOne = [&](Batch::TOutcome& Outcome) {
    Common::WriteOutput(Outcome.Out);
    std::fwrite(Outcome.Err.data(), 1, Outcome.Err.size(), stderr);
    if (!Outcome.Parts.empty()) {
      for (Batch::TOutcome& part : Outcome.Parts) {
        emitOne(part);
      }
      return;
    }
    if (!Outcome.Note) {
      ++(Outcome.Skipped ? skipped : Outcome.Failed ? bad : good);
    }
    bytesRead += Outcome.BytesRead;
  };
  auto emit = [&](std::size_t, Batch::TOutcome& Outcome) {
    progress.Erase();
    emitOne(Outcome);
  };
  ArchiveInputs::TClaims claims;
  if (!Settings.OutputDir.empty()) {
    for (const Inputs::TInput& input : Inputs) {
      if (input.Error.empty()) {
        claims.Take(input.OutputBase, input.Path);
      }
    }
  }
  TTurns turns(Inputs);
  TMemberCounts counts;
  Batch::Run(
      Inputs.size(), Settings.Jobs,
      [&](std::size_t Index) {
        return WorkOnInput(work, Inputs, Index, Settings, claims, turns, counts);
      },
      emit,
      [&](std::size_t Done, std::int64_t Bytes) {
        // An archive counts as the files it holds, as far as they are known.
        const std::size_t archives = std::min<std::size_t>(counts.Archives, Done);
        const std::size_t total = Inputs.size() + counts.Found - archives;
        if (total > HandfulOfFiles) {
          progress.SetTotal(total);
          progress.Update(Done - archives + counts.Done, Bytes + counts.BytesRead);
        }
      },
      [&](std::size_t Index, const std::string& Message) {
        return Batch::FailedWith(ErrorLine(Inputs[Index].Path, Message));
      });
  progress.Erase();

  // Standard output is closed before the summary, so that a summary never follows lines that did
  // not reach it: after a write error there is none.
  const double seconds = Batch::Now() - Start;
  if (Common::FinishOutput(ProgramName) != 0) {
    return 1;
  }
  if (good + bad + skipped > 1 && !Settings.Quiet) {
    PrintSummary(Settings, good, bad, skipped, bytesRead, seconds);
  }
  return bad == 0 ? 0 : 1;
}

// The program: its options, then its work on the inputs they name.
int RunProgram(int argc, char** argv) {
  Temporaries::RemoveOnSignals();
  TSettings settings;
  TRequests requests;
  if (const std::optional<int> status = ReadOptions(argc, argv, settings, requests)) {
    return *status;
  }
  if (const std::string problem = ChooseMode(requests, settings); !problem.empty()) {
    return UsageError(problem);
  }
  if (const std::string problem = GameFolderProblem(settings.GameFolders); !problem.empty()) {
    return UsageError(problem);
  }
  const std::vector<std::string> arguments(argv + optind, argv + argc);
  if (arguments.empty()) {
    return UsageError("no FILE given");
  }
  if (settings.Jobs == 0) {
    settings.Jobs = Batch::AvailableProcessors();
  }

  const double start = Batch::Now();
  const std::vector<Inputs::TInput> inputs = Inputs::Collect(
      arguments, settings.Recursive, settings.OutputDir, Inputs::TArchives::Members);
  if (settings.Mode == TMode::Links || settings.Mode == TMode::Graph) {
    return Links::Run(ProgramName, inputs, settings.Limits, settings.GameFolders,
                      settings.Mode == TMode::Graph ? Links::TFormat::Graph
                      : settings.Json               ? Links::TFormat::Json
                                                    : Links::TFormat::Text,
                      settings.Jobs);
  }
  return RunBatch(inputs, settings, start);
}

} // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = ServeArchiveIfAsked(argc, argv)) {
    return *status;
  }
  // What no file's own handling catches (a result that cannot be printed for want of memory) ends
  // the program with one line and status 1, after the batch's workers have ended.
  try {
    return RunProgram(argc, argv);
  } catch (...) {
    return Common::ProgramFailure(ProgramName);
  }
}
