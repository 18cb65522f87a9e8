// Texts of JJ2 files, which are Windows-1252, to and from the UTF-8 of the command line and of
// the reports.
#pragma once

#include <optional>
#include <string>

// Windows-1252 bytes as UTF-8. The five bytes that code page leaves undefined become U+FFFD.
std::string Windows1252ToUtf8(const std::string& Text);

// UTF-8 as Windows-1252 bytes; nothing when Text is not UTF-8 or holds a character the code page
// has no byte for. Every defined byte comes back from Windows1252ToUtf8 as it was.
std::optional<std::string> Utf8ToWindows1252(const std::string& Text);

// A file's name as Windows-1252 bytes, for comparing it with a name a JJ2 file stores: a name that
// is UTF-8 (as Linux keeps names) converted, one that is not taken as Windows-1252 already, as it
// is; nothing when it is UTF-8 and holds a character the code page has no byte for.
std::optional<std::string> FileNameToWindows1252(const std::string& FileName);

// Windows-1252 text with letter case folded: each capital letter that the code page has in both
// cases becomes its small letter: A to Z, À to Þ (0xC0 to 0xDE) but for the sign × (0xD7), and
// Š, Œ, Ž, Ÿ (0x8A, 0x8C, 0x8E, 0x9F) become š, œ, ž, ÿ (0x9A, 0x9C, 0x9E, 0xFF). Every other byte
// stays as it is, the small letters with no capital in the code page (µ, ß) among them. Two names
// that fold alike differ in letter case alone.
std::string FoldCase(std::string Text);
