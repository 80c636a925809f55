/*
 * Converts a bundle's manifest between JSON text and a BundleMeta. A missing file, malformed text
 * and a wrong type all read as nothing, so callers cannot tell them apart.
 */
#include "web_update/bundle_meta.hpp"

#include "lib/files.hpp"
#include "web_update/strict_json.hpp"

namespace corvane {

std::optional<BundleMeta> parse_bundle_meta(std::string_view text) {
    auto value = read_strict_json(text, {"version", "native_api"});
    if (!value) return std::nullopt;
    // These point into the parsed value, which stays unchanged until the result is copied out. The
    // array form is positional: ["1.2.0", 3] reads as version 1.2.0 and level 3.
    const ordered_json* version = nullptr;
    const ordered_json* api = nullptr;
    if (value->is_object()) {
        auto v = value->find("version");
        auto a = value->find("native_api");
        if (v == value->end() || a == value->end()) return std::nullopt;
        version = &*v;
        api = &*a;
    } else if (value->is_array() && value->size() == 2) {
        version = &(*value)[0];
        api = &(*value)[1];
    } else {
        return std::nullopt;
    }
    if (!version->is_string()) return std::nullopt;
    auto n = as_u32(*api);
    if (!n) return std::nullopt;
    return BundleMeta{version->get<std::string>(), *n};
}

std::optional<BundleMeta> read_bundle_meta(const std::filesystem::path& bundle_dir) {
    auto bytes = read_file(bundle_dir / kBundleMetaFile);
    if (!bytes) return std::nullopt;
    return parse_bundle_meta(as_text(*bytes));
}

std::string serialize_bundle_meta(const BundleMeta& meta) {
    ordered_json doc = ordered_json::object();
    doc["version"] = meta.version;
    doc["native_api"] = meta.native_api;
    // The replace handler substitutes invalid UTF-8 in the version, where the default one would
    // throw.
    return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace corvane
