// Planning the archive of a pack: the levels reachable from those given, the files each one needs,
// why each file is there, and what keeps the archive from being whole.
#include "cli/Bundle.h"

#include "base/File.h"
#include "base/Utf8.h"
#include "jj2/LevelScript.h"
#include "jj2/Windows1252.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace Bundle {
namespace {

std::string FileNameOf(const std::string& Path) {
  return fs::path(Path).filename().string();
}

// The folder that holds Path, as ResolveLinks compares folders; "." for the current one.
std::string FolderOf(const std::string& Path) {
  const std::string folder = fs::path(Path).parent_path().lexically_normal().string();
  return folder.empty() ? "." : folder;
}

// Folder in the form FolderOf gives for the files in it.
std::string FolderKey(const std::string& Folder) {
  return FolderOf((fs::path(Folder) / "x").string());
}

// Path without the "./" in front that a listing of the current folder gives its files.
std::string Tidy(const std::string& Path) {
  std::size_t start = 0;
  while (Path.size() > start + 2 && Path.compare(start, 2, "./") == 0) {
    start += 2;
  }
  return Path.substr(start);
}

// A file's name in the archive: its name on disk when that is UTF-8, else read as Windows-1252.
std::string MemberName(const std::string& FileName) {
  return ValidUtf8(FileName) == FileName ? FileName : Windows1252ToUtf8(FileName);
}

// The name of a file, or of a name a file stores, folded for comparing as links compare names;
// a name with no Windows-1252 form is compared as it is.
std::string FoldedName(const std::string& Name) {
  return FoldCase(FileNameToWindows1252(Name).value_or(Name));
}

// One file that stands for itself however it is named: its device and inode, or its path when it
// cannot be looked at.
std::string Identity(const std::string& Path) {
  struct stat status {};
  if (stat(Path.c_str(), &status) != 0) {
    std::string identity = fs::path(Path).lexically_normal().string();
    identity.push_back('?');
    return identity;
  }
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

bool IsLevelLink(TLinkKind Kind) {
  return Kind == TLinkKind::Next || Kind == TLinkKind::Bonus || Kind == TLinkKind::Secret;
}

// A file in one of the folders searched.
struct TFolderFile {
  std::string Path;
  std::string Name;   // as on disk
  std::string Folder; // as FolderOf gives it
  bool InGame = false;
};

// Works out one plan; see PlanBundle.
class TPlanner {
public:
  explicit TPlanner(const TOptions& Options) : FOptions(Options) {
    for (const std::string& folder : Options.SearchFolders) {
      FSearch.insert(FolderKey(folder));
      List(folder, false);
    }
    for (const std::string& folder : Options.GameFolders) {
      FGame.insert(FolderKey(folder));
      List(folder, true);
    }
  }

  TPlan Run(std::vector<TPackFile> Levels) {
    const TPackLinks pack = Reach(std::move(Levels));
    for (const TPackFile& file : pack.Files) {
      Level(file);
    }
    if (!FOptions.Readme.empty()) {
      AddMember(FOptions.Readme, TMemberKind::Readme, {});
    }
    Sizes();
    Names();
    return std::move(FPlan);
  }

private:
  const TOptions& FOptions;
  std::set<std::string> FSearch;
  std::set<std::string> FGame;
  std::vector<TFolderFile> FFiles; // the search folders' files, then the game folders'
  TPlan FPlan;
  std::map<std::string, std::size_t> FMembers;            // by identity
  std::map<std::string, std::vector<std::string>> FLinks; // why a level not yet in is there
  std::set<std::string> FScanned;                         // scripts, by identity

  void List(const std::string& Folder, bool InGame) {
    std::vector<TFolderFile> files;
    std::error_code error;
    for (fs::directory_iterator entry(Folder, error), end; !error && entry != end;
         entry.increment(error)) {
      std::error_code ignored;
      if (entry->is_regular_file(ignored)) {
        files.push_back({Tidy(entry->path().string()), entry->path().filename().string(),
                         FolderOf(entry->path().string()), InGame});
      }
    }
    std::sort(files.begin(), files.end(),
              [](const TFolderFile& A, const TFolderFile& B) { return A.Name < B.Name; });
    FFiles.insert(FFiles.end(), files.begin(), files.end());
  }

  // Whether Path is a file of a game folder alone, which the players have.
  bool OnlyInGame(const std::string& Path) const {
    const std::string folder = FolderOf(Path);
    return FGame.count(folder) != 0 && FSearch.count(folder) == 0;
  }

  void Find(TSeverity Severity, const std::string& File, const std::string& Text) {
    FPlan.Findings.push_back({Severity, File, Text});
  }

  // The member for Path, added when it is not in yet, with Why among its reasons.
  std::size_t AddMember(const std::string& Path, TMemberKind Kind, const std::string& Why) {
    const std::string identity = Identity(Path);
    auto [at, added] = FMembers.try_emplace(identity, FPlan.Members.size());
    if (added) {
      TMember member;
      member.Name = MemberName(FileNameOf(Path));
      member.Path = Tidy(Path);
      member.Kind = Kind;
      if (Kind == TMemberKind::Level) {
        member.Why = std::move(FLinks[identity]);
      }
      FPlan.Members.push_back(std::move(member));
    }
    std::vector<std::string>& why = FPlan.Members[at->second].Why;
    if (!Why.empty() && std::find(why.begin(), why.end(), Why) == why.end()) {
      why.push_back(Why);
    }
    return at->second;
  }

  // The levels given and every one their level links reach outside the game folders, read in
  // rounds until a round finds no new one, with their links resolved.
  TPackLinks Reach(std::vector<TPackFile> Levels) {
    std::vector<std::string> folders = FOptions.SearchFolders;
    folders.insert(folders.end(), FOptions.GameFolders.begin(), FOptions.GameFolders.end());
    std::set<std::string> known;
    for (const TPackFile& file : Levels) {
      known.insert(Identity(file.Path));
    }
    for (;;) {
      TPackLinks pack = ResolveLinks(Levels, folders);
      bool added = false;
      for (const TPackFile& file : pack.Files) {
        for (const TLink& link : file.Links) {
          if (IsLevelLink(link.Kind) && !link.Target.empty() &&
              link.Verdict != TLinkVerdict::Problem && !OnlyInGame(link.Target) &&
              known.insert(Identity(link.Target)).second) {
            Levels.push_back(ReadPackFile(Tidy(link.Target)));
            added = true;
          }
        }
      }
      if (!added) {
        return pack;
      }
    }
  }

  void Level(const TPackFile& File) {
    if (!File.Error.empty()) {
      Find(TSeverity::Problem, File.Path, File.Error);
      return;
    }
    if (File.Kind != TJJ2Kind::Level) {
      Find(TSeverity::Problem, File.Path, "a tileset, not a level");
      return;
    }
    AddMember(File.Path, TMemberKind::Level, {});
    const std::string levelName = MemberName(FileNameOf(File.Path));
    for (const TLink& link : File.Links) {
      Link(File, link, levelName);
    }
    Script(File);
  }

  void Link(const TPackFile& File, const TLink& Link, const std::string& LevelName) {
    const std::string named =
        std::string(LinkKindName(Link.Kind)) + " " + Windows1252ToUtf8(Link.Name);
    if (Link.Verdict == TLinkVerdict::Problem) {
      if (Link.Target.empty()) {
        Find(FOptions.AllowMissing ? TSeverity::Warning : TSeverity::Problem, File.Path,
             named + ": missing");
      } else {
        Find(TSeverity::Problem, File.Path,
             named + " -> " + Tidy(Link.Target) + ": " + Link.Remark);
      }
      return;
    }
    if (Link.Target.empty()) {
      Find(TSeverity::Warning, File.Path, named + ": missing (perhaps one of the game's own)");
      return;
    }
    if (Link.CaseIgnored) {
      Find(TSeverity::Note, File.Path,
           named + ": the file is spelt " + MemberName(FileNameOf(Link.Target)) +
               "; tarnwick-edit --fix-case mends the level");
    }
    if (OnlyInGame(Link.Target)) {
      return;
    }
    if (Link.Kind == TLinkKind::Tileset) {
      AddMember(Link.Target, TMemberKind::Tileset, "for " + LevelName);
    } else if (Link.Kind == TLinkKind::Music) {
      AddMember(Link.Target, TMemberKind::Music, "for " + LevelName);
    } else {
      const std::string why = std::string(LinkKindName(Link.Kind)) + " of " + LevelName;
      const std::string identity = Identity(Link.Target);
      if (const auto member = FMembers.find(identity); member != FMembers.end()) {
        std::vector<std::string>& whys = FPlan.Members[member->second].Why;
        if (std::find(whys.begin(), whys.end(), why) == whys.end()) {
          whys.push_back(why);
        }
      } else {
        std::vector<std::string>& whys = FLinks[identity];
        if (std::find(whys.begin(), whys.end(), why) == whys.end()) {
          whys.push_back(why);
        }
      }
    }
  }

  // The file that Name (as a script or a level would write it) stands for, looked for in Folder
  // first and then in every folder searched; one spelt exactly alike wins over one that differs
  // in letter case. Null when there is none.
  const TFolderFile* Resolve(const std::string& Name, const std::string& Folder,
                             bool OnlyFolder) const {
    const std::optional<std::string> stored = FileNameToWindows1252(Name);
    const std::string wanted = stored.value_or(Name);
    const std::string folded = FoldCase(wanted);
    const TFolderFile* best = nullptr;
    int bestScore = -1;
    for (const TFolderFile& file : FFiles) {
      if (OnlyFolder && file.Folder != Folder) {
        continue;
      }
      const std::optional<std::string> key = FileNameToWindows1252(file.Name);
      if (!key || FoldCase(*key) != folded) {
        continue;
      }
      const int score = (*key == wanted ? 2 : 0) + (file.Folder == Folder ? 1 : 0);
      if (score > bestScore) {
        best = &file;
        bestScore = score;
      }
    }
    return best;
  }

  // The script beside the level, and what it needs.
  void Script(const TPackFile& File) {
    const std::string name = fs::path(FileNameOf(File.Path)).stem().string() + ScriptExtension;
    const TFolderFile* script = Resolve(name, FolderOf(File.Path), true);
    if (script == nullptr) {
      return;
    }
    AddMember(script->Path, TMemberKind::Script, {});
    std::deque<std::string> waiting = {script->Path};
    while (!waiting.empty()) {
      const std::string path = waiting.front();
      waiting.pop_front();
      if (FScanned.insert(Identity(path)).second) {
        Scan(path, waiting);
      }
    }
  }

  // The files the script Path names: each goes in, an included script waits to be scanned.
  void Scan(const std::string& Path, std::deque<std::string>& Waiting) {
    std::string text;
    if (const int error = ReadText(Path, text); error != 0) {
      Find(TSeverity::Problem, Path, std::string("cannot be read: ") + std::strerror(error));
      return;
    }
    const std::string scriptName = MemberName(FileNameOf(Path));
    for (const TScriptNeed& need : ScriptNeeds(text)) {
      const bool include = need.Kind == TScriptNeedKind::Include;
      const std::string named = "line " + std::to_string(need.Line) + ": " +
                                (include ? "include " : "require ") + MemberName(need.Name);
      const TFolderFile* found = Resolve(need.Name, FolderOf(Path), false);
      if (found == nullptr) {
        Find(FOptions.AllowMissing ? TSeverity::Warning : TSeverity::Problem, Path,
             named + ": missing");
        continue;
      }
      const std::optional<std::string> stored = FileNameToWindows1252(need.Name);
      if (FileNameToWindows1252(found->Name) != stored.value_or(need.Name)) {
        Find(TSeverity::Note, Path, named + ": the file is spelt " + MemberName(found->Name));
      }
      if (found->InGame) {
        continue;
      }
      AddMember(found->Path, include ? TMemberKind::Script : TMemberKind::File,
                (include ? "included by " : "required by ") + scriptName);
      if (include) {
        Waiting.push_back(found->Path);
      }
    }
  }

  static int ReadText(const std::string& Path, std::string& Text) {
    File::THandle handle;
    if (const int error = File::OpenForReading(Path, handle); error != 0) {
      return error;
    }
    const long long size = File::SizeOf(handle);
    if (size < 0) {
      return errno;
    }
    Text.resize(static_cast<std::size_t>(size));
    return File::ReadAllFromStart(handle, Text.data(), Text.size());
  }

  void Sizes() {
    for (TMember& member : FPlan.Members) {
      struct stat status {};
      if (stat(member.Path.c_str(), &status) != 0) {
        Find(TSeverity::Problem, member.Path, std::strerror(errno));
      } else if (!S_ISREG(status.st_mode)) {
        Find(TSeverity::Problem, member.Path, "not a regular file");
      } else {
        member.Size = status.st_size;
      }
    }
  }

  // Two different files that would take one name in a flat archive, or names that differ in
  // letter case alone, which unpack over each other where case is not told apart.
  void Names() {
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < FPlan.Members.size(); ++i) {
      const TMember& member = FPlan.Members[i];
      const auto [at, added] = byName.try_emplace(FoldedName(member.Name), i);
      if (!added) {
        const TMember& other = FPlan.Members[at->second];
        Find(TSeverity::Problem, member.Path,
             "would take the name " + other.Name + " in the archive, as " + other.Path + " does");
      }
    }
  }
};

} // namespace

