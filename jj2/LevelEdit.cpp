// Setting a level's or tileset's fields and renaming links, in place.
#include "jj2/LevelEdit.h"

#include "base/File.h"
#include "base/Temporaries.h"
#include "jj2/JJ2Pack.h"
#include "jj2/JJ2Report.h"
#include "jj2/LevelLinks.h"
#include "jj2/LevelSecurity.h"
#include "jj2/Unpack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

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

// Value as Windows-1252 for a text field of Length bytes. Throws EEditError of Kind, its message
// led by Lead, when Value has a character Windows-1252 has no byte for or is too long for the field
// less its ending zero byte.
std::string EncodeText(const std::string& Value, std::int32_t Length, TEditErrorKind Kind,
                       const std::string& Lead) {
  const std::optional<std::string> bytes = Utf8ToWindows1252(Value);
  if (!bytes) {
    throw EEditError(Kind,
                     Lead + Quoted(Value) + " holds a character that Windows-1252 has no byte for");
  }
  if (static_cast<std::int64_t>(bytes->size()) > Length - 1) {
    throw EEditError(Kind, Lead + Quoted(Value) + " is " + std::to_string(bytes->size()) +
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
  edit.Bytes = EncodeText(Value, Length, TEditErrorKind::Value, Key + ": ");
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
  throw EEditError(TEditErrorKind::Value, Key + ": " + Quoted(Value) + " is neither yes nor no");
}

unsigned char Light(const std::string& Key, const std::string& Value) {
  char* end = nullptr;
  const double percent = std::strtod(Value.c_str(), &end);
  if (Value.empty() || *end != '\0' || !(percent >= 0 && percent <= MostLight)) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", MostLight);
    throw EEditError(TEditErrorKind::Value,
                     Key + ": " + Quoted(Value) + " is no percentage from 0 to " + limit);
  }
  return static_cast<unsigned char>(std::lround(percent / LightStepPercent));
}

// The help text that a key help.N names, N from 0 to HelpTextCount - 1 with no leading zero.
// Throws EEditError (Value) for any other N.
int HelpTextNumber(const std::string& Key) {
  const std::string number = Key.substr(5);
  const bool valid = !number.empty() && number.size() <= 2 &&
                     std::all_of(number.begin(), number.end(),
                                 [](unsigned char C) { return C >= '0' && C <= '9'; }) &&
                     std::atoi(number.c_str()) < HelpTextCount &&
                     (number.size() == 1 || number[0] != '0');
  if (!valid) {
    throw EEditError(TEditErrorKind::Value,
                     Key + ": there are help texts 0 to " + std::to_string(HelpTextCount - 1));
  }
  return std::atoi(number.c_str());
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

// Whether a link of Kind stored as Name refers to the file Old, a name in Windows-1252.
bool RefersTo(TLinkKind Kind, const std::string& Name, const std::string& Old) {
  // NameMatches takes a name as it is on disk; Old comes from UTF-8, so it goes back there.
  const std::string file = Windows1252ToUtf8(Old);
  bool caseIgnored = false;
  return NameMatches(Kind, Name, file, caseIgnored) ||
         (!HasExtension(file) &&
          NameMatches(Kind, Name, file + DefaultExtension(Kind), caseIgnored));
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

// The texts of Items joined by "; ".
std::string Joined(const std::vector<std::string>& Items) {
  std::string joined;
  for (const std::string& item : Items) {
    joined += (joined.empty() ? "" : "; ") + item;
  }
  return joined;
}

// Why the file that Report describes may not be changed, or nothing when it may. A header that
// misstates the file's size or CRC-32 is put right by the edit, and a level's stream 0 too short
// for its fields stays as short for the check to find; anything else the check finds is damage
// that an edit would hide, and a level with a password stays as its author closed it.
std::string Refusal(const TJJ2Report& Report) {
  const bool level = Report.Kind == TJJ2Kind::Level;
  const std::string shortStream0 = level && Report.Streams[0].Inflated
                                       ? ShortLevelStream0Problem(Report.Streams[0].InflatedSize)
                                       : std::string();
  std::size_t stale =
      (Report.FileSize != Report.HeaderFileSize ? 1 : 0) + (Report.Crc != Report.HeaderCrc ? 1 : 0);
  if (!shortStream0.empty() && std::find(Report.Problems.begin(), Report.Problems.end(),
                                         shortStream0) != Report.Problems.end()) {
    ++stale;
  }
  if (Report.Problems.size() > stale || !Report.Streams[0].Inflated) {
    return "it is damaged (" + Joined(Report.Problems) + "); nothing was written";
  }
  if (level && Report.HasPassword) {
    return "it has a password: its author asked for it to stay closed; nothing was written";
  }
  return {};
}

// A file read for an edit: what the check finds in it, and copies of the two parts an edit
// changes, its header and stream 0. File keeps the other chunks, which the new file takes as they
// are.
struct TEditedFile {
  TJJ2File File;
  TJJ2Report Report;
  std::vector<unsigned char> Header; // the bytes before the chunks
  std::vector<unsigned char> Stream0;

  bool IsLevel() const { return Report.Kind == TJJ2Kind::Level; }
};

// Reads Path into Edited. Returns false when it holds nothing to edit, with Result saying why: no
// JJ2 file (NotJJ2File), a file that cannot be read as far as its chunks (Failed), a stream 0 that
// does not inflate (Refused). Otherwise Result is Refused, with no message yet, until the edit is
// judged, and Edited holds the report, the header and stream 0.
bool Read(const std::string& Path, TEditedFile& Edited, TEditResult& Result) {
  TUnpackOptions options;
  options.Save = false;
  const TUnpackResult unpacked = UnpackFile(Edited.File, Path, options);
  if (unpacked.Outcome == TUnpackOutcome::NotJJ2File) {
    Result.Outcome = TEditOutcome::NotJJ2File;
    Result.Message = NotJJ2FileMessage;
    return false;
  }
  if (unpacked.Outcome == TUnpackOutcome::Failed && unpacked.Stage == TUnpackStage::Reading) {
    Result.Outcome = TEditOutcome::Failed;
    Result.Message = unpacked.Message;
    Result.SystemError = unpacked.SystemError;
    return false;
  }
  const bool failed = unpacked.Outcome == TUnpackOutcome::Failed;
  Edited.Report = DescribeJJ2File(Edited.File, failed ? unpacked.Message : std::string(),
                                  failed ? unpacked.FailedStream : -1);
  Result.Outcome = TEditOutcome::Refused;
  if (!Edited.Report.Streams[0].Inflated) {
    Result.Message = Refusal(Edited.Report);
    return false;
  }
  const unsigned char* container = Edited.File.MainStream->Memory();
  Edited.Header.assign(container, container + JJ2Layout::ChunksOffset);
  const TMainStream& stream0 = *Edited.File.Streams[0];
  Edited.Stream0.assign(stream0.Memory(), stream0.Memory() + stream0.Size());
  return true;
}

// The edits of Edits that a file of its kind takes, in Taken: a tileset's title lives in its
// header alone, so the stream 0 copy of its name is left out. Returns false, with the refusal in
// Message, when a tileset is given a field that only levels have.
bool EditsForKind(const std::vector<TFieldEdit>& Edits, bool Level, std::vector<TFieldEdit>& Taken,
                  std::string& Message) {
  for (const TFieldEdit& edit : Edits) {
    if (!Level && edit.Key == "name" && !edit.InHeader) {
      continue;
    }
    if (!Level && edit.LevelOnly) {
      Message = "a tileset has no " + edit.Key +
                " field: only its title (name) can be set; nothing was written";
      return false;
    }
    Taken.push_back(edit);
  }
  return true;
}

// Adds to Edits, for each link of a level's Stream0 that refers to Rename's Old, the edit that
// makes it New in the form the link had. A link that the end of stream 0 cuts is read as far as it
// goes; one that it leaves out is not there to change.
void AddLinkEdits(const TRename& Rename, const std::vector<unsigned char>& Stream0,
                  std::vector<TFieldEdit>& Edits) {
  const auto size = static_cast<std::int32_t>(Stream0.size());
  for (const TLinkField& field : LinkFields) {
    if (field.Offset >= size) {
      continue;
    }
    const std::string stored = TextOf(Stream0.data() + field.Offset,
                                      std::min<std::int32_t>(TextLength, size - field.Offset));
    if (stored.empty() || !RefersTo(field.Kind, stored, Rename.Old)) {
      continue;
    }
    TFieldEdit edit;
    edit.Key = field.Key;
    edit.Offset = field.Offset;
    edit.Length = TextLength;
    edit.Bytes = InFormOf(field.Kind, stored, Rename.New);
    edit.Bytes.resize(TextLength, '\0');
    Edits.push_back(std::move(edit));
  }
}

// What Edit does to the Field it is written to: the field's value before and after, or nothing
// when the field holds that value already (a switch counts any byte but 0 as yes).
std::optional<TFieldChange> ChangeOf(const TFieldEdit& Edit, const unsigned char* Field) {
  TFieldChange change{Edit.Key, Edit.Type, {}, {}};
  if (Edit.Type == TFieldType::Text) {
    change.Old = TextOf(Field, Edit.Length);
    change.New = TextOf(reinterpret_cast<const unsigned char*>(Edit.Bytes.data()), Edit.Length);
  } else {
    change.Old = std::string(1, static_cast<char>(Field[0]));
    change.New = Edit.Bytes;
  }
  const bool same = Edit.Type == TFieldType::YesNo ? (Field[0] != 0) == (Edit.Bytes[0] != 0)
                                                   : change.Old == change.New;
  if (same) {
    return std::nullopt;
  }
  return change;
}

// Writes each of Edits into Edited's header or stream 0, and lists in Result's Changes each key
// whose field changes, once (a name changes two fields). Returns false when a field lies past the
// end of stream 0: then Result's message says why (the file's refusal, when it has one) and it
// lists no changes.
bool ApplyEdits(const std::vector<TFieldEdit>& Edits, TEditedFile& Edited, TEditResult& Result) {
  for (const TFieldEdit& edit : Edits) {
    std::vector<unsigned char>& bytes = edit.InHeader ? Edited.Header : Edited.Stream0;
    if (static_cast<std::int64_t>(edit.Offset) + edit.Length >
        static_cast<std::int64_t>(bytes.size())) {
      Result.Message = Refusal(Edited.Report);
      if (Result.Message.empty()) {
        Result.Message = "stream 0 ends before the " + edit.Key + " field; nothing was written";
      }
      Result.Changes.clear();
      return false;
    }
    unsigned char* field = bytes.data() + edit.Offset;
    const bool expected =
        edit.Expected.empty() ||
        (static_cast<std::int64_t>(edit.Offset) + static_cast<std::int64_t>(edit.Expected.size()) <=
             static_cast<std::int64_t>(bytes.size()) &&
         std::memcmp(field, edit.Expected.data(), edit.Expected.size()) == 0);
    if (!expected) {
      Result.Message =
          "its " + edit.Key + " changed since the change was planned; nothing was written";
      Result.Changes.clear();
      return false;
    }
    std::optional<TFieldChange> change = ChangeOf(edit, field);
    if (!change) {
      continue;
    }
    std::memcpy(field, edit.Bytes.data(), static_cast<std::size_t>(edit.Length));
    const bool listed =
        std::any_of(Result.Changes.begin(), Result.Changes.end(),
                    [&](const TFieldChange& Other) { return Other.Key == edit.Key; });
    if (!listed) {
      Result.Changes.push_back(std::move(*change));
    }
  }
  return true;
}

// The new contents of Edited, with its header and stream 0 as edited, packed with Options. Outcome
// is Failed until the new file is packed, which may throw, and then Edited.
std::unique_ptr<TMainStream> PackEdited(const TEditedFile& Edited, const TPackOptions& Options,
                                        TEditOutcome& Outcome) {
  Outcome = TEditOutcome::Failed;
  TMainStream newStream0;
  newStream0.Write(Edited.Stream0.data(), static_cast<std::int32_t>(Edited.Stream0.size()));
  std::unique_ptr<TMainStream> container =
      PackWithStream0(Edited.File, Edited.Header.data(), newStream0, Options);
  Outcome = TEditOutcome::Edited;
  return container;
}

// EditFile up to writing, in its steps: read the file, take the edits its kind has fields for and
// those of the rename, write them into the copies of its header and stream 0, judge the file when
// it changes, and pack it. Fills in Result as it goes and, when the file is Edited, returns its new
// contents; otherwise nothing, and Result says why.
std::unique_ptr<TMainStream> Build(const std::string& Path, const std::vector<TFieldEdit>& Edits,
                                   const std::optional<TRename>& Rename, TEditResult& Result) {
  TEditedFile edited;
  std::vector<TFieldEdit> edits;
  if (!Read(Path, edited, Result) ||
      !EditsForKind(Edits, edited.IsLevel(), edits, Result.Message)) {
    return nullptr;
  }
  if (Rename && edited.IsLevel()) {
    AddLinkEdits(*Rename, edited.Stream0, edits);
  }
  if (!ApplyEdits(edits, edited, Result)) {
    return nullptr;
  }
  if (Result.Changes.empty()) {
    Result.Outcome = TEditOutcome::Unchanged;
    return nullptr;
  }
  // Only a file that would change is judged: a rename over a pack passes the others by.
  Result.Message = Refusal(edited.Report);
  if (!Result.Message.empty()) {
    Result.Changes.clear();
    return nullptr;
  }
  return PackEdited(edited, {}, Result.Outcome);
}

// ConvertToJcs up to writing, in its steps: read the file, pass by what is no MLLE-only level,
// judge the level, clear its security value and pack it without the MLLE block. Fills in Result as
// it goes, Edit with the outcome and message, and when the level is Edited returns its new
// contents; otherwise nothing, and Result says why.
std::unique_ptr<TMainStream> BuildForJcs(const std::string& Path, TJcsResult& Result,
                                         TEditResult& Edit) {
  TEditedFile edited;
  if (!Read(Path, edited, Edit)) {
    return nullptr;
  }
  if (!edited.IsLevel()) {
    Edit.Outcome = TEditOutcome::Unchanged;
    Edit.Message = "a tileset has no security value: left as it is";
    return nullptr;
  }
  const std::optional<std::uint32_t> security =
      ReadSecurity(edited.Stream0.data(), static_cast<std::int64_t>(edited.Stream0.size()));
  if (!security) {
    Edit.Message = Refusal(edited.Report);
    if (Edit.Message.empty()) {
      Edit.Message = "stream 0 ends before the security value; nothing was written";
    }
    return nullptr;
  }
  if (*security != MlleOnlySecurity) {
    Edit.Outcome = TEditOutcome::Unchanged;
    Edit.Message =
        "it is not MLLE only (security: " + SecurityMeaning(*security) + "): left as it is";
    return nullptr;
  }
  Edit.Message = Refusal(edited.Report);
  if (!Edit.Message.empty()) {
    return nullptr;
  }
  WriteSecurity(edited.Stream0.data(), NoSecurity);
  // Only an MLLE block is MLLE's: other bytes after the chunks are not known to be, and are kept.
  TPackOptions options;
  options.StripTrailing = edited.Report.TrailingBlock == "MLLE";
  (options.StripTrailing ? Result.DroppedSize : Result.KeptSize) = edited.Report.TrailingSize;
  return PackEdited(edited, options, Edit.Outcome);
}

// Marks File as Failed by the exception being handled, with its message and errno and no changes.
// Call only inside a catch block.
void RecordFailure(TEditResult& File) {
  CurrentFailure(File.Message, File.SystemError);
  File.Outcome = TEditOutcome::Failed;
  File.Changes.clear();
}

// Whether the file Path holds exactly the bytes of Container.
bool Holds(const std::string& Path, const TMainStream& Container) {
  File::THandle handle;
  if (File::OpenForReading(Path, handle) != 0 || File::SizeOf(handle) != Container.Size()) {
    return false;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(Container.Size()));
  return File::ReadAllFromStart(handle, bytes.data(), bytes.size()) == 0 &&
         std::memcmp(bytes.data(), Container.Memory(), bytes.size()) == 0;
}

// Builds every file of Paths in memory with its entry of Edits and with Rename, each into its
// entry of Result's Files, and names in its Blocking each that is Refused or Failed. Returns the
// new contents of each file, nothing for one that does not change or cannot.
std::vector<std::unique_ptr<TMainStream>>
BuildEach(const std::vector<std::string>& Paths, const std::vector<std::vector<TFieldEdit>>& Edits,
          const std::optional<TRename>& Rename, TPackRenameResult& Result) {
  std::vector<std::unique_ptr<TMainStream>> containers(Paths.size());
  for (std::size_t i = 0; i < Paths.size(); ++i) {
    TEditResult& file = Result.Files[i];
    try {
      containers[i] = Build(Paths[i], Edits[i], Rename, file);
    } catch (...) {
      RecordFailure(file);
    }
    if (file.Outcome == TEditOutcome::Refused || file.Outcome == TEditOutcome::Failed) {
      Result.Blocking.push_back(i);
    }
  }
  return containers;
}

// Writes each of Containers beside its level of Paths, into Set, and lists in Added the index of
// each written. Returns false when one cannot be written (a full disk, a level or folder that may
// not be written): then that file is Failed and Blocking, Result is Blocked, and the levels are
// as they were once Set goes.
bool WriteBeside(const std::vector<std::string>& Paths,
                 const std::vector<std::unique_ptr<TMainStream>>& Containers,
                 File::TReplacement& Set, std::vector<std::size_t>& Added,
                 TPackRenameResult& Result) {
  for (std::size_t i = 0; i < Paths.size(); ++i) {
    if (!Containers[i]) {
      continue;
    }
    try {
      AddPackedFile(Set, Paths[i], *Containers[i]);
      Added.push_back(i);
    } catch (...) {
      RecordFailure(Result.Files[i]);
      Result.Blocking.push_back(i);
      Result.Outcome = TPackRenameOutcome::Blocked;
      return false;
    }
  }
  return true;
}

// Puts the new files of Set, those of the levels at Added, in their places together. Returns
// false when that failed part way: then Result is Unfinished, with the level it failed at and why,
// and sorts Added into the levels Rewritten and NotRewritten by whether each file now holds its
// new contents. Otherwise every level at Added is Rewritten.
bool PutInPlace(File::TReplacement& Set, const std::vector<std::string>& Paths,
                const std::vector<std::unique_ptr<TMainStream>>& Containers,
                const std::vector<std::size_t>& Added, TPackRenameResult& Result) {
  std::size_t failing = 0;
  const File::TReplaceResult committed = Set.Commit(failing);
  if (committed.Failure == File::TReplaceFailure::None) {
    Result.Rewritten = Added;
    return true;
  }
  Result.Outcome = TPackRenameOutcome::Unfinished;
  Result.FailedPath = Paths[Added[failing]];
  try {
    CheckReplaced(committed, Result.FailedPath);
  } catch (...) {
    CurrentFailure(Result.Message, Result.SystemError);
  }
  for (const std::size_t i : Added) {
    (Holds(Paths[i], *Containers[i]) ? Result.Rewritten : Result.NotRewritten).push_back(i);
  }
  return false;
}

// Gives Move's From the name To, when nothing has it. Returns false when that fails: then Result
// is Unfinished, with From, why, and the errno.
bool MoveLevel(const TLevelMove& Move, TPackRenameResult& Result) {
  // The companions go first and come back when a later rename fails, so that the level and the
  // files that go by its name are moved together or not at all.
  std::size_t moved = 0;
  std::string from = Move.From;
  std::string to = Move.To;
  int error = 0;
  for (; moved < Move.Companions.size(); ++moved) {
    const TLevelMove::TCompanion& companion = Move.Companions[moved];
    if ((error = File::RenameWithoutReplacing(companion.From, companion.To)) != 0) {
      from = companion.From;
      to = companion.To;
      break;
    }
  }
  if (error == 0) {
    error = File::RenameWithoutReplacing(Move.From, Move.To);
  }
  if (error == 0) {
    return true;
  }
  while (moved > 0) {
    --moved;
    File::RenameWithoutReplacing(Move.Companions[moved].To, Move.Companions[moved].From);
  }
  Result.Outcome = TPackRenameOutcome::Unfinished;
  Result.FailedPath = from;
  Result.Message = "cannot rename it to " + to;
  Result.SystemError = error;
  return false;
}

// Changes every file of Paths by its entry of Edits and by Rename as one change to the pack, then
// makes Move, as RenameInPack describes.
TPackRenameResult ChangePack(const std::vector<std::string>& Paths,
                             const std::vector<std::vector<TFieldEdit>>& Edits,
                             const std::optional<TRename>& Rename,
                             const std::optional<TLevelMove>& Move, bool Write) {
  // The steps, each of which stops the change when it fails: every level is built in memory, so
  // that one which cannot be stops it before anything is written; each new level is written beside
  // its old one, so that a failure leaves every level as it was; all take their places together,
  // so that a failure part way leaves whole levels that each are old or new; and the level is
  // moved last, so that its old name is there for as long as a level may still link to it.
  TPackRenameResult result;
  result.Files.resize(Paths.size());
  const std::vector<std::unique_ptr<TMainStream>> containers =
      BuildEach(Paths, Edits, Rename, result);
  if (!result.Blocking.empty()) {
    result.Outcome = TPackRenameOutcome::Blocked;
    return result;
  }
  if (Write) {
    File::TReplacement set;
    std::vector<std::size_t> added;
    if (!WriteBeside(Paths, containers, set, added, result)) {
      return result;
    }
    // A signal caught from here on waits until the levels and the move are done, so that no level
    // links to a name that the move has not given yet.
    const Temporaries::THold hold;
    if (!PutInPlace(set, Paths, containers, added, result) || (Move && !MoveLevel(*Move, result))) {
      return result;
    }
  }
  result.Outcome = TPackRenameOutcome::Renamed;
  return result;
}

// The field of a link of Kind.
const TLinkField& LinkFieldOf(TLinkKind Kind) {
  return *std::find_if(std::begin(LinkFields), std::end(LinkFields),
                       [&](const TLinkField& Field) { return Field.Kind == Kind; });
}

// For each level of Pack, the edits that spell each of its links that resolve only when letter
// case is ignored exactly as the file each resolves to, into Edits; and into Left, each such link
// that is left as it is because its target has another spelling among the files given.
void PlanCaseFixes(const TPackLinks& Pack, std::vector<std::vector<TFieldEdit>>& Edits,
                   std::vector<TCaseLeft>& Left) {
  Edits.assign(Pack.Files.size(), {});
  for (std::size_t i = 0; i < Pack.Files.size(); ++i) {
    for (const TLink& link : Pack.Files[i].Links) {
      if (link.Target.empty() || !link.CaseIgnored) {
        continue;
      }
      const TLinkField& field = LinkFieldOf(link.Kind);
      if (!link.OtherCase.empty()) {
        Left.push_back({i, field.Key, link.Name, link.Target, link.OtherCase});
        continue;
      }
      // The target's name matched the stored name, or the stored name with the default extension
      // added, letter for letter, and FoldCase keeps the length: the exact name, less that
      // extension when it was added, takes the bytes of the stored name alone.
      std::string exact =
          FileNameToWindows1252(std::filesystem::path(link.Target).filename().string())
              .value_or(link.Name);
      if (link.ExtensionAdded) {
        exact.resize(exact.size() - std::strlen(DefaultExtension(link.Kind)));
      }
      TFieldEdit edit;
      edit.Key = field.Key;
      edit.Offset = field.Offset;
      edit.Length = static_cast<std::int32_t>(link.Name.size());
      edit.Bytes = std::move(exact);
      // The name as it was read, with the zero that ends it when the field has room for one.
      edit.Expected = link.Name;
      if (link.Name.size() < static_cast<std::size_t>(TextLength)) {
        edit.Expected.push_back('\0');
      }
      Edits[i].push_back(std::move(edit));
    }
  }
}

} // namespace

std::vector<TFieldEdit> ParseSetting(const std::string& Setting) {
  const std::size_t equals = Setting.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw EEditError(TEditErrorKind::NotSetting, Quoted(Setting) + " is not KEY=VALUE", Setting);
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
    return {TextEdit(key, value, HelpTextsOffset + HelpTextNumber(key) * HelpTextLength,
                     HelpTextLength)};
  }
  if (key == "hidden") {
    return {ByteEdit(key, TFieldType::YesNo, JJ2Layout::HideFlagOffset, YesNo(key, value), true)};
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
  throw EEditError(TEditErrorKind::Value,
                   "there is no key " + Quoted(key) +
                       "; the keys are name, tileset, next, bonus, secret, music, help.0 to "
                       "help.15, hidden, min-light, start-light, multiplayer and split-screen");
}

TRename ParseRename(const std::string& Setting) {
  const std::size_t equals = Setting.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == Setting.size()) {
    throw EEditError(TEditErrorKind::NotRename, Quoted(Setting) + " is not OLD=NEW", Setting);
  }
  const std::string old = Setting.substr(0, equals);
  const std::string renamed = Setting.substr(equals + 1);
  const std::optional<std::string> oldBytes = Utf8ToWindows1252(old);
  if (!oldBytes) {
    throw EEditError(TEditErrorKind::RenameName,
                     Quoted(old) + " holds a character that Windows-1252 has no byte for");
  }
  // The longest form NEW can take: with an extension added.
  const std::string longest = HasExtension(renamed) ? renamed : renamed + ".j2l";
  EncodeText(longest, TextLength, TEditErrorKind::RenameName, "");
  return {*oldBytes, *Utf8ToWindows1252(renamed)};
}

TEditResult EditFile(const std::string& Path, const std::vector<TFieldEdit>& Edits,
                     const std::optional<TRename>& Rename, bool Write) {
  TEditResult result;
  try {
    const std::unique_ptr<TMainStream> container = Build(Path, Edits, Rename, result);
    if (container && Write) {
      result.Outcome = TEditOutcome::Failed;
      ReplacePackedFile(Path, *container);
      result.Outcome = TEditOutcome::Edited;
    }
  } catch (...) {
    RecordFailure(result);
  }
  return result;
}

TPackRenameResult RenameInPack(const std::vector<std::string>& Paths, const TRename& Rename,
                               const std::optional<TLevelMove>& Move, bool Write) {
  return ChangePack(Paths, std::vector<std::vector<TFieldEdit>>(Paths.size()), Rename, Move, Write);
}

TPackCaseResult FixCaseInPack(const std::vector<std::string>& Paths,
                              const std::vector<std::string>& GameFolders, bool Write) {
  TPackCaseResult result;
  std::vector<std::vector<TFieldEdit>> edits;
  try {
    std::vector<TPackFile> files;
    files.reserve(Paths.size());
    for (const std::string& path : Paths) {
      files.push_back(ReadPackFile(path));
    }
    PlanCaseFixes(ResolveLinks(std::move(files), GameFolders), edits, result.Left);
  } catch (...) {
    // Only the heap can fail here: every level fails alike, and nothing is written.
    result.Pack.Files.resize(Paths.size());
    for (std::size_t i = 0; i < Paths.size(); ++i) {
      RecordFailure(result.Pack.Files[i]);
      result.Pack.Blocking.push_back(i);
    }
    result.Left.clear();
    return result;
  }
  result.Pack = ChangePack(Paths, edits, std::nullopt, std::nullopt, Write);
  return result;
}

TJcsResult ConvertToJcs(const std::string& Path, bool Write) {
  TJcsResult result;
  TEditResult edit;
  try {
    const std::unique_ptr<TMainStream> container = BuildForJcs(Path, result, edit);
    if (container && Write) {
      edit.Outcome = TEditOutcome::Failed;
      ReplacePackedFile(Path, *container);
      edit.Outcome = TEditOutcome::Edited;
    }
  } catch (...) {
    RecordFailure(edit);
  }
  result.Outcome = edit.Outcome;
  result.Message = edit.Message;
  result.SystemError = edit.SystemError;
  if (result.Outcome != TEditOutcome::Edited) {
    result.DroppedSize = 0;
    result.KeptSize = 0;
  }
  return result;
}
