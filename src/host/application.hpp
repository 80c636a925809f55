// Our web-view layer: one GTK application with frameless windows that show the
// application's own origin in a WebKitWebView, serve it from an asset provider, and
// carry the page's commands to the shell over a second URI scheme.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/asset_provider.hpp"
#include "lib/app_context.hpp"
#include "lib/commands.hpp"
#include "lib/result.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace corvane {

class Application;
class MainWindow;
class CommandChannel;

// A call of one of the layer's platform operations (window, event, dialog, ...).
struct PlatformCall {
    std::string name;
    const CommandCall* call;  // arguments, headers and reply
    MainWindow* window;       // the calling window
};
using PlatformOp = std::function<void(Application& app, PlatformCall& call)>;

// A named group of platform operations.
struct Plugin {
    std::string name;
    std::map<std::string, PlatformOp> operations;  // full names, such as "window.minimize"
};

class WindowBuilder {
public:
    WindowBuilder(Application& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
    // Where the webview keeps its storage, cookies and caches.
    WindowBuilder& data_directory(std::filesystem::path dir) {
        data_dir_ = std::move(dir);
        return *this;
    }
    Result<MainWindow*> build();

private:
    Application& app_;
    WindowConfig config_;
    std::optional<std::filesystem::path> data_dir_;
};

class Application {
public:
    using SetupHook = std::function<Result<void>(Application&)>;
    using InvokeHandler = std::function<bool(CommandCall&)>;

    Application(AppContext context, std::unique_ptr<AssetProvider> assets);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void add_plugin(Plugin plugin);
    void set_setup(SetupHook hook) { setup_ = std::move(hook); }
    void set_invoke_handler(InvokeHandler handler) { invoke_ = std::move(handler); }

    // Builds the GTK application and runs its loop until the last window closes.
    // Answers the loop's exit status; stops the process when the application cannot be built.
    int run();

    const AppConfig& config() const { return context_.config; }
    const AppContext& context() const { return context_; }
    const AssetProvider& assets() const { return *assets_; }
    CommandChannel& commands() { return *commands_; }

    MainWindow* window(std::string_view label);
    MainWindow* window_of(WebKitWebView* view);

    // Sends an event to the listeners of every window's page.
    void emit(std::string_view event, const nlohmann::ordered_json& payload);

    // Closes every window so that the webviews flush their storage; run() then returns,
    // and the caller starts the executable again.
    void request_restart();
    bool restart_requested() const { return restart_requested_; }
    void close_all_windows();

    // Used by the command channel.
    const PlatformOp* platform_op(std::string_view name) const;
    bool invoke(CommandCall& call) { return invoke_ && invoke_(call); }

private:
    friend class WindowBuilder;
    WebKitWebContext* web_context(const std::optional<std::filesystem::path>& data_dir);
    void on_activate();

    AppContext context_;
    std::unique_ptr<AssetProvider> assets_;
    std::unique_ptr<CommandChannel> commands_;
    std::map<std::string, PlatformOp, std::less<>> operations_;
    SetupHook setup_;
    InvokeHandler invoke_;
    GtkApplication* gtk_app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<MainWindow>, std::less<>> windows_;
    bool activated_ = false;
    bool restart_requested_ = false;
};

// Whether a page address belongs to the application's own origin.
bool is_app_uri(std::string_view uri);

}  // namespace corvane
