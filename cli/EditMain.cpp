// tarnwick-edit: changes the names, links, help texts, lights and switches of JJ2 levels (and the
// title of tilesets) in place, renames a level across a pack without breaking its links, spells
// a pack's links in the letter case of the files they name, and makes MLLE-only levels ones that
// the original level editor opens.
#include "base/File.h"
#include "base/Temporaries.h"
#include "cli/Batch.h"
#include "cli/Common.h"
#include "cli/Inputs.h"
#include "cli/Report.h"
#include "jj2/LevelEdit.h"
#include "jj2/LevelLinks.h"
#include "jj2/LevelScript.h"
#include "jj2/Windows1252.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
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
              "      --move            with --rename: rename the FILE named OLD to NEW in its\n"
              "                        folder, too, once every level is rewritten\n"
              "      --fix-case        in every level FILE, spell each link that resolves only\n"
              "                        when letter case is ignored as the file it resolves to\n"
              "      --game=DIR        with --fix-case: links may resolve to the files in DIR\n"
              "      --to-jcs          make each level FILE that opens only in MLLE one that\n"
              "                        the original level editor opens again, dropping the\n"
              "                        block MLLE keeps after the chunks and what it holds\n"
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
              "written to it. A --rename or --fix-case changes every level or none: one\n"
              "that it would change and that cannot be rewritten stops it before anything\n"
              "is written. --to-jcs leaves a FILE that is not MLLE only as it is, with a\n"
              "note.\n"
              "\n"
              "Exit status: 0 when every FILE was changed or needed no change, 1 when any was\n"
              "refused or failed or a link was left as it is, 2 on a usage error (a bad KEY\n"
              "or VALUE included).\n"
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

// The script of the level Path: the file in its folder named as the level with the script's
// extension, in any letter case (one spelt exactly alike first); nothing when there is none.
std::optional<std::string> ScriptBeside(const std::string& Path) {
  const std::filesystem::path level(Path);
  const std::string wanted = level.stem().string() + ScriptExtension;
  const std::filesystem::path folder = level.has_parent_path() ? level.parent_path() : ".";
  std::optional<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::error_code ignored;
    if (!entry->is_regular_file(ignored) ||
        FoldCase(FileNameToWindows1252(name).value_or(name)) !=
            FoldCase(FileNameToWindows1252(wanted).value_or(wanted))) {
      continue;
    }
    const std::string path = (level.parent_path() / name).string();
    if (name == wanted) {
      return path;
    }
    if (!found || path < *found) {
      found = path;
    }
  }
  return found;
}

