// The links of a pack as text and JSON, and the run of --links and --graph.
#include "cli/Links.h"

#include "cli/Common.h"
#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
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

// The members among Inputs, of one archive each, whose paths differ in letter case alone: groups
// of indexes into Inputs, each of two or more.
std::vector<std::vector<std::size_t>> CaseTwins(const std::vector<Inputs::TInput>& Inputs) {
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byFolded;
  for (std::size_t i = 0; i < Inputs.size(); ++i) {
    const Inputs::TInput& input = Inputs[i];
    if (input.Source == Inputs::TSource::Member && input.Error.empty()) {
      byFolded[{input.Archive, FoldCase(input.MemberPath)}].push_back(i);
    }
  }
  std::vector<std::vector<std::size_t>> twins;
  for (auto& [key, group] : byFolded) {
    if (group.size() > 1) {
      twins.push_back(std::move(group));
    }
  }
  return twins;
}

// Gives each member of Twins its note about the others, or its problem when their contents
// (by Digests, a hash of each file's bytes) differ.
void JudgeCaseTwins(const std::vector<std::vector<std::size_t>>& Twins,
                    const std::vector<std::size_t>& Digests, TPackLinks& Pack) {
  for (const std::vector<std::size_t>& group : Twins) {
    for (const std::size_t i : group) {
      TPackFile& file = Pack.Files[i];
      if (!file.Error.empty()) {
        continue;
      }
      for (const std::size_t other : group) {
        if (other == i || !Pack.Files[other].Error.empty()) {
          continue;
        }
        const std::string text = "its name and " + Common::QuoteName(Pack.Files[other].Path) +
                                 "'s differ in letter case alone: a game folder on Windows "
                                 "holds only one of them";
        if (Digests[i] == Digests[other]) {
          file.Notes.push_back(text + " (their contents are the same)");
        } else {
          file.Problems.push_back(text + ", and their contents differ");
        }
      }
    }
  }
}

} // namespace

int Run(const char* Program, const std::vector<Inputs::TInput>& Inputs,
        const std::vector<std::string>& OtherMembers, const std::vector<std::string>& GameFolders,
        TFormat Format, unsigned Jobs) {
  std::vector<TPackFile> files(Inputs.size());
  const std::vector<std::vector<std::size_t>> twins = CaseTwins(Inputs);
  std::vector<bool> hashed(Inputs.size(), false);
  for (const std::vector<std::size_t>& group : twins) {
    for (const std::size_t i : group) {
      hashed[i] = true;
    }
  }
  std::vector<std::size_t> digests(Inputs.size(), 0);
  Batch::RunInOrder(
      Inputs::ReadingOrder(Inputs), Jobs,
      [&](std::size_t Index) {
        const Inputs::TInput& input = Inputs[Index];
        if (!input.Error.empty()) {
          files[Index].Path = input.Path;
          files[Index].Error = input.Error;
          return Batch::TOutcome{};
        }
        if (!hashed[Index]) {
          files[Index] = ReadPackFile(input.Path, input.Load);
          return Batch::TOutcome{};
        }
        files[Index] = ReadPackFile(input.Path, [&](TMainStream& Stream) {
          input.Load(Stream);
          digests[Index] = std::hash<std::string_view>()(
              std::string_view(reinterpret_cast<const char*>(Stream.Memory()),
                               static_cast<std::size_t>(Stream.Size())));
        });
        return Batch::TOutcome{};
      },
      [](std::size_t, Batch::TOutcome&) {});
  TPackLinks pack = ResolveLinks(std::move(files), GameFolders, OtherMembers);
  JudgeCaseTwins(twins, digests, pack);

  const std::string out = Format == TFormat::Json    ? Json(pack)
                          : Format == TFormat::Graph ? Graph(pack)
                                                     : Text(pack);
  const std::string errors = Errors(Program, pack);
  std::fwrite(errors.data(), 1, errors.size(), stderr);
  Common::WriteOutput(out);
  if (Common::FinishOutput(Program) != 0) {
    return 1;
  }
  return pack.HasProblems() ? 1 : 0;
}

} // namespace Links
