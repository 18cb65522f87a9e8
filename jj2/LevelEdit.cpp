// Setting a level's or tileset's fields and renaming links, in place.
#include "jj2/LevelEdit.h"

#include "jj2/JJ2Pack.h"
#include "jj2/JJ2Report.h"
#include "jj2/LevelLinks.h"
#include "jj2/Unpack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using namespace LevelLayout;

// The most percent a light can be: 255 stored steps.
constexpr double MostLight = 255 * LightStepPercent;

// The fields a link can be, in the order of TLinkKind.
struct TLinkField {
  const char* Key;
  TLinkKind Kind;
  std::int32_t Offset;
};
constexpr TLinkField LinkFields[] = {{"tileset", TLinkKind::Tileset, TilesetOffset},
                                     {"next", TLinkKind::Next, NextLevelOffset},
                                     {"bonus", TLinkKind::Bonus, BonusLevelOffset},
                                     {"secret", TLinkKind::Secret, SecretLevelOffset},
                                     {"music", TLinkKind::Music, MusicOffset}};

std::string Quoted(const std::string& Text) {
  return "'" + Text + "'";
}

// Value as Windows-1252 for a text field of Length bytes named Key.
std::string EncodeText(const std::string& Key, const std::string& Value, std::int32_t Length) {
  const std::optional<std::string> bytes = Utf8ToWindows1252(Value);
  if (!bytes) {
    throw EEditError(Key + ": " + Quoted(Value) +
                     " holds a character that Windows-1252 has no byte for");
  }
  if (static_cast<std::int64_t>(bytes->size()) > Length - 1) {
    throw EEditError(Key + ": " + Quoted(Value) + " is " + std::to_string(bytes->size()) +
                     " bytes in Windows-1252; the most is " + std::to_string(Length - 1));
  }
  return *bytes;
}

TFieldEdit TextEdit(const std::string& Key, const std::string& Value, std::int32_t Offset,
                    std::int32_t Length, bool InHeader = false) {
  TFieldEdit edit;
  edit.Key = Key;
  edit.Type = TFieldType::Text;
  edit.InHeader = InHeader;
  edit.LevelOnly = !InHeader;
  edit.Offset = Offset;
  edit.Length = Length;
  edit.Bytes = EncodeText(Key, Value, Length);
  edit.Bytes.resize(static_cast<std::size_t>(Length), '\0');
  return edit;
}

TFieldEdit ByteEdit(const std::string& Key, TFieldType Type, std::int32_t Offset,
                    unsigned char Value, bool InHeader = false) {
  TFieldEdit edit;
  edit.Key = Key;
  edit.Type = Type;
  edit.InHeader = InHeader;
  edit.Offset = Offset;
  edit.Length = 1;
  edit.Bytes = std::string(1, static_cast<char>(Value));
  return edit;
}

unsigned char YesNo(const std::string& Key, const std::string& Value) {
  if (Value == "yes" || Value == "no") {
    return Value == "yes" ? 1 : 0;
  }
  throw EEditError(Key + ": " + Quoted(Value) + " is neither yes nor no");
}

unsigned char Light(const std::string& Key, const std::string& Value) {
  char* end = nullptr;
  const double percent = std::strtod(Value.c_str(), &end);
  if (Value.empty() || *end != '\0' || !(percent >= 0 && percent <= MostLight)) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", MostLight);
    throw EEditError(Key + ": " + Quoted(Value) + " is no percentage from 0 to " + limit);
  }
  return static_cast<unsigned char>(std::lround(percent / LightStepPercent));
}

// The text of a field: its bytes up to the first zero byte.
std::string TextOf(const unsigned char* Field, std::int32_t Length) {
  return std::string(reinterpret_cast<const char*>(Field),
                     std::find(Field, Field + Length, 0) - Field);
}

bool EndsWithIgnoringCase(const std::string& Text, const std::string& End) {
  if (Text.size() < End.size()) {
    return false;
  }
  for (std::size_t i = 0; i < End.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(Text[Text.size() - End.size() + i])) !=
        std::tolower(static_cast<unsigned char>(End[i]))) {
      return false;
    }
  }
  return true;
}

// Whether a link of Kind stored as Name refers to the file Old.
bool RefersTo(TLinkKind Kind, const std::string& Name, const std::string& Old) {
  bool caseIgnored = false;
  return NameMatches(Kind, Name, Old, caseIgnored) ||
         (!HasExtension(Old) && NameMatches(Kind, Name, Old + DefaultExtension(Kind), caseIgnored));
}

// New in the form of Stored: with the default extension of Kind when Stored has an extension,
// without it when Stored has none.
std::string InFormOf(TLinkKind Kind, const std::string& Stored, const std::string& New) {
  const std::string extension = DefaultExtension(Kind);
  if (HasExtension(Stored)) {
    return HasExtension(New) ? New : New + extension;
  }
  return EndsWithIgnoringCase(New, extension) && New.size() > extension.size()
             ? New.substr(0, New.size() - extension.size())
             : New;
}

