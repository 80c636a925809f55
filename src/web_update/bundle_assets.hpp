// Serves the application's files: from the active web bundle's directory alone while one
// is active, otherwise from the files built into the program.
#pragma once

#include "host/asset_provider.hpp"
#include "web_update/embedded_assets.hpp"
#include "web_update/web_updates.hpp"

namespace corvane {

class BundleAssets final : public AssetProvider {
public:
    BundleAssets(ServedRootHandle served_root, EmbeddedAssets embedded)
        : served_root_(std::move(served_root)), embedded_(embedded) {}

    void setup() override {}
    std::optional<Bytes> get(std::string_view key) const override { return serve_update_asset(key); }
    void iter(const std::function<void(std::string_view, const Bytes&)>& visit) const override;
    std::vector<std::string> csp_hashes(std::string_view page) const override {
        return embedded_.csp_hashes(page);
    }

    std::optional<Bytes> serve_update_asset(std::string_view key) const;

private:
    ServedRootHandle served_root_;
    EmbeddedAssets embedded_;
};

// The path below a bundle directory that `key` names, or nothing when the key tries to
// leave it ("..", a leading "." component, a NUL byte).
std::optional<std::filesystem::path> bundle_relative_path(std::string_view key);

}  // namespace corvane
