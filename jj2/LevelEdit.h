// Edits of a level's or tileset's own fields (names, links, help texts, lights, switches, hide
// flag) in place: only stream 0's chunk is deflated again, the rest of the file is kept byte for
// byte, and the file is replaced as a pack replaces it. A rename across a pack changes its levels
// together or not at all. An MLLE-only level is made one that the original editor opens again.
#pragma once

#include "jj2/JJ2File.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What is wrong with a setting or a rename that cannot be taken.
enum class TEditErrorKind {
  Value,      // a setting's key names no field, or its value cannot be stored there
  NotSetting, // a setting that is not KEY=VALUE: no '=', or no key before it
  NotRename,  // a rename with no '=', or with OLD or NEW empty
  RenameName, // OLD or NEW of a rename cannot be stored in a link
};

// A setting or rename that cannot be taken. The message is a sentence about it that names no way of
// giving it: for Value, the key, what is wrong and, for a value out of bounds, the limit; for
// RenameName, the name and what is wrong; for NotSetting and NotRename, the text given and that it
// is not of the form KEY=VALUE or OLD=NEW. Given is, for NotSetting and NotRename, the setting or
// rename as it was given.
class EEditError : public Exception {
public:
  EEditError(TEditErrorKind Kind, std::string Message, std::string Given = {})
      : Exception(std::move(Message)), FKind(Kind), FGiven(std::move(Given)) {}

  TEditErrorKind Kind() const noexcept { return FKind; }
  const std::string& Given() const noexcept { return FGiven; }

private:
  TEditErrorKind FKind;
  std::string FGiven;
};

// What a field holds, for showing and checking its value.
enum class TFieldType { Text, YesNo, Light };

// One field and the bytes it is to hold.
struct TFieldEdit {
  std::string Key; // as the user names it: "name", "next", "help.3", "min-light", ...
  TFieldType Type = TFieldType::Text;
  bool InHeader = false; // the header's bytes rather than stream 0's
  bool LevelOnly = true; // a tileset has no such field
  std::int32_t Offset = 0;
  std::int32_t Length = 0; // the field's size in bytes
  std::string Bytes;       // exactly Length bytes: a text zero-padded, a number or switch
  // When not empty, the bytes the field must hold from Offset on for the edit to be made, as they
  // were when it was planned: a file whose field holds other bytes by the time it is edited is
  // refused, so that an edit planned from one read never lands on what another wrote.
  std::string Expected;
};

// The edits of one setting: KEY=VALUE, VALUE in UTF-8. "name" gives two edits, the header's copy
// and stream 0's. Texts are stored in Windows-1252; lights are percentages rounded to the nearest
// stored step of 1.5625; switches are yes or no.
// Throws EEditError: NotSetting for a setting with no KEY=; Value for an unknown key or a value
// that is not UTF-8, holds a character Windows-1252 has none for, is longer than its field less its
// ending zero byte, or is out of range.
std::vector<TFieldEdit> ParseSetting(const std::string& Setting);

// A rename: every link whose stored name resolves to a file named Old (as links resolve, also
// when Old is given without its extension) becomes New, with or without the default extension as
// the stored name had it. Both are Windows-1252.
struct TRename {
  std::string Old;
  std::string New;
};

// The rename of OLD=NEW, both UTF-8.
// Throws EEditError: NotRename when it is not OLD=NEW or either name is empty; RenameName when
// either name has no Windows-1252 form or New, in either form, is longer than a link's field less
// its ending zero byte.
TRename ParseRename(const std::string& Setting);

// One field that changed, its bytes before and after (a text up to its first zero byte).
struct TFieldChange {
  std::string Key;
  TFieldType Type = TFieldType::Text;
  std::string Old;
  std::string New;
};

enum class TEditOutcome {
  Edited,     // the file was rewritten (or would have been, when not written)
  Unchanged,  // every field already held its value: nothing was written
  NotJJ2File, // no "LEVL" or "TILE" at offset 180
  Refused,    // a passworded level, a damaged file or a field the file has not; see Message
  Failed,     // an exception ended it; see Message
};

struct TEditResult {
  TEditOutcome Outcome = TEditOutcome::Failed;
  std::string Message; // for Refused and Failed, UTF-8
  int SystemError = 0; // for Failed: the errno behind it, 0 when none
  std::vector<TFieldChange> Changes;
};

// Applies Edits and, when given, Rename to the file Path. A tileset given a field only levels have
// is refused, and so is a stream 0 that ends before a field or does not inflate. A file whose
// fields would change is refused when it is a level with a password or the check finds a problem
// in it (other than a file size or CRC-32 that its header misstates); one that needs no change is
// Unchanged, whatever it is. With Write false, nothing is written. Otherwise the new file, built by
// PackWithStream0, replaces Path by ReplacePackedFile. On every outcome but Edited with Write, Path
// is left as it was. Catches every exception.
TEditResult EditFile(const std::string& Path, const std::vector<TFieldEdit>& Edits,
                     const std::optional<TRename>& Rename, bool Write);

