/*
 * Decides whether a manifest offers a newer release, downloads it, checks its signature and hands
 * the bytes to an installer. AppUpdater::check fetches the manifest through the HttpClient, and
 * read_release_manifest turns it into an AppRelease, or into an empty optional when nothing is
 * newer. AppUpdater::install runs check again, gathers the package in memory, and reaches
 * PackageInstaller::install only after verify_package has accepted those same bytes. Both need
 * http to be set, and install also reads plugins. install_mutex serialises the installing step
 * within this process, while the flock on the temporary copy tells other processes that it is in
 * use.
 */
#include "app_update/app_updater.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include "web_update/bundle_install.hpp"
#include "web_update/minisign.hpp"
#include "web_update/semver.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace corvane {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kInvalidManifest = "Could not fetch a valid release JSON from the remote";
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";

// One installation at a time: a second one waits for the first to end.
std::mutex install_mutex;

// Reads exactly n digits from pos: in "2025-03", pos 5 and n 2 give 3. On false, out may hold a
// partial value or none at all. Callers ask for at most four digits, so the int cannot overflow.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Scheme check and parse of an absolute URL; the scheme in lower case.
Result<std::string> url_scheme(const std::string& text) {
    CURLU* url = curl_url();
    if (!url) return fail("invalid update URL: out of memory");
    CURLUcode rc = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        curl_url_cleanup(url);
        return fail(std::string("invalid update URL: ") + curl_url_strerror(rc));
    }
    char* scheme = nullptr;
    curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
    std::string out = scheme ? scheme : "";
    curl_free(scheme);
    curl_url_cleanup(url);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void send(Channel* channel, const json& message) {
    // A null channel means that nobody wants progress.
    if (!channel) return;
    try {
        channel->send(message);
    } catch (...) {
        // A message that cannot go out is dropped; the download goes on.
    }
}

// Owns both the name and the descriptor of a copy being written. Clearing path gives up the name
// but keeps the descriptor. A duplicate of this struct would unlink and close a second time, so
// pass it by reference.
struct TempFile {
    fs::path path;
    int fd = -1;
    ~TempFile() {
        // Unlinked before the descriptor (and with it the lock) goes, so that no other
        // installation takes a half-written copy of ours for a leftover.
        if (!path.empty()) ::unlink(path.c_str());
        if (fd >= 0) ::close(fd);
    }
};

// The name stem of the copy that replaces `target`: ".<program>.update".
std::string update_stem(const fs::path& target) { return "." + target.filename().string() + ".update"; }

// A new file `<stem>-XXXXXX` in `dir` (beside the target, so a rename stays on one file
// system), locked for as long as it is open.
bool make_temp(const fs::path& dir, const std::string& stem, TempFile& out) {
    std::string templ = (dir / (stem + "-XXXXXX")).string();
    // mkostemp replaces the X characters inside templ itself, so templ holds the real name
    // afterwards. O_CLOEXEC keeps the descriptor, and the lock tied to it, out of programs started
    // meanwhile.
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Stored before the lock is tried, so that ~TempFile still unlinks and closes the file when
    // flock fails.
    out.fd = fd;
    out.path = templ;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// "<stem>-" followed by the six characters that mkstemp fills in.
bool is_temp_name(std::string_view name, std::string_view stem) {
    // The length is tested first, which keeps name[stem.size()] in range. For the stem
    // ".app.update" (11 characters) a match has 18: the stem, the hyphen and six more.
    if (name.size() != stem.size() + 7 || name.substr(0, stem.size()) != stem || name[stem.size()] != '-')
        return false;
    for (char c : name.substr(stem.size() + 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Writes all of `data` to a pipe whose reader may go away: that ends the write with
// EPIPE instead of ending this program by SIGPIPE.
bool write_to_pipe(int fd, const Bytes& data) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Blocks the signal for this thread only. A write to a pipe without a reader then leaves
    // SIGPIPE pending and returns EPIPE.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    bool ok = write_all(fd, data.data(), data.size());
    // errno must be read before another call can change it. If the caller had SIGPIPE blocked
    // already, a pending one may be the caller's own and is left alone.
    if (!ok && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
        // Take the pending signal before it is unblocked.
        const timespec now{};
        // The zero timeout makes this a poll: with nothing pending it fails with EAGAIN and the
        // loop ends; only an interruption repeats it.
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

}  // namespace

std::optional<std::string> render_release_date(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // The length test has to stay ahead of s[4] and the later direct indexing. In
    // "2025-03-01T09:05:00Z" these fixed fields fill positions 0 to 18, so position 19 starts the
    // fraction or the offset.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month range is tested first because it guards days[mo - 1]. The table gives February 29
    // days, so the leap test decides that date: 2024 and 2000 pass, 1900 and 2025 do not. Second
    // 60 is let through for leap seconds.
    if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
        sec > 60)
        return std::nullopt;
    std::size_t pos = 19;
    std::string fraction;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') fraction += s[pos++];
        if (fraction.empty()) return std::nullopt;
    }
    // Cut to nine digits, not rounded, and only then stripped of trailing zeros, at least one
    // digit staying: ".1200" gives "12", ".000" gives "0", and ".1234000001" is cut to "123400000"
    // and ends as "1234".
    if (fraction.size() > 9) fraction.resize(9);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) fraction = "0";
    std::string offset;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
        offset = "+00:00:00";
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        // The offset must end the string exactly, so trailing text is refused. "+05:30" becomes
        // "+05:30:00".
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            pos + 6 != s.size() || oh > 23 || om > 59)
            return std::nullopt;
        offset = std::string(1, s[pos]) + two(oh) + ":" + two(om) + ":00";
    } else {
        return std::nullopt;
    }
    // The year is put together digit by digit to keep leading zeros, 987 giving "0987". The hour
    // is the one field left unpadded.
    return std::to_string(y / 1000) + std::to_string(y / 100 % 10) + std::to_string(y / 10 % 10) +
           std::to_string(y % 10) + "-" + two(mo) + "-" + two(d) + " " + std::to_string(h) + ":" + two(mi) + ":" +
           two(sec) + "." + fraction + " " + offset;
}

json app_update_info(const AppRelease& r) {
    json info = json::object();
    info["version"] = r.version;
    info["currentVersion"] = r.current_version;
    info["notes"] = r.notes ? json(*r.notes) : json(nullptr);
    info["date"] = r.date ? json(*r.date) : json(nullptr);
    return info;
}

Result<std::optional<AppRelease>> read_release_manifest(std::string_view text, const std::string& current_version,
                                                        std::string_view platform) {
    // The last argument turns exceptions off, so broken JSON arrives as a discarded value and is
    // tested below.
    json m = json::parse(text.begin(), text.end(), nullptr, false);
    if (m.is_discarded() || !m.is_object()) return fail(kInvalidManifest);
    auto version = m.find("version");
    auto platforms = m.find("platforms");
    if (version == m.end() || !version->is_string() || platforms == m.end() || !platforms->is_object())
        return fail(kInvalidManifest);
    std::string v = version->get<std::string>();
    // "v0.2.3" becomes "0.2.3". This stripped text is also what verify_package later compares,
    // character by character, with the signed version.
    if (!v.empty() && v.front() == 'v') v.erase(0, 1);
    auto parsed = parse_version(v);
    auto current = parse_version(current_version);
    if (!parsed || !current) return fail(kInvalidManifest);

    AppRelease release;
    release.version = v;
    release.current_version = current_version;
    // An explicit null counts as absent here and for the date; any other wrong type rejects the
    // whole manifest.
    if (auto n = m.find("notes"); n != m.end() && !n->is_null()) {
        if (!n->is_string()) return fail(kInvalidManifest);
        release.notes = n->get<std::string>();
    }
    if (auto d = m.find("pub_date"); d != m.end() && !d->is_null()) {
        if (!d->is_string()) return fail(kInvalidManifest);
        release.date = render_release_date(d->get<std::string>());
        if (!release.date) return fail(kInvalidManifest);
    }
    // Looked up before the versions are compared, so a manifest lacking this platform is an error
    // even when it offers nothing newer.
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end())
        return fail("the platform `" + std::string(platform) + "` was not found in the response `platforms` object");
    if (!entry->is_object()) return fail(kInvalidManifest);
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
        return fail(kInvalidManifest);
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
    // Equal counts as not newer: with 0.2.3 running, both 0.2.3 and 0.2.2 give success with an
    // empty optional, so an older release is never offered.
    if (compare_versions(*parsed, *current) <= 0) return std::optional<AppRelease>();
    return std::optional<AppRelease>(std::move(release));
}

