#include "host/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "corvane/bridge_names.hpp"
#include "host/app_scheme.hpp"
#include "host/color_scheme.hpp"
#include "host/gl_probes.hpp"
#include "host/ipc_scheme.hpp"
#include "host/library_order.hpp"
#include "host/main_window.hpp"
#include "lib/data_location.hpp"
#include "lib/fatal.hpp"

namespace fs = std::filesystem;

namespace corvane {

bool is_app_uri(std::string_view text) {
    std::string s(text);
    GUri* uri = g_uri_parse(s.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool ok = scheme && g_ascii_strcasecmp(scheme, std::string(bridge::kAppScheme).c_str()) == 0 && host &&
              bridge::kAppHost == host && g_uri_get_port(uri) == -1 && !g_uri_get_userinfo(uri);
    g_uri_unref(uri);
    return ok;
}

Result<MainWindow*> WindowBuilder::build() {
    if (!app_.gtk_app_) return fail("windows can only be built once the application runs");
    if (app_.windows_.count(config_.label)) return fail("a window labelled `" + config_.label + "` already exists");
    WebKitWebContext* context = app_.web_context(data_dir_);
    auto window = std::make_unique<MainWindow>(app_, config_, context);
    MainWindow* raw = window.get();
    app_.windows_.emplace(config_.label, std::move(window));
    // Before the toolkit's application has started, the window waits for it (on_activate).
    if (app_.activated_) {
        raw->attach(app_.gtk_app_);
        raw->show();
    }
    return raw;
}

Application::Application(AppContext context, std::unique_ptr<AssetProvider> assets)
    : context_(std::move(context)), assets_(std::move(assets)), commands_(std::make_unique<CommandChannel>(*this)) {}

Application::~Application() {
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
    if (gtk_app_) g_object_unref(gtk_app_);
}

void Application::add_plugin(Plugin plugin) {
    for (auto& [name, op] : plugin.operations) operations_[name] = std::move(op);
}

const PlatformOp* Application::platform_op(std::string_view name) const {
    auto it = operations_.find(name);
    return it == operations_.end() ? nullptr : &it->second;
}

MainWindow* Application::window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->gtk_window()) return nullptr;
    return it->second.get();
}

MainWindow* Application::window_of(WebKitWebView* view) {
    if (!view) return nullptr;
    for (auto& [label, w] : windows_)
        if (w->webview() == view) return w.get();
    return nullptr;
}

void Application::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    for (auto& [label, w] : windows_) w->emit_event(event, payload);
}

void Application::close_all_windows() {
    for (auto& [label, w] : windows_)
        if (GtkWindow* gw = w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(gw));
}

void Application::request_restart() {
    restart_requested_ = true;
    close_all_windows();
}

WebKitWebContext* Application::web_context(const std::optional<fs::path>& data_dir) {
    if (web_context_) return web_context_;
    // Our own folder rather than the toolkit's default, which older WebKitGTK versions
    // shared between applications.
    fs::path base = data_dir ? *data_dir
                             : per_user_base_dir(system_probe()) / std::string(bridge::kIdentifier) / "webview";
    fs::path cache = base / "cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
    webkit_cookie_manager_set_persistent_storage(cookies, (base / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Our files are never cached (a new bundle must show after a reload), so the
    // browser-style caches would only cost memory.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(*this, web_context_);
    commands_->register_on(web_context_);
    return web_context_;
}

void Application::on_activate() {
    if (activated_) return;
    activated_ = true;
    follow_system_color_scheme();
    for (auto& [label, w] : windows_) {
        if (w->attached()) continue;
        w->attach(gtk_app_);
        w->show();
    }
}

int Application::run() {
    if (!gtk_init_check(nullptr, nullptr))
        fatal("error while running the application: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
    std::string id(bridge::kIdentifier);
    if (!g_application_id_is_valid(id.c_str()))
        fatal("error while running the application: `" + id + "` is not a valid application identifier");
    gtk_app_ = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_set_application_name(config().product_name.c_str());
    // The pages start loading now, before the application registers on the session bus
    // and starts: WebKit starts its web process with the first load, and the page's first
    // paint waits for that process. The windows follow once the application has started.
    if (setup_) {
        if (auto r = setup_(*this); !r) fatal("failed to set up the application: " + r.error());
    }
    end_preload_for_helpers();
    end_gl_probe_settings();
    // WebKit completes the start of its processes from the main loop; let it do so now
    // rather than after the application's start-up.
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                         static_cast<Application*>(self)->on_activate();
                     }),
                     this);
    // A polite end on SIGTERM/SIGINT/SIGHUP (log-out, a terminal's Ctrl+C): close the
    // windows so the webview writes its storage, then leave the loop.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
            static_cast<Application*>(self)->close_all_windows();
            return G_SOURCE_CONTINUE;
        }, this);
    int status = g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
    windows_.clear();
    return status;
}

}  // namespace corvane
