/*
 * Reads minisign public keys and signatures, verifies data against them and extracts the version
 * named in a signature's trusted comment. Parsing splits the text into lines, decodes the base64
 * ones with libsodium and copies fixed-size fields out after checking the length. Verification
 * needs both parsed structures and makes two checks, one over the data and one over the trusted
 * comment. The comment's version should therefore be relied on only after verification has
 * succeeded.
 */
#include "web_update/minisign.hpp"

#include <sodium.h>

#include <cstring>

#include "lib/utf8.hpp"

namespace corvane {
namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";

// Length of the Unicode white-space character at the start of `s`, 0 when none.
std::size_t space_length(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    // Zero ends the trimming loops, so each match must report at least one byte.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static const char* const multi[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    for (const char* m : multi) {
        std::size_t n = std::strlen(m);
        if (s.size() >= n && s.compare(0, n, m) == 0) return n;
    }
    return 0;
}

std::size_t trailing_space_length(std::string_view s) {
    // Walk back to the start of the last character, then test it.
    if (s.empty()) return 0;
    // Steps back over UTF-8 continuation bytes, looking at no more than four bytes in all. For "a"
    // followed by C2 A0 it stops at C2, and the two bytes count as one space.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::size_t n = space_length(s.substr(start));
    // The space must fill the tail exactly: a blank followed by a stray 0x80 byte is not trimmed.
    return n == s.size() - start ? n : 0;
}

Result<std::string> decode_base64_bytes(std::string_view text) {
    // Four characters give three bytes, and the extra 3 covers an incomplete last group: 56
    // characters get room for 45 bytes and decode to at most 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so the end must be compared with the text's length.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail("Invalid symbol or padding in base64 text");
    out.resize(len);
    return out;
}

}  // namespace

std::string trim_unicode_space(std::string_view s) {
    while (std::size_t n = space_length(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_space_length(s)) s.remove_suffix(n);
    return std::string(s);
}

Result<std::string> decode_base64_text(std::string_view text) {
    // Outer white space is allowed here, whereas the key and signature parsers pass their lines on
    // untrimmed, so a blank there is an error.
    auto bytes = decode_base64_bytes(trim_unicode_space(text));
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return fail("the decoded text is not valid UTF-8");
    return bytes;
}

std::string encode_base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

namespace {

// Splits off the first line of `rest` (without its LF or CRLF).
std::string_view take_line(std::string_view& rest) {
    // Without a line feed the whole remainder is the line. Once nothing is left, further calls
    // return empty lines, so a truncated file fails the parsers' later checks instead of needing
    // its own test.
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    std::string_view rest = file_text;
    auto next_line = [&rest]() { return take_line(rest); };
    std::string_view line = next_line();
    // The comment line is optional, so a bare key line is accepted as well.
    if (line.rfind("untrusted comment:", 0) == 0) line = next_line();
    if (rest == "\n" || rest == "\r\n") rest = {};  // one empty line after the key
    if (!rest.empty()) return fail(kInvalidEncoding);
    auto raw = decode_base64_bytes(line);
    // The 42 bytes are two algorithm letters, 8 bytes of key id and 32 of key. The length test is
    // what keeps the copies below within bounds.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(kInvalidEncoding);
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    std::string_view rest = file_text;
    std::string_view comment = take_line(rest);
    std::string_view sig_line = take_line(rest);
    std::string_view trusted = take_line(rest);
    std::string_view global_line = take_line(rest);
    if (rest == "\n" || rest == "\r\n") rest = {};
    constexpr std::string_view kUntrusted = "untrusted comment:";
    // The blank belongs to the prefix, so it is left out of the stored comment, whose exact bytes
    // are verified later.
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (comment.substr(0, kUntrusted.size()) != kUntrusted || trusted.substr(0, kTrusted.size()) != kTrusted ||
        !rest.empty())
        return fail(kInvalidEncoding);
    auto raw = decode_base64_bytes(sig_line);
    auto global = decode_base64_bytes(global_line);
    // 74 bytes are two letters, 8 of key id and 64 of signature. The global signature is a bare 64
    // bytes.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(kInvalidEncoding);
    MinisignSignature sig;
    // Case decides: "ED" means that a digest of the data was signed, "Ed" the data itself.
    if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0) sig.prehashed = false;
    else return fail(kInvalidEncoding);
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    sig.trusted_comment = std::string(trusted.substr(kTrusted.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

SignatureCheck verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
    // The id only tells which key was meant, so a mismatch gets its own result before any
    // signature work.
    if (key.key_id != sig.key_id) return SignatureCheck::other_key;
    int bad;
    if (sig.prehashed) {
        // The prehashed form signs the unkeyed BLAKE2b digest at its full 64 bytes, so the whole
        // buffer is filled and verified.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        bad = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        bad = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size(), key.key.data());
    }
    if (bad != 0) return SignatureCheck::invalid;
    // The second signature covers the first one followed by the comment. This ties the comment to
    // this signature: without it, the version named there could be changed while the data still
    // verified.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return SignatureCheck::invalid;
    return SignatureCheck::ok;
}

std::optional<std::string> signed_version_text(std::string_view trusted_comment) {
    std::string_view rest = trusted_comment;
    for (;;) {
        std::size_t tab = rest.find('\t');
        std::string_view field = rest.substr(0, tab);
        // Fields are separated by tabs and the first match wins: "file:x", a tab and
        // "version:v1.2.0" give "v1.2.0". A bare "version:" gives an empty text, not nothing.
        if (field.substr(0, 8) == "version:") return std::string(field.substr(8));
        if (tab == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(tab + 1);
    }
}

// Drops each leading lowercase v, so "vv1.0" becomes "1.0" and "V1.0" stays. The result is a view
// into the argument's text.
std::string_view trim_version_prefix(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    auto text = signed_version_text(trusted_comment);
    if (!text) return std::nullopt;
    // Copied, because the trimmed view points into the local text.
    return std::string(trim_version_prefix(*text));
}

}  // namespace corvane
