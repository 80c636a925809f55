/*
 * Turns a named call from the page into work and an answer through its Reply. invoke_handler
 * matches the name and picks a branch: web-update work is queued on the update thread,
 * application-update work becomes a separate task, and printing and restarting run on the calling
 * thread. The application-update commands check their arguments before starting a task, so a
 * malformed call is answered at once. Queued work may run after the handler has returned, so it
 * owns its inputs or shares them, while the configuration and services behind plain pointers must
 * outlive it.
 */
#include "lib/commands.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include "app_update/app_updater.hpp"
#include "web_update/bundle_install.hpp"

namespace corvane {
namespace {

using json = nlohmann::ordered_json;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// With the replace handler, bytes that are not valid UTF-8 become U+FFFD in the answer. The
// default handler would throw from dump() and leave the call without an answer.
void answer(Reply& reply, const json& value) { reply.ok(value.dump(-1, ' ', false, json::error_handler_t::replace)); }

std::string argument_error(std::string_view command, std::string_view key, std::string_view expected) {
    return "invalid argument `" + std::string(key) + "` of command " + std::string(command) + ": expected " +
           std::string(expected);
}

void export_pdf(CommandCall& call, CommandEnv& env) {
    // Inputs in order: the calling window, then `path`.
    if (call.caller.window_label.empty()) {
        call.reply->err("command export_pdf: the calling webview belongs to no window");
        return;
    }
    // A raw call carries no JSON arguments, so there is nothing to check. Otherwise a missing or
    // null path passes like a string, and a number, for example, is refused before a dialog opens.
    if (!call.raw) {
        auto it = call.args.find("path");
        if (it != call.args.end() && !it->is_null() && !it->is_string()) {
            call.reply->err(argument_error("export_pdf", "path", "a string or null"));
            return;
        }
    }
    // `path` is not used on this platform: the user names the file in the print dialog.
    Result<bool> shown = env.printer->print_dialog(call.caller.window_label);
    if (!shown) {
        call.reply->err(shown.error());
        return;
    }
    // Both values are successes: true from the printer gives "printDialog", false gives "saving".
    // A printer failure was answered above.
    answer(*call.reply, *shown ? "printDialog" : "saving");
}

// A detached thread cannot be joined, so a task must own what it uses or point only at things that
// outlive it. Capturing a local of the command by reference would leave it dangling.
void run_task(CommandEnv& env, std::function<void()> task) {
    if (env.spawn) env.spawn(std::move(task));
    else std::thread(std::move(task)).detach();
}

// The web-update commands run on the update thread, in the order they arrived: an
// install (which verifies and unpacks for seconds) keeps the window responsive, and a
// reset, apply or confirm sent meanwhile waits for it. Answers go back through the reply,
// which finishes on the main thread.
void web_update_install(CommandCall& call, CommandEnv& env) {
    // The headers and body are moved out of the call, which must not be read for them afterwards;
    // a bundle is thus not copied on its way to the update thread. The lambda is mutable because
    // it empties its own body once the install is done.
    env.updates->post([updates = env.updates, plugins = env.config->plugins, headers = std::move(call.headers),
                       raw = call.raw, body = std::move(call.body), reply = call.reply]() mutable {
        auto staged = install_web_bundle(*updates, plugins, headers, raw, body);
        Bytes().swap(body);  // the bundle's memory goes before the answer
        if (staged) answer(*reply, *staged);
        else reply->err(staged.error());
    });
}

// Queues body with shared ownership of the updates object and the reply, so both stay alive until
// it has run. The references passed to body are good only during that run and must not be kept.
void on_update_thread(CommandCall& call, CommandEnv& env, std::function<void(WebUpdates&, Reply&)> body) {
    env.updates->post([updates = env.updates, reply = call.reply, body = std::move(body)] { body(*updates, *reply); });
}

// On failure this has already sent the error, so a caller that gets nothing must simply return;
// answering again would break the one-answer rule of Reply.
std::optional<std::string> endpoint_argument(CommandCall& call, std::string_view command) {
    auto it = call.args.find("endpoint");
    if (call.raw || it == call.args.end() || !it->is_string()) {
        call.reply->err(argument_error(command, "endpoint", "a string"));
        return std::nullopt;
    }
    return it->get<std::string>();
}

// The updater is given the address of the plugin settings, so the configuration must stay in place
// until the last task using it ends.
AppUpdater app_updater(CommandEnv& env) {
    return AppUpdater{&env.config->plugins, env.config->package.version, env.http, env.installer};
}

void app_update_check(CommandCall& call, CommandEnv& env) {
    auto endpoint = endpoint_argument(call, "app_update_check");
    if (!endpoint) return;
    // The endpoint is checked first, so a portable copy still reports a malformed argument. With a
    // good one it answers null, the same answer as when no release is found.
    if (env.updates->portable()) {  // no request leaves the program
        answer(*call.reply, nullptr);
        return;
    }
    run_task(env, [updater = app_updater(env), endpoint = *endpoint, reply = call.reply] {
        // Two layers to unpack: the outer result tells whether the check worked, the inner one
        // whether it found a release. A failed check is an error, no release is null, and a
        // release is described to the page.
        auto release = updater.check(endpoint);
        if (!release) reply->err(release.error());
        else if (!*release) answer(*reply, nullptr);
        else answer(*reply, app_update_info(**release));
    });
}

void app_update_install(CommandCall& call, CommandEnv& env) {
    auto endpoint = endpoint_argument(call, "app_update_install");
    if (!endpoint) return;
    auto it = call.args.find("onProgress");
    std::optional<std::uint64_t> id = it == call.args.end() ? std::nullopt : channel_id(*it);
    if (!id || !call.open_channel) {
        call.reply->err(argument_error("app_update_install", "onProgress", "a channel"));
        return;
    }
    // The task holds the channel by shared pointer, which keeps it open for progress messages
    // until install() returns; the updater itself sees only a plain pointer.
    std::shared_ptr<Channel> channel = call.open_channel(*id);
    run_task(env, [updater = app_updater(env), endpoint = *endpoint, channel, reply = call.reply] {
        auto installed = updater.install(endpoint, channel.get());
        if (!installed) reply->err(installed.error());
        else answer(*reply, nullptr);
    });
}

}  // namespace

// Strict on purpose of telling a channel from ordinary data: {"__corvaneChannel": 7} gives 7,
// while -1, 7.0, "7" or a second key beside it gives nothing.
std::optional<std::uint64_t> channel_id(const json& arg) {
    if (!arg.is_object() || arg.size() != 1) return std::nullopt;
    auto it = arg.find("__corvaneChannel");
    if (it == arg.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// The pointer leads into headers and is good only while that vector is unchanged. Null means the
// header is absent, which differs from a header with an empty value.
const std::string* find_header(const Headers& headers, std::string_view name) {
    std::string want = lower(name);
    for (const auto& h : headers)
        if (lower(h.name) == want) return &h.value;
    return nullptr;
}

json web_update_status(const AppConfig& config, const WebUpdates& updates) {
    // All the state fields below come from this one snapshot, so they agree with each other.
    StateFile s = updates.snapshot();
    json status = json::object();
    status["appVersion"] = config.package.version;
    status["nativeApi"] = NATIVE_API;
    status["embeddedWebVersion"] = EMBEDDED_WEB_VERSION;
    // With an active version "1.4.0" the page sees webVersion "1.4.0" and fromUpdate true; with
    // none it sees the embedded version and false.
    status["webVersion"] = s.active ? *s.active : std::string(EMBEDDED_WEB_VERSION);
    status["fromUpdate"] = s.active.has_value();
    status["staged"] = s.staged ? json(*s.staged) : json(nullptr);
    status["dev"] = false;
    status["portable"] = updates.portable();
    // The newest version the user left for the built-in client; the page offers nothing up to it.
    status["declined"] = s.declined ? json(*s.declined) : json(nullptr);
    // A build that cannot verify a bundle downloads none; the page shows why.
    auto reason = cannot_update_reason(config.plugins);
    status["cannotUpdate"] = reason ? json(*reason) : json(nullptr);
    return status;
}

bool invoke_handler(CommandCall& call, CommandEnv& env) {
    const std::string& name = call.name;
    // This table and the branches below must be kept in step. A name found here but given no
    // branch would return true and never be answered. True means only that the name was
    // recognised: the command may have failed, or may still be queued.
    if (std::find(std::begin(kCommandNames), std::end(kCommandNames), name) == std::end(kCommandNames))
        return false;

    if (name == "web_update_status") {
        on_update_thread(call, env, [config = env.config](WebUpdates& updates, Reply& reply) {
            answer(reply, web_update_status(*config, updates));
        });
    } else if (name == "web_update_apply") {
        on_update_thread(call, env, [](WebUpdates& updates, Reply& reply) {
            if (auto r = updates.apply(); !r) reply.err(r.error());
            else answer(reply, nullptr);
        });
    } else if (name == "web_update_confirm") {
        on_update_thread(call, env, [](WebUpdates& updates, Reply& reply) {
            updates.confirm();
            answer(reply, nullptr);
        });
    } else if (name == "web_update_reset") {
        on_update_thread(call, env, [](WebUpdates& updates, Reply& reply) {
            updates.reset();
            answer(reply, nullptr);
        });
    } else if (name == "export_pdf") {
        export_pdf(call, env);
    } else if (name == "app_restart") {
        env.restarter->restart();  // the call stays unanswered; the process ends
    } else if (name == "web_update_install") {
        web_update_install(call, env);
    } else if (name == "app_update_check") {
        app_update_check(call, env);
    } else if (name == "app_update_install") {
        app_update_install(call, env);
    }
    return true;
}

}  // namespace corvane
