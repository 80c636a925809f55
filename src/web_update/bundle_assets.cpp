/*
 * Answers asset requests from one of two sources: the directory of the served root while one is
 * set, otherwise the table built into the program. With a directory set, a refused key or an
 * unreadable file yields nothing rather than the built-in copy. Enumeration goes through the
 * built-in table in either case.
 */
#include "web_update/bundle_assets.hpp"

namespace corvane {

std::optional<std::filesystem::path> bundle_relative_path(std::string_view key) {
    if (key.find('\0') != std::string_view::npos) return std::nullopt;
    while (!key.empty() && key.front() == '/') key.remove_prefix(1);
    // After the leading slashes are gone, "a//./b" becomes a/b, since empty and later "." parts
    // are skipped, while "./a" is refused.
    std::filesystem::path rel;
    bool first = true;
    while (true) {
        std::size_t slash = key.find('/');
        std::string_view part = key.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (part == ".") {
            if (first) return std::nullopt;  // a leading "." stays a component, and is refused
        } else if (!part.empty()) {
            rel /= std::string(part);
        }
        first = false;
        if (slash == std::string_view::npos) break;
        key.remove_prefix(slash + 1);
    }
    return rel;
}

std::optional<Bytes> BundleAssets::serve_update_asset(std::string_view key) const {
    std::optional<std::filesystem::path> dir = served_root_->get();  // the read lock is held only to copy
    if (!dir) return embedded_.get(key);
    auto rel = bundle_relative_path(key);
    if (!rel) return std::nullopt;
    return read_file(*dir / *rel);
}

void BundleAssets::iter(const std::function<void(std::string_view, const Bytes&)>& visit) const {
    for (std::string_view key : embedded_.keys())
        if (auto bytes = embedded_.get(key)) visit(key, *bytes);
}

}  // namespace corvane
