// Which files the page may touch: what the capability's file-system scope allows (the
// user's downloads folder and everything below it), plus the folders (with everything
// below) and files that the user chose in a dialog. Nothing else ever joins, whatever the
// page asks. Paths are checked on their real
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

// One entry of the capability's file-system scope: a folder or file, given as an absolute
// path or as "$DOWNLOADS" (the user's downloads folder) with an optional rest, and either
// that entry itself (`/x`) or everything below it (`/x/**`).
struct FsAllowRule {
    bool downloads = false;  // the base is the downloads folder
    std::filesystem::path path;  // absolute; below the downloads folder when `downloads`
    bool below = false;      // everything below, not the entry itself
};

// The scope's patterns as rules; a pattern of another form is refused with the reason.
Result<std::vector<FsAllowRule>> parse_fs_allow(const std::vector<std::string>& patterns);

class FsScope {
public:
    using DownloadsDir = std::function<std::optional<std::filesystem::path>()>;

    // `allow`: the capability's scope; `downloads`: where "$DOWNLOADS" is (nothing: no such
    // folder, and its rules allow nothing); `persist_file`: where dialog grants are kept
    // across runs (none: for this run only).
    FsScope(std::vector<FsAllowRule> allow, DownloadsDir downloads, std::optional<std::filesystem::path> persist_file);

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

    std::vector<FsAllowRule> allow_;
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

// Whether every pattern of the opener's scope has a form that checked_open_url reads:
// a scheme, a colon, and a rest in which `*` stands for any text.
Result<void> check_opener_allow(const std::vector<std::string>& patterns);

// An address the system's default handler may open: one that a pattern of the opener's
// scope `allow` matches (the scheme compared in any case), without white space or control
// characters, and with a host when it has the form scheme://. The address as given, or
// why not.
Result<std::string> checked_open_url(std::string_view url, const std::vector<std::string>& allow);

}  // namespace corvane
