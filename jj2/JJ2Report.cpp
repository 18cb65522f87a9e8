// The report and the check of a JJ2 level or tileset file.
#include "jj2/JJ2Report.h"

#include "inflate/Deflate.h"
#include "jj2/LevelSecurity.h"
#include "jj2/TilesetLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using namespace LevelLayout;

// A view of bytes that answers only for what lies inside it.
class TBytes {
public:
  TBytes(const unsigned char* Data, std::int64_t Size) : FData(Data), FSize(Data ? Size : 0) {}
  explicit TBytes(const TMainStream& Stream) : TBytes(Stream.Memory(), Stream.Size()) {}

  std::int64_t Size() const { return FSize; }
  bool Has(std::int64_t Offset, std::int64_t Length) const {
    return Offset >= 0 && Length >= 0 && Offset <= FSize && Length <= FSize - Offset;
  }
  std::uint32_t UInt(std::int64_t Offset, int Length) const {
    std::uint32_t value = 0;
    for (int i = Length - 1; i >= 0; --i) {
      value = value << 8 | FData[Offset + i];
    }
    return value;
  }
  std::optional<std::uint32_t> OptionalUInt(std::int64_t Offset, int Length) const {
    return Has(Offset, Length) ? std::optional(UInt(Offset, Length)) : std::nullopt;
  }
  // The text of a zero-padded field: up to its first zero byte, and no further than the end.
  std::optional<std::string> Text(std::int64_t Offset, std::int64_t Length) const {
    if (Offset < 0 || Offset >= FSize) {
      return std::nullopt;
    }
    const auto* begin = FData + Offset;
    const auto* end = begin + std::min(Length, FSize - Offset);
    return std::string(begin, std::find(begin, end, 0));
  }

private:
  const unsigned char* FData;
  std::int64_t FSize;
};

std::string Hex32(std::uint32_t Value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(Value));
  return text;
}

TLevelInfo DescribeLevelStream(const TBytes& Stream) {
  TLevelInfo level;
  if (const auto light = Stream.OptionalUInt(MinimumLightOffset, 1)) {
    level.MinimumLight = static_cast<std::uint8_t>(*light);
  }
  if (const auto light = Stream.OptionalUInt(StartLightOffset, 1)) {
    level.StartLight = static_cast<std::uint8_t>(*light);
  }
  if (const auto splitScreen = Stream.OptionalUInt(SplitScreenOffset, 1)) {
    level.SplitScreen = *splitScreen != 0;
  }
  if (const auto multiplayer = Stream.OptionalUInt(MultiplayerOffset, 1)) {
    level.Multiplayer = *multiplayer != 0;
  }
  level.Name = Stream.Text(NameOffset, TextLength);
  level.Tileset = Stream.Text(TilesetOffset, TextLength);
  level.BonusLevel = Stream.Text(BonusLevelOffset, TextLength);
  level.NextLevel = Stream.Text(NextLevelOffset, TextLength);
  level.SecretLevel = Stream.Text(SecretLevelOffset, TextLength);
  level.Music = Stream.Text(MusicOffset, TextLength);
  for (int i = 0; i < HelpTextCount; ++i) {
    const auto text = Stream.Text(HelpTextsOffset + i * HelpTextLength, HelpTextLength);
    if (text) {
      ++level.HelpTextsPresent;
      level.HelpTextsUsed += text->empty() ? 0 : 1;
      level.HelpTexts.push_back(*text);
    }
  }
  return level;
}

TTilesetInfo DescribeTilesetStream(const TBytes& Stream, std::uint16_t Version) {
  TTilesetInfo tileset;
  if (const auto count = Stream.OptionalUInt(TilesetLayout::TileCountOffset, 4)) {
    tileset.TileCount = static_cast<std::int32_t>(*count);
  }
  tileset.MaximumTiles = MaximumTilesOf(Version);
  return tileset;
}

void CheckStreams(TJJ2Report& Report, const std::string& FailureMessage, int FailedStream) {
  for (std::size_t i = 0; i < Report.Streams.size(); ++i) {
    const TJJ2StreamReport& stream = Report.Streams[i];
    const std::string name = "stream " + std::to_string(i);
    if (static_cast<int>(i) == FailedStream) {
      Report.Problems.push_back(FailureMessage + " in " + name);
    }
    if (!stream.Inflated) {
      continue;
    }
    if (stream.CutOff) {
      Report.Problems.push_back(name + " is cut off");
    }
    if (stream.InflatedSize != stream.DeclaredSize) {
      Report.Problems.push_back(name + " inflates to " + std::to_string(stream.InflatedSize) +
                                " bytes but the header declares " +
                                std::to_string(stream.DeclaredSize));
    }
  }
  if (FailedStream < 0 && !FailureMessage.empty()) {
    Report.Problems.push_back(FailureMessage);
  }
}

