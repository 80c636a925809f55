// The web-bundle update state of one installation: which downloaded web client is
// served, the trial launch of a newly applied bundle, its confirmation and rollback.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>

#include "lib/result.hpp"
#include "lib/serial_thread.hpp"
#include "web_update/state_file.hpp"

namespace corvane {

inline constexpr std::string_view EMBEDDED_WEB_VERSION = "0.2.1";
inline constexpr std::uint32_t NATIVE_API = 1;

// The directory of the bundle being served, shared between the update state (which
// writes it) and the asset provider (which reads it for every file request).
class ServedRoot {
public:
    std::optional<std::filesystem::path> get() const {
        std::shared_lock lock(mutex_);
        return path_;
    }
    void set(std::optional<std::filesystem::path> path) {
        std::unique_lock lock(mutex_);
        path_ = std::move(path);
    }

private:
    mutable std::shared_mutex mutex_;
    std::optional<std::filesystem::path> path_;
};

using ServedRootHandle = std::shared_ptr<ServedRoot>;

class WebUpdates {
public:
    // Creates the directory, reads state.json, promotes a staged bundle to its trial
    // launch, rolls back a bundle whose trial ended unconfirmed (one line on `diagnostics`),
    // drops an invalid bundle, saves what changed and cleans up. Never fails.
    static std::shared_ptr<WebUpdates> load(std::filesystem::path dir, bool portable,
                                            std::ostream& diagnostics);

    const std::filesystem::path& dir() const { return dir_; }
    bool portable() const { return portable_; }
    ServedRootHandle served_root() const { return served_root_; }

    // Runs `task` on the update thread, after every task posted before it. Every command
    // that reads or changes the state goes through here, so installs, saves and clean-ups
    // never overlap: a reset or an apply during an install waits for it.
    void post(std::function<void()> task) { thread_.post(std::move(task)); }

    StateFile snapshot() const;
    std::string current_web_version() const;

    // Command bodies. `apply` refuses a staged bundle whose folder has gone and gives
    // up its place, so that the next check downloads it again.
    Result<void> apply();
    void confirm();
    // Back to the built-in client; the versions left stay declined (`declined`).
    void reset();

    // Last step of an install: `version` waits to be served.
    void stage(const std::string& version);
    // True when `version` is refused, checked under the state lock.
    bool is_refused(std::string_view version) const;
    // The version the user left for the built-in client, when `version` is not newer.
    std::optional<std::string> declined_over(std::string_view version) const;

    void save_state();
    void prune_bundles();

private:
    WebUpdates(std::filesystem::path dir, StateFile state, bool portable);
    std::optional<std::string> declined_over_locked(std::string_view version) const;

    const std::filesystem::path dir_;
    const ServedRootHandle served_root_;
    mutable std::mutex mutex_;  // taken before served_root_'s lock, never after it
    StateFile state_;
    const bool portable_;
    SerialThread thread_;  // last: ends (running what is queued) before the rest goes
};

// Whether `dir/<version>` holds a bundle that may be served as `version`.
bool is_valid_bundle(const std::filesystem::path& updates_dir, const std::string& version);

}  // namespace corvane
