// The shell's own commands, as the page calls them, and `invoke_handler`, which
// recognises their nine names and runs them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_config.hpp"
#include "lib/files.hpp"
#include "lib/result.hpp"
#include "web_update/web_updates.hpp"

namespace corvane {

struct Header {
    std::string name;  // lower case
    std::string value;
};
using Headers = std::vector<Header>;

// The first value of a header, names compared without regard to case.
const std::string* find_header(const Headers& headers, std::string_view name);

// Answers one call exactly once: with the JSON text of a value, or with a message.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void ok(std::string json_text) = 0;
    virtual void err(std::string message) = 0;
};

// A channel that the page created and passed in the arguments (as {"__corvaneChannel": id}).
// Messages arrive at the page in the order they were sent, from any thread.
class Channel {
public:
    virtual ~Channel() = default;
    virtual void send(const nlohmann::ordered_json& message) = 0;
};

// The id of a channel argument, or nothing when `arg` is not exactly that shape.
std::optional<std::uint64_t> channel_id(const nlohmann::ordered_json& arg);

// Who called: the webview's window (empty when the webview belongs to none) and page.
struct Caller {
    std::string window_label;
    std::string page_uri;
};

struct CommandCall {
    std::string name;
    Headers headers;
    bool raw = false;  // true: `body` holds the request's raw bytes; false: `args` holds the JSON object
    Bytes body;
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    Caller caller;
    std::shared_ptr<Reply> reply;
    // Opens the channel with the given id towards the calling page.
    std::function<std::shared_ptr<Channel>(std::uint64_t id)> open_channel;
};

// The print dialog of a window's webview. Answers whether a dialog was shown.
class PrintService {
public:
    virtual ~PrintService() = default;
    virtual Result<bool> print_dialog(const std::string& window_label) = 0;
};

// Ends this process and starts the same executable again. Does not come back.
class RestartService {
public:
    virtual ~RestartService() = default;
    virtual void restart() = 0;
};

class HttpClient;
class PackageInstaller;

struct CommandEnv {
    const AppConfig* config = nullptr;
    std::shared_ptr<WebUpdates> updates;
    PrintService* printer = nullptr;
    RestartService* restarter = nullptr;
    // The update commands' downloads and package installer; they must outlive every task.
    HttpClient* http = nullptr;
    PackageInstaller* installer = nullptr;
    // Runs an application-update task off the main thread; empty: on a thread of its own.
    // The web-update commands run on the update thread of `updates`.
    std::function<void(std::function<void()>)> spawn;
};

inline constexpr std::string_view kCommandNames[] = {
    "web_update_status", "web_update_install", "web_update_apply",
    "web_update_confirm", "web_update_reset",  "app_update_check",
    "app_update_install", "app_restart",       "export_pdf",
};

// Runs one of the nine commands and answers `call.reply`; answers whether the name was
// one of them (compared whole, byte for byte). Other names are left unanswered.
bool invoke_handler(CommandCall& call, CommandEnv& env);

// The answer of web_update_status, keys in their fixed order.
nlohmann::ordered_json web_update_status(const AppConfig& config, const WebUpdates& updates);

}  // namespace corvane