void CheckHeader(TJJ2Report& Report) {
  if (Report.FileSize != Report.HeaderFileSize) {
    Report.Problems.push_back("the file is " + std::to_string(Report.FileSize) +
                              " bytes but the header says " +
                              std::to_string(Report.HeaderFileSize));
  }
  if (Report.Crc != Report.HeaderCrc) {
    Report.Problems.push_back("CRC-32 is " + Hex32(Report.Crc) + " but the header says " +
                              Hex32(Report.HeaderCrc));
  }
  if (Report.ChunksEnd > Report.FileSize) {
    Report.Problems.push_back("the chunks reach " +
                              std::to_string(Report.ChunksEnd - Report.FileSize) +
                              " bytes past the end of the file");
  }
  if (Report.Game.empty()) {
    Report.Notes.push_back("version " + std::to_string(Report.Version) + " is unknown");
  }
  if (Report.TrailingSize > 0) {
    std::string note = std::to_string(Report.TrailingSize) + " bytes follow the fourth chunk";
    if (!Report.TrailingBlock.empty()) {
      note += " (an " + Report.TrailingBlock + " block, version " +
              Windows1252ToUtf8(Report.TrailingVersion) + ")";
    }
    Report.Notes.push_back(note);
  }
}

// Reads the security value and the password mark of a level's Stream0 into Level.
void DescribeSecurity(const TMainStream& Stream0, TLevelInfo& Level) {
  Level.Security = ReadSecurity(Stream0.Memory(), Stream0.Size());
  Level.PasswordMark = ReadPasswordMark(Stream0.Memory(), Stream0.Size());
}

// A password hash as the check shows it, and what it says of a password.
std::string PasswordHashWords(std::uint32_t Hash) {
  char text[40];
  std::snprintf(text, sizeof text, "0x%06X (%s)", static_cast<unsigned>(Hash),
                Hash != JJ2Layout::NoPassword ? "a password" : "none");
  return text;
}

// What a security value of Kind says of a password.
std::string SecurityWords(TSecurityKind Kind) {
  switch (Kind) {
  case TSecurityKind::None:
    return "none";
  case TSecurityKind::Password:
    return "a password";
  case TSecurityKind::MlleOnly:
    return "MLLE only";
  case TSecurityKind::Damaged:
  case TSecurityKind::Unknown:
    break;
  }
  return "neither editor opens it";
}

// The check of a level's security value: whether an editor opens the level, whether an MLLE block
// after the chunks goes with it, and whether the three places that say a level has a password (the
// mark at 8 of stream 0, the security value, the hash at 184) agree. A security value neither
// editor knows says nothing of a password, so then only the mark and the hash are held together.
void CheckSecurity(TJJ2Report& Report) {
  if (!Report.Level || !Report.Level->Security) {
    return;
  }
  const std::uint32_t security = *Report.Level->Security;
  const TSecurityKind kind = KindOfSecurity(security);
  const TOpeningEditors editors = EditorsThatOpen(security);
  if (!editors.Jcs && !editors.Mlle) {
    Report.Problems.push_back("security " + SecurityMeaning(security));
  }
  const bool mlleBlock = Report.TrailingBlock == "MLLE";
  if (kind == TSecurityKind::MlleOnly) {
    Report.Notes.push_back(MlleOnlyNote());
    if (!mlleBlock) {
      Report.Notes.push_back("the security is " + SecurityMeaning(security) +
                             " but no MLLE block follows the fourth chunk");
    }
  } else if (mlleBlock) {
    Report.Notes.push_back("an MLLE block follows the fourth chunk but the security is " +
                           SecurityHex(security) + ", not " + SecurityMeaning(MlleOnlySecurity));
  }
  if (!Report.Level->PasswordMark) {
    return;
  }
  const bool mark = *Report.Level->PasswordMark;
  const bool known = kind == TSecurityKind::None || kind == TSecurityKind::Password ||
                     kind == TSecurityKind::MlleOnly;
  if (mark != Report.HasPassword || (known && mark != (kind == TSecurityKind::Password))) {
    Report.Notes.push_back(
        std::string("the password fields disagree: the mark in the byte at 8 of stream 0 is ") +
        (mark ? "set" : "not set") + "; the security value at 2 and 6 of stream 0 is " +
        SecurityHex(security) + " (" + SecurityWords(kind) + "); the password hash at 184 is " +
        PasswordHashWords(Report.PasswordHash));
  }
}

} // namespace

std::string ShortLevelStream0Problem(std::int64_t Size) {
  if (Size >= FieldsEnd) {
    return {};
  }
  return "stream 0 is " + std::to_string(Size) +
         " bytes, too short to hold a level's fields (the " + "help texts end at " +
         std::to_string(FieldsEnd) + ")";
}

