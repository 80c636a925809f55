// How a request on the application's origin becomes a file: the path is decoded, then
// the provider is asked for it, for it with ".html", for it followed by "/index.html"
// and last for "/index.html"; the first answer is served with the content type of the
// name that answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/asset_provider.hpp"

namespace corvane {

// Percent-decodes a URI path. Nothing for a malformed escape or an encoded NUL: such a
// name cannot be a file of ours, and a NUL would cut the name short further down.
std::optional<std::string> decode_uri_path(std::string_view raw);

struct ResolvedAsset {
    std::string key;  // the key that answered
    Bytes body;
};

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& provider, std::string_view path);

// The content type for a file name by its extension; nothing when the name does not tell.
std::optional<std::string> mime_for_name(std::string_view name);
bool is_html_mime(std::string_view mime);

}  // namespace corvane
