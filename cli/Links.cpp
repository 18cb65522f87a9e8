// The links of a pack as text and JSON, and the run of --links and --graph.
#include "cli/Links.h"

#include "cli/Bundle.h"

#include "cli/ArchiveInputs.h"
#include "cli/Common.h"
#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace Links {
namespace {

using nlohmann::json;

const char* VerdictName(TLinkVerdict Verdict) {
  switch (Verdict) {
  case TLinkVerdict::Fine:
    return "ok";
  case TLinkVerdict::Note:
    return "note";
  case TLinkVerdict::Problem:
    return "problem";
  }
  return "";
}

json How(const TLink& Link) {
  if (Link.Target.empty()) {
    return nullptr;
  }
  if (Link.ExtensionAdded && Link.CaseIgnored) {
    return "extension added, case ignored";
  }
  return Link.ExtensionAdded ? "extension added" : Link.CaseIgnored ? "case ignored" : "exact";
}

std::string Dump(const json& Object) {
  // File names need not be UTF-8: bytes that are not become U+FFFD rather than an exception.
  return Object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace

std::string Text(const TPackLinks& Pack) {
  std::string out;
  for (const TPackFile& file : Pack.Files) {
    if (!file.Error.empty()) {
      continue;
    }
    const std::string prefix = Common::QuoteName(file.Path) + ": ";
    for (const TLink& link : file.Links) {
      out +=
          prefix + LinkKindName(link.Kind) + " " + Common::Printable(Windows1252ToUtf8(link.Name));
      out += link.Target.empty() ? ": missing" : " -> " + Common::QuoteName(link.Target);
      if (!link.Remark.empty()) {
        out += std::string(" (") + VerdictName(link.Verdict) + ": " +
               Common::Printable(link.Remark) + ")";
      }
      out += "\n";
    }
    for (const std::string& note : file.Notes) {
      out += prefix + "note: " + Common::Printable(note) + "\n";
    }
    for (const std::string& problem : file.Problems) {
      out += prefix + "problem: " + Common::Printable(problem) + "\n";
    }
  }
  return out;
}

std::string Errors(const char* Program, const TPackLinks& Pack) {
  std::string err;
  for (const TPackFile& file : Pack.Files) {
    if (!file.Error.empty()) {
      err += Common::ErrorLine(Program, file.Path, file.Error);
    }
  }
  return err;
}

std::string Json(const TPackLinks& Pack) {
  std::string out;
  for (const TPackFile& file : Pack.Files) {
    if (!file.Error.empty()) {
      out += Report::JsonError(file.Path, file.Error);
      continue;
    }
    json object;
    object["file"] = file.Path;
    object["kind"] = file.Kind == TJJ2Kind::Level ? "level" : "tileset";
    object["title"] = Windows1252ToUtf8(file.Title);
    if (file.Kind == TJJ2Kind::Level) {
      object["password"] = file.HasPassword;
      object["hidden"] = file.Hidden;
    }
    json links = json::array();
    bool ok = true;
    for (const TLink& link : file.Links) {
      links.push_back({{"kind", LinkKindName(link.Kind)},
                       {"name", Windows1252ToUtf8(link.Name)},
                       {"path", link.Target.empty() ? json(nullptr) : json(link.Target)},
                       {"how", How(link)},
                       {"verdict", VerdictName(link.Verdict)},
                       {"remark", link.Remark.empty() ? json(nullptr) : json(link.Remark)}});
      ok = ok && link.Verdict != TLinkVerdict::Problem;
    }
    object["links"] = links;
    object["notes"] = file.Notes;
    object["problems"] = file.Problems;
    object["ok"] = ok && file.Problems.empty();
    out += Dump(object);
  }
  return out;
}

namespace {

// What reading one input gave: a file, or an archive's levels and tilesets in the order of their
// paths, each with a hash of its bytes and the archive it belongs to, and the archive's other
// files, notes and failures.
struct TRead {
  std::vector<TPackFile> Files;
  std::vector<std::size_t> Digests;
  std::vector<std::string> Archives; // for each of Files: its archive's name, or empty
  std::vector<std::string> OtherMembers;
  std::vector<std::pair<std::string, std::string>> Notes;
};

// Reads Load's bytes as the file Path and hashes them into Digest.
TPackFile ReadHashed(const std::string& Path, const TLoad& Load, std::size_t& Digest) {
  return ReadPackFile(Path, [&](TMainStream& Stream) {
    Load(Stream);
    Digest = std::hash<std::string_view>()(std::string_view(
        reinterpret_cast<const char*>(Stream.Memory()), static_cast<std::size_t>(Stream.Size())));
  });
}

TRead ReadInput(Inputs::TInput Input, const TArchiveLimits& Limits, unsigned Jobs) {
  TRead read;
  if (!Input.Error.empty()) {
    TPackFile failed;
    failed.Path = Input.Path;
    failed.Error = Input.Error;
    read.Files.push_back(std::move(failed));
    read.Digests.push_back(0);
    read.Archives.emplace_back();
    return read;
  }
  ArchiveInputs::TOptions options;
  options.Jobs = Jobs;
  options.Limits = Limits;
  struct TMember {
    std::int64_t Order;
    TPackFile File;
    std::size_t Digest;
  };
  std::mutex lock;
  std::vector<TMember> members;
  const ArchiveInputs::TFound found =
      ArchiveInputs::ReadIfArchive(Input, options, [&](const Inputs::TInput& Member) {
        TMember member{Member.MemberOrder, {}, 0};
        if (!Member.Error.empty()) {
          member.File.Path = Member.Path;
          member.File.Error = Member.Error;
        } else {
          member.File = ReadHashed(Member.Path, Member.Load, member.Digest);
        }
        const std::lock_guard guard(lock);
        members.push_back(std::move(member));
      });
  if (!found.Archive) {
    std::size_t digest = 0;
    read.Files.push_back(Input.Load ? ReadHashed(Input.Path, Input.Load, digest)
                                    : ReadPackFile(Input.Path));
    read.Digests.push_back(digest);
    read.Archives.emplace_back();
    return read;
  }
  std::sort(members.begin(), members.end(), [](const TMember& A, const TMember& B) {
    return A.File.Path != B.File.Path ? A.File.Path < B.File.Path : A.Order < B.Order;
  });
  for (TMember& member : members) {
    read.Files.push_back(std::move(member.File));
    read.Digests.push_back(member.Digest);
    read.Archives.push_back(Input.Path);
  }
  for (const auto& [path, failure] : found.Failures) {
    TPackFile failed;
    failed.Path = path;
    failed.Error = failure;
    read.Files.push_back(std::move(failed));
    read.Digests.push_back(0);
    read.Archives.emplace_back();
  }
  read.OtherMembers = found.OtherMembers;
  read.Notes = found.Notes;
  return read;
}

// Gives the members of one archive whose file names are alike, in any folders, the notes and
// problems a flat game folder makes of them: names that differ in letter case alone are one file
// on Windows, a note, and a problem when their contents (by Digests) differ; the very same name
// in two folders is one file anywhere, a note when their contents differ, which says which one a
// link by that name resolves to.
void JudgeNameTwins(const std::vector<std::string>& Archives,
                    const std::vector<std::size_t>& Digests, TPackLinks& Pack) {
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byName;
  for (std::size_t i = 0; i < Pack.Files.size(); ++i) {
    if (!Archives[i].empty() && Pack.Files[i].Error.empty()) {
      byName[{Archives[i], FoldCase(FileNameOf(Pack.Files[i].Path))}].push_back(i);
    }
  }
  for (const auto& [key, group] : byName) {
    for (const std::size_t i : group) {
      TPackFile& file = Pack.Files[i];
      const std::string name = FileNameOf(file.Path);
      for (const std::size_t other : group) {
        if (other == i) {
          continue;
        }
        const std::string& otherPath = Pack.Files[other].Path;
        const bool same = Digests[i] == Digests[other];
        if (FileNameOf(otherPath) != name) {
          const std::string text = "its name and " + Common::QuoteName(otherPath) +
                                   "'s differ in letter case alone: a game folder on Windows "
                                   "holds only one of them";
          if (same) {
            file.Notes.push_back(text + " (their contents are the same)");
          } else {
            file.Problems.push_back(text + ", and their contents differ");
          }
        } else if (!same) {
          // Of files spelt alike, a link resolves to the one in the level's own folder, else to
          // the first given: the first of the group in the order of their paths.
          std::size_t first = group.front();
          for (const std::size_t candidate : group) {
            if (FileNameOf(Pack.Files[candidate].Path) == name) {
              first = candidate;
              break;
            }
          }
          file.Notes.push_back(
              "its name is also that of " + Common::QuoteName(otherPath) +
              ", whose contents differ: a game folder holds only one of them, and a link by "
              "that name resolves to the one in the level's own folder, else to " +
              Common::QuoteName(Pack.Files[first].Path));
        }
      }
    }
  }
}

} // namespace

// Follows each level's script and the files it names, as tarnwick-bundle does, into the level's
// problems and notes: a file that a player's game would miss is a problem here as there.
void FollowScripts(TPackLinks& Pack, const std::vector<std::string>& GameFolders) {
  std::vector<std::string> paths;
  for (const TPackFile& file : Pack.Files) {
    paths.push_back(file.Path);
  }
  std::vector<Bundle::TFinding> unreadable;
  Bundle::TOptions options;
  options.SearchFolders = Bundle::SearchFolders(paths, false, unreadable);
  options.GameFolders = GameFolders;
  const std::vector<std::vector<Bundle::TFinding>> findings =
      Bundle::ScriptFindings(Pack.Files, options);
  for (std::size_t i = 0; i < Pack.Files.size(); ++i) {
    for (const Bundle::TFinding& finding : findings[i]) {
      const std::string text = "script " + Common::QuoteName(finding.File) + ": " + finding.Text;
      (finding.Severity == Bundle::TSeverity::Problem ? Pack.Files[i].Problems
                                                      : Pack.Files[i].Notes)
          .push_back(text);
    }
  }
}

int Run(const char* Program, const std::vector<Inputs::TInput>& Inputs,
        const TArchiveLimits& Limits, const std::vector<std::string>& GameFolders, TFormat Format,
        unsigned Jobs) {
  std::vector<TRead> reads(Inputs.size());
  Batch::Run(
      Inputs.size(), Jobs,
      [&](std::size_t Index) {
        reads[Index] = ReadInput(Inputs[Index], Limits, Jobs);
        return Batch::TOutcome{};
      },
      [](std::size_t, Batch::TOutcome&) {});
  std::vector<TPackFile> files;
  std::vector<std::size_t> digests;
  std::vector<std::string> archives;
  std::vector<std::string> otherMembers;
  std::string notes;
  for (TRead& read : reads) {
    std::move(read.Files.begin(), read.Files.end(), std::back_inserter(files));
    digests.insert(digests.end(), read.Digests.begin(), read.Digests.end());
    archives.insert(archives.end(), read.Archives.begin(), read.Archives.end());
    otherMembers.insert(otherMembers.end(), read.OtherMembers.begin(), read.OtherMembers.end());
    for (const auto& [path, note] : read.Notes) {
      notes += Common::ErrorLine(Program, path, "note: " + note);
    }
  }
  TPackLinks pack = ResolveLinks(std::move(files), GameFolders, otherMembers);
  JudgeNameTwins(archives, digests, pack);
  FollowScripts(pack, GameFolders);

  const std::string out = Format == TFormat::Json    ? Json(pack)
                          : Format == TFormat::Graph ? Graph(pack)
                                                     : Text(pack);
  const std::string errors = notes + Errors(Program, pack);
  std::fwrite(errors.data(), 1, errors.size(), stderr);
  Common::WriteOutput(out);
  if (Common::FinishOutput(Program) != 0) {
    return 1;
  }
  return pack.HasProblems() ? 1 : 0;
}

} // namespace Links
