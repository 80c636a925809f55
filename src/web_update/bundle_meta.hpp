// .corvane-bundle.json: the version and native API level an installed bundle was made for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kBundleMetaFile = ".corvane-bundle.json";

struct BundleMeta {
    std::string version;
    std::uint32_t native_api = 0;

    bool operator==(const BundleMeta&) const = default;
};

std::optional<BundleMeta> parse_bundle_meta(std::string_view text);
std::optional<BundleMeta> read_bundle_meta(const std::filesystem::path& bundle_dir);

// Compact form: {"version":"<v>","native_api":<n>}
std::string serialize_bundle_meta(const BundleMeta& meta);

}  // namespace corvane
