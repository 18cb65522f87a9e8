// UTF-8 as the program meets it in file names, texts and messages: where a well-formed character
// ends, and text made well-formed for a reader that takes nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at Text[At] (Unicode's table of well-formed byte
// sequences), 0 when there is none: a byte that is not UTF-8, an overlong form, a surrogate, a code
// point past U+10FFFF or a sequence cut short. At must be within Text.
std::size_t Utf8SequenceLength(std::string_view Text, std::size_t At);

// Text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view Text);
