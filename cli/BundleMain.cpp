// tarnwick-bundle: writes the ZIP archive a pack author uploads, holding the levels given, every
// level their links reach, and the tilesets, music and scripts they need, flat at its root.
#include "archive/ZipWriter.h"
#include "base/Exception.h"
#include "base/File.h"
#include "base/FileErrors.h"
#include "base/Temporaries.h"
#include "cli/Batch.h"
#include "cli/Bundle.h"
#include "cli/Common.h"
#include "cli/Inputs.h"

#include <fcntl.h>
#include <getopt.h>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr const char* ProgramName = "tarnwick-bundle";

void PrintUsage() {
  std::printf(
      "Usage: %s [OPTION]... -o OUT.zip LEVEL...\n"
      "Write the ZIP archive of a pack of JJ2 levels: each LEVEL and every level its next,\n"
      "bonus and secret links reach, with the tileset and music of each, its script\n"
      "(LEVEL.j2as) and the files the script includes or requires. Names resolve as\n"
      "tarnwick-unpack --links resolves them, among the files in the folder of each LEVEL\n"
      "and in --game DIR; what is found only in DIR is left out. Every file goes in at\n"
      "the archive's root under its own name.\n"
      "\n"
      "  -o, --output=OUT      the archive to write (required); it is written beside OUT\n"
      "                        and takes OUT's place when complete\n"
      "  -f, --force           replace OUT when it exists\n"
      "      --game=DIR        names may resolve to the game's files in DIR (repeatable);\n"
      "                        those stay out of the archive\n"
      "      --allow-missing   write the archive although a tileset or a file that a\n"
      "                        script names is missing (a warning then)\n"
      "      --readme=FILE     add FILE to the archive too\n"
      "  -r, --recursive       a LEVEL that is a folder stands for every level below it,\n"
      "                        and names resolve below the folders too\n"
      "  -j, --jobs=N          read N levels at a time (default: one per processor)\n"
      "  -n, --dry-run         list what would go in, problems or not; write nothing\n"
      "  -q, --quiet           list nothing, and say only problems and failures\n"
      "      --json            one JSON object with the members and the problems\n"
      "  -h, --help            show this help and exit\n"
      "  -V, --version         show the version and exit\n"
      "  --                    treat every following argument as a LEVEL\n"
      "\n"
      "Exit status: 0 when the archive was written (or, with -n, could be), 1 when a\n"
      "problem kept it from being written, 2 on a usage error.\n"
      "\n"
      "Report bugs to: %s\n",
      ProgramName, Common::BugAddress);
}

int UsageError(const std::string& Problem) {
  return Common::UsageError(ProgramName, Problem);
}

struct TSettings {
  std::string Output;
  bool Force = false;
  bool Recursive = false;
  bool DryRun = false;
  bool Json = false;
  bool Quiet = false;
  unsigned Jobs = 0; // 0: one per processor
  Bundle::TOptions Options;
};

// The message of the exception being handled, with the system's reason or the engine's after it,
// as the other programs word a failure.
std::string FailureText() {
  std::string message;
  int systemError = 0;
  std::string reason;
  CurrentFailure(message, systemError, reason);
  if (systemError != 0) {
    message += std::string(": ") + std::strerror(systemError);
  }
  if (!reason.empty()) {
    message += ": " + reason;
  }
  return message;
}

// The levels that Arguments name, read: folders searched with Recursive. Levels found below a
// folder are the levels there; a tileset found beside them is no LEVEL (it goes in only when a
// level uses it).
std::vector<TPackFile> ReadLevels(const std::vector<std::string>& Arguments, bool Recursive,
                                  unsigned Jobs, Bundle::TContents& Contents) {
  const std::vector<Inputs::TInput> inputs = Inputs::Collect(Arguments, Recursive, {});
  std::vector<TPackFile> files(inputs.size());
  std::vector<Bundle::TContents> read(inputs.size());
  Batch::Run(
      inputs.size(), Jobs,
      [&](std::size_t Index) {
        const Inputs::TInput& input = inputs[Index];
        files[Index].Path = input.Path;
        if (!input.Error.empty()) {
          files[Index].Error = input.Error;
        } else if (input.Source != Inputs::TSource::File) {
          // A level goes in by its name, and its tileset and script are found beside it.
          files[Index].Error =
              std::string(input.Source == Inputs::TSource::StandardInput ? "standard input"
                                                                         : "a pipe") +
              " has no name or folder for the archive; save it to a file first";
        } else {
          files[Index] = Bundle::ReadLevel(input.Path, read[Index]);
        }
        return Batch::TOutcome{};
      },
      [](std::size_t, Batch::TOutcome&) {});
  for (Bundle::TContents& one : read) {
    Contents.merge(one);
  }
  std::vector<TPackFile> levels;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A folder that cannot be read is said once, by the search of the folders.
    std::error_code ignored;
    const bool unreadableFolder = Recursive && !inputs[i].Error.empty() &&
                                  std::filesystem::is_directory(inputs[i].Path, ignored);
    if (unreadableFolder) {
      continue;
    }
    if (!(inputs[i].Found && files[i].Error.empty() && files[i].Kind != TJJ2Kind::Level)) {
      levels.push_back(std::move(files[i]));
    }
  }
  // Folders that hold tilesets alone give nothing to start from.
  if (levels.empty() && !Arguments.empty()) {
    TPackFile none;
    none.Path = Arguments.front();
    none.Error = "no level in this folder or below it";
    levels.push_back(std::move(none));
  }
  return levels;
}

std::string MemberLine(const Bundle::TMember& Member) {
  std::string line = Common::QuoteName(Member.Name) + " (" + Bundle::KindName(Member.Kind);
  for (const std::string& why : Member.Why) {
    line += ", " + Common::Printable(why);
  }
  return line + ")\n";
}

std::string FindingLine(const Bundle::TFinding& Finding) {
  const char* prefix = Finding.Severity == Bundle::TSeverity::Warning ? "warning: "
                       : Finding.Severity == Bundle::TSeverity::Note  ? "note: "
                                                                      : "";
  return Common::ErrorLine(ProgramName, Finding.File, prefix + Finding.Text);
}

json JsonOf(const Bundle::TPlan& Plan, const TSettings& Settings, bool Written,
            std::optional<std::int64_t> Size) {
  json object;
  object["archive"] = Settings.Output;
  object["written"] = Written;
  object["size"] = Size ? json(*Size) : json(nullptr);
  json members = json::array();
  for (const Bundle::TMember& member : Plan.Members) {
    members.push_back({{"name", member.Name},
                       {"path", member.Path},
                       {"kind", Bundle::KindName(member.Kind)},
                       {"size", member.Size},
                       {"why", member.Why}});
  }
  object["members"] = members;
  json problems = json::array();
  json warnings = json::array();
  json notes = json::array();
  for (const Bundle::TFinding& finding : Plan.Findings) {
    json& list = finding.Severity == Bundle::TSeverity::Problem   ? problems
                 : finding.Severity == Bundle::TSeverity::Warning ? warnings
                                                                  : notes;
    list.push_back({{"file", finding.File}, {"message", finding.Text}});
  }
  json leftOut = json::array();
  for (const Bundle::TLeftOut& file : Plan.LeftOut) {
    leftOut.push_back({{"name", file.Name},
                       {"path", file.Path},
                       {"kind", Bundle::KindName(file.Kind)},
                       {"why", file.Why},
                       {"game_folder", file.GameFolder}});
  }
  object["left_out"] = leftOut;
  object["problems"] = problems;
  object["warnings"] = warnings;
  object["notes"] = notes;
  object["ok"] = !Plan.HasProblems();
  return object;
}

