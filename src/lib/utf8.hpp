// UTF-8 over byte strings: the texts and file names that the shell compares as text.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvane
