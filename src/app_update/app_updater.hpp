// Application self-update: the release manifest, the newer-release decision, the
// package download with progress, its signature and the installation.
//
// The manifest (desktop/latest.json):
//   {"version": "0.2.3", "notes": "...", "pub_date": "2025-03-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 minisign file>"},
//                  "linux-x86_64-deb": {...}}}
// `notes` and `pub_date` are optional. The package's signature must name the manifest's
// version in its trusted comment ("version:0.2.3").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_update/http_client.hpp"
#include "lib/commands.hpp"
#include "lib/files.hpp"
#include "lib/result.hpp"

namespace corvane {

inline constexpr std::uint64_t MAX_APP_MANIFEST_BYTES = 1u << 20;      // 1 MiB
inline constexpr std::uint64_t MAX_APP_PACKAGE_BYTES = 1ull << 30;     // 1 GiB
inline constexpr std::string_view kPlatformExecutable = "linux-x86_64";
inline constexpr std::string_view kPlatformDeb = "linux-x86_64-deb";

// A release-manifest date (RFC 3339) in the answer's form: "2025-03-01 9:05:00.0 +00:00:00".
std::optional<std::string> render_release_date(std::string_view rfc3339);

struct AppRelease {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
};

// AppUpdateInfo: version, currentVersion, notes, date (nulls written out).
nlohmann::ordered_json app_update_info(const AppRelease& release);

// Reads a manifest: nothing when there is no newer release for `platform`.
Result<std::optional<AppRelease>> read_release_manifest(std::string_view text, const std::string& current_version,
                                                        std::string_view platform);

// Installs a verified package for this platform.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    virtual std::string_view platform() const = 0;
    virtual Result<void> install(const Bytes& package) = 0;
    // Removes what an installation that was killed halfway left behind.
    virtual void remove_leftovers() {}
};

// Replaces the self-contained executable at `target`: written beside it, flushed, and
// renamed over it, so the path holds the old or the new program, never a part.
// The copy being written is named ".<program>.update-XXXXXX" and locked (flock) while
// it is written; such a copy that nobody holds is a leftover of a killed installation.
class ExecutableInstaller final : public PackageInstaller {
public:
    explicit ExecutableInstaller(std::filesystem::path target) : target_(std::move(target)) {}
    std::string_view platform() const override { return kPlatformExecutable; }
    Result<void> install(const Bytes& package) override;
    void remove_leftovers() override;

private:
    std::filesystem::path target_;
};

// Installs a Debian package through the system's authentication. The verified bytes go
// to the privileged step on its standard input, never through a file that this user can
// change: that step writes them into a folder of its own, checks their SHA-256 against
// the one of the verified package again, and only then hands them to dpkg.
// `run` runs a command with the given standard input and answers its exit status (-1
// when it could not start).
class DebInstaller final : public PackageInstaller {
public:
    using Runner = std::function<int(const std::vector<std::string>& argv, const Bytes& input)>;
    explicit DebInstaller(Runner run) : run_(std::move(run)) {}
    std::string_view platform() const override { return kPlatformDeb; }
    Result<void> install(const Bytes& package) override;

    // The privileged step's script: `sh -c <script> <name> <sha256 hex>`, the package on
    // its standard input. Exits 3 when the bytes it received are not the verified ones.
    static const char* const kScript;

private:
    Runner run_;
};

// The installer for a running program at `executable`: the Debian one when the file
// belongs to the installed corvane-desktop package, else the executable one.
std::unique_ptr<PackageInstaller> installer_for(const std::filesystem::path& executable);

// Runs a command and waits for it (posix_spawnp); its exit status, -1 when it could not run
// or was ended by a signal. `input`, when given, is written to its standard input (which is
// otherwise this program's own); a command that stops reading early does not stop the writer.
int run_and_wait(const std::vector<std::string>& argv, const Bytes* input = nullptr);

// The lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(const Bytes& bytes);

struct AppUpdater {
    const nlohmann::ordered_json* plugins = nullptr;  // the configuration's plugin settings
    std::string current_version;
    HttpClient* http = nullptr;
    PackageInstaller* installer = nullptr;

    // Nothing when there is no newer release.
    Result<std::optional<AppRelease>> check(const std::string& endpoint) const;
    // Checks again, downloads with progress on `progress`, verifies and installs.
    Result<void> install(const std::string& endpoint, Channel* progress) const;
};

// The package signature check with the signed-version rule, in the updater's texts.
Result<void> verify_package(const nlohmann::ordered_json& plugins, const std::string& signature_b64,
                            const Bytes& package, const std::string& version);

}  // namespace corvane
