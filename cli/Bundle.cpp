// Planning the archive of a pack: the levels reachable from those given, the files each one needs,
// why each file is there, and what keeps the archive from being whole.
#include "cli/Bundle.h"

#include "base/File.h"
#include "base/Utf8.h"
#include "container/ZlibHelper.h"
#include "jj2/LevelLinks.h"
#include "jj2/LevelScript.h"
#include "jj2/Windows1252.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

// The kind of member that a link of Kind names.
TMemberKind MemberKindOf(TLinkKind Kind) {
  return Kind == TLinkKind::Tileset ? TMemberKind::Tileset
         : Kind == TLinkKind::Music ? TMemberKind::Music
                                    : TMemberKind::Level;
}

// Why the file that a link of Kind of the level LevelName names is there: "for castle1.j2l",
// "next of castle1.j2l".
std::string WhyOf(TLinkKind Kind, const std::string& LevelName) {
  return (IsLevelLink(Kind) ? std::string(LinkKindName(Kind)) + " of " : std::string("for ")) +
         LevelName;
}

// A file in one of the folders searched.
struct TFolderFile {
  std::string Path;
  std::string Name;   // as on disk
  std::string Folder; // as FolderOf gives it
  bool InGame = false;
  std::string GameFolder; // InGame: the game folder as given
};

// Whether the folder Inner is Outer or lies below it, as the file system has them (links
// followed); false when either cannot be looked at.
bool IsWithin(const std::string& Inner, const std::string& Outer) {
  std::error_code error;
  const fs::path inner = fs::canonical(Inner, error);
  if (error) {
    return false;
  }
  const fs::path outer = fs::canonical(Outer, error);
  if (error) {
    return false;
  }
  auto at = inner.begin();
  for (const fs::path& part : outer) {
    if (at == inner.end() || *at != part) {
      return false;
    }
    ++at;
  }
  return true;
}