// What ConvertToJcs did to a file.
struct TJcsResult {
  TEditOutcome Outcome = TEditOutcome::Failed; // Unchanged: the file is no MLLE-only level
  std::string Message; // for Unchanged, what the file is; for Refused and Failed, why; UTF-8
  int SystemError = 0; // for Failed: the errno behind it, 0 when none
  std::int64_t DroppedSize = 0; // for Edited: the bytes of the MLLE block dropped
  std::int64_t KeptSize = 0;    // for Edited: bytes after the chunks that are no MLLE block, kept
};

// Makes the level Path, whose security value lets only MLLE open it, one that the original level
// editor opens again: its security value becomes NoSecurity and the MLLE block after its fourth
// chunk, when there is one, is dropped with whatever MLLE kept in it. Every other byte of stream 0,
// chunks 1 to 3 and any bytes after the chunks that are no MLLE block are kept; the size table,
// file size and CRC-32 are made anew. A tileset, or a level of another security value, is
// Unchanged, with a Message that says what it is. A level with a password, a damaged file (as
// EditFile judges them) and a stream 0 that ends before the security value are Refused. With Write
// false, nothing is written; otherwise the new file replaces Path as EditFile replaces it. On every
// outcome but Edited with Write, Path is left as it was. Catches every exception.
TJcsResult ConvertToJcs(const std::string& Path, bool Write);

// Where a rename moves the level that it names: From, a file of the pack, and To, a name in
// From's own folder that is free, in a folder that takes new files. The files that go by the
// level's name (its script) move with it, each from its From to its To, in the same folder.
struct TLevelMove {
  std::string From;
  std::string To;
  struct TCompanion {
    std::string From;
    std::string To;
  };
  std::vector<TCompanion> Companions;
};

enum class TPackRenameOutcome {
  Renamed,    // every level that links to Old was rewritten (or would have been), and From moved
  Blocked,    // a file in Blocking could not be rewritten: no level was written, nothing moved
  Unfinished, // writing failed part way: the levels in Rewritten are new, those in NotRewritten
              // as they were, and From was not moved; the same rename again finishes it
};

struct TPackRenameResult {
  TPackRenameOutcome Outcome = TPackRenameOutcome::Blocked;
  std::vector<TEditResult> Files;     // one for each path, in order; Edited for each that changes
  std::vector<std::size_t> Blocking;  // Blocked: the files Refused or Failed, in order
  std::vector<std::size_t> Rewritten; // Renamed or Unfinished: the files written, in order
  std::vector<std::size_t> NotRewritten; // Unfinished: the Edited files not written
  std::string FailedPath; // Unfinished: the level that could not take its place, or From
  std::string Message;    // Unfinished: what failed, UTF-8
  int SystemError = 0;    // Unfinished: the errno behind it, 0 when none
};

// Applies Rename to every file of Paths as one change to the pack, then moves Move's From to its
// To. Every file is read and its new contents built in memory first: when any is Refused or Failed
// (a passworded or damaged level that links to Old, one whose links cannot be read, one that
// cannot be read at all), nothing is written. Then each new file is written beside its level, and
// all take their places together (File::TReplacement); a failure before that (a full disk, a level
// or folder that may not be written) is Blocked too, with the file it happened to. A failure while
// they take their places, or of the move, is Unfinished: the levels already rewritten link to New
// and are Unchanged the next time, so that the same rename again writes the rest and moves From.
// With Write false, nothing is written or moved. Catches every exception.
TPackRenameResult RenameInPack(const std::vector<std::string>& Paths, const TRename& Rename,
                               const std::optional<TLevelMove>& Move, bool Write);

// A link that a fix of letter case leaves as it is: it resolves only when letter case is ignored,
// to a file whose name the files given hold in another spelling too, so that the exact name is the
// author's choice.
struct TCaseLeft {
  std::size_t File = 0;  // its level's place among the paths
  std::string Key;       // the link: tileset, next, bonus, secret or music
  std::string Name;      // as stored, Windows-1252
  std::string Target;    // the file it resolves to
  std::string OtherCase; // a file given whose name differs from Target's in letter case alone
};

struct TPackCaseResult {
  // The rewrite, as RenameInPack gives it (without a move): Renamed when every level that has a
  // link to fix was rewritten, or would have been.
  TPackRenameResult Pack;
  std::vector<TCaseLeft> Left; // in the order of the paths and of each level's links
};

// Spells each link of every level of Paths that resolves only when letter case is ignored (against
// the files of Paths and of each of GameFolders, as ResolveLinks resolves them) exactly as the file
// that it resolves to, with or without the default extension as it was stored; only the bytes of
// the name change. A link whose target has another spelling among the files of Paths is left as it
// is and listed in Left. The levels change as one, all or nothing, as RenameInPack changes them: a
// level that cannot be read or rewritten stops every change before anything is written, and a
// failure part way is Unfinished, which the same fix finishes. With Write false, nothing is
// written. Catches every exception.
TPackCaseResult FixCaseInPack(const std::vector<std::string>& Paths,
                              const std::vector<std::string>& GameFolders, bool Write);
