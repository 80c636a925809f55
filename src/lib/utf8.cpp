/*
 * Walks byte strings one UTF-8 sequence at a time: both public functions advance by the length
 * that sequence_length finds and differ in what they do at 0, where the check stops and the repair
 * substitutes.
 */
#include "lib/utf8.hpp"

#include <cstdint>

namespace corvane {
namespace {

// Length of the well-formed sequence at the start of `s` (not empty): 1 to 4, or 0 when
// its first byte starts none.
std::size_t sequence_length(std::string_view s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    std::size_t len;
    std::uint32_t cp, min;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return 0;
    if (len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // The bit patterns alone would accept C0 80, which decodes to 0 in two bytes; it falls below
    // min (0x80) and is refused here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sequence_length(s.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = sequence_length(s.substr(i))) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // Moves a single byte, so E2 82 41 becomes two replacement characters followed by the
            // intact A.
            ++i;
        }
    }
    return out;
}

}  // namespace corvane
