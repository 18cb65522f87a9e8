// tarnwick-edit: changes the names, links, help texts, lights and switches of JJ2 levels (and the
// title of tilesets) in place, and renames a level across a pack without breaking its links.
#include "base/File.h"
#include "base/Temporaries.h"
#include "cli/Batch.h"
#include "cli/Common.h"
#include "cli/Report.h"
#include "jj2/LevelEdit.h"
#include "jj2/LevelLinks.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* ProgramName = "tarnwick-edit";

void PrintUsage() {
  std::printf("Usage: %s [OPTION]... FILE...\n"
              "Change the fields of JJ2 levels (.j2l) in place: their name, tileset, next,\n"
              "bonus and secret level, music, help texts, lights and switches; and the title\n"
              "of tilesets (.j2t). Only stream 0 is packed again; the rest of each FILE is\n"
              "kept as it is.\n"
              "\n"
              "  -s, --set=KEY=VALUE   set KEY to VALUE (UTF-8) in every FILE; repeatable.\n"
              "                        KEY is name, tileset, next, bonus, secret, music,\n"
              "                        help.0 to help.15, hidden, multiplayer, split-screen\n"
              "                        (yes or no), min-light or start-light (percent)\n"
              "      --rename=OLD=NEW  in every level FILE, make each link to the file OLD a\n"
              "                        link to NEW, with or without extension as it was stored\n"
              "      --move            with --rename: rename the FILE named OLD to NEW, too\n"
              "  -n, --dry-run         report what would change; write nothing\n"
              "  -r, --recursive       a FILE that is a folder stands for every .j2l and .j2t\n"
              "                        file below it\n"
              "  -q, --quiet           print nothing for files that were changed\n"
              "  -h, --help            show this help and exit\n"
              "  -V, --version         show the version and exit\n"
              "  --                    treat every following argument as a FILE\n"
              "\n"
              "Each change is printed as FILE: KEY OLD -> NEW. A level with a password, a\n"
              "damaged FILE or a tileset given a level's KEY is refused, and nothing is\n"
              "written to it.\n"
              "\n"
              "Exit status: 0 when every FILE was changed or needed no change, 1 when any was\n"
              "refused or failed, 2 on a usage error (a bad KEY or VALUE included).\n"
              "\n"
              "Report bugs to: %s\n",
              ProgramName, Common::BugAddress);
}

int UsageError(const std::string& Problem) {
  return Common::UsageError(ProgramName, Problem);
}

std::string ErrorLine(const std::string& File, const std::string& Message) {
  return Common::ErrorLine(ProgramName, File, Message);
}

std::string Shown(TFieldType Type, const std::string& Value) {
  switch (Type) {
  case TFieldType::YesNo:
    return Value[0] != 0 ? "yes" : "no";
  case TFieldType::Light: {
    char text[32];
    std::snprintf(text, sizeof text, "%g%%",
                  static_cast<unsigned char>(Value[0]) * LevelLayout::LightStepPercent);
    return text;
  }
  case TFieldType::Text:
    break;
  }
  return Value.empty() ? "(empty)" : Common::Printable(Windows1252ToUtf8(Value));
}

// Says Text on standard error, as it is.
void SayError(const std::string& Text) {
  std::fwrite(Text.data(), 1, Text.size(), stderr);
}

// The file among Inputs that a level link to Old names, and where --move takes it; a message in
// Problem when there is none, more than one, or the new name is taken.
bool PlanMove(const std::vector<Batch::TInput>& Inputs, const TRename& Rename, std::string& From,
              std::string& To, std::string& Problem) {
  std::vector<std::string> found;
  for (const Batch::TInput& input : Inputs) {
    const std::string name = std::filesystem::path(input.Path).filename().string();
    bool caseIgnored = false;
    if (input.Error.empty() && NameMatches(TLinkKind::Next, Rename.Old, name, caseIgnored)) {
      found.push_back(input.Path);
    }
  }
  if (found.size() != 1) {
    Problem = found.empty()
                  ? "--move: no FILE is named " + Windows1252ToUtf8(Rename.Old)
                  : "--move: more than one FILE is named " + Windows1252ToUtf8(Rename.Old);
    return false;
  }
  From = found[0];
  const std::filesystem::path from(From);
  std::string renamed = Windows1252ToUtf8(Rename.New);
  if (!HasExtension(renamed)) {
    renamed += from.extension().string();
  }
  To = (from.parent_path() / renamed).string();
  struct stat status {};
  if (::lstat(To.c_str(), &status) == 0) {
    Problem = "--move: " + Common::QuoteName(To) + " is there already";
    return false;
  }
  return true;
}