// The file among Inputs that a level link to Old names, and where --move takes it; a message in
// Problem when there is none, more than one, or the new name is taken.
bool PlanMove(const std::vector<Inputs::TInput>& Inputs, const TRename& Rename, TLevelMove& Move,
              std::string& Problem) {
  std::string& From = Move.From;
  std::string& To = Move.To;
  std::vector<std::string> found;
  for (const Inputs::TInput& input : Inputs) {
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
  // The level's script, spelt in any letter case, moves with it and takes the new name's stem.
  const std::string folder = from.has_parent_path() ? from.parent_path().string() : ".";
  if (const std::optional<std::string> script = ScriptBeside(From)) {
    const std::string scriptTo =
        (from.parent_path() / (std::filesystem::path(To).stem().string() + ScriptExtension))
            .string();
    if (::lstat(scriptTo.c_str(), &status) == 0) {
      Problem = "--move: " + Common::QuoteName(scriptTo) + " is there already";
      return false;
    }
    Move.Companions.push_back({*script, scriptTo});
  }
  // The move must be possible before any level is written, or the levels would link to nothing.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    Problem =
        "--move: " + Common::QuoteName(folder) + " takes no new name: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Whether Name, as --move gives it to a file, stays in the file's own folder.
bool IsNameInFolder(const std::string& Name) {
  return Name.find('/') == std::string::npos && Name != "." && Name != "..";
}

// Why Input cannot be edited at all, or nothing: it names no file to work on, or its bytes come
// from standard input or a pipe, which an edit cannot replace.
std::string NotEditable(const Inputs::TInput& Input) {
  if (!Input.Error.empty()) {
    return Input.Error;
  }
  switch (Input.Source) {
  case Inputs::TSource::StandardInput:
    return "standard input cannot be edited in place";
  case Inputs::TSource::Pipe:
    return "a pipe cannot be edited in place";
  case Inputs::TSource::Member:
    return "an archive's member cannot be edited in place";
  case Inputs::TSource::File:
    break;
  }
  return {};
}

// The lines of a file's changes; with DryRun, as changes that would be made.
std::string ChangeLines(const std::string& Path, const TEditResult& Result, bool DryRun) {
  std::string lines;
  for (const TFieldChange& change : Result.Changes) {
    lines += Common::QuoteName(Path) + ": " + (DryRun ? "would change " : "") + change.Key + " " +
             Shown(change.Type, change.Old) + " -> " + Shown(change.Type, change.New) + "\n";
  }
  return lines;
}

// The line of a move from From to To; with DryRun, as one that would be made.
std::string MoveLine(const std::string& From, const std::string& To, bool DryRun) {
  return std::string(DryRun ? "would move " : "") + Common::QuoteName(From) + " -> " +
         Common::QuoteName(To) + "\n";
}

// Says why a file was refused or failed.
void SayFailure(const std::string& Path, const std::string& Message, int SystemError) {
  SayError(
      ErrorLine(Path, SystemError != 0 ? Message + ": " + std::strerror(SystemError) : Message));
}

// The paths at Indexes, quoted and joined by commas.
std::string Names(const std::vector<std::string>& Paths, const std::vector<std::size_t>& Indexes) {
  std::string names;
  for (const std::size_t i : Indexes) {
    names += (names.empty() ? "" : ", ") + Common::QuoteName(Paths[i]);
  }
  return names;
}

// The paths of the Inputs that could be read, and whether they all could.
std::vector<std::string> ReadablePaths(const std::vector<Inputs::TInput>& Inputs, bool& AllRead) {
  std::vector<std::string> paths;
  AllRead = true;
  for (const Inputs::TInput& input : Inputs) {
    if (NotEditable(input).empty()) {
      paths.push_back(input.Path);
    } else {
      AllRead = false;
    }
  }
  return paths;
}

// The lines of Result, a change to the pack of the files Paths: the changes of each file written,
// or of every file when the change is whole or All is asked (a dry run that a level stops), and
// then the moves of Move; with DryRun, as what would be done.
std::string PackChangeLines(const std::vector<std::string>& Paths, const TPackRenameResult& Result,
                            const std::optional<TLevelMove>& Move, bool DryRun, bool All) {
  const bool whole = All || Result.Outcome == TPackRenameOutcome::Renamed;
  std::string lines;
  for (std::size_t i = 0; i < Paths.size(); ++i) {
    const bool written = whole || std::find(Result.Rewritten.begin(), Result.Rewritten.end(), i) !=
                                      Result.Rewritten.end();
    if (Result.Files[i].Outcome == TEditOutcome::Edited && written) {
      lines += ChangeLines(Paths[i], Result.Files[i], DryRun);
    }
  }
  if (Move && whole) {
    lines += MoveLine(Move->From, Move->To, DryRun);
    for (const TLevelMove::TCompanion& companion : Move->Companions) {
      lines += MoveLine(companion.From, companion.To, DryRun);
    }
  }
  return lines;
}

// Reports Result, a change to the pack of Inputs made by Option as one (of the readable Inputs,
// Paths, in order), and with Move the level moved; with DryRun, as what would be done, shown
// whole even when a level stops it. Returns whether all went well.
bool ReportPackChange(const char* Option, const std::vector<Inputs::TInput>& Inputs,
                      const std::vector<std::string>& Paths, const TPackRenameResult& Result,
                      const std::optional<TLevelMove>& Move, bool DryRun, bool Quiet) {
  bool allWell = true;
  std::vector<std::string> stopping;
  std::size_t next = 0;
  // A file that cannot be read may hold a link to change: it stops the change as a refused level
  // does.
  for (const Inputs::TInput& input : Inputs) {
    if (const std::string unreadable = NotEditable(input); !unreadable.empty()) {
      SayError(ErrorLine(input.Path, unreadable));
      stopping.push_back(Common::QuoteName(input.Path));
      continue;
    }
    const TEditResult& file = Result.Files[next++];
    if (file.Outcome == TEditOutcome::NotJJ2File) {
      SayError(ErrorLine(input.Path, file.Message));
      allWell = false;
    } else if (file.Outcome == TEditOutcome::Refused || file.Outcome == TEditOutcome::Failed) {
      SayFailure(input.Path, file.Message, file.SystemError);
      stopping.push_back(Common::QuoteName(input.Path));
    }
  }
  const std::string notMoved = Move ? " and nothing was moved" : "";
  if (!stopping.empty()) {
    if (DryRun && !Quiet) {
      Common::WriteOutput(PackChangeLines(Paths, Result, Move, true, true));
    }
    std::string names;
    for (const std::string& name : stopping) {
      names += (names.empty() ? "" : ", ") + name;
    }
    std::fprintf(stderr, "%s: %s: %s cannot be rewritten: no level was rewritten%s\n", ProgramName,
                 Option, names.c_str(), notMoved.c_str());
    return false;
  }

  if (!Quiet) {
    Common::WriteOutput(PackChangeLines(Paths, Result, Move, DryRun, false));
  }
  if (Result.Outcome == TPackRenameOutcome::Unfinished) {
    SayFailure(Result.FailedPath, Result.Message, Result.SystemError);
    std::string state =
        "rewritten: " + (Result.Rewritten.empty() ? "none" : Names(Paths, Result.Rewritten));
    if (!Result.NotRewritten.empty()) {
      state += "; not rewritten: " + Names(Paths, Result.NotRewritten);
    }
    if (Move) {
      state += "; not moved: " + Common::QuoteName(Move->From);
    }
    std::fprintf(stderr, "%s: %s is not finished (%s); run the same command again to finish it\n",
                 ProgramName, Option, state.c_str());
    return false;
  }
  return allWell;
}

// --rename over Inputs, as one change to the pack; with Move, the level moves too. Returns whether
// all went well.
bool RenameAcrossPack(const std::vector<Inputs::TInput>& Inputs, const TRename& Rename,
                      const std::optional<TLevelMove>& Move, bool DryRun, bool Quiet) {
  bool allRead = true;
  const std::vector<std::string> paths = ReadablePaths(Inputs, allRead);
  const TPackRenameResult result = RenameInPack(paths, Rename, Move, !DryRun && allRead);
  return ReportPackChange("--rename", Inputs, paths, result, Move, DryRun, Quiet) && allRead;
}

// --fix-case over Inputs, with the files of GameFolders to resolve against, as one change to the
// pack. Each link left as it is has its line on standard error. Returns whether all went well:
// every link that needed it spelt anew.
bool FixCaseAcrossPack(const std::vector<Inputs::TInput>& Inputs,
                       const std::vector<std::string>& GameFolders, bool DryRun, bool Quiet) {
  bool allRead = true;
  const std::vector<std::string> paths = ReadablePaths(Inputs, allRead);
  const TPackCaseResult result = FixCaseInPack(paths, GameFolders, !DryRun && allRead);
  for (const TCaseLeft& left : result.Left) {
    SayError(ErrorLine(paths[left.File],
                       left.Key + " " + Windows1252ToUtf8(left.Name) +
                           " is left as it is: " + Common::QuoteName(left.Target) + " and " +
                           Common::QuoteName(left.OtherCase) + " differ in letter case alone"));
  }
  return ReportPackChange("--fix-case", Inputs, paths, result.Pack, std::nullopt, DryRun, Quiet) &&
         allRead && result.Left.empty();
}

// The line of a level that --to-jcs made one the original editor opens, or would make.
std::string JcsLine(const std::string& Path, const TJcsResult& Result, bool DryRun) {
  std::string line = Common::QuoteName(Path) + ": " + (DryRun ? "would change " : "") +
                     "MLLE only -> opens in JCS; ";
  if (Result.DroppedSize > 0) {
    line += std::to_string(Result.DroppedSize) +
            " bytes of MLLE data dropped (the layers, palettes and settings MLLE kept there are "
            "gone)";
  } else {
    line += "no MLLE block followed the chunks";
    if (Result.KeptSize > 0) {
      line += "; the " + std::to_string(Result.KeptSize) + " bytes there were kept";
    }
  }
  return line + "\n";
}

// --to-jcs over Inputs, each file on its own. Returns whether every one was converted or needed
// no change.
bool ConvertEachToJcs(const std::vector<Inputs::TInput>& Inputs, bool DryRun, bool Quiet) {
  bool allWell = true;
  for (const Inputs::TInput& input : Inputs) {
    if (const std::string unreadable = NotEditable(input); !unreadable.empty()) {
      SayError(ErrorLine(input.Path, unreadable));
      allWell = false;
      continue;
    }
    const TJcsResult result = ConvertToJcs(input.Path, !DryRun);
    switch (result.Outcome) {
    case TEditOutcome::Edited:
      if (!Quiet) {
        Common::WriteOutput(JcsLine(input.Path, result, DryRun));
      }
      break;
    case TEditOutcome::Unchanged:
      if (!Quiet) {
        Common::WriteOutput(Common::QuoteName(input.Path) + ": note: " + result.Message + "\n");
      }
      break;
    case TEditOutcome::NotJJ2File:
    case TEditOutcome::Refused:
    case TEditOutcome::Failed:
      SayFailure(input.Path, result.Message, result.SystemError);
      allWell = false;
      break;
    }
  }
  return allWell;
}

// The usage error for a --set or --rename that ParseSetting or ParseRename refused, naming the
// option; a key or value that cannot be stored is said as they say it, led by the key.
std::string OptionProblem(const EEditError& Error) {
  switch (Error.Kind()) {
  case TEditErrorKind::NotSetting:
    return "--set takes KEY=VALUE, not '" + Error.Given() + "'";
  case TEditErrorKind::NotRename:
    return "--rename takes OLD=NEW, not '" + Error.Given() + "'";
  case TEditErrorKind::RenameName:
    return "--rename: " + Error.Message();
  case TEditErrorKind::Value:
    break;
  }
  return Error.Message();
}

enum TLongOnly { RenameOption = 256, MoveOption, FixCaseOption, GameOption, ToJcsOption };

} // namespace

int main(int argc, char** argv) {
  Temporaries::RemoveOnSignals();
  std::vector<TFieldEdit> edits;
  std::optional<TRename> rename;
  bool move = false;
  bool fixCase = false;
  std::vector<std::string> gameFolders;
  bool toJcs = false;
  bool dryRun = false;
  bool recursive = false;
  bool quiet = false;
  static const option LongOptions[] = {{"set", required_argument, nullptr, 's'},
                                       {"rename", required_argument, nullptr, RenameOption},
                                       {"move", no_argument, nullptr, MoveOption},
                                       {"fix-case", no_argument, nullptr, FixCaseOption},
                                       {"game", required_argument, nullptr, GameOption},
                                       {"to-jcs", no_argument, nullptr, ToJcsOption},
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
      case FixCaseOption:
        fixCase = true;
        break;
      case GameOption:
        if (*optarg == '\0') {
          return UsageError("the game folder is empty");
        }
        gameFolders.emplace_back(optarg);
        break;
      case ToJcsOption:
        toJcs = true;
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
    return UsageError(OptionProblem(error));
  }
  if (edits.empty() && !rename && !fixCase && !toJcs) {
    return UsageError("nothing to do: give --set, --rename, --fix-case or --to-jcs");
  }
  if (toJcs && (!edits.empty() || rename || fixCase)) {
    return UsageError("--to-jcs cannot go with --set, --rename or --fix-case");
  }
  if (!edits.empty() && rename) {
    return UsageError("--set cannot go with --rename");
  }
  if (fixCase && (!edits.empty() || rename)) {
    return UsageError("--fix-case cannot go with --set or --rename");
  }
  if (!gameFolders.empty() && !fixCase) {
    return UsageError("--game needs --fix-case");
  }
  if (move && !rename) {
    return UsageError("--move needs --rename");
  }
  if (move && !IsNameInFolder(Windows1252ToUtf8(rename->New))) {
    return UsageError("--move: " + Common::QuoteName(Windows1252ToUtf8(rename->New)) +
                      " is no name in OLD's folder: NEW takes no '/' and is not '.' or '..'");
  }
  const std::vector<std::string> arguments(argv + optind, argv + argc);
  if (arguments.empty()) {
    return UsageError("no FILE given");
  }

  const std::vector<Inputs::TInput> inputs = Inputs::Collect(arguments, recursive, {});
  if (toJcs) {
    const bool converted = ConvertEachToJcs(inputs, dryRun, quiet);
    if (Common::FinishOutput(ProgramName) != 0) {
      return 1;
    }
    return converted ? 0 : 1;
  }
  bool allWell = true;
  if (rename) {
    std::optional<TLevelMove> planned;
    if (move) {
      std::string problem;
      TLevelMove levelMove;
      if (!PlanMove(inputs, *rename, levelMove, problem)) {
        std::fprintf(stderr, "%s: %s; nothing was written\n", ProgramName, problem.c_str());
        return 1;
      }
      planned = levelMove;
    }
    allWell = RenameAcrossPack(inputs, *rename, planned, dryRun, quiet);
  } else if (fixCase) {
    allWell = FixCaseAcrossPack(inputs, gameFolders, dryRun, quiet);
  }
  for (const Inputs::TInput& input : rename || fixCase ? std::vector<Inputs::TInput>() : inputs) {
    const std::string unreadable = NotEditable(input);
    if (!unreadable.empty()) {
      SayError(ErrorLine(input.Path, unreadable));
      allWell = false;
      continue;
    }
    const TEditResult result = EditFile(input.Path, edits, {}, !dryRun);
    switch (result.Outcome) {
    case TEditOutcome::Edited:
      if (!quiet) {
        Common::WriteOutput(ChangeLines(input.Path, result, dryRun));
      }
      break;
    case TEditOutcome::Unchanged:
      break;
    case TEditOutcome::NotJJ2File:
    case TEditOutcome::Refused:
    case TEditOutcome::Failed:
      SayFailure(input.Path, result.Message, result.SystemError);
      allWell = false;
      break;
    }
  }

  if (Common::FinishOutput(ProgramName) != 0) {
    return 1;
  }
  return allWell ? 0 : 1;
}
