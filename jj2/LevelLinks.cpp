// Reading stream 0 alone, and resolving the links of a pack.
#include "jj2/LevelLinks.h"

#include "base/File.h"
#include "jj2/LevelSecurity.h"
#include "jj2/Unpack.h"
#include "jj2/Windows1252.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::uint32_t UInt(const unsigned char* At, int Length) {
  std::uint32_t value = 0;
  for (int i = Length - 1; i >= 0; --i) {
    value = value << 8 | At[i];
  }
  return value;
}

std::string FolderOf(const std::string& Path) {
  return fs::path(Path).parent_path().lexically_normal().string();
}

// What a file that a link resolves to holds, as far as its kind goes.
enum class TTargetKind { Level, Tileset, Other, Unknown };

// The kind of a file outside the pack, by its magic; Other when it has none or cannot be read.
TTargetKind KindOnDisk(const std::string& Path) {
  File::THandle file;
  unsigned char header[JJ2Layout::MagicOffset + JJ2Layout::MagicLength];
  if (File::OpenForReading(Path, file) != 0 ||
      File::ReadAllFromStart(file, header, sizeof header) != 0) {
    return TTargetKind::Other;
  }
  const std::string magic(reinterpret_cast<const char*>(header) + JJ2Layout::MagicOffset,
                          JJ2Layout::MagicLength);
  return magic == JJ2Layout::LevelMagic     ? TTargetKind::Level
         : magic == JJ2Layout::TilesetMagic ? TTargetKind::Tileset
                                            : TTargetKind::Other;
}

// A file a link may resolve to.
struct TCandidate {
  std::string Path;
  std::string Name;   // its file name, as on disk
  std::string Key;    // its file name in Windows-1252, as a link would store it
  int PackIndex = -1; // its place among the files given, -1 for a file of a game folder
};

// The files a link may resolve to, by their file names in Windows-1252 with letter case folded.
class TCandidates {
public:
  // Adds the file Path, named Name on disk, of the files given at PackIndex or of a game folder
  // (-1); a file whose name has no Windows-1252 form is left out, as no link can name it.
  void Add(const std::string& Path, const std::string& Name, int PackIndex) {
    std::optional<std::string> key = FileNameToWindows1252(Name);
    if (key) {
      FByName[FoldCase(*key)].push_back({Path, Name, std::move(*key), PackIndex});
    }
  }

  // The file that Name resolves to for a link of Kind made by a level in Folder, or null.
  const TCandidate* Resolve(TLinkKind Kind, const std::string& Name, const std::string& Folder,
                            TLink& Link) const {
    std::vector<std::string> attempts = {Name};
    if (!HasExtension(Name)) {
      attempts.push_back(Name + DefaultExtension(Kind));
    }
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      const auto found = FByName.find(FoldCase(attempts[i]));
      if (found == FByName.end()) {
        continue;
      }
      const TCandidate* best = nullptr;
      int bestScore = -1;
      for (const TCandidate& candidate : found->second) {
        const int score =
            (candidate.Key == attempts[i] ? 2 : 0) + (FolderOf(candidate.Path) == Folder ? 1 : 0);
        if (score > bestScore) {
          best = &candidate;
          bestScore = score;
        }
      }
      Link.ExtensionAdded = i > 0;
      Link.CaseIgnored = best->Key != attempts[i];
      Link.OtherCase.clear();
      if (Link.CaseIgnored && best->PackIndex >= 0) {
        for (const TCandidate& candidate : found->second) {
          if (candidate.PackIndex >= 0 && candidate.Key != best->Key) {
            Link.OtherCase = candidate.Path;
            break;
          }
        }
      }
      return best;
    }
    return nullptr;
  }

private:
  std::map<std::string, std::vector<TCandidate>> FByName;
};

// What a link of Kind must resolve to, in words, or null when any file will do.
const char* WantedKind(TLinkKind Kind) {
  switch (Kind) {
  case TLinkKind::Tileset:
    return "tileset";
  case TLinkKind::Music:
    return nullptr;
  default:
    return "level";
  }
}