// EditFile up to its result, which it fills in as it goes.
void Edit(const std::string& Path, const std::vector<TFieldEdit>& Edits,
          const std::optional<TRename>& Rename, bool Write, TEditResult& Result) {
  TJJ2File file;
  TUnpackOptions options;
  options.Save = false;
  const TUnpackResult unpacked = UnpackFile(file, Path, options);
  if (unpacked.Outcome == TUnpackOutcome::NotJJ2File) {
    Result.Outcome = TEditOutcome::NotJJ2File;
    Result.Message = NotJJ2FileMessage;
    return;
  }
  if (unpacked.Outcome == TUnpackOutcome::Failed && unpacked.Stage == TUnpackStage::Reading) {
    Result.Outcome = TEditOutcome::Failed;
    Result.Message = unpacked.Message;
    Result.SystemError = unpacked.SystemError;
    return;
  }
  const bool failed = unpacked.Outcome == TUnpackOutcome::Failed;
  const TJJ2Report report = DescribeJJ2File(file, failed ? unpacked.Message : std::string(),
                                            failed ? unpacked.FailedStream : -1);
  Result.Outcome = TEditOutcome::Refused;
  const bool level = report.Kind == TJJ2Kind::Level;
  // Why the file may not be changed, or nothing. A header that misstates the file's size or
  // CRC-32 is put right by the edit; anything else the check finds is damage that an edit would
  // hide.
  const auto refusal = [&]() -> std::string {
    const std::size_t stale = (report.FileSize != report.HeaderFileSize ? 1 : 0) +
                              (report.Crc != report.HeaderCrc ? 1 : 0);
    if (report.Problems.size() > stale || !report.Streams[0].Inflated) {
      std::string problems;
      for (const std::string& problem : report.Problems) {
        problems += (problems.empty() ? "" : "; ") + problem;
      }
      return "it is damaged (" + problems + "); nothing was written";
    }
    if (level && report.HasPassword) {
      return "it has a password: its author asked for it to stay closed; nothing was written";
    }
    return {};
  };
  if (!report.Streams[0].Inflated) {
    Result.Message = refusal();
    return;
  }

  std::vector<unsigned char> header(file.MainStream->Memory(),
                                    file.MainStream->Memory() + JJ2Layout::ChunksOffset);
  const TMainStream& oldStream0 = *file.Streams[0];
  std::vector<unsigned char> stream0(oldStream0.Memory(), oldStream0.Memory() + oldStream0.Size());

  std::vector<TFieldEdit> edits;
  for (const TFieldEdit& edit : Edits) {
    if (!level && edit.Key == "name" && !edit.InHeader) {
      continue; // a tileset's title lives in its header alone
    }
    if (!level && edit.LevelOnly) {
      Result.Message = "a tileset has no " + edit.Key +
                       " field: only its title (name) can be set; nothing was written";
      return;
    }
    edits.push_back(edit);
  }
  if (Rename && level) {
    for (const TLinkField& field : LinkFields) {
      if (field.Offset >= static_cast<std::int32_t>(stream0.size())) {
        continue;
      }
      const std::string stored =
          TextOf(stream0.data() + field.Offset,
                 std::min<std::int32_t>(TextLength,
                                        static_cast<std::int32_t>(stream0.size()) - field.Offset));
      if (stored.empty() || !RefersTo(field.Kind, stored, Rename->Old)) {
        continue;
      }
      TFieldEdit edit;
      edit.Key = field.Key;
      edit.Offset = field.Offset;
      edit.Length = TextLength;
      edit.Bytes = InFormOf(field.Kind, stored, Rename->New);
      edit.Bytes.resize(TextLength, '\0');
      edits.push_back(std::move(edit));
    }
  }

  for (const TFieldEdit& edit : edits) {
    std::vector<unsigned char>& bytes = edit.InHeader ? header : stream0;
    if (static_cast<std::int64_t>(edit.Offset) + edit.Length >
        static_cast<std::int64_t>(bytes.size())) {
      Result.Message = refusal();
      if (Result.Message.empty()) {
        Result.Message = "stream 0 ends before the " + edit.Key + " field; nothing was written";
      }
      Result.Changes.clear();
      return;
    }
    unsigned char* field = bytes.data() + edit.Offset;
    TFieldChange change{edit.Key, edit.Type, {}, {}};
    if (edit.Type == TFieldType::Text) {
      change.Old = TextOf(field, edit.Length);
      change.New = TextOf(reinterpret_cast<const unsigned char*>(edit.Bytes.data()), edit.Length);
    } else {
      change.Old = std::string(1, static_cast<char>(field[0]));
      change.New = edit.Bytes;
    }
    const bool same = edit.Type == TFieldType::YesNo ? (field[0] != 0) == (edit.Bytes[0] != 0)
                                                     : change.Old == change.New;
    if (same) {
      continue;
    }
    std::memcpy(field, edit.Bytes.data(), static_cast<std::size_t>(edit.Length));
    const bool shown =
        std::any_of(Result.Changes.begin(), Result.Changes.end(),
                    [&](const TFieldChange& Other) { return Other.Key == edit.Key; });
    if (!shown) {
      Result.Changes.push_back(std::move(change));
    }
  }
  if (Result.Changes.empty()) {
    Result.Outcome = TEditOutcome::Unchanged;
    return;
  }
  // Only a file that would change is judged: a rename over a pack passes the others by.
  Result.Message = refusal();
  if (!Result.Message.empty()) {
    Result.Changes.clear();
    return;
  }
  Result.Outcome = TEditOutcome::Failed;
  if (Write) {
    TMainStream newStream0;
    newStream0.Write(stream0.data(), static_cast<std::int32_t>(stream0.size()));
    const std::unique_ptr<TMainStream> container = PackWithStream0(file, header.data(), newStream0);
    ReplacePackedFile(Path, *container);
  }
  Result.Outcome = TEditOutcome::Edited;
}

} // namespace

