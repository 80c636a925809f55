/*
 * Turns the path of a request into a stored file and its content type. A caller decodes the raw
 * path first, passes the result to resolve_asset, and then derives the type from the key that
 * answered, which can differ from the path asked for. The functions keep no state between calls,
 * and a failure is an empty optional.
 */
#include "host/asset_resolution.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace corvane {
namespace {

// Gives -1 for a character that is not a hex digit, which the decoder takes as a malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> decode_uri_path(std::string_view raw) {
    // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the name.
    raw = raw.substr(0, raw.find_first_of("?#"));
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.push_back(raw[i]);
            continue;
        }
        // The bounds tests turn a cut-off escape such as "%4" into -1 instead of reading past the
        // end. For "%41" the values are 4 and 1, so c is 4 * 16 + 1 = 65, the letter A.
        int hi = i + 1 < raw.size() ? hex_value(raw[i + 1]) : -1;
        int lo = i + 2 < raw.size() ? hex_value(raw[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        out.push_back(c);
        i += 2;
    }
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& provider, std::string_view path) {
    if (path.empty() || path == "/") {
        if (auto body = provider.get("/index.html")) return ResolvedAsset{"/index.html", std::move(*body)};
        return std::nullopt;
    }
    std::string base(path);
    if (base.front() != '/') base.insert(base.begin(), '/');
    // "/docs" is tried as "/docs", "/docs.html", "/docs/index.html" and "/index.html". Because of
    // the last entry, an unknown path gets the start page, and nothing is returned only when the
    // provider lacks that too.
    const std::array<std::string, 4> candidates = {base, base + ".html", base + "/index.html", "/index.html"};
    for (const auto& key : candidates)
        if (auto body = provider.get(key)) return ResolvedAsset{key, std::move(*body)};
    return std::nullopt;
}

std::optional<std::string> mime_for_name(std::string_view name) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".xml", "application/xml"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
    };
    // Only the last path component counts, so the dot in "/v1.2/readme" is not taken for an
    // extension.
    std::size_t slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string ext(base.substr(dot));
    // The table is in lower case, so ".PNG" must be lowered to match. The unsigned char parameter
    // matters because tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, mime] : table)
        if (e == ext) return std::string(mime);
    return std::nullopt;
}

// Compares the beginning only, so a type with a charset parameter counts as well.
bool is_html_mime(std::string_view mime) { return mime.rfind("text/html", 0) == 0; }

}  // namespace corvane