void Judge(TLink& Link, const TCandidate* Target, TTargetKind TargetKind,
           const std::string& Searched) {
  if (!Target) {
    if (Link.Kind == TLinkKind::Tileset) {
      Link.Verdict = TLinkVerdict::Problem;
      Link.Remark = "the level cannot load";
    } else {
      Link.Verdict = TLinkVerdict::Note;
      Link.Remark = "perhaps one of the game's own; searched " + Searched;
    }
    return;
  }
  Link.Target = Target->Path;
  const char* wanted = WantedKind(Link.Kind);
  const bool wrongKind = wanted && TargetKind != TTargetKind::Unknown &&
                         !(Link.Kind == TLinkKind::Tileset ? TargetKind == TTargetKind::Tileset
                                                           : TargetKind == TTargetKind::Level);
  if (wrongKind) {
    Link.Verdict = TLinkVerdict::Problem;
    Link.Remark = std::string(TargetKind == TTargetKind::Level     ? "a level"
                              : TargetKind == TTargetKind::Tileset ? "a tileset"
                                                                   : "no level or tileset") +
                  ", not a " + wanted;
  }
  if (Link.CaseIgnored) {
    const std::string remark = "only when letter case is ignored: " + Windows1252ToUtf8(Link.Name) +
                               " against " + Target->Name;
    if (Link.Verdict == TLinkVerdict::Fine) {
      Link.Verdict = TLinkVerdict::Note;
    }
    Link.Remark = Link.Remark.empty() ? remark : Link.Remark + "; " + remark;
  }
}

} // namespace

std::string FileNameOf(const std::string& Path) {
  return fs::path(Path).filename().string();
}

namespace {

// The header fields of File, and stream 0 inflated from Container, which holds the file's first
// bytes: its header and as much of its first chunk as the file holds (or more). FileSize is the
// size of the whole file. Throws as ReadStream0 does.
bool ParseStream0(TMainStream& Container, std::int64_t FileSize, TStream0File& File) {
  if (FileSize > INT32_MAX) {
    throw ERangeError();
  }
  // The same order as an unpack's: the magic first, then the size table.
  if (Container.Size() < JJ2Layout::MagicOffset + JJ2Layout::MagicLength) {
    throw EReadError(0, ShortHeaderReason(FileSize));
  }
  const unsigned char* header = Container.Memory();
  const std::string magic(reinterpret_cast<const char*>(header) + JJ2Layout::MagicOffset,
                          JJ2Layout::MagicLength);
  if (magic != "LEVL" && magic != "TILE") {
    return false;
  }
  if (FileSize < JJ2Layout::ChunksOffset || Container.Size() < JJ2Layout::ChunksOffset) {
    throw EReadError(0, ShortHeaderReason(FileSize));
  }
  for (std::size_t i = 0; i < TJJ2File::StreamCount; ++i) {
    if (static_cast<std::int32_t>(UInt(header + JJ2Layout::SizeTableOffset + 8 * i, 4)) < 0) {
      throw EJJ2SizeTableError();
    }
  }
  const auto compressedSize =
      static_cast<std::int32_t>(UInt(header + JJ2Layout::SizeTableOffset, 4));
  std::int32_t declaredSize =
      static_cast<std::int32_t>(UInt(header + JJ2Layout::SizeTableOffset + 4, 4));

  File.Kind = magic == "TILE" ? TJJ2Kind::Tileset : TJJ2Kind::Level;
  const unsigned char* title = header + JJ2Layout::TitleOffset;
  File.Title = std::string(reinterpret_cast<const char*>(title),
                           std::find(title, title + JJ2Layout::TitleLength, 0) - title);
  if (File.Kind == TJJ2Kind::Level) {
    File.HasPassword = UInt(header + JJ2Layout::PasswordOffset, JJ2Layout::PasswordLength) !=
                       JJ2Layout::NoPassword;
    File.Hidden = header[JJ2Layout::HideFlagOffset] != 0;
  }
  // DecompressChunk deals with a chunk that runs past the end as it does when the whole file is
  // loaded.
  Container.Seek(JJ2Layout::ChunksOffset);
  File.Stream0 = std::make_unique<TMainStream>();
  TInflateDetails details;
  DecompressChunk(Container, *File.Stream0, compressedSize, declaredSize, details);
  File.Stream0->Seek(0);
  return true;
}

} // namespace