std::vector<TFieldEdit> ParseSetting(const std::string& Setting) {
  const std::size_t equals = Setting.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw EEditError("--set takes KEY=VALUE, not " + Quoted(Setting));
  }
  const std::string key = Setting.substr(0, equals);
  const std::string value = Setting.substr(equals + 1);
  if (key == "name") {
    return {TextEdit(key, value, JJ2Layout::TitleOffset, JJ2Layout::TitleLength, true),
            TextEdit(key, value, NameOffset, TextLength)};
  }
  for (const TLinkField& field : LinkFields) {
    if (key == field.Key) {
      return {TextEdit(key, value, field.Offset, TextLength)};
    }
  }
  if (key.rfind("help.", 0) == 0) {
    const std::string number = key.substr(5);
    const bool valid = !number.empty() && number.size() <= 2 &&
                       std::all_of(number.begin(), number.end(),
                                   [](unsigned char C) { return C >= '0' && C <= '9'; }) &&
                       std::atoi(number.c_str()) < HelpTextCount &&
                       (number.size() == 1 || number[0] != '0');
    if (!valid) {
      throw EEditError(key + ": there are help texts 0 to " + std::to_string(HelpTextCount - 1));
    }
    return {TextEdit(key, value, HelpTextsOffset + std::atoi(number.c_str()) * HelpTextLength,
                     HelpTextLength)};
  }
  if (key == "hidden") {
    TFieldEdit edit =
        ByteEdit(key, TFieldType::YesNo, JJ2Layout::HideFlagOffset, YesNo(key, value), true);
    return {edit};
  }
  if (key == "multiplayer") {
    return {ByteEdit(key, TFieldType::YesNo, MultiplayerOffset, YesNo(key, value))};
  }
  if (key == "split-screen") {
    return {ByteEdit(key, TFieldType::YesNo, SplitScreenOffset, YesNo(key, value))};
  }
  if (key == "min-light") {
    return {ByteEdit(key, TFieldType::Light, MinimumLightOffset, Light(key, value))};
  }
  if (key == "start-light") {
    return {ByteEdit(key, TFieldType::Light, StartLightOffset, Light(key, value))};
  }
  throw EEditError("there is no key " + Quoted(key) +
                   "; the keys are name, tileset, next, bonus, secret, music, help.0 to help.15, "
                   "hidden, min-light, start-light, multiplayer and split-screen");
}

TRename ParseRename(const std::string& Setting) {
  const std::size_t equals = Setting.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == Setting.size()) {
    throw EEditError("--rename takes OLD=NEW, not " + Quoted(Setting));
  }
  const std::string old = Setting.substr(0, equals);
  const std::string renamed = Setting.substr(equals + 1);
  const std::optional<std::string> oldBytes = Utf8ToWindows1252(old);
  if (!oldBytes) {
    throw EEditError("--rename: " + Quoted(old) +
                     " holds a character that Windows-1252 has no byte for");
  }
  // The longest form NEW can take: with an extension added.
  const std::string longest = HasExtension(renamed) ? renamed : renamed + ".j2l";
  EncodeText("--rename", longest, TextLength);
  return {*oldBytes, *Utf8ToWindows1252(renamed)};
}

TEditResult EditFile(const std::string& Path, const std::vector<TFieldEdit>& Edits,
                     const std::optional<TRename>& Rename, bool Write) {
  TEditResult result;
  try {
    Edit(Path, Edits, Rename, Write, result);
    return result;
  } catch (...) {
    CurrentFailure(result.Message, result.SystemError);
  }
  result.Outcome = TEditOutcome::Failed;
  result.Changes.clear();
  return result;
}
