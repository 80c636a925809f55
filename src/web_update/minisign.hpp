// minisign key and text handling over libsodium.
#pragma once

#include <array>
#include <optional>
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

// A minisign signature file: untrusted comment, signature line, "trusted comment: "
// line and the global signature line (LF or CRLF, an optional final line break).
struct MinisignSignature {
    bool prehashed = true;  // "ED" (BLAKE2b-512 of the data) or the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

enum class SignatureCheck { ok, other_key, invalid };

// Tests the data signature, then the global signature over signature || trusted comment.
SignatureCheck verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                               std::string_view data);

// The version field of a trusted comment as written: the rest of the first tab-separated
// field that starts with "version:"; nullopt when no field names one.
std::optional<std::string> signed_version_text(std::string_view trusted_comment);

// The version a trusted comment names: `signed_version_text` with every leading 'v' removed.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// `text` without its leading 'v' characters (any number of them).
std::string_view trim_version_prefix(std::string_view text);

}  // namespace corvane
