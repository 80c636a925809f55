// minisign key and text handling over libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace corvane {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Strict standard base64 (canonical padding, no stray characters) of a text whose
// surrounding Unicode white space is ignored; the decoded bytes must be UTF-8 text.
Result<std::string> decode_base64_text(std::string_view text);

std::string encode_base64(std::string_view bytes);

// A minisign public-key file: an optional "untrusted comment:" line, then the key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

std::string trim_unicode_space(std::string_view text);

}  // namespace corvane
