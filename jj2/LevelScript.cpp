// The files a level's script names on its #include and #pragma require lines, found with a small
// scanner that knows the script's comments and strings, so that a directive in either is no need.
#include "jj2/LevelScript.h"

#include <string_view>

namespace {

bool IsBlank(char Byte) {
  return Byte == ' ' || Byte == '\t' || Byte == '\r' || Byte == '\f' || Byte == '\v';
}

bool IsWordByte(char Byte) {
  return (Byte >= 'a' && Byte <= 'z') || (Byte >= 'A' && Byte <= 'Z') ||
         (Byte >= '0' && Byte <= '9') || Byte == '_';
}

// Walks a script byte by byte, counting lines, and collects the directives that start its lines.
class TScriptScanner {
public:
  explicit TScriptScanner(std::string_view Text) : FText(Text) {}

  std::vector<TScriptNeed> Scan() {
    bool lineStart = true;
    while (FAt < FText.size()) {
      const char byte = FText[FAt];
      if (byte == '\n') {
        Advance();
        lineStart = true;
      } else if (IsBlank(byte)) {
        ++FAt;
      } else if (byte == '#' && lineStart) {
        Directive();
        lineStart = false;
      } else {
        SkipToken();
        lineStart = false;
      }
    }
    return std::move(FNeeds);
  }

private:
  std::string_view FText;
  std::size_t FAt = 0;
  std::size_t FLine = 1;
  std::vector<TScriptNeed> FNeeds;

  bool At(std::string_view Word) const { return FText.substr(FAt, Word.size()) == Word; }

  // Moves past one byte, counting it when it ends a line.
  void Advance() {
    if (FText[FAt] == '\n') {
      ++FLine;
    }
    ++FAt;
  }

  void SkipBlanks() {
    while (FAt < FText.size() && IsBlank(FText[FAt])) {
      ++FAt;
    }
  }

  std::string_view Word() {
    const std::size_t start = FAt;
    while (FAt < FText.size() && IsWordByte(FText[FAt])) {
      ++FAt;
    }
    return FText.substr(start, FAt - start);
  }

  // A name between double quotes on the current line; empty when there is none. Leaves FAt past
  // the closing quote, or where the name was not found.
  std::string QuotedName() {
    SkipBlanks();
    if (FAt >= FText.size() || FText[FAt] != '"') {
      return {};
    }
    const std::size_t end = FText.find_first_of("\"\n", FAt + 1);
    if (end == std::string_view::npos || FText[end] != '"') {
      return {};
    }
    std::string name(FText.substr(FAt + 1, end - FAt - 1));
    FAt = end + 1;
    return name;
  }

  // At a '#' that starts a line: #include "FILE" or #pragma require "FILE". What follows the
  // directive on its line is scanned as any other text, so a comment opened there counts.
  void Directive() {
    const std::size_t line = FLine;
    ++FAt;
    SkipBlanks();
    const std::string_view word = Word();
    TScriptNeedKind kind = TScriptNeedKind::Include;
    if (word == "pragma") {
      SkipBlanks();
      if (Word() != "require") {
        return;
      }
      kind = TScriptNeedKind::Require;
    } else if (word != "include") {
      return;
    }
    std::string name = QuotedName();
    if (!name.empty()) {
      FNeeds.push_back({kind, std::move(name), line});
    }
  }

  // Moves past whatever starts at FAt: a comment, a string, or one byte of code.
  void SkipToken() {
    if (At("//")) {
      SkipPast("\n", false);
    } else if (At("/*")) {
      FAt += 2;
      SkipPast("*/", true);
    } else if (At("\"\"\"")) {
      FAt += 3;
      SkipPast("\"\"\"", true);
    } else if (FText[FAt] == '"' || FText[FAt] == '\'') {
      SkipQuoted(FText[FAt]);
    } else {
      ++FAt;
    }
  }

  // Moves up to the end of the line (Inclusive false) or past End, or to the end of the text.
  void SkipPast(std::string_view End, bool Inclusive) {
    while (FAt < FText.size() && !At(End)) {
      Advance();
    }
    if (Inclusive && FAt < FText.size()) {
      FAt += End.size();
    }
  }

  // A string in Quote, with backslash escapes; it ends at its closing quote or, unclosed, with its
  // line, so that a stray quote hides no more than the rest of a line.
  void SkipQuoted(char Quote) {
    ++FAt;
    while (FAt < FText.size() && FText[FAt] != Quote && FText[FAt] != '\n') {
      FAt += FText[FAt] == '\\' && FAt + 1 < FText.size() && FText[FAt + 1] != '\n' ? 2 : 1;
    }
    if (FAt < FText.size() && FText[FAt] == Quote) {
      ++FAt;
    }
  }
};

} // namespace

std::vector<TScriptNeed> ScriptNeeds(const std::string& Text) {
  return TScriptScanner(Text).Scan();
}
