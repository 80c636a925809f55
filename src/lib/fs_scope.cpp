/*
 * Decides whether a path lies within the allowed scope, reads a file's state, writes whole files,
 * and checks addresses against the opener's patterns. A path goes through check first, which
 * resolves its folder and asks allowed about the fixed rules and then the granted lists;
 * file_state and write_whole_file do not ask the scope again and expect the path that check
 * returned. Grants are kept under a mutex in the resolved form that check compares, and saved as
 * JSON that the constructor loads.
 */
#include "lib/fs_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr std::size_t kMaxGrants = 100;  // of each kind, the most recent kept


// Resolves symbolic links and needs the whole path to exist. On failure errno still holds
// realpath's reason, which check puts into its message.
std::optional<fs::path> real_path(const fs::path& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return fs::path(buf);
}

// Keeps the newest item last: a repeated item moves to the end instead of standing twice, and a
// 101st entry pushes out the first.
void remember(std::vector<fs::path>& list, fs::path item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
    list.push_back(std::move(item));
    if (list.size() > kMaxGrants) list.erase(list.begin(), list.begin() + (list.size() - kMaxGrants));
}

std::string temp_name() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, ".corvane-%016llx.part", static_cast<unsigned long long>(rng()));
    return buf;
}

Error io_error(const char* what, const fs::path& path, int err) {
    return fail(std::string("could not ") + what + " " + path.string() + ": " + errno_text(err));
}

}  // namespace

// Compares whole components, not characters: /a/bc is not within /a/b, though the text starts
// alike.
bool path_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

Result<std::vector<FsAllowRule>> parse_fs_allow(const std::vector<std::string>& patterns) {
    constexpr std::string_view kDownloads = "$DOWNLOADS";
    std::vector<FsAllowRule> rules;
    for (const std::string& pattern : patterns) {
        auto refuse = [&](const char* why) { return fail("the file-system scope entry \"" + pattern + "\" " + why); };
        std::string_view rest = pattern;
        FsAllowRule rule;
        if (rest.size() >= 3 && rest.substr(rest.size() - 3) == "/**") {
            rule.below = true;
            rest.remove_suffix(3);
        }
        if (rest.substr(0, kDownloads.size()) == kDownloads) {
            rule.downloads = true;
            rest.remove_prefix(kDownloads.size());
            if (!rest.empty() && rest.front() != '/') return refuse("names an unknown folder variable");
        } else if (rest.empty() || rest.front() != '/') {
            return refuse("is neither an absolute path nor starts with $DOWNLOADS");
        }
        if (rest.find_first_of("*?[$") != std::string_view::npos)
            return refuse("may only end in /** (no other wildcards or variables)");
        fs::path path(rest.empty() ? "/" : std::string(rest));
        // Tested before normalising, which would turn /a/../b into /b and hide the climb.
        for (const auto& part : path)
            if (part == "..") return refuse("climbs out of its folder with ..");
        rule.path = path.lexically_normal();
        rules.push_back(std::move(rule));
    }
    return rules;
}

FsScope::FsScope(std::vector<FsAllowRule> allow, DownloadsDir downloads, std::optional<fs::path> persist_file)
    : allow_(std::move(allow)), downloads_(std::move(downloads)), persist_file_(std::move(persist_file)) {
    load();
}

Result<fs::path> FsScope::check(std::string_view path) const {
    if (path.empty()) return fail("the path is empty");
    // System calls end a path at the first NUL, so they would act on a shorter path than the one
    // checked here.
    if (path.find('\0') != std::string_view::npos) return fail("the path contains a NUL character");
    if (path.front() != '/') return fail("the path " + std::string(path) + " is not absolute");
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (part == "..") return fail("the path " + std::string(path) + " climbs out of its folder with ..");
        if (!part.empty() && part != ".") parts.emplace_back(part);
        pos = end + 1;
    }
    if (parts.empty()) return fail("the path " + std::string(path) + " is outside the allowed folders");
    fs::path parent = "/";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    // Only the folder has to exist, so a file yet to be created can be checked too.
    auto real_parent = real_path(parent);
    if (!real_parent) return io_error("find the folder", parent, errno);
    fs::path real = *real_parent / parts.back();
    if (!allowed(real)) return fail("the path " + std::string(path) + " is outside the allowed folders");
    return real;
}

