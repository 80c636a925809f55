// Unpacking a web bundle's zip archive from memory into a fresh directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/result.hpp"
#include "web_update/bundle_limits.hpp"

namespace corvane {

// Whether an entry name stays inside the archive's root: no NUL, no leading '/', and no
// ".." that climbs above the root ('/' separates; empty and "." components count nothing).
bool is_safe_entry_name(std::string_view name);

// Unpacks `archive` into `dir` in central-directory order. Only stored and deflated,
// unencrypted entries; names ending in '/' or '\' are directories; the files' unpacked
// sizes may add up to `limit` bytes. Stored permissions, times and links are ignored.
// On failure `dir` may hold part of the archive: the caller removes it.
Result<void> extract_bundle(std::string_view archive, const std::filesystem::path& dir,
                            std::uint64_t limit = MAX_BUNDLE_BYTES);

}  // namespace corvane
