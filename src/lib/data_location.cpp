/*
 * Decides where the data goes, using only what a probe reports about the system.
 * decide_data_location looks for the portable marker first and asks per_user_base_dir only when
 * there is none. system_probe supplies the real answers, and none of these functions creates a
 * directory.
 */
#include "lib/data_location.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace corvane {

// The first usable answer wins. A relative XDG_DATA_HOME is ignored, and an empty HOME counts as
// unset. With HOME=/home/u and no XDG_DATA_HOME the result is /home/u/.local/share.
fs::path per_user_base_dir(const DataLocationProbe& probe) {
    if (auto xdg = probe.env("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        return fs::path(*xdg);
    std::optional<std::string> home = probe.env("HOME");
    if (!home || home->empty()) home = probe.passwd_home();
    if (home && !home->empty()) return fs::path(*home) / ".local" / "share";
    // An empty TMPDIR would make the path relative to the working directory.
    if (auto tmp = probe.env("TMPDIR"); tmp && !tmp->empty()) return fs::path(*tmp);
    return fs::path("/tmp");
}

DataLocation decide_data_location(const DataLocationProbe& probe, std::string_view identifier) {
    DataLocation loc;
    // A bare file name has no parent, and the root is its own parent; neither names a folder to
    // search, so both fall through to the per-user case.
    if (probe.executable && probe.executable->has_parent_path() &&
        probe.executable->parent_path() != *probe.executable) {
        fs::path exe_dir = probe.executable->parent_path();
        if (probe.is_regular_file(exe_dir / "portable.txt")) {
            loc.portable = true;
            loc.portable_data_dir = exe_dir / "data";
            loc.app_data_dir = *loc.portable_data_dir;
        }
    }
    if (!loc.portable) loc.app_data_dir = per_user_base_dir(probe) / std::string(identifier);
    loc.web_updates_dir = loc.app_data_dir / "web-updates";
    return loc;
}

std::optional<fs::path> executable_path() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        // readlink cuts a long path silently and adds no terminator. A result that fills the
        // buffer may be cut, so it is retried with twice the room, 4096 then 8192; a shorter one
        // is complete.
        if (static_cast<std::size_t>(n) < buf.size()) return fs::path(std::string(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

DataLocationProbe system_probe() {
    DataLocationProbe probe;
    probe.executable = executable_path();
    probe.is_regular_file = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    probe.env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
    probe.passwd_home = []() -> std::optional<std::string> {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf answers -1 when it has no fixed limit, hence the fallback size.
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
        struct passwd pw {};
        struct passwd* result = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !pw.pw_dir)
            return std::nullopt;
        // pw_dir points into buf, so the text is copied before buf goes away.
        return std::string(pw.pw_dir);
    };
    return probe;
}

}  // namespace corvane
