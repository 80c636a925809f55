// One frameless top-level window holding the webview, with its own resize edges, the
// window manager move behind the page's drag regions, and the page-side bridge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_config.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef union _GdkEvent GdkEvent;

namespace corvane {

class Application;

class MainWindow {
public:
    // Creates the web view and starts loading the page; the window comes with attach().
    MainWindow(Application& app, const WindowConfig& config, WebKitWebContext* context);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const;
    WebKitWebView* webview() const { return view_; }
    std::string page_uri() const;

    // Puts the view into its window (once the toolkit's application has started).
    void attach(GtkApplication* gtk_app);
    bool attached() const { return window_ != nullptr; }
    void show();
    void minimize();
    void toggle_maximize();
    bool is_maximized() const;
    bool is_minimized() const;
    bool is_focused() const;
    void close();
    // Lets the window manager move the window with the pointer, provided the button of
    // the last press on the page is still down.
    void start_dragging();

    // Runs a script in the page (the bridge's delivery functions); calls keep their order.
    void run_script(const std::string& script);
    void emit_event(std::string_view event, const nlohmann::ordered_json& payload);

    // Called by GTK signal handlers.
    bool on_view_button(GdkEvent* event);
    bool on_view_motion(GdkEvent* event);
    void on_configure(int width, int height);
    void on_state_changed(unsigned changed, unsigned now);
    void on_destroyed();
    // A link the user opens elsewhere (a new window, another origin).
    void open_elsewhere(const std::string& uri);

private:
    struct Press {
        bool down = false;
        unsigned button = 0;
        double x_root = 0, y_root = 0;
        std::uint32_t time = 0;
    };
    bool live() const { return window_ && !destroyed_; }
    void begin_move(std::uint32_t time);
    void show_edges(bool show);

    Application& app_;
    std::string label_;
    WindowConfig config_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* edges_[8] = {};
    Press press_;
    bool drag_armed_ = false;
    int last_width_ = -1, last_height_ = -1;
    bool destroyed_ = false;
};

}  // namespace corvane