Result<void> verify_package(const json& plugins, const std::string& signature_b64, const Bytes& package,
                            const std::string& version) {
    auto pubkey = configured_pubkey(plugins);
    if (!pubkey) return fail("no updater public key configured");
    // The key and the signature are each base64 around minisign text, so both are unwrapped first
    // and parsed second.
    auto key_text = decode_base64_text(*pubkey);
    if (!key_text) return fail(kInvalidEncoding);
    auto key = parse_minisign_public_key(*key_text);
    if (!key) return fail(kInvalidEncoding);
    auto sig_text = decode_base64_text(signature_b64);
    if (!sig_text) return fail(kInvalidEncoding);
    auto sig = parse_minisign_signature(*sig_text);
    if (!sig) return fail(kInvalidEncoding);
    switch (verify_minisign(*key, *sig, as_text(package))) {
        case SignatureCheck::other_key:
            return fail("The signature was created with a different key than the one provided");
        case SignatureCheck::invalid: return fail("The signature verification failed");
        case SignatureCheck::ok: break;
    }
    // Read only after the signature has passed. A package properly signed for 0.2.2 but announced
    // as 0.2.3 gets through the check above and is stopped by the comparison below.
    auto named = signed_version(sig->trusted_comment);
    if (!named)
        return fail("The update's signature does not name the version it was signed for, which the signed-version "
                    "rule requires. The release must be signed again with its version and published again, or the "
                    "rule turned off.");
    if (*named != version)
        return fail("The update was signed for version " + *named + " but the update endpoint announced version " +
                    version +
                    ". The endpoint response may have been tampered with to force installing a different release.");
    return {};
}

