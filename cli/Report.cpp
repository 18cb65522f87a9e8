// How tarnwick-unpack shows the report, the check and failures.
#include "cli/Report.h"

#include "cli/Common.h"

#include "container/ZlibHelper.h"
#include "jj2/LevelSecurity.h"
#include "jj2/TilesetLayout.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace Report {
namespace {

using nlohmann::json;

// Formats Value as lowercase hexadecimal, zero-padded to Digits places and with no "0x" prefix:
// Hex(0x1a2b, 8) gives "00001a2b". The 16-byte buffer holds all eight digits a 32-bit value can
// need.
std::string Hex(std::uint32_t Value, int Digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", Digits, static_cast<unsigned>(Value));
  return text;
}

// A text of the file as the terminal should show it.
std::string Shown(const std::string& Text) {
  // The file's text is Windows-1252, so it is converted to UTF-8 before Common::Printable sees it.
  return Common::Printable(Windows1252ToUtf8(Text));
}

std::string Shown(const std::optional<std::string>& Text) {
  // A field that stream 0 does not reach is shown as "(not in stream 0)" rather than as an empty
  // value.
  return Text ? Shown(*Text) : "(not in stream 0)";
}

std::string KindName(TJJ2Kind Kind) {
  return Kind == TJJ2Kind::Level ? "level" : "tileset";
}

std::string Percent(std::uint8_t Light) {
  char text[16];
  // The light byte is multiplied by LevelLayout::LightStepPercent. %g drops trailing zeros from
  // the product, and %% writes a literal percent sign after a space.
  std::snprintf(text, sizeof text, "%g %%", Light * LevelLayout::LightStepPercent);
  return text;
}

// One field: its label, and its value from column 18; an empty value leaves no padding behind.
void Line(std::string& Out, const char* Label, const std::string& Value) {
  char label[24];
  // Two spaces plus a 15-wide, left-justified label put the value at column 18. A label longer
  // than 15 characters pushes the value right, and the 24-byte buffer cuts off labels over 21
  // characters.
  std::snprintf(label, sizeof label, Value.empty() ? "  %s" : "  %-15s", Label);
  Out += label + Value + "\n";
}

// The level name or tileset title; for a level whose stream 0 names it otherwise, both.
std::string TitleText(const TJJ2Report& Report) {
  // Both names are given only when stream 0 holds a name and it differs from the header title. If
  // stream 0 ends before the name, or the name matches, only the title is shown.
  if (Report.Level && Report.Level->Name && *Report.Level->Name != Report.Title) {
    return "\"" + Shown(Report.Title) + "\" in the header, \"" + Shown(*Report.Level->Name) +
           "\" in stream 0";
  }
  return Shown(Report.Title);
}

json OptionalText(const std::optional<std::string>& Text) {
  // An absent text becomes JSON null rather than an empty string, so scripts can tell "absent"
  // from "empty".
  return Text ? json(Windows1252ToUtf8(*Text)) : json(nullptr);
}

// Serves every optional figure in the level object, including the flag behind "multiplayer", which
// becomes true or false. An absent value becomes null.
template <class T> json OptionalNumber(const std::optional<T>& Value) {
  return Value ? json(*Value) : json(nullptr);
}

// The -i line of a level's security value.
std::string SecurityText(const TLevelInfo& Level) {
  return Level.Security ? SecurityMeaning(*Level.Security) : "(not in stream 0)";
}

// The editors that open the level, by the names JSON gives them; null when stream 0 ends before
// the security value.
json OpensIn(const TLevelInfo& Level) {
  if (!Level.Security) {
    return nullptr;
  }
  // The array may be empty when neither editor opens the level. Scripts can then tell "opens
  // nowhere" ([]) from "security unknown" (null).
  const TOpeningEditors editors = EditorsThatOpen(*Level.Security);
  json names = json::array();
  if (editors.Jcs) {
    names.push_back("jcs");
  }
  if (editors.Mlle) {
    names.push_back("mlle");
  }
  return names;
}

json HelpTexts(const TLevelInfo& Level) {
  json texts = json::array();
  for (const std::string& text : Level.HelpTexts) {
    texts.push_back(Windows1252ToUtf8(text));
  }
  return texts;
}

} // namespace

