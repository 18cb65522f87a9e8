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

// Text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& Text);