bool FsScope::allowed(const fs::path& real) const {
    // The outer optional tells whether downloads_ was asked, the inner one what it answered, so a
    // missing folder is not asked for again.
    std::optional<std::optional<fs::path>> downloads;  // asked once, when a rule needs it
    for (const FsAllowRule& rule : allow_) {
        fs::path base = rule.path;
        if (rule.downloads) {
            if (!downloads) downloads = downloads_ ? downloads_() : std::nullopt;
            if (!*downloads) continue;
            base = **downloads / rule.path.relative_path();
        }
        // Resolved like the path under test: if the rule's folder is a link to /data/dl, the file
        // arrives as /data/dl/a and would not match the link's name. A folder that does not exist
        // allows nothing.
        auto root = real_path(base);
        if (!root) continue;
        if (rule.below ? real != *root && path_within(real, *root) : real == *root) return true;
    }
    // The rules do not change after construction, so only the granted lists need the lock. A
    // granted folder includes itself, unlike a rule with below.
    std::lock_guard lock(mutex_);
    for (const auto& folder : folders_)
        if (path_within(real, folder)) return true;
    return std::find(files_.begin(), files_.end(), real) != files_.end();
}

// Stores the resolved folder, the form allowed compares with; one that cannot be resolved is
// dropped silently. The lock ends before save, which takes the same non-recursive mutex.
void FsScope::grant_folder(const fs::path& folder) {
    auto real = real_path(folder);
    if (!real) return;
    {
        std::lock_guard lock(mutex_);
        remember(folders_, *real);
    }
    save();
}

// Only the parent is resolved, as in check, so the file need not exist yet. A path ending in a
// slash has no file name and grants nothing.
void FsScope::grant_file(const fs::path& file) {
    auto parent = real_path(file.parent_path().empty() ? fs::path("/") : file.parent_path());
    if (!parent || file.filename().empty()) return;
    {
        std::lock_guard lock(mutex_);
        remember(files_, *parent / file.filename());
    }
    save();
}

std::vector<fs::path> FsScope::granted_folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

// A missing, unreadable or malformed file means no earlier grants: the parser is told not to
// throw, and its discarded value is no object.
void FsScope::load() {
    if (!persist_file_) return;
    auto bytes = read_file(*persist_file_);
    if (!bytes) return;
    auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!doc.is_object()) return;
    auto take = [&doc](const char* key, std::vector<fs::path>& into) {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_array()) return;
        for (const auto& item : *it)
            if (item.is_string() && !item.get<std::string>().empty() && item.get<std::string>().front() == '/')
                remember(into, fs::path(item.get<std::string>()));
    };
    std::lock_guard lock(mutex_);
    take("folders", folders_);
    take("files", files_);
}

// Copies the lists into JSON under the lock but writes to disk without it, so that slow storage
// does not hold up check. Failures are not reported; the grants still hold for this run.
void FsScope::save() const {
    if (!persist_file_) return;
    nlohmann::json doc = nlohmann::json::object();
    {
        std::lock_guard lock(mutex_);
        auto& folders = doc["folders"] = nlohmann::json::array();
        for (const auto& f : folders_) folders.push_back(f.string());
        auto& files = doc["files"] = nlohmann::json::array();
        for (const auto& f : files_) files.push_back(f.string());
    }
    // File names need not be valid UTF-8, on which dump would otherwise throw.
    std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::error_code ec;
    fs::create_directories(persist_file_->parent_path(), ec);
    fs::path tmp = *persist_file_;
    tmp += ".tmp";
    // Readable by the user alone: it tells which folders the user works in.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return;
    ::fchmod(fd.get(), 0600);
    // Flushed before the rename, so that a crash does not leave the real name on content that
    // never reached the disk.
    bool ok = write_all(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0;
    if (!fd.close_checked()) ok = false;
    if (!ok || ::rename(tmp.c_str(), persist_file_->c_str()) != 0) ::unlink(tmp.c_str());
}

Result<std::optional<FileState>> file_state(const fs::path& real) {
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) {
        // ENOTDIR means that a component on the way is no folder, so nothing can be there either;
        // both count as success with an empty value.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileState>();
        return io_error("read the state of", real, errno);
    }
    FileState state;
    state.size = static_cast<std::uint64_t>(st.st_size);
    // 1 s and 500000000 ns give 1500.
    state.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    state.is_file = S_ISREG(st.st_mode);
    state.is_directory = S_ISDIR(st.st_mode);
    state.is_symlink = S_ISLNK(st.st_mode);
    return std::optional<FileState>(state);
}

