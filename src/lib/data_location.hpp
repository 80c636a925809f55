// Where the shell keeps its data: beside the executable in portable mode (a regular file
// portable.txt next to it), otherwise in the per-user data directory.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct DataLocation {
    bool portable = false;
    std::optional<std::filesystem::path> portable_data_dir;  // <exedir>/data, portable only
    std::filesystem::path app_data_dir;                      // <exedir>/data or <base>/<identifier>
    std::filesystem::path web_updates_dir;                   // <app_data_dir>/web-updates
};

// What the decision looks at, as functions so that every case can be tried without
// touching the real system.
struct DataLocationProbe {
    std::optional<std::filesystem::path> executable;  // symbolic links resolved; nullopt when unknown
    std::function<bool(const std::filesystem::path&)> is_regular_file;  // stat(), following links
    std::function<std::optional<std::string>(const char* name)> env;     // nullopt when unset
    std::function<std::optional<std::string>()> passwd_home;            // the user's entry, if any
};

std::filesystem::path per_user_base_dir(const DataLocationProbe& probe);
DataLocation decide_data_location(const DataLocationProbe& probe, std::string_view identifier);

// The probe over the running process and the real file system. Creates nothing.
DataLocationProbe system_probe();

// The running executable's path with symbolic links resolved (from /proc/self/exe).
std::optional<std::filesystem::path> executable_path();

}  // namespace corvane
