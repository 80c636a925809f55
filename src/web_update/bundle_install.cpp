/*
 * Takes a downloaded bundle from its request headers and raw bytes to a staged directory. The
 * cheap checks on headers and versions run first, then the size and the signature, and the archive
 * is unpacked after those have passed. Unpacking happens in a ".partial" directory that is renamed
 * once its index page and manifest are there, and staging comes last. The helpers that read the
 * update key also serve to tell beforehand whether installs are possible.
 */
#include "web_update/bundle_install.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "web_update/bundle_meta.hpp"
#include "web_update/bundle_zip.hpp"
#include "web_update/minisign.hpp"
#include "web_update/semver.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// Takes an optional '+' and decimal digits, so "+3" and "003" both read as 3. The range test after
// each digit keeps the 64-bit value from overflowing on long input. The level must equal
// NATIVE_API, so a lower one is refused as well.
bool is_native_api_ok(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    return value == NATIVE_API;
}

// The signature check: the key, the signature, then the version it was made for.
Result<void> verify_bundle_signature(const nlohmann::ordered_json& plugins, const std::string& signature_b64,
                                     const Bytes& body, const std::string& version) {
    auto key = configured_update_key(plugins);
    if (!key) return fail(key.error());
    auto sig_text = decode_base64_text(signature_b64);
    if (!sig_text) return fail(sig_text.error());
    auto sig = parse_minisign_signature(*sig_text);
    if (!sig) return fail(sig.error());
    // This must pass before the trusted comment is read below, because the version found there
    // means something only once the global signature has covered it.
    if (verify_minisign(*key, *sig, as_text(body)) != SignatureCheck::ok)
        return fail("the bundle's signature is invalid");
    // Only the signed text loses its v's: a comment naming v1.2.0 matches the header 1.2.0 but not
    // the header v1.2.0.
    auto named = signed_version_text(sig->trusted_comment);
    if (!named) return fail("the bundle's signature names no version");
    // Compared without its leading v's, named as signed.
    if (trim_version_prefix(*named) != version)
        return fail("the bundle was signed for " + *named + ", not " + version);
    return {};
}

}  // namespace

bool is_visible_header_value(std::string_view value) {
    // The unsigned type makes bytes from 0x80 up compare as large values, so they fail the upper
    // bound. An empty value passes.
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::optional<std::string> configured_pubkey(const nlohmann::ordered_json& plugins) {
    // Each level's type is tested before it is used, so an absent section or a value of the wrong
    // type gives nothing instead of a JSON exception.
    if (!plugins.is_object()) return std::nullopt;
    auto updater = plugins.find("updater");
    if (updater == plugins.end() || !updater->is_object()) return std::nullopt;
    auto key = updater->find("pubkey");
    if (key == updater->end() || !key->is_string()) return std::nullopt;
    return key->get<std::string>();
}

Result<MinisignPublicKey> configured_update_key(const nlohmann::ordered_json& plugins) {
    auto pubkey = configured_pubkey(plugins);
    if (!pubkey) return fail("no updater public key configured");
    // The configured text is base64 around the whole key file, and the key line inside is base64
    // again, hence this decoding before the parser does its own.
    auto key_text = decode_base64_text(*pubkey);
    if (!key_text) return fail(key_text.error());
    return parse_minisign_public_key(*key_text);
}

std::optional<std::string> cannot_update_reason(const nlohmann::ordered_json& plugins) {
    // Takes the same path as the signature check, so the reason given here is the error an install
    // would meet at that step.
    auto key = configured_update_key(plugins);
    if (key) return std::nullopt;
    return key.error();
}

Result<std::string> install_web_bundle(WebUpdates& updates, const nlohmann::ordered_json& plugins,
                                       const Headers& headers, bool raw, const Bytes& body) {
    // 1. The three headers, in this order.
    std::string values[3];
    const char* names[3] = {"x-version", "x-signature", "x-native-api"};
    // An absent header and an unreadable one give the same message. The values keep the order of
    // the names, which the indexes below rely on.
    for (int i = 0; i < 3; ++i) {
        const std::string* v = find_header(headers, names[i]);
        if (!v || !is_visible_header_value(*v)) return fail(std::string("missing ") + names[i]);
        values[i] = *v;
    }
    const std::string& version = values[0];
    const std::string& signature = values[1];

    // 2. The native API level the bundle needs.
    if (!is_native_api_ok(values[2])) return fail("this update needs a newer app version");

    // 3-5. Strictly newer than what is served now.
    auto wanted = parse_version(version);
    if (!wanted) return fail("invalid version " + version + ": " + wanted.error());
    const std::string current_text = updates.current_web_version();
    auto current = parse_version(current_text);
    if (!current) return fail(current.error());
    // An equal version is refused too: 1.4.0 does not install over 1.4.0.
    if (compare_versions(*wanted, *current) <= 0) return fail(version + " is not newer than " + current_text);
    // Nor is a version the user left for the built-in client taken back.
    if (auto declined = updates.declined_over(version))
        return fail(version + " is not newer than " + *declined + ", the version left for the built-in UI");

    // 6. A version that failed its trial launch stays refused.
    if (updates.is_refused(version)) return fail(version + " failed to start before");

    // 7, 8. The body and its signature.
    if (!raw) return fail("expected the bundle as raw bytes");
    // Checked before the signature, so an oversized body is not hashed.
    if (body.size() > MAX_BUNDLE_BODY_BYTES) return fail("the bundle is too large");
    if (auto checked = verify_bundle_signature(plugins, signature, body, version); !checked)
        return fail(checked.error());

    // 9-11. Unpacked beside its final place.
    const fs::path work = updates.dir() / (version + ".partial");
    const fs::path final_dir = updates.dir() / version;
    std::error_code ec;
    // Files left by an earlier attempt at this version would otherwise mix with the new ones, as
    // unpacking accepts an existing directory.
    fs::remove_all(work, ec);
    if (auto unpacked = extract_bundle(as_text(body), work); !unpacked) {
        fs::remove_all(work, ec);
        return fail(unpacked.error());
    }
    if (!fs::is_regular_file(work / "index.html", ec)) {
        fs::remove_all(work, ec);
        return fail("the bundle has no index.html");
    }

    // 12, 13. Its manifest, then the rename into place.
    const fs::path meta = work / std::string(kBundleMetaFile);
    if (!write_file_durably(meta, serialize_bundle_meta({version, NATIVE_API})))
        return fail("failed to write " + meta.string() + ": " + errno_text(errno));
    // A rename cannot replace a directory that has files in it, so an older copy of this version
    // has to go first. Both paths share one parent, which lets the rename move the whole tree in
    // one step.
    fs::remove_all(final_dir, ec);
    if (std::rename(work.c_str(), final_dir.c_str()) != 0)
        return fail("failed to move " + work.string() + " to " + final_dir.string() + ": " + errno_text(errno));

    // 14. Staged; served from web_update_apply or the next start.
    updates.stage(version);
    return version;
}

}  // namespace corvane
