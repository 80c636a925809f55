// state.json: which downloaded web bundle is served, whether it proved that it starts,
// what waits to be served next and which versions failed to start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct StateFile {
    std::optional<std::string> active;
    bool confirmed = false;
    std::uint32_t launches = 0;
    std::optional<std::string> staged;
    std::vector<std::string> bad;
    // The newest version the user left for the built-in client: no version up to it is
    // offered or installed again.
    std::optional<std::string> declined;

    bool operator==(const StateFile&) const = default;
};

// nullopt when the text is not an acceptable state file; callers then use the default
// state as a whole.
std::optional<StateFile> parse_state_file(std::string_view text);

// The two-space pretty form, fields in record order, no line break at the end.
std::string serialize_state_file(const StateFile& state);

// The state read from `path`, or the default state when the file is missing,
// unreadable or not acceptable.
StateFile read_state_file(const std::filesystem::path& path);

// Writes a temporary file of its own beside `<dir>/state.json`, flushes it to the storage
// device and renames it onto `state.json`. False when any step failed (a failed write
// leaves the old file and removes the temporary one).
bool write_state_file(const std::filesystem::path& dir, const StateFile& state);

// Byte-exact membership in the list of refused versions.
bool is_bad_version(std::string_view version, const std::vector<std::string>& bad);

}  // namespace corvane