// The folder part of a name that a script gives with folders ("lib/util.asc" gives "lib"), with
// '\\' read as a separator too; empty for a plain file name.
std::string FolderPartOf(const std::string& Name) {
  std::string name = Name;
  std::replace(name.begin(), name.end(), '\\', '/');
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// The folder in the archive of what a script in the archive's folder ScriptFolder names with the
// folder part FolderPart, in its plain form ("" for the root); nothing when it would be outside the
// archive (an absolute folder, or a ".." that climbs out of it).
std::optional<std::string> ArchiveFolderOf(const std::string& ScriptFolder,
                                           const std::string& FolderPart) {
  const fs::path part(FolderPart);
  if (part.is_absolute()) {
    return std::nullopt;
  }
  std::string folder = (fs::path(ScriptFolder) / part).lexically_normal().generic_string();
  while (!folder.empty() && folder.back() == '/') {
    folder.pop_back();
  }
  if (folder == ".." || folder.rfind("../", 0) == 0) {
    return std::nullopt;
  }
  return folder == "." ? std::string() : folder;
}

// Works out one plan; see PlanBundle.
class TPlanner {
public:
  TPlanner(TContents& Contents, const TOptions& Options) : FOptions(Options), FContents(Contents) {
    for (const std::string& folder : Options.SearchFolders) {
      FSearch.insert(FolderKey(folder));
      List(folder, "");
    }
    for (const std::string& folder : Options.GameFolders) {
      // Where the levels are the game's own folder, or inside it, what is the author's and what
      // is the game's cannot be told apart: that folder's files are all taken as the pack's.
      const auto within =
          std::find_if(Options.SearchFolders.begin(), Options.SearchFolders.end(),
                       [&](const std::string& Searched) { return IsWithin(Searched, folder); });
      if (within != Options.SearchFolders.end()) {
        Find(TSeverity::Note, folder,
             "the levels' folder " + *within +
                 " is the game folder or inside it: nothing can be told apart from the game's "
                 "own files, and nothing of it is left out");
        List(folder, "");
        continue;
      }
      FGame.emplace(FolderKey(folder), folder);
      List(folder, folder);
    }
  }

  // The findings of the script of File and of what it names, found anew for each level.
  std::vector<TFinding> ScriptOf(const TPackFile& File) {
    FPlan.Findings.clear();
    if (File.Error.empty() && File.Kind == TJJ2Kind::Level) {
      Script(File);
    }
    return std::move(FPlan.Findings);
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
  TContents& FContents;
  std::set<std::string> FSearch;
  std::map<std::string, std::string> FGame; // the game folders' keys, each to the folder as given
  std::vector<TFolderFile> FFiles;          // the search folders' files, then the game folders'
  // Each file of FFiles that has a Windows-1252 name, by that name with letter case folded, in
  // the order of FFiles.
  std::multimap<std::string, std::size_t> FByFoldedName;
  TPlan FPlan;
  std::map<std::string, std::size_t> FMembers;            // by identity
  std::map<std::string, std::vector<std::string>> FLinks; // why a level not yet in is there
  std::set<std::string> FScanned;                         // scripts, by identity
  std::map<std::string, std::string> FScriptFolders; // a script's path to its folder in the archive
  std::set<std::string> FListed;                     // the folders in FFiles, as FolderKey has them
  std::map<std::string, std::size_t> FLeftOut;       // by identity

  // Adds the files directly in Folder to those names resolve to; GameFolder is the game folder as
  // given when Folder is one, else empty.
  void List(const std::string& Folder, const std::string& GameFolder) {
    const bool inGame = !GameFolder.empty();
    FListed.insert(FolderKey(Folder));
    std::vector<TFolderFile> files;
    std::error_code error;
    for (fs::directory_iterator entry(Folder, error), end; !error && entry != end;
         entry.increment(error)) {
      std::error_code ignored;
      if (entry->is_regular_file(ignored)) {
        files.push_back({Tidy(entry->path().string()), entry->path().filename().string(),
                         FolderOf(entry->path().string()), inGame, GameFolder});
      }
    }
    std::sort(files.begin(), files.end(),
              [](const TFolderFile& A, const TFolderFile& B) { return A.Name < B.Name; });
    for (TFolderFile& file : files) {
      if (const std::optional<std::string> key = FileNameToWindows1252(file.Name)) {
        FByFoldedName.emplace(FoldCase(*key), FFiles.size());
      }
      FFiles.push_back(std::move(file));
    }
  }

  // The game folder, as given, when Path is a file of a game folder alone, which the players
  // have; else null.
  const std::string* OnlyInGame(const std::string& Path) const {
    const std::string folder = FolderOf(Path);
    const auto game = FGame.find(folder);
    return game != FGame.end() && FSearch.count(folder) == 0 ? &game->second : nullptr;
  }

  // Path, found in GameFolder, stays out of the archive: it is listed as left out, with Why among
  // its reasons.
  void LeaveOut(const std::string& Path, TMemberKind Kind, const std::string& Why,
                const std::string& GameFolder, const std::string& ArchiveFolder = {}) {
    auto [at, added] = FLeftOut.try_emplace(Identity(Path), FPlan.LeftOut.size());
    if (added) {
      FPlan.LeftOut.push_back({ArchiveName(Path, ArchiveFolder), Tidy(Path), Kind, {}, GameFolder});
    }
    std::vector<std::string>& why = FPlan.LeftOut[at->second].Why;
    if (!Why.empty() && std::find(why.begin(), why.end(), Why) == why.end()) {
      why.push_back(Why);
    }
  }

  // The name in the archive of the file Path, in the archive's folder ArchiveFolder ("" for its
  // root).
  static std::string ArchiveName(const std::string& Path, const std::string& ArchiveFolder) {
    const std::string name = MemberName(FileNameOf(Path));
    return ArchiveFolder.empty() ? name : ArchiveFolder + "/" + name;
  }

  void Find(TSeverity Severity, const std::string& File, const std::string& Text) {
    FPlan.Findings.push_back({Severity, File, Text});
  }

  // The member for Path, added when it is not in yet, with Why among its reasons.
  std::size_t AddMember(const std::string& Path, TMemberKind Kind, const std::string& Why,
                        const std::string& ArchiveFolder = {}) {
    const std::string identity = Identity(Path);
    auto [at, added] = FMembers.try_emplace(identity, FPlan.Members.size());
    if (added) {
      TMember member;
      member.Name = ArchiveName(Path, ArchiveFolder);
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
            Levels.push_back(ReadLevel(Tidy(link.Target), FContents));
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
    if (const std::string* game = OnlyInGame(Link.Target); game != nullptr) {
      LeaveOut(Link.Target, MemberKindOf(Link.Kind), WhyOf(Link.Kind, LevelName), *game);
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
    const auto [first, last] = FByFoldedName.equal_range(folded);
    for (auto at = first; at != last; ++at) {
      const TFolderFile& file = FFiles[at->second];
      if (OnlyFolder && file.Folder != Folder) {
        continue;
      }
      const std::optional<std::string> key = FileNameToWindows1252(file.Name);
      const int score = (key == wanted ? 2 : 0) + (file.Folder == Folder ? 1 : 0);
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
    const std::string error = Read(Path);
    if (!error.empty()) {
      Find(TSeverity::Problem, Path, error);
      return;
    }
    const TContent& content = *FContents.at(Tidy(Path));
    const std::string text(content.Bytes.begin(), content.Bytes.end());
    const std::string scriptName = FPlan.Members[FMembers.at(Identity(Path))].Name;
    const std::string scriptFolder = FScriptFolders[Path];
    for (const TScriptNeed& need : ScriptNeeds(text)) {
      const bool include = need.Kind == TScriptNeedKind::Include;
      const std::string named = "line " + std::to_string(need.Line) + ": " +
                                (include ? "include " : "require ") + MemberName(need.Name);
      const std::string folderPart = FolderPartOf(need.Name);
      const std::optional<std::string> archiveFolder = ArchiveFolderOf(scriptFolder, folderPart);
      if (!archiveFolder) {
        Find(TSeverity::Problem, Path, named + ": names a file outside the pack's folder");
        continue;
      }
      const std::string fileName =
          folderPart.empty() ? need.Name : need.Name.substr(folderPart.size() + 1);
      const TFolderFile* found = ResolveNeed(fileName, folderPart, FolderOf(Path));
      if (found == nullptr) {
        Find(FOptions.AllowMissing ? TSeverity::Warning : TSeverity::Problem, Path,
             named + ": missing");
        continue;
      }
      const std::optional<std::string> stored = FileNameToWindows1252(fileName);
      if (FileNameToWindows1252(found->Name) != stored.value_or(fileName)) {
        Find(TSeverity::Note, Path, named + ": the file is spelt " + MemberName(found->Name));
      }
      // A name with folders keeps them in the archive, so that it resolves again where the pack
      // is unpacked; the archive is flat otherwise.
      const std::string& cleanFolder = *archiveFolder;
      const TMemberKind kind = include ? TMemberKind::Script : TMemberKind::File;
      const std::string why = (include ? "included by " : "required by ") + scriptName;
      if (found->InGame) {
        LeaveOut(found->Path, kind, why, found->GameFolder, cleanFolder);
        continue;
      }
      AddMember(found->Path, kind, why, cleanFolder);
      if (include) {
        FScriptFolders.try_emplace(found->Path, cleanFolder);
        Waiting.push_back(found->Path);
      }
    }
  }

  // The file a script's FileName stands for: a plain name as Resolve finds it from the script's
  // folder ScriptFolder, one that came with the folder part FolderPart only in that folder below
  // the script's.
  const TFolderFile* ResolveNeed(const std::string& FileName, const std::string& FolderPart,
                                 const std::string& ScriptFolder) {
    if (FolderPart.empty()) {
      return Resolve(FileName, ScriptFolder, false);
    }
    const std::string folder = FolderOf((fs::path(ScriptFolder) / FolderPart / "x").string());
    if (FListed.count(FolderKey(folder)) == 0) {
      List(folder, "");
    }
    return Resolve(FileName, folder, true);
  }

  // Reads Path into the contents unless it was read before. Returns empty, or what went wrong.
  std::string Read(const std::string& Path) {
    const std::string path = Tidy(Path);
    if (FContents.count(path) != 0) {
      return {};
    }
    auto content = std::make_shared<TContent>();
    std::string error = ReadContent(path, *content);
    if (error.empty()) {
      FContents.emplace(path, std::move(content));
    }
    return error;
  }

  void Sizes() {
    for (TMember& member : FPlan.Members) {
      if (const std::string error = Read(member.Path); !error.empty()) {
        Find(TSeverity::Problem, member.Path, error);
        continue;
      }
      member.Content = FContents.at(member.Path);
      member.Size = static_cast<std::int64_t>(member.Content->Bytes.size());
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

// The folders below Folder, links to folders not entered, in the order a walk meets them; each
// one that cannot be read goes into Unreadable and the walk goes on past it.
void FoldersBelow(const std::string& Folder, std::vector<std::string>& Below,
                  std::vector<TFinding>& Unreadable) {
  std::error_code error;
  fs::directory_iterator entry(Folder, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    std::error_code ignored;
    if (entry->symlink_status(ignored).type() == fs::file_type::directory) {
      const std::string path = Tidy(entry->path().string());
      Below.push_back(path);
      FoldersBelow(path, Below, Unreadable);
    }
  }
  if (error) {
    Unreadable.push_back(
        {TSeverity::Warning, Tidy(Folder),
         "cannot read the folder: " + error.message() + "; nothing in it goes into the archive"});
  }
}

} // namespace

bool TPlan::HasProblems() const {
  return std::any_of(Findings.begin(), Findings.end(), [](const TFinding& Finding) {
    return Finding.Severity == TSeverity::Problem;
  });
}

std::vector<std::string> SearchFolders(const std::vector<std::string>& Arguments, bool Recursive,
                                       std::vector<TFinding>& Unreadable) {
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
    FoldersBelow(root, below, Unreadable);
    std::sort(below.begin(), below.end());
    for (const std::string& folder : below) {
      if (seen.insert(FolderKey(folder)).second) {
        folders.push_back(folder);
      }
    }
  }
  return folders;
}

TPlan PlanBundle(std::vector<TPackFile> Levels, TContents& Contents, const TOptions& Options) {
  return TPlanner(Contents, Options).Run(std::move(Levels));
}

std::vector<std::vector<TFinding>> ScriptFindings(const std::vector<TPackFile>& Levels,
                                                  const TOptions& Options) {
  TContents contents;
  TPlanner planner(contents, Options);
  std::vector<std::vector<TFinding>> findings;
  findings.reserve(Levels.size());
  for (const TPackFile& level : Levels) {
    findings.push_back(planner.ScriptOf(level));
  }
  return findings;
}

std::string ReadContent(const std::string& Path, TContent& Content) {
  File::THandle handle;
  if (const int error = File::OpenForReading(Path, handle); error != 0) {
    return std::string("cannot be read: ") + std::strerror(error);
  }
  struct stat before {};
  if (fstat(handle.Descriptor(), &before) != 0) {
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  if (!S_ISREG(before.st_mode)) {
    return "not a regular file";
  }
  Content.ModificationTime = before.st_mtime;
  Content.Bytes.resize(static_cast<std::size_t>(before.st_size));
  std::size_t done = 0;
  // One byte more than the size at the start is asked for: a file that grew shows it so.
  unsigned char extra = 0;
  for (;;) {
    const bool inside = done < Content.Bytes.size();
    const ssize_t got = inside ? ::pread(handle.Descriptor(), Content.Bytes.data() + done,
                                         Content.Bytes.size() - done, static_cast<off_t>(done))
                               : ::pread(handle.Descriptor(), &extra, 1, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::string("cannot be read: ") + std::strerror(errno);
    }
    if (!inside || got == 0) {
      if (got != 0 || inside) {
        return "changed while being read";
      }
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  struct stat after {};
  if (fstat(handle.Descriptor(), &after) != 0) {
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  if (after.st_size != before.st_size) {
    return "changed while being read";
  }
  return {};
}

TPackFile ReadLevel(const std::string& Path, TContents& Contents) {
  auto content = std::make_shared<TContent>();
  if (const std::string error = ReadContent(Path, *content); !error.empty()) {
    TPackFile file;
    file.Path = Path;
    file.Error = error;
    return file;
  }
  if (content->Bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    TPackFile file;
    file.Path = Path;
    file.Error = "too large for a level or tileset";
    return file;
  }
  Contents[Tidy(Path)] = content;
  return ReadPackFile(Path, [content](TMainStream& Stream) {
    if (!content->Bytes.empty()) {
      Stream.Write(content->Bytes.data(), static_cast<std::int32_t>(content->Bytes.size()));
    }
    Stream.Seek(0);
  });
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