// Lines appear in a fixed order: the quoted name; kind, version and title; password and hidden for
// a level; size and CRC; the stream table; trailing bytes; the level or tileset fields; then every
// problem and every note.
std::string InfoText(const std::string& File, const TJJ2Report& Report) {
  std::string out = Common::QuoteName(File) + "\n";
  Line(out, "kind:", KindName(Report.Kind));
  // A tileset's version is known by its hexadecimal form (0x200, 0x201) everywhere else.
  const std::string version = Report.Kind == TJJ2Kind::Tileset ? TilesetVersionText(Report.Version)
                                                               : std::to_string(Report.Version);
  // An empty Game string is shown as "unknown", so the parentheses always hold something.
  Line(out, "version:",
       version + " (" + (Report.Game.empty() ? std::string("unknown") : Report.Game) + ")");
  Line(out, Report.Kind == TJJ2Kind::Level ? "name:" : "title:", TitleText(Report));
  if (Report.Kind == TJJ2Kind::Level) {
    Line(out, "password:", Report.HasPassword ? "set" : "none");
    Line(out, "hidden:", Report.Hidden ? "yes" : "no");
  }
  std::string size = std::to_string(Report.FileSize) + " bytes";
  // The header's own size is added only when it disagrees with the size on disk.
  if (Report.HeaderFileSize != Report.FileSize) {
    size += " (the header says " + std::to_string(Report.HeaderFileSize) + ")";
  }
  Line(out, "file size:", size);
  // Both CRCs are always shown in eight hex digits, followed by whether they match.
  Line(out, "CRC-32:",
       Hex(Report.Crc, 8) + ", the header says " + Hex(Report.HeaderCrc, 8) +
           (Report.Crc == Report.HeaderCrc ? ": they agree" : ": they differ"));

  // The column headings line up with the widths of 10 used in each row below.
  out += "  streams:         offset  compressed    declared    inflated\n";
  for (std::size_t i = 0; i < Report.Streams.size(); ++i) {
    const TJJ2StreamReport& stream = Report.Streams[i];
    char row[128];
    // A stream that was not inflated shows "-" in the inflated column instead of a size.
    const std::string inflated = stream.Inflated ? std::to_string(stream.InflatedSize) : "-";
    // Offset is cast to long long so that it matches %lld whatever its declared type. A cut-off
    // stream gets "  cut off" after its last column.
    std::snprintf(row, sizeof row, "    %zu          %10lld  %10d  %10d  %10s%s\n", i,
                  static_cast<long long>(stream.Offset), stream.CompressedSize, stream.DeclaredSize,
                  inflated.c_str(), stream.CutOff ? "  cut off" : "");
    out += row;
  }
  std::string trailing = "none";
  // Zero trailing bytes reads "none". Otherwise the count is given, and the block's name and
  // version are added only when TrailingBlock is non-empty, for example "12 bytes: an X block,
  // version Y".
  if (Report.TrailingSize > 0) {
    trailing = std::to_string(Report.TrailingSize) + " bytes";
    if (!Report.TrailingBlock.empty()) {
      trailing +=
          ": an " + Report.TrailingBlock + " block, version " + Shown(Report.TrailingVersion);
    }
  }
  Line(out, "after chunks:", trailing);

  if (Report.Level) {
    const TLevelInfo& level = *Report.Level;
    Line(out, "security:", SecurityText(level));
    Line(out, "tileset:", Shown(level.Tileset));
    Line(out, "music:", Shown(level.Music));
    Line(out, "next level:", Shown(level.NextLevel));
    Line(out, "bonus level:", Shown(level.BonusLevel));
    Line(out, "secret level:", Shown(level.SecretLevel));
    Line(out, "help texts:",
         std::to_string(level.HelpTextsUsed) + " of " + std::to_string(level.HelpTextsPresent) +
             " used");
    // The light line needs both values. If stream 0 ends before either one, the line is left out
    // altogether.
    if (level.MinimumLight && level.StartLight) {
      Line(out, "light:",
           "minimum " + Percent(*level.MinimumLight) + ", at start " + Percent(*level.StartLight));
    }
    if (level.Multiplayer) {
      Line(out, "multiplayer:", *level.Multiplayer ? "yes" : "no");
    }
  }
  if (Report.Tileset) {
    const TTilesetInfo& tileset = *Report.Tileset;
    std::string tiles =
        tileset.TileCount ? std::to_string(*tileset.TileCount) : std::string("(not in stream 0)");
    // A MaximumTiles of zero or less is treated as unknown, in both this text and the JSON.
    tiles += tileset.MaximumTiles > 0
                 ? ", at most " + std::to_string(tileset.MaximumTiles) + " for its version"
                 : ", the most for its version is unknown";
    Line(out, "tiles:", tiles);
  }
  for (const std::string& problem : Report.Problems) {
    Line(out, "problem:", Common::Printable(problem));
  }
  for (const std::string& note : Report.Notes) {
    Line(out, "note:", Common::Printable(note));
  }
  return out;
}

std::string CheckText(const std::string& File, const TJJ2Report& Report) {
  // The verdict depends on Problems alone: a file with notes but no problems is still "OK".
  std::string out = Common::QuoteName(File) + (Report.Problems.empty() ? ": OK\n" : ":\n");
  for (const std::string& problem : Report.Problems) {
    out += "  " + Common::Printable(problem) + "\n";
  }
  for (const std::string& note : Report.Notes) {
    out += "  note: " + Common::Printable(note) + "\n";
  }
  return out;
}