bool ReadStream0(const std::string& Path, TStream0File& File) {
  File::THandle handle;
  if (const int error = File::OpenForReading(Path, handle); error != 0) {
    throw EFOpenError(Path, error);
  }
  const long long fileSize = File::SizeOf(handle);
  if (fileSize < 0) {
    throw EReadError(errno);
  }
  if (fileSize > INT32_MAX) {
    throw ERangeError();
  }
  unsigned char header[JJ2Layout::ChunksOffset];
  const auto headerSize = static_cast<std::size_t>(std::min<long long>(fileSize, sizeof header));
  if (const int error = File::ReadAllFromStart(handle, header, headerSize); error != 0) {
    throw EReadError(error);
  }
  // The header and as much of the first chunk as the file holds; a file shorter than the header
  // is all header.
  const auto compressedSize =
      headerSize < sizeof header
          ? 0
          : static_cast<std::int32_t>(UInt(header + JJ2Layout::SizeTableOffset, 4));
  const auto wanted = static_cast<std::size_t>(std::min<long long>(
      fileSize, static_cast<long long>(JJ2Layout::ChunksOffset) + std::max(compressedSize, 0)));
  THeapBlock bytes(Heap::Resize(nullptr, wanted));
  if (const int error = File::ReadAllFromStart(handle, bytes.Data(), wanted); error != 0) {
    throw EReadError(error);
  }
  handle.Close();
  TMainStream container;
  container.Write(std::move(bytes), static_cast<std::int32_t>(wanted));
  return ParseStream0(container, fileSize, File);
}

bool ReadStream0(TMainStream& Contents, TStream0File& File) {
  return ParseStream0(Contents, Contents.Size(), File);
}

const char* LinkKindName(TLinkKind Kind) {
  switch (Kind) {
  case TLinkKind::Tileset:
    return "tileset";
  case TLinkKind::Next:
    return "next";
  case TLinkKind::Bonus:
    return "bonus";
  case TLinkKind::Secret:
    return "secret";
  case TLinkKind::Music:
    return "music";
  }
  return "";
}

const char* DefaultExtension(TLinkKind Kind) {
  switch (Kind) {
  case TLinkKind::Tileset:
    return ".j2t";
  case TLinkKind::Music:
    return ".j2b";
  default:
    return ".j2l";
  }
}

bool HasExtension(const std::string& Name) {
  const std::size_t dot = Name.rfind('.');
  return dot != std::string::npos && dot > 0 && Name.find_first_of("/\\", dot) == std::string::npos;
}

bool NameMatches(TLinkKind Kind, const std::string& Name, const std::string& FileName,
                 bool& CaseIgnored) {
  TCandidates candidates;
  candidates.Add(FileName, FileName, 0);
  TLink link;
  if (!candidates.Resolve(Kind, Name, {}, link)) {
    return false;
  }
  CaseIgnored = link.CaseIgnored;
  return true;
}

