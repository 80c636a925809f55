// Which files the page may touch: the user's downloads folder and everything below it,
// plus the folders (with everything below) and files that the user chose in a dialog.
// Nothing else ever joins, whatever the page asks. Paths are checked on their real
// location: `..` components are refused outright, the parent folder is resolved with
// its symbolic links, and a symbolic link as the last component is never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/files.hpp"
#include "lib/result.hpp"

namespace corvane {

class FsScope {
public:
    using DownloadsDir = std::function<std::optional<std::filesystem::path>()>;

    // `persist_file`: where dialog grants are kept across runs (none: for this run only).
    FsScope(DownloadsDir downloads, std::optional<std::filesystem::path> persist_file);

    // The real form of `path` (parent resolved, last component as given) when the page may
    // touch it; the refusal's message otherwise.
    Result<std::filesystem::path> check(std::string_view path) const;

    // A folder chosen in a dialog: it and everything below it. A file chosen in a dialog.
    void grant_folder(const std::filesystem::path& folder);
    void grant_file(const std::filesystem::path& file);

    std::vector<std::filesystem::path> granted_folders() const;

private:
    bool allowed(const std::filesystem::path& real) const;
    void load();
    void save() const;

    DownloadsDir downloads_;
    std::optional<std::filesystem::path> persist_file_;
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
    std::vector<std::filesystem::path> files_;
};

// Whether `inner` is `outer` or lies below it (both absolute and normalised).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

struct FileState {
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime_ms;
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
};

// The state of a checked path without following a symbolic link at its end; nullopt
// when nothing is there. Errors other than "not there" are failures.
Result<std::optional<FileState>> file_state(const std::filesystem::path& real);

// Writes `content` to the checked path through a temporary file in the same folder that
// is renamed into place, so that the name never holds a partial file. With `create_new`
// an existing entry is left alone and the write fails with kExistsError.
Result<void> write_whole_file(const std::filesystem::path& real, const Bytes& content, bool create_new);
inline constexpr std::string_view kExistsError = "the file already exists";

// An address the system's default handler may open: http or https (scheme in any case),
// with a host, no white space and no control characters. The address as given, or why not.
Result<std::string> checked_web_url(std::string_view url);

}  // namespace corvane
