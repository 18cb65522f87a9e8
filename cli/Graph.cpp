// tarnwick-unpack --graph: the links of a pack as a Graphviz digraph.
#include "cli/Links.h"

#include "base/Utf8.h"
#include "cli/Common.h"
#include "cli/Report.h"

#include <filesystem>
#include <map>

namespace Links {
namespace {

// Text as the inside of a DOT string: valid UTF-8, control bytes shown as \xNN, and the quote and
// the backslash escaped, so that no name can end the string or start an escape of dot's own.
std::string Escaped(const std::string& Utf8) {
  std::string escaped;
  for (const char character : Common::Printable(ValidUtf8(Utf8))) {
    if (character == '"' || character == '\\') {
      escaped += '\\';
    }
    escaped += character;
  }
  return escaped;
}

// A quoted label of Lines, joined by dot's line break.
std::string Label(const std::vector<std::string>& Lines) {
  std::string label = "\"";
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    label += (i > 0 ? "\\n" : "") + Escaped(Lines[i]);
  }
  return label + "\"";
}

const char* EdgeStyle(TLinkKind Kind) {
  switch (Kind) {
  case TLinkKind::Bonus:
    return "dashed";
  case TLinkKind::Secret:
    return "dotted";
  default:
    return "solid";
  }
}

std::string FileName(const std::string& Path) {
  return std::filesystem::path(Path).filename().string();
}

} // namespace

std::string Graph(const TPackLinks& Pack) {
  std::string out = "digraph pack {\n"
                    "  node [shape=ellipse, fontname=\"sans-serif\"];\n"
                    "  edge [fontname=\"sans-serif\"];\n";
  std::map<std::string, std::string> nodeOfPath;
  for (std::size_t i = 0; i < Pack.Files.size(); ++i) {
    const TPackFile& file = Pack.Files[i];
    if (!file.Error.empty() || file.Kind != TJJ2Kind::Level) {
      continue;
    }
    const std::string node = "level" + std::to_string(i);
    nodeOfPath[file.Path] = node;
    std::vector<std::string> lines = {FileName(file.Path), Windows1252ToUtf8(file.Title)};
    for (const TLink& link : file.Links) {
      if (link.Kind == TLinkKind::Tileset) {
        lines.push_back("tileset: " + Windows1252ToUtf8(link.Name) +
                        (link.Target.empty() ? " (missing)" : ""));
      }
    }
    out += "  " + node + " [label=" + Label(lines) + "];\n";
  }

  std::map<std::string, std::string> otherNodes; // by path, or by name for what is missing
  std::string edges;
  for (std::size_t i = 0; i < Pack.Files.size(); ++i) {
    const TPackFile& file = Pack.Files[i];
    if (!file.Error.empty() || file.Kind != TJJ2Kind::Level) {
      continue;
    }
    for (const TLink& link : file.Links) {
      if (link.Kind == TLinkKind::Tileset && link.Target.empty()) {
        // A tileset that is not there keeps the level from loading: a red box like a missing
        // level's, reached by a bold edge of its own.
        auto [place, isNew] = otherNodes.emplace("missing tileset:" + link.Name,
                                                 "other" + std::to_string(otherNodes.size()));
        if (isNew) {
          out += "  " + place->second +
                 " [label=" + Label({Windows1252ToUtf8(link.Name), "missing tileset"}) +
                 ", shape=box, color=red, fontcolor=red];\n";
        }
        edges += "  level" + std::to_string(i) + " -> " + place->second +
                 " [style=bold, color=red, label=\"tileset\"];\n";
        continue;
      }
      if (link.Kind == TLinkKind::Tileset || link.Kind == TLinkKind::Music) {
        continue;
      }
      std::string target;
      if (const auto known = nodeOfPath.find(link.Target); known != nodeOfPath.end()) {
        target = known->second;
      } else {
        const std::string key =
            link.Target.empty() ? "missing:" + link.Name : "file:" + link.Target;
        auto [place, isNew] = otherNodes.emplace(key, "other" + std::to_string(otherNodes.size()));
        target = place->second;
        if (isNew) {
          out +=
              "  " + target + " [label=" +
              (link.Target.empty() ? Label({Windows1252ToUtf8(link.Name), "missing"}) +
                                         ", shape=box, color=red, fontcolor=red"
                                   : Label({FileName(link.Target)}) + ", shape=box, color=gray40") +
              "];\n";
        }
      }
      edges += "  level" + std::to_string(i) + " -> " + target + " [style=" + EdgeStyle(link.Kind) +
               (link.Verdict == TLinkVerdict::Problem ? ", color=red" : "") + "];\n";
    }
  }
  return out + edges + "}\n";
}

} // namespace Links
