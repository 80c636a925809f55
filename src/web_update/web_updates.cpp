#include "web_update/web_updates.hpp"

#include <sys/stat.h>

#include <system_error>

#include "lib/files.hpp"
#include "lib/utf8.hpp"
#include "web_update/bundle_meta.hpp"
#include "web_update/semver.hpp"

namespace fs = std::filesystem;

namespace corvane {

bool is_valid_bundle(const fs::path& updates_dir, const std::string& version) {
    auto parsed = parse_version(version);
    auto embedded = parse_version(EMBEDDED_WEB_VERSION);
    if (!parsed || !embedded || compare_versions(*parsed, *embedded) <= 0) return false;
    // A strict version holds no '/', so it names exactly one directory inside updates_dir.
    fs::path bundle = updates_dir / version;
    std::error_code ec;
    if (!fs::is_regular_file(bundle / "index.html", ec)) return false;
    auto meta = read_bundle_meta(bundle);
    return meta && meta->version == version && meta->native_api == NATIVE_API;
}

WebUpdates::WebUpdates(fs::path dir, StateFile state, bool portable)
    : dir_(std::move(dir)), served_root_(std::make_shared<ServedRoot>()), state_(std::move(state)),
      portable_(portable) {}

std::shared_ptr<WebUpdates> WebUpdates::load(fs::path dir, bool portable, std::ostream& diagnostics) {
    std::error_code ec;
    fs::create_directories(dir, ec);

    const std::optional<Bytes> saved = read_file(dir / "state.json");
    StateFile state = saved ? parse_state_file(as_text(*saved)).value_or(StateFile{}) : StateFile{};
    if (state.staged) {
        // The staged bundle gets its trial launch; whatever was active before is given up.
        state.active = std::move(state.staged);
        state.staged.reset();
        state.confirmed = false;
        state.launches = 0;
    }
    if (state.active) {
        if (!is_valid_bundle(dir, *state.active)) {
            state.active.reset();
            state.confirmed = false;
            state.launches = 0;
        } else if (!state.confirmed && state.launches == 0) {
            state.launches = 1;
        } else if (!state.confirmed) {
            diagnostics << "web update " << *state.active << " did not start; rolling back\n";
            diagnostics.flush();
            state.bad.push_back(*state.active);
            state.active.reset();
            state.confirmed = false;
            state.launches = 0;
        }
    }

    std::shared_ptr<WebUpdates> updates(new WebUpdates(dir, state, portable));
    if (state.active) updates->served_root_->set(dir / *state.active);
    // Most starts change nothing, and a save flushes to the storage device: the file is
    // written only when its text would change.
    if (!saved || as_text(*saved) != serialize_state_file(state)) updates->save_state();
    updates->prune_bundles();
    return updates;
}

StateFile WebUpdates::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string WebUpdates::current_web_version() const {
    std::lock_guard lock(mutex_);
    return state_.active ? *state_.active : std::string(EMBEDDED_WEB_VERSION);
}

Result<void> WebUpdates::apply() {
    {
        std::unique_lock lock(mutex_);
        if (!state_.staged) return fail("no update is staged");
        // A staged folder that went away would only fail the next start and roll back.
        // It gives up its place, so that the next check downloads the version anew.
        if (!is_valid_bundle(dir_, *state_.staged)) {
            std::string gone = std::move(*state_.staged);
            state_.staged.reset();
            lock.unlock();
            save_state();
            prune_bundles();
            return fail("the staged web bundle " + gone + " is missing or incomplete; check for updates again");
        }
        std::string version = std::move(*state_.staged);
        state_.staged.reset();
        state_.active = version;
        state_.confirmed = false;
        state_.launches = 1;
        // The state and the served directory change together: the write lock is taken
        // while the state lock is still held (the one allowed order).
        served_root_->set(dir_ / version);
    }
    save_state();
    return {};
}

void WebUpdates::confirm() {
    {
        std::lock_guard lock(mutex_);
        if (!state_.active || state_.confirmed) return;  // nothing changes, nothing is written
        state_.confirmed = true;
        state_.launches = 0;
    }
    save_state();
}

void WebUpdates::reset() {
    {
        std::lock_guard lock(mutex_);
        // What the user leaves is not offered again until a newer version is published.
        for (const auto* left : {&state_.active, &state_.staged})
            if (*left && !declined_over_locked(**left)) state_.declined = **left;
        state_.active.reset();
        state_.staged.reset();
        state_.confirmed = false;
        state_.launches = 0;
    }
    served_root_->set(std::nullopt);
    save_state();
    prune_bundles();
}

void WebUpdates::stage(const std::string& version) {
    {
        std::lock_guard lock(mutex_);
        state_.staged = version;
    }
    save_state();
    prune_bundles();
}

bool WebUpdates::is_refused(std::string_view version) const {
    std::lock_guard lock(mutex_);
    return is_bad_version(version, state_.bad);
}

std::optional<std::string> WebUpdates::declined_over(std::string_view version) const {
    std::lock_guard lock(mutex_);
    return declined_over_locked(version);
}

std::optional<std::string> WebUpdates::declined_over_locked(std::string_view version) const {
    if (!state_.declined) return std::nullopt;
    auto declined = parse_version(*state_.declined);
    auto wanted = parse_version(version);
    // A declined text that does not read (written by other means) declines nothing.
    if (!declined || !wanted || compare_versions(*wanted, *declined) > 0) return std::nullopt;
    return state_.declined;
}

void WebUpdates::save_state() { write_state_file(dir_, snapshot()); }

void WebUpdates::prune_bundles() {
    StateFile state = snapshot();
    std::error_code ec;
    fs::directory_iterator it(dir_, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        // Compared as text: a name that is not UTF-8 never matches a version.
        std::string name = lossy_utf8(path.filename().native());
        if ((state.active && name == *state.active) || (state.staged && name == *state.staged)) continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::error_code rm;
        if (fs::is_symlink(it->symlink_status(rm)))
            fs::remove(path, rm);  // the link goes, what it points to stays
        else
            fs::remove_all(path, rm);
    }
}

}  // namespace corvane
