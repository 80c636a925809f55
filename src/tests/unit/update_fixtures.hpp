// Fixtures for the update tests: zip archives made byte by byte (so that any entry name
// can be tried), and minisign keys and signatures made by the minisign tool itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/files.hpp"

namespace corvane::testing {

struct ZipEntry {
    std::string name;  // any bytes, NUL included
    std::string data;
    bool deflate = false;
};

std::string make_zip(const std::vector<ZipEntry>& entries);

// A throw-away minisign key pair made with `minisign -G -W` in `dir`.
class MinisignKey {
public:
    MinisignKey(const std::filesystem::path& dir, const std::string& name);
    // The base64 text of the whole signature file for `data`, as the release tools make it.
    std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const;
    // The configuration's plugin settings with this key as the update key.
    nlohmann::ordered_json plugins() const;
    std::string public_file() const;

private:
    std::filesystem::path dir_, pub_, sec_;
};

}  // namespace corvane::testing
