// The links of a pack as text and JSON, and the run of --links and --graph.
#include "cli/Links.h"

#include "cli/Common.h"
#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Links {
namespace {

using nlohmann::json;

const char* KindName(TLinkKind Kind) {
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
      out += prefix + KindName(link.Kind) + " " + Common::Printable(Windows1252ToUtf8(link.Name));
      out += link.Target.empty() ? ": missing" : " -> " + Common::QuoteName(link.Target);
      if (!link.Remark.empty()) {
        out += std::string(" (") + VerdictName(link.Verdict) + ": " +
               Common::Printable(link.Remark) + ")";
      }
      out += "\n";
    }
    for (const std::string& note : file.Notes) {
      out += prefix + "note: " + note + "\n";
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
      links.push_back({{"kind", KindName(link.Kind)},
                       {"name", Windows1252ToUtf8(link.Name)},
                       {"path", link.Target.empty() ? json(nullptr) : json(link.Target)},
                       {"how", How(link)},
                       {"verdict", VerdictName(link.Verdict)},
                       {"remark", link.Remark.empty() ? json(nullptr) : json(link.Remark)}});
      ok = ok && link.Verdict != TLinkVerdict::Problem;
    }
    object["links"] = links;
    object["notes"] = file.Notes;
    object["ok"] = ok;
    out += Dump(object);
  }
  return out;
}

int Run(const char* Program, const std::vector<Inputs::TInput>& Inputs,
        const std::vector<std::string>& GameFolders, TFormat Format, unsigned Jobs) {
  std::vector<TPackFile> files(Inputs.size());
  Batch::Run(
      Inputs.size(), Jobs,
      [&](std::size_t Index) {
        const Inputs::TInput& input = Inputs[Index];
        if (!input.Error.empty()) {
          files[Index].Path = input.Path;
          files[Index].Error = input.Error;
        } else {
          files[Index] = ReadPackFile(input.Path, input.Load);
        }
        return Batch::TOutcome{};
      },
      [](std::size_t, Batch::TOutcome&) {});
  const TPackLinks pack = ResolveLinks(std::move(files), GameFolders);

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