std::string GameOfVersion(TJJ2Kind Kind, std::uint16_t Version) {
  if (Kind == TJJ2Kind::Level) {
    switch (Version) {
    case 514:
      return "JJ2 1.23, 1.10o or Battery Check";
    case 515:
      return "The Secret Files (1.24)";
    case 256:
      return "A Gigantic Adventure";
    default:
      return {};
    }
  }
  switch (Version) {
  case TilesetLayout::Version123:
    return "JJ2 1.23 and earlier";
  case TilesetLayout::Version124:
    return "The Secret Files (1.24)";
  default:
    return {};
  }
}

TJJ2Report DescribeJJ2File(const TJJ2File& File, const std::string& FailureMessage,
                           int FailedStream) {
  TJJ2Report report;
  const TBytes file = File.MainStream ? TBytes(*File.MainStream) : TBytes(nullptr, 0);
  report.FileSize = file.Size();
  if (!file.Has(0, JJ2Layout::ChunksOffset)) {
    // OpenFile reads the size table before anything else; a file without one has no report.
    report.Problems.push_back(FailureMessage.empty() ? "the header is cut off" : FailureMessage);
    return report;
  }

  const std::string magic(reinterpret_cast<const char*>(File.MainStream->Memory()) +
                              JJ2Layout::MagicOffset,
                          JJ2Layout::MagicLength);
  report.Kind = magic == JJ2Layout::TilesetMagic ? TJJ2Kind::Tileset : TJJ2Kind::Level;
  report.Version = static_cast<std::uint16_t>(file.UInt(JJ2Layout::VersionOffset, 2));
  report.Game = GameOfVersion(report.Kind, report.Version);
  report.Title = *file.Text(JJ2Layout::TitleOffset, JJ2Layout::TitleLength);
  if (report.Kind == TJJ2Kind::Level) {
    report.PasswordHash = file.UInt(JJ2Layout::PasswordOffset, 3);
    report.HasPassword = report.PasswordHash != JJ2Layout::NoPassword;
    report.Hidden = file.UInt(JJ2Layout::HideFlagOffset, 1) != 0;
  } else {
    report.Signature = file.UInt(JJ2Layout::SignatureOffset, 4);
  }
  report.HeaderFileSize = file.UInt(JJ2Layout::FileSizeOffset, 4);
  report.HeaderCrc = file.UInt(JJ2Layout::CrcOffset, 4);
  report.Crc = Crc32(File.MainStream->Memory() + JJ2Layout::ChunksOffset,
                     static_cast<std::size_t>(file.Size() - JJ2Layout::ChunksOffset));

  report.ChunksEnd = JJ2Layout::ChunksOffset;
  for (std::size_t i = 0; i < report.Streams.size(); ++i) {
    const TJJ2File::TChunk& chunk = File.Chunks[i];
    TJJ2StreamReport& stream = report.Streams[i];
    stream.Offset = chunk.Offset;
    stream.CompressedSize = chunk.CompressedSize;
    stream.DeclaredSize = chunk.DeclaredSize;
    stream.Inflated = chunk.Inflated;
    stream.InflatedSize = chunk.InflatedSize;
    stream.CutOff = chunk.Inflated && !chunk.StreamEnded;
    report.ChunksEnd = std::max(report.ChunksEnd, chunk.Offset + chunk.CompressedSize);
  }
  report.TrailingSize = std::max<std::int64_t>(file.Size() - report.ChunksEnd, 0);
  if (report.TrailingSize >= 8 &&
      std::memcmp(File.MainStream->Memory() + report.ChunksEnd, "MLLE", 4) == 0) {
    report.TrailingBlock = "MLLE";
    report.TrailingVersion = *file.Text(report.ChunksEnd + 4, 4);
  }

  if (File.Chunks[0].Inflated && !File.Streams.empty() && File.Streams[0]) {
    const TBytes stream0(*File.Streams[0]);
    if (report.Kind == TJJ2Kind::Level) {
      report.Level = DescribeLevelStream(stream0);
      if (std::string problem = ShortLevelStream0Problem(stream0.Size()); !problem.empty()) {
        report.Problems.push_back(std::move(problem));
      }
      DescribeSecurity(*File.Streams[0], *report.Level);
    } else {
      report.Tileset = DescribeTilesetStream(stream0, report.Version);
    }
  }

  CheckStreams(report, FailureMessage, FailedStream);
  // A tileset's tables are checked only once all its streams are there.
  if (report.Kind == TJJ2Kind::Tileset && FailureMessage.empty()) {
    for (std::string& problem : TilesetProblems(File)) {
      report.Problems.push_back(std::move(problem));
    }
  }
  CheckHeader(report);
  if (report.Level && report.Level->Name && *report.Level->Name != report.Title) {
    report.Notes.push_back(
        "the level name in stream 0, \"" + Windows1252ToUtf8(*report.Level->Name) +
        "\", differs from the header's, \"" + Windows1252ToUtf8(report.Title) + "\"");
  }
  CheckSecurity(report);
  return report;
}
