// Strict semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) as the shell reads them:
// nothing before or after the version, no leading "v", no leading zeros in numeric parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace corvane {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build-metadata identifiers
};

Result<Version> parse_version(std::string_view text);

// Orders by major, minor, patch, then pre-release (a release ranks above its
// pre-releases), then build metadata: none ranks below some, identifiers compared
// like pre-release ones. The last rule makes 0.2.1+1 newer than 0.2.1, so a rebuilt
// bundle can replace the one it was built from.
int compare_versions(const Version& a, const Version& b);

}  // namespace corvane
