// What the web-view layer asks of whoever supplies the files of the application's origin.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/files.hpp"

namespace corvane {

class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup() {}
    // The bytes of the file named by `key` (always starting with "/"), or nothing.
    virtual std::optional<Bytes> get(std::string_view key) const = 0;
    // Every file the program carries, with its content.
    virtual void iter(const std::function<void(std::string_view key, const Bytes& content)>& visit) const = 0;
    // Script hashes that an HTML page's policy must allow.
    virtual std::vector<std::string> csp_hashes(std::string_view page) const = 0;
};

}  // namespace corvane