// Unlike the text report, version is the plain number even for a tileset. A level gets password
// fields and hidden, while a tileset gets signature instead.
std::string Json(const std::string& File, const TJJ2Report& Report) {
  json object;
  object["file"] = File;
  object["kind"] = KindName(Report.Kind);
  object["version"] = Report.Version;
  object["game"] = Report.Game.empty() ? json(nullptr) : json(Report.Game);
  object["title"] = Windows1252ToUtf8(Report.Title);
  if (Report.Kind == TJJ2Kind::Level) {
    object["password"] = Report.HasPassword;
    object["password_hash"] = Report.PasswordHash;
    object["hidden"] = Report.Hidden;
  } else {
    object["signature"] = Report.Signature;
  }
  object["file_size"] = Report.FileSize;
  object["header_file_size"] = Report.HeaderFileSize;
  object["crc32"] = Report.Crc;
  object["header_crc32"] = Report.HeaderCrc;
  json streams = json::array();
  for (const TJJ2StreamReport& stream : Report.Streams) {
    streams.push_back({{"offset", stream.Offset},
                       {"compressed_size", stream.CompressedSize},
                       {"declared_size", stream.DeclaredSize},
                       {"inflated_size", stream.Inflated ? json(stream.InflatedSize) : json()},
                       {"cut_off", stream.CutOff}});
  }
  object["streams"] = streams;
  object["trailing_size"] = Report.TrailingSize;
  object["trailing_block"] =
      Report.TrailingBlock.empty() ? json(nullptr) : json(Report.TrailingBlock);
  // trailing_version is null whenever no block was recognised, even if TrailingVersion holds text.
  object["trailing_version"] = Report.TrailingBlock.empty()
                                   ? json(nullptr)
                                   : json(Windows1252ToUtf8(Report.TrailingVersion));
  if (Report.Level) {
    const TLevelInfo& level = *Report.Level;
    object["level"] = {{"security", OptionalNumber(level.Security)},
                       {"opens_in", OpensIn(level)},
                       {"minimum_light", OptionalNumber(level.MinimumLight)},
                       {"start_light", OptionalNumber(level.StartLight)},
                       {"split_screen", OptionalNumber(level.SplitScreen)},
                       {"multiplayer", OptionalNumber(level.Multiplayer)},
                       {"name", OptionalText(level.Name)},
                       {"tileset", OptionalText(level.Tileset)},
                       {"bonus_level", OptionalText(level.BonusLevel)},
                       {"next_level", OptionalText(level.NextLevel)},
                       {"secret_level", OptionalText(level.SecretLevel)},
                       {"music", OptionalText(level.Music)},
                       {"help_texts_present", level.HelpTextsPresent},
                       {"help_texts_used", level.HelpTextsUsed},
                       {"help_texts", HelpTexts(level)}};
  }
  if (Report.Tileset) {
    object["tileset"] = {{"tile_count", OptionalNumber(Report.Tileset->TileCount)},
                         {"maximum_tiles", Report.Tileset->MaximumTiles > 0
                                               ? json(Report.Tileset->MaximumTiles)
                                               : json(nullptr)}};
  }
  object["problems"] = Report.Problems;
  object["notes"] = Report.Notes;
  // ok matches the verdict of CheckText: true exactly when there are no problems.
  object["ok"] = Report.Problems.empty();
  // File names need not be UTF-8: bytes that are not become U+FFFD rather than an exception.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string JsonError(const std::string& File, const std::string& Message) {
  // Uses the same dump settings as Json, so an error line for a name that is not UTF-8 does not
  // throw either.
  const json object = {{"file", File}, {"error", Message}};
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string FailureText(const TUnpackResult& Result) {
  std::string text = Result.Message;
  // Inflation failures always name a stream. Writing failures name one only when the message
  // equals EWriteError's, so other failures at the writing stage keep no prefix.
  const bool namesStream =
      Result.Stage == TUnpackStage::Inflating ||
      (Result.Stage == TUnpackStage::Writing && Result.Message == EWriteError().Message());
  // A negative FailedStream means no stream is known, and no prefix is added.
  if (namesStream && Result.FailedStream >= 0) {
    text = "stream " + std::to_string(Result.FailedStream) + ": " + text;
  }
  // The system error and the engine's reason can both be added, in that order, giving "message:
  // strerror text: reason".
  if (Result.SystemError != 0) {
    text += std::string(": ") + std::strerror(Result.SystemError);
  }
  if (!Result.Reason.empty()) {
    text += ": " + Result.Reason;
  }
  return text;
}

} // namespace Report