// The order matters: the temporary file is written, flushed and closed before it is renamed, so
// that an error up to then leaves an existing file untouched.
Result<void> write_whole_file(const fs::path& real, const Bytes& content, bool create_new) {
    const fs::path parent = real.parent_path();
    const std::string name = real.filename().string();
    if (name.empty() || parent.empty()) return fail("the path " + real.string() + " names no file");
    // The folder is opened once and every step below works relative to it, so that a folder
    // swapped for a link meanwhile cannot redirect the write.
    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (dir.get() < 0) return io_error("open the folder", parent, errno);
    // The folder opened must still be the one that was checked: a folder on the way that
    // was swapped for a link after the check would lead elsewhere.
    std::error_code ec;
    // O_NOFOLLOW covers only the last component. The descriptor's link shows the path really
    // reached, with links resolved, so parent must be in resolved form to match.
    fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(dir.get()), ec);
    if (!ec && opened != parent) return fail("the folder " + parent.string() + " changed while it was written to");

    const std::string tmp = temp_name();
    Fd fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return io_error("write into", parent, errno);
    // The error number comes in as an argument because unlinkat may overwrite errno.
    auto abandon = [&](const char* what, int err) {
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return io_error(what, real, err);
    };
    if (!write_all(fd.get(), content.data(), content.size())) return abandon("write", errno);
    if (::fsync(fd.get()) != 0) return abandon("write", errno);
    if (!fd.close_checked()) return abandon("write", errno);

    if (create_new) {
        // The kernel tests for an existing name and renames in one step, so another program cannot
        // create the name between the two.
        if (::renameat2(dir.get(), tmp.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
            int err = errno;
            if (err == EINVAL || err == ENOSYS) {
                // A file system without the no-replace rename: a hard link fails alike on an
                // existing name.
                if (::linkat(dir.get(), tmp.c_str(), dir.get(), name.c_str(), 0) != 0) err = errno;
                else err = 0;
                ::unlinkat(dir.get(), tmp.c_str(), 0);
                if (err == 0) return {};
                if (err == EEXIST) return fail(std::string(kExistsError));
                return io_error("write", real, err);
            }
            ::unlinkat(dir.get(), tmp.c_str(), 0);
            if (err == EEXIST) return fail(std::string(kExistsError));
            return io_error("write", real, err);
        }
    } else if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) {
        return abandon("write", errno);
    }
    ::fsync(dir.get());
    return {};
}

namespace {

// Whether `text` matches `pattern`, in which `*` stands for any text (also none).
bool glob_match(std::string_view pattern, std::string_view text) {
    // star is the last * met and resume where its text ends. On a mismatch that * takes one more
    // character and matching restarts behind it: for a*bc and abbc, the first b is followed by no
    // c, so the * takes that b and the rest, bc, matches.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The length of the scheme at the start of `s` (RFC 3986: a letter, then letters, digits,
// "+", "-" or "."), followed by a colon; 0 when there is none.
std::size_t scheme_length(std::string_view s) {
    std::size_t colon = s.find(':');
    if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
    for (std::size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return colon;
}

}  // namespace

// A * cannot stand in the scheme, since scheme_length accepts none there: *:x is refused.
Result<void> check_opener_allow(const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        std::size_t n = scheme_length(pattern);
        if (n == 0) return fail("the opener scope entry \"" + pattern + "\" does not start with a scheme and a colon");
        // checked_open_url lowers an address's scheme before matching, so an upper-case pattern
        // could never match.
        for (std::size_t i = 0; i < n; ++i)
            if (std::isupper(static_cast<unsigned char>(pattern[i])))
                return fail("the opener scope entry \"" + pattern + "\" must name its scheme in lower case");
    }
    return {};
}

Result<std::string> checked_open_url(std::string_view url, const std::vector<std::string>& allow) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return fail("the address contains white space or control characters");
    std::size_t colon = scheme_length(url);
    if (colon == 0) return fail("the address has no scheme");
    std::string normal(url);
    // Only the scheme is lowered for matching; the rest stays case-sensitive, and the caller gets
    // the original spelling back.
    for (std::size_t i = 0; i < colon; ++i) normal[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(normal[i])));
    if (std::none_of(allow.begin(), allow.end(), [&](const std::string& p) { return glob_match(p, normal); }))
        return fail("addresses of the scheme " + normal.substr(0, colon) + ": cannot be opened");
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        // For user@host:80 the part behind the last @ is host:80. A part that starts with the
        // port's colon has no host.
        std::size_t at = authority.rfind('@');
        std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
        if (host.empty() || host.front() == ':') return fail("the address has no host");
    } else if (rest.empty()) {
        return fail("the address is empty after its scheme");
    }
    return std::string(url);
}

}  // namespace corvane