std::string Dump(const json& Object) {
  // File names need not be UTF-8: bytes that are not become U+FFFD rather than an exception.
  return Object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Builds the archive of Plan in memory, in a file that no name holds, and reads it into Archive.
// Returns 0, or 1 after saying on standard error what went wrong.
int BuildArchive(const Bundle::TPlan& Plan, const std::string& Output,
                 std::vector<unsigned char>& Archive) {
  const int descriptor = memfd_create(ProgramName, MFD_CLOEXEC);
  if (descriptor < 0) {
    std::fputs(Common::ErrorLine(ProgramName, Output,
                                 std::string("cannot be built: ") + std::strerror(errno))
                   .c_str(),
               stderr);
    return 1;
  }
  const File::THandle memory(descriptor);
  std::string blamed = Output;
  try {
    TZipWriter writer(descriptor);
    for (const Bundle::TMember& member : Plan.Members) {
      blamed = member.Path;
      // The bytes that were planned from, read once.
      const Bundle::TContent& content = *member.Content;
      writer.AddFile(member.Name, content.Bytes.data(), content.Bytes.size(),
                     content.ModificationTime);
    }
    blamed = Output;
    writer.Finish();
    const off_t size = lseek(descriptor, 0, SEEK_END);
    if (size < 0) {
      throw EReadError(errno);
    }
    Archive.resize(static_cast<std::size_t>(size));
    if (const int error = File::ReadAllFromStart(memory, Archive.data(), Archive.size());
        error != 0) {
      throw EReadError(error);
    }
  } catch (...) {
    std::fputs(Common::ErrorLine(ProgramName, blamed, FailureText()).c_str(), stderr);
    return 1;
  }
  return 0;
}

// Says on standard error that Output could not be given the archive, and why; returns 1.
int WriteFailure(const std::string& Output, const char* What, int Error) {
  std::fputs(Common::ErrorLine(ProgramName, Output, std::string(What) + ": " + std::strerror(Error))
                 .c_str(),
             stderr);
  return 1;
}

// Writes Size bytes at Data to Descriptor, from its position. 0 or the errno.
int WriteAll(int Descriptor, const unsigned char* Data, std::size_t Size) {
  while (Size > 0) {
    const ssize_t wrote = ::write(Descriptor, Data, Size);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote < 0) {
      return errno;
    }
    Data += wrote;
    Size -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

// Gives Output, where no file was when it was looked at, the bytes of Archive: a new file that
// takes the name only while nothing has it, so that a file that came there meanwhile is never
// replaced. Unnamed until it is complete where the file system allows, otherwise under a hidden
// name that a signal removes.
int WriteNewArchive(const std::vector<unsigned char>& Archive, const std::string& Output) {
  const std::filesystem::path output(Output);
  const std::string folder = output.has_parent_path() ? output.parent_path().string() : ".";
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    const File::THandle file(unnamed);
    if (const int error = WriteAll(unnamed, Archive.data(), Archive.size()); error != 0) {
      return WriteFailure(Output, "cannot be written", error);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Output.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno == EEXIST) {
      std::fputs(Common::ErrorLine(ProgramName, Output,
                                   "came there while the archive was made; --force replaces it")
                     .c_str(),
                 stderr);
      return 1;
    }
    if (errno != ENOENT) {
      return WriteFailure(Output, "cannot be created", errno);
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return WriteFailure(Output, "cannot be created", errno);
  }
  // No unnamed files here (or no /proc to name one by): a hidden file beside Output.
  const std::string hidden = (output.parent_path() / ("." + output.filename().string() + "." +
                                                      std::to_string(::getpid()) + "~"))
                                 .string();
  const Temporaries::TName registered(hidden);
  const int named = ::open(hidden.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (named < 0) {
    return WriteFailure(Output, "cannot be created", errno);
  }
  int error = 0;
  {
    const File::THandle file(named);
    error = WriteAll(named, Archive.data(), Archive.size());
  }
  if (error == 0) {
    error = File::RenameWithoutReplacing(hidden, Output);
    if (error == EINVAL) {
      // A file system without a rename that refuses to replace: a link refuses all the same.
      error = ::link(hidden.c_str(), Output.c_str()) == 0 ? 0 : errno;
    }
  }
  ::unlink(hidden.c_str());
  if (error == EEXIST) {
    std::fputs(Common::ErrorLine(ProgramName, Output,
                                 "came there while the archive was made; --force replaces it")
                   .c_str(),
               stderr);
    return 1;
  }
  return error == 0 ? 0 : WriteFailure(Output, "cannot be written", error);
}

// Gives Output the bytes of Archive: standard output for "-"; else a new file beside it that
// takes its place when complete, and with Force replaces a file that is there.
int WriteArchive(const std::vector<unsigned char>& Archive, const std::string& Output, bool Force) {
  if (Output == "-") {
    if (const int error = WriteAll(STDOUT_FILENO, Archive.data(), Archive.size()); error != 0) {
      return WriteFailure("standard output", "write error", error);
    }
    return 0;
  }
  if (!Force) {
    return WriteNewArchive(Archive, Output);
  }
  File::TReplaceOptions options;
  options.InPlaceWhenNoRoom = false;
  options.WriteThroughLinks = false;
  const File::TReplaceResult result =
      File::ReplaceContents(Output, Archive.data(), Archive.size(), options);
  if (result.Failure == File::TReplaceFailure::None) {
    return 0;
  }
  return WriteFailure(Output,
                      result.Failure == File::TReplaceFailure::Create ? "cannot be created"
                                                                      : "cannot be written",
                      result.Error);
}

bool Exists(const std::string& Path) {
  struct stat status {};
  return lstat(Path.c_str(), &status) == 0;
}

// The plan for Arguments with Settings, with the folders that could not be searched and each
// member that is the archive being written among its findings.
Bundle::TPlan Plan(const std::vector<std::string>& Arguments, TSettings& Settings) {
  std::vector<Bundle::TFinding> unreadable;
  Settings.Options.SearchFolders = Bundle::SearchFolders(Arguments, Settings.Recursive, unreadable);
  Bundle::TContents contents;
  Bundle::TPlan plan =
      Bundle::PlanBundle(ReadLevels(Arguments, Settings.Recursive, Settings.Jobs, contents),
                         contents, Settings.Options);
  plan.Findings.insert(plan.Findings.begin(), unreadable.begin(), unreadable.end());
  if (Settings.Output == "-") {
    return plan;
  }
  for (const Bundle::TMember& member : plan.Members) {
    if (File::AreSameFile(member.Path, Settings.Output)) {
      plan.Findings.push_back(
          {Bundle::TSeverity::Problem, member.Path, "it is the archive being written"});
    }
  }
  return plan;
}

// Says the findings of Plan and the files it leaves out on standard error (only the problems with
// Quiet); returns the number of problems.
std::size_t SayFindings(const Bundle::TPlan& Plan, bool Quiet) {
  std::string lines;
  std::size_t problems = 0;
  for (const Bundle::TFinding& finding : Plan.Findings) {
    const bool problem = finding.Severity == Bundle::TSeverity::Problem;
    if (!Quiet || problem) {
      lines += FindingLine(finding);
    }
    problems += problem ? 1 : 0;
  }
  for (const Bundle::TLeftOut& file : Plan.LeftOut) {
    if (!Quiet) {
      lines += Common::ErrorLine(ProgramName, file.Name,
                                 "left out: found in the game folder " +
                                     Common::QuoteName(file.GameFolder));
    }
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  return problems;
}

// The list of Plan's members and, when the archive was Built, the line of what was or would be
// written: Size bytes.
std::string ListOf(const Bundle::TPlan& Plan, const TSettings& Settings, bool Built,
                   std::size_t Size) {
  std::string out;
  for (const Bundle::TMember& member : Plan.Members) {
    out += MemberLine(member);
  }
  if (Built) {
    const std::size_t count = Plan.Members.size();
    out += std::string(Settings.DryRun ? "would write " : "") + Common::QuoteName(Settings.Output) +
           ": " + std::to_string(count) + (count == 1 ? " file, " : " files, ") +
           Batch::Bytes(static_cast<double>(Size)) + "\n";
  }
  return out;
}

// The work once the options are read: plan, say, build, write.
int MakeBundle(const std::vector<std::string>& Arguments, TSettings& Settings) {
  const bool toStandardOutput = Settings.Output == "-";
  if (!toStandardOutput && !Settings.Force && !Settings.DryRun && Exists(Settings.Output)) {
    std::fputs(
        Common::ErrorLine(ProgramName, Settings.Output, "exists; --force replaces it").c_str(),
        stderr);
    return 1;
  }
  const Bundle::TPlan plan = Plan(Arguments, Settings);
  const std::size_t problems = SayFindings(plan, Settings.Quiet);
  std::vector<unsigned char> archive;
  int status = 1;
  if (problems > 0) {
    std::fputs(Common::ErrorLine(ProgramName, Settings.Output,
                                 (Settings.DryRun ? "would not be written: " : "not written: ") +
                                     std::to_string(problems) +
                                     (problems == 1 ? " problem" : " problems"))
                   .c_str(),
               stderr);
  } else {
    status = BuildArchive(plan, Settings.Output, archive);
    if (status == 0 && !Settings.DryRun) {
      status = WriteArchive(archive, Settings.Output, Settings.Force);
    }
  }
  const bool built = problems == 0 && status == 0;
  if (Settings.Json) {
    Common::WriteOutput(
        Dump(JsonOf(plan, Settings, built && !Settings.DryRun,
                    built ? std::optional<std::int64_t>(static_cast<std::int64_t>(archive.size()))
                          : std::nullopt)));
  } else if (!Settings.Quiet && (built || Settings.DryRun)) {
    // A dry run shows the whole plan, problems or not; a run that writes lists what it wrote.
    // With the archive on standard output, the list goes to standard error.
    const std::string out = ListOf(plan, Settings, built, archive.size());
    if (toStandardOutput) {
      std::fwrite(out.data(), 1, out.size(), stderr);
    } else {
      Common::WriteOutput(out);
    }
  }
  if (Common::FinishOutput(ProgramName) != 0) {
    return 1;
  }
  return status;
}

enum TLongOnly { GameOption = 256, AllowMissingOption, ReadmeOption, JsonOption };

// The program: its options, then the bundle they ask for.
int RunProgram(int argc, char** argv) {
  Temporaries::RemoveOnSignals();
  TSettings settings;
  const option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, 'f'},
      {"game", required_argument, nullptr, GameOption},
      {"allow-missing", no_argument, nullptr, AllowMissingOption},
      {"readme", required_argument, nullptr, ReadmeOption},
      {"recursive", no_argument, nullptr, 'r'},
      {"jobs", required_argument, nullptr, 'j'},
      {"dry-run", no_argument, nullptr, 'n'},
      {"json", no_argument, nullptr, JsonOption},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Common::PrepareOptions(argc, argv, ProgramName);
  int choice = 0;
  while ((choice = getopt_long(argc, argv, "o:frj:nqhV", longOptions, nullptr)) != -1) {
    switch (choice) {
    case 'o':
      if (*optarg == '\0') {
        return UsageError("empty output file name");
      }
      settings.Output = optarg;
      break;
    case 'f':
      settings.Force = true;
      break;
    case GameOption:
      if (*optarg == '\0') {
        return UsageError("the game folder is empty");
      }
      settings.Options.GameFolders.emplace_back(optarg);
      break;
    case AllowMissingOption:
      settings.Options.AllowMissing = true;
      break;
    case ReadmeOption:
      if (*optarg == '\0') {
        return UsageError("empty readme file name");
      }
      settings.Options.Readme = optarg;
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
      settings.DryRun = true;
      break;
    case JsonOption:
      settings.Json = true;
      break;
    case 'q':
      settings.Quiet = true;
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
  const std::vector<std::string> levels(argv + optind, argv + argc);
  if (settings.Output.empty()) {
    return UsageError("no archive given (-o OUT.zip)");
  }
  if (levels.empty()) {
    return UsageError("no LEVEL given");
  }
  if (settings.Output == "-" && settings.Json) {
    return UsageError("--json cannot go with -o -: standard output takes the archive");
  }
  if (settings.Output == "-" && !settings.DryRun && ::isatty(STDOUT_FILENO) == 1) {
    return UsageError("standard output is a terminal: -o - writes the archive to a pipe or a "
                      "file");
  }
  if (settings.Jobs == 0) {
    settings.Jobs = Batch::AvailableProcessors();
  }
  return MakeBundle(levels, settings);
}

} // namespace

int main(int argc, char** argv) {
  // What no other handling catches (a list that cannot be printed for want of memory) ends the
  // program with one line and status 1.
  try {
    return RunProgram(argc, argv);
  } catch (...) {
    return Common::ProgramFailure(ProgramName);
  }
}