bool TPlan::HasProblems() const {
  return std::any_of(Findings.begin(), Findings.end(), [](const TFinding& Finding) {
    return Finding.Severity == TSeverity::Problem;
  });
}

std::vector<std::string> SearchFolders(const std::vector<std::string>& Arguments, bool Recursive) {
  std::vector<std::string> roots;
  std::set<std::string> seen;
  auto add = [&](const std::string& Folder) {
    if (seen.insert(FolderKey(Folder)).second) {
      roots.push_back(Folder);
    }
  };
  for (const std::string& argument : Arguments) {
    if (argument == "-") {
      continue;
    }
    std::error_code error;
    if (Recursive && fs::is_directory(argument, error)) {
      add(argument);
    } else {
      add(FolderOf(argument));
    }
  }
  if (!Recursive) {
    return roots;
  }
  std::vector<std::string> folders = roots;
  for (const std::string& root : roots) {
    std::vector<std::string> below;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
      std::error_code ignored;
      if (entry->symlink_status(ignored).type() == fs::file_type::directory) {
        below.push_back(Tidy(entry->path().string()));
      }
    }
    std::sort(below.begin(), below.end());
    for (const std::string& folder : below) {
      if (seen.insert(FolderKey(folder)).second) {
        folders.push_back(folder);
      }
    }
  }
  return folders;
}

TPlan PlanBundle(std::vector<TPackFile> Levels, const TOptions& Options) {
  return TPlanner(Options).Run(std::move(Levels));
}

const char* KindName(TMemberKind Kind) {
  switch (Kind) {
  case TMemberKind::Level:
    return "level";
  case TMemberKind::Tileset:
    return "tileset";
  case TMemberKind::Music:
    return "music";
  case TMemberKind::Script:
    return "script";
  case TMemberKind::File:
    return "file";
  case TMemberKind::Readme:
    return "readme";
  }
  return "";
}

} // namespace Bundle