enum TLongOnly { RenameOption = 256, MoveOption };

} // namespace

int main(int argc, char** argv) {
  Temporaries::RemoveOnSignals();
  std::vector<TFieldEdit> edits;
  std::optional<TRename> rename;
  bool move = false;
  bool dryRun = false;
  bool recursive = false;
  bool quiet = false;
  static const option LongOptions[] = {{"set", required_argument, nullptr, 's'},
                                       {"rename", required_argument, nullptr, RenameOption},
                                       {"move", no_argument, nullptr, MoveOption},
                                       {"dry-run", no_argument, nullptr, 'n'},
                                       {"recursive", no_argument, nullptr, 'r'},
                                       {"quiet", no_argument, nullptr, 'q'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {nullptr, 0, nullptr, 0}};
  Common::PrepareOptions(argc, argv, ProgramName);
  int option = 0;
  try {
    while ((option = getopt_long(argc, argv, "s:nrqhV", LongOptions, nullptr)) != -1) {
      switch (option) {
      case 's':
        for (TFieldEdit& edit : ParseSetting(optarg)) {
          edits.push_back(std::move(edit));
        }
        break;
      case RenameOption:
        if (rename) {
          return UsageError("--rename is given more than once");
        }
        rename = ParseRename(optarg);
        break;
      case MoveOption:
        move = true;
        break;
      case 'n':
        dryRun = true;
        break;
      case 'r':
        recursive = true;
        break;
      case 'q':
        quiet = true;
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
  } catch (const EEditError& error) {
    return UsageError(error.Message());
  }
  if (edits.empty() && !rename) {
    return UsageError("nothing to do: give --set or --rename");
  }
  if (!edits.empty() && rename) {
    return UsageError("--set cannot go with --rename");
  }
  if (move && !rename) {
    return UsageError("--move needs --rename");
  }
  const std::vector<std::string> arguments(argv + optind, argv + argc);
  if (arguments.empty()) {
    return UsageError("no FILE given");
  }

  const std::vector<Batch::TInput> inputs = Batch::CollectInputs(arguments, recursive, {});
  std::string moveFrom;
  std::string moveTo;
  if (move) {
    std::string problem;
    if (!PlanMove(inputs, *rename, moveFrom, moveTo, problem)) {
      std::fprintf(stderr, "%s: %s; nothing was written\n", ProgramName, problem.c_str());
      return 1;
    }
  }

  bool allWell = true;
  for (const Batch::TInput& input : inputs) {
    if (!input.Error.empty()) {
      SayError(ErrorLine(input.Path, input.Error));
      allWell = false;
      continue;
    }
    // An edit replaces the file it read, which standard input and a pipe cannot have done.
    if (input.Source != Batch::TSource::File) {
      SayError(ErrorLine(input.Path, input.Source == Batch::TSource::StandardInput
                                         ? "standard input cannot be edited in place"
                                         : "a pipe cannot be edited in place"));
      allWell = false;
      continue;
    }
    const TEditResult result = EditFile(input.Path, edits, rename, !dryRun);
    switch (result.Outcome) {
    case TEditOutcome::Edited:
      if (!quiet) {
        std::string lines;
        for (const TFieldChange& change : result.Changes) {
          lines += Common::QuoteName(input.Path) + ": " + change.Key + " " +
                   Shown(change.Type, change.Old) + " -> " + Shown(change.Type, change.New) + "\n";
        }
        Common::WriteOutput(lines);
      }
      break;
    case TEditOutcome::Unchanged:
      break;
    case TEditOutcome::NotJJ2File:
    case TEditOutcome::Refused:
    case TEditOutcome::Failed: {
      std::string message = result.Message;
      if (result.SystemError != 0) {
        message += std::string(": ") + std::strerror(result.SystemError);
      }
      SayError(ErrorLine(input.Path, message));
      allWell = false;
      break;
    }
    }
  }

  if (move) {
    const int error = dryRun ? 0 : File::RenameWithoutReplacing(moveFrom, moveTo);
    if (error != 0) {
      SayError(ErrorLine(moveFrom, "cannot rename it to " + Common::QuoteName(moveTo) + ": " +
                                       std::strerror(error)));
      allWell = false;
    } else if (!quiet) {
      Common::WriteOutput(Common::QuoteName(moveFrom) + " -> " + Common::QuoteName(moveTo) + "\n");
    }
  }

  if (Common::FinishOutput(ProgramName) != 0) {
    return 1;
  }
  return allWell ? 0 : 1;
}