TPackFile ReadPackFile(const std::string& Path, const TLoad& Load) {
  TPackFile file;
  file.Path = Path;
  try {
    TStream0File read;
    bool isJJ2File = false;
    if (Load) {
      TMainStream contents;
      Load(contents);
      isJJ2File = ReadStream0(contents, read);
    } else {
      isJJ2File = ReadStream0(Path, read);
    }
    if (!isJJ2File) {
      file.Error = NotJJ2FileMessage;
      return file;
    }
    file.Kind = read.Kind;
    file.Title = read.Title;
    file.HasPassword = read.HasPassword;
    file.Hidden = read.Hidden;
    if (read.Kind != TJJ2Kind::Level) {
      return file;
    }
    const TMainStream& stream = *read.Stream0;
    file.MlleOnly = ReadSecurity(stream.Memory(), stream.Size()) == MlleOnlySecurity;
    const std::pair<TLinkKind, std::int32_t> fields[] = {
        {TLinkKind::Tileset, LevelLayout::TilesetOffset},
        {TLinkKind::Next, LevelLayout::NextLevelOffset},
        {TLinkKind::Bonus, LevelLayout::BonusLevelOffset},
        {TLinkKind::Secret, LevelLayout::SecretLevelOffset},
        {TLinkKind::Music, LevelLayout::MusicOffset}};
    for (const auto& [kind, offset] : fields) {
      if (offset >= stream.Size()) {
        continue;
      }
      const unsigned char* begin = stream.Memory() + offset;
      const unsigned char* end =
          begin + std::min<std::int32_t>(LevelLayout::TextLength, stream.Size() - offset);
      std::string name(reinterpret_cast<const char*>(begin), std::find(begin, end, 0) - begin);
      if (!name.empty()) {
        TLink link;
        link.Kind = kind;
        link.Name = std::move(name);
        file.Links.push_back(std::move(link));
      }
    }
  } catch (...) {
    // The message as an unpack's failure line has it: the system's reason or the engine's after.
    int systemError = 0;
    std::string reason;
    CurrentFailure(file.Error, systemError, reason);
    if (systemError != 0) {
      file.Error += std::string(": ") + std::strerror(systemError);
    }
    if (!reason.empty()) {
      file.Error += ": " + reason;
    }
  }
  return file;
}

bool TPackLinks::HasProblems() const {
  for (const TPackFile& file : Files) {
    if (!file.Error.empty() || !file.Problems.empty()) {
      return true;
    }
    for (const TLink& link : file.Links) {
      if (link.Verdict == TLinkVerdict::Problem) {
        return true;
      }
    }
  }
  return false;
}

TPackLinks ResolveLinks(std::vector<TPackFile> Files, const std::vector<std::string>& GameFolders,
                        const std::vector<std::string>& OtherFiles) {
  TPackLinks pack;
  pack.Files = std::move(Files);
  pack.GameFolders = GameFolders;

  TCandidates candidates;
  for (std::size_t i = 0; i < pack.Files.size(); ++i) {
    const std::string& path = pack.Files[i].Path;
    candidates.Add(path, FileNameOf(path), static_cast<int>(i));
  }
  for (const std::string& path : OtherFiles) {
    candidates.Add(path, FileNameOf(path), -1);
  }
  for (const std::string& folder : GameFolders) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
      std::error_code ignored;
      if (entry->is_regular_file(ignored)) {
        candidates.Add(entry->path().string(), entry->path().filename().string(), -1);
      }
    }
  }
  std::string searched = "the files given";
  for (const std::string& folder : GameFolders) {
    searched += " and " + folder;
  }

  std::vector<bool> referenced(pack.Files.size(), false);
  for (std::size_t i = 0; i < pack.Files.size(); ++i) {
    TPackFile& file = pack.Files[i];
    const std::string folder = FolderOf(file.Path);
    for (TLink& link : file.Links) {
      const TCandidate* target = candidates.Resolve(link.Kind, link.Name, folder, link);
      TTargetKind kind = TTargetKind::Unknown;
      if (target && target->PackIndex >= 0) {
        const TPackFile& other = pack.Files[static_cast<std::size_t>(target->PackIndex)];
        kind = !other.Error.empty()            ? TTargetKind::Unknown
               : other.Kind == TJJ2Kind::Level ? TTargetKind::Level
                                               : TTargetKind::Tileset;
        if (static_cast<std::size_t>(target->PackIndex) != i) {
          referenced[static_cast<std::size_t>(target->PackIndex)] = true;
        }
      } else if (target && WantedKind(link.Kind)) {
        kind = KindOnDisk(target->Path);
      }
      Judge(link, target, kind, searched);
    }
  }
  for (std::size_t i = 0; i < pack.Files.size(); ++i) {
    TPackFile& file = pack.Files[i];
    if (!file.Error.empty()) {
      continue;
    }
    if (file.HasPassword) {
      file.Notes.push_back("it has a password");
    }
    if (file.MlleOnly) {
      file.Notes.push_back(MlleOnlyNote());
    }
    if (!referenced[i]) {
      file.Notes.push_back("no level refers to it");
    }
  }
  return pack;
}