void ExecutableInstaller::remove_leftovers() {
    const fs::path dir = target_.parent_path();
    const std::string stem = update_stem(target_);
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return;
    // closedir also closes the descriptor given to fdopendir, hence the duplicate: dir_fd must
    // stay open for the openat, fstatat and unlinkat calls, which then all act on one directory
    // even if its path changes.
    DIR* listing = ::fdopendir(::dup(dir_fd.get()));
    if (!listing) return;
    // Names are gathered first so that nothing is removed while readdir is still walking the
    // directory.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing))
        if (is_temp_name(entry->d_name, stem)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    for (const std::string& name : names) {
        // Only our own regular files, never through a link; one that an installation
        // still holds locked is being written and stays.
        Fd fd(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // O_NONBLOCK above keeps the open from hanging on a FIFO that bears such a name; the type
        // test below then skips it.
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A flock belongs to the open file, not the process, so this also fails for a copy that
        // this same program is still writing.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Still the same file under that name (not replaced since it was opened)?
        struct stat named {};
        if (::fstatat(dir_fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
            named.st_dev != st.st_dev)
            continue;
        ::unlinkat(dir_fd.get(), name.c_str(), 0);
    }
}

Result<void> ExecutableInstaller::install(const Bytes& package) {
    remove_leftovers();
    TempFile tmp;
    // mkostemp creates the file for its owner alone, hence the chmod. The fsync must precede the
    // rename, or a crash could leave the program's name on contents that never reached the disk. A
    // failure leaves the old program in place and ~TempFile removes the copy.
    if (!make_temp(target_.parent_path(), update_stem(target_), tmp) ||
        ::fchmod(tmp.fd, 0755) != 0 || !write_all(tmp.fd, package.data(), package.size()) || ::fsync(tmp.fd) != 0)
        return fail("Failed to install package");
    // Renamed while still open and locked: no cleanup takes it for a leftover meanwhile.
    if (::rename(tmp.path.c_str(), target_.c_str()) != 0) return fail("Failed to install package");
    tmp.path.clear();  // it is the program now
    // Flushing the directory makes the rename itself durable. Its failure is not reported because
    // the new program is already in place.
    int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Runs as root. The package arrives on standard input and is written into a new folder
// that only root can change; its SHA-256 must still be the verified package's ($1) before
// dpkg sees it. The folder goes in every case.
const char* const DebInstaller::kScript =
    "set -u\n"
    "dir=$(mktemp -d) || exit 1\n"
    "trap 'rm -rf \"$dir\"' EXIT\n"
    "cat > \"$dir/package.deb\" || exit 1\n"
    "set -- \"$1\" $(sha256sum \"$dir/package.deb\")\n"
    "[ \"$1\" = \"$2\" ] || { echo 'the package changed after its signature was checked' >&2; exit 3; }\n"
    "dpkg -i \"$dir/package.deb\"\n";

Result<void> DebInstaller::install(const Bytes& package) {
    std::vector<std::string> argv;
    if (::geteuid() != 0) argv.push_back("pkexec");
    // sh -c takes the word after the script as $0, so the name fills that slot and the hash
    // becomes $1. The hash is computed from the same buffer that is sent as input.
    argv.insert(argv.end(), {"/bin/sh", "-c", kScript, "corvane-install-package", sha256_hex(package)});
    int status = run_(argv, package);
    if (status == 0) return {};
    // pkexec answers 126 when the dialog is dismissed and 127 when authorisation is not obtained.
    // Root runs without pkexec, so there these codes count as an ordinary failure, like -1 or the
    // script's 3.
    if (::geteuid() != 0 && (status == 126 || status == 127)) return fail("Authentication failed or was cancelled");
    return fail("Failed to install .deb package");
}

std::string sha256_hex(const Bytes& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

int run_and_wait(const std::vector<std::string>& argv, const Bytes* input) {
    std::vector<char*> args;
    // The spawn call wants writable strings, and args points into this copy, so it must stay alive
    // and unchanged until the spawn. argv must name at least the program.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        // With O_CLOEXEC the child keeps only the duplicate made as its standard input. If it
        // inherited the write end, it would never see the end of its own input.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    }
    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The order matters: with our read end closed, a child that quits early makes the write fail
    // instead of block, and closing the write end gives the child its end of input. Without that,
    // cat in kScript and the waitpid below would wait on each other.
    if (input) {
        ::close(pipe_fds[0]);
        if (spawned == 0) write_to_pipe(pipe_fds[1], *input);  // a short read shows in its status
        ::close(pipe_fds[1]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<PackageInstaller> installer_for(const fs::path& executable) {
    // The list holds one installed path per line and the match is exact. If it cannot be opened,
    // the loop does not run and the executable installer is chosen.
    std::ifstream list("/var/lib/dpkg/info/corvane-desktop.list");
    std::string line;
    while (std::getline(list, line)) {
        if (line == executable.string()) {
            return std::make_unique<DebInstaller>(
                [](const std::vector<std::string>& argv, const Bytes& input) { return run_and_wait(argv, &input); });
        }
    }
    return std::make_unique<ExecutableInstaller>(executable);
}

Result<std::optional<AppRelease>> AppUpdater::check(const std::string& endpoint) const {
    auto scheme = url_scheme(endpoint);
    if (!scheme) return fail(scheme.error());
    if (*scheme != "https") return fail("The configured updater endpoint must use a secure protocol like `https`.");
    std::string body;
    long status = 0;
    auto got = http->get(
        endpoint, MAX_APP_MANIFEST_BYTES,
        [&](const HttpHead& head) {
            status = head.status;
            return status >= 200 && status <= 299;
        },
        [&](std::string_view chunk) { body.append(chunk); });
    if (!got) return fail(got.error());
    // CurlHttpClient::get reports success when the head callback declines the body, so the status
    // saved there is what reveals a 404.
    if (status < 200 || status > 299) return fail(kInvalidManifest);
    return read_release_manifest(body, current_version, installer ? installer->platform() : kPlatformExecutable);
}

Result<void> AppUpdater::install(const std::string& endpoint, Channel* progress) const {
    auto checked = check(endpoint);
    if (!checked) return fail(checked.error());
    if (!*checked) return fail("no update is available");
    const AppRelease& release = **checked;
    // check has only looked at the endpoint's scheme; the package address comes from the manifest
    // and needs its own test.
    auto scheme = url_scheme(release.url);
    if (!scheme || *scheme != "https") return fail("The update package address must use a secure protocol like `https`.");

    Bytes package;
    bool started = false;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::string refused;
    auto got = http->get(
        release.url, MAX_APP_PACKAGE_BYTES,
        [&](const HttpHead& head) {
            if (head.status < 200 || head.status > 299) {
                std::string_view phrase = status_phrase(head.status);
                refused = "Download request failed with status: " + std::to_string(head.status) + " " +
                          std::string(phrase.empty() ? std::string_view(head.reason) : phrase);
                return false;
            }
            total = head.content_length;
            // CurlHttpClient has already held the announced length against the limit, so this
            // reserves at most 1 GiB.
            if (total) package.reserve(*total);
            return true;
        },
        [&](std::string_view chunk) {
            // Sent with the first piece, so an empty body yields "finished" without "started".
            if (!started) {
                started = true;
                send(progress, json{{"event", "started"}, {"data", {{"total", total ? json(*total) : json(nullptr)}}}});
            }
            package.insert(package.end(), chunk.begin(), chunk.end());
            downloaded += chunk.size();
            send(progress, json{{"event", "progress"}, {"data", {{"downloaded", downloaded}}}});
        });
    // Tested before got, because a declined body is no error to the client.
    if (!refused.empty()) return fail(refused);
    if (!got) return fail(got.error());
    // Marks the end of the download only; verification and installation can still fail after it.
    send(progress, json{{"event", "finished"}});

    if (auto verified = verify_package(*plugins, release.signature, package, release.version); !verified)
        return verified;
    // Taken this late so that a waiting caller can download and verify while another one installs.
    std::lock_guard serial(install_mutex);
    if (!installer) return fail("Failed to install package");
    return installer->install(package);
}

}  // namespace corvane
