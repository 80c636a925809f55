#include "host/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "corvane/bridge_names.hpp"
#include "host/application.hpp"
#include "host/file_ops.hpp"
#include "host/window_icon.hpp"

namespace corvane {
namespace {

constexpr int kEdge = 5;     // thickness of the resize edges, logical pixels
constexpr int kCorner = 10;  // size of the resize corners
constexpr double kDragThreshold = 4.0;

struct ResizeEdge {
    GdkWindowEdge edge;
    GtkAlign halign, valign;
    const char* cursor;
};

constexpr ResizeEdge kEdges[8] = {
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "n-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "ne-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "e-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "s-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "se-resize"},
};

bool is_corner(GdkWindowEdge e) {
    return e == GDK_WINDOW_EDGE_NORTH_WEST || e == GDK_WINDOW_EDGE_NORTH_EAST ||
           e == GDK_WINDOW_EDGE_SOUTH_WEST || e == GDK_WINDOW_EDGE_SOUTH_EAST;
}

// --- signal trampolines -------------------------------------------------------------

gboolean on_button(GtkWidget*, GdkEvent* event, gpointer self) {
    return static_cast<MainWindow*>(self)->on_view_button(event);
}

gboolean on_motion(GtkWidget*, GdkEvent* event, gpointer self) {
    return static_cast<MainWindow*>(self)->on_view_motion(event);
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    static_cast<MainWindow*>(self)->on_configure(event->width, event->height);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<MainWindow*>(self)->on_state_changed(event->changed_mask, event->new_window_state);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer self) { static_cast<MainWindow*>(self)->on_destroyed(); }

gboolean on_edge_press(GtkWidget* box, GdkEventButton* event, gpointer edge) {
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    GtkWidget* top = gtk_widget_get_toplevel(box);
    gtk_window_begin_resize_drag(GTK_WINDOW(top), static_cast<GdkWindowEdge>(GPOINTER_TO_INT(edge)),
                                 static_cast<int>(event->button), static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
}

void on_edge_realize(GtkWidget* box, gpointer cursor_name) {
    GdkWindow* win = gtk_widget_get_window(box);
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(win), static_cast<const char*>(cursor_name));
    gdk_window_set_cursor(win, cursor);
    if (cursor) g_object_unref(cursor);
}

// Navigation stays on the application's own origin and new windows are never opened; an
// address that the user opens in a new window, or follows by a link, goes to the system's
// handler instead when the opener's scope allows it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_app_uri(uri)) {
            bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
            if (uri && by_user) static_cast<MainWindow*>(self)->open_elsewhere(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's alert, confirm and prompt boxes show nothing: the message dialog is not
// among the operations the page may use.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);  // never keep the user in
            break;
        default:
            break;
    }
    return TRUE;
}

// Only the editing entries of the context menu are kept (cut, copy, paste, ...); page
// navigation and the inspector have no place in an application window.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
                break;
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    // Drop separators left at the ends or doubled.
    GList* left = webkit_context_menu_get_items(menu);
    bool previous_separator = true;
    for (GList* l = left; l;) {
        GList* next = l->next;
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        bool sep = webkit_context_menu_item_is_separator(item);
        if (sep && (previous_separator || !next)) webkit_context_menu_remove(menu, item);
        else previous_separator = sep;
        l = next;
    }
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: show nothing
}

// A crashed web process leaves an empty frameless window; load the page again, but not in
// a loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    static gint64 last = 0;
    gint64 now = g_get_monotonic_time();
    if (last != 0 && now - last < 10 * G_USEC_PER_SEC) return;
    last = now;
    webkit_web_view_reload(view);
}

}  // namespace

// The page is loaded first, before the window exists: WebKit starts its web process
// with the load, and that process's start is most of the time to the first paint.
MainWindow::MainWindow(Application& app, const WindowConfig& config, WebKitWebContext* context)
    : app_(app), label_(config.label), config_(config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string allow = std::string(bridge::kAppOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        app.context().bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // No accelerated compositing: through GL (a software GL stack where there is no GPU)
    // it cost a third of a second of every start and some 140 MB. WebGL canvases still
    // work, drawn into the page.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // Connected before WebKit's own handlers run (those are the class handlers), so the
    // last real press is known when the page asks for a window move.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);

    std::string uri = std::string(bridge::kAppOrigin) + "/" + config.page;
    webkit_web_view_load_uri(view_, uri.c_str());
}

void MainWindow::attach(GtkApplication* gtk_app) {
    if (window_ || !view_) return;
    window_ = gtk_application_window_new(gtk_app);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
    if (config_.min_width > 0 || config_.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config_.min_width;
        hints.min_height = config_.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window_), config_.resizable);
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIcon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                               kIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    for (int i = 0; i < 8; ++i) {
        const ResizeEdge& edge = kEdges[i];
        GtkWidget* box = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), TRUE);
        gtk_widget_set_app_paintable(box, TRUE);  // draws nothing: the page shows through
        gtk_widget_set_halign(box, edge.halign);
        gtk_widget_set_valign(box, edge.valign);
        bool horizontal = edge.valign != GTK_ALIGN_FILL;
        bool vertical = edge.halign != GTK_ALIGN_FILL;
        if (is_corner(edge.edge)) {
            gtk_widget_set_size_request(box, kCorner, kCorner);
        } else if (horizontal && !vertical) {
            gtk_widget_set_size_request(box, -1, kEdge);
            gtk_widget_set_margin_start(box, kCorner);
            gtk_widget_set_margin_end(box, kCorner);
        } else {
            gtk_widget_set_size_request(box, kEdge, -1);
            gtk_widget_set_margin_top(box, kCorner);
            gtk_widget_set_margin_bottom(box, kCorner);
        }
        gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(box, "button-press-event", G_CALLBACK(on_edge_press), GINT_TO_POINTER(edge.edge));
        g_signal_connect(box, "realize", G_CALLBACK(on_edge_realize), const_cast<char*>(edge.cursor));
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
        edges_[i] = box;
    }
    gtk_container_add(GTK_CONTAINER(window_), overlay);

    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure_event), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

MainWindow::~MainWindow() {
    if (destroyed_) return;
    if (window_) {
        gtk_widget_destroy(window_);
    } else if (view_) {
        // Never placed in a window: the view still holds its floating reference.
        g_object_ref_sink(view_);
        gtk_widget_destroy(GTK_WIDGET(view_));
        g_object_unref(view_);
    }
}

GtkWindow* MainWindow::gtk_window() const { return live() ? GTK_WINDOW(window_) : nullptr; }

std::string MainWindow::page_uri() const {
    if (destroyed_) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void MainWindow::show() {
    if (live()) gtk_widget_show_all(window_);
}

void MainWindow::minimize() {
    if (live()) gtk_window_iconify(GTK_WINDOW(window_));
}

void MainWindow::toggle_maximize() {
    if (!live()) return;
    drag_armed_ = false;
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
    else gtk_window_maximize(GTK_WINDOW(window_));
}

bool MainWindow::is_maximized() const { return live() && gtk_window_is_maximized(GTK_WINDOW(window_)); }

bool MainWindow::is_minimized() const {
    if (!live() || !gtk_widget_get_realized(window_)) return false;
    return gdk_window_get_state(gtk_widget_get_window(window_)) & GDK_WINDOW_STATE_ICONIFIED;
}

bool MainWindow::is_focused() const { return live() && gtk_window_is_active(GTK_WINDOW(window_)); }

void MainWindow::close() {
    if (live()) gtk_window_close(GTK_WINDOW(window_));
}

void MainWindow::start_dragging() {
    // The page asks after the press has reached it; a press that already ended must not
    // start a move, or the window manager would keep moving the window without a button.
    if (!live() || !press_.down) return;
    drag_armed_ = true;
}

void MainWindow::begin_move(std::uint32_t time) {
    drag_armed_ = false;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<int>(press_.button), static_cast<int>(press_.x_root),
                               static_cast<int>(press_.y_root), time);
    press_.down = false;
}

bool MainWindow::on_view_button(GdkEvent* event) {
    const GdkEventButton& b = event->button;
    if (b.type == GDK_BUTTON_PRESS) {
        press_ = Press{true, b.button, b.x_root, b.y_root, b.time};
        drag_armed_ = false;
    } else if (b.type == GDK_BUTTON_RELEASE && b.button == press_.button) {
        press_.down = false;
        drag_armed_ = false;
    }
    return FALSE;
}

bool MainWindow::on_view_motion(GdkEvent* event) {
    const GdkEventMotion& m = event->motion;
    // The move starts once the pointer has travelled a few pixels with the button down,
    // so that a plain click or the first half of a double click never enters the window
    // manager's move mode.
    if (drag_armed_ && press_.down &&
        std::hypot(m.x_root - press_.x_root, m.y_root - press_.y_root) >= kDragThreshold)
        begin_move(m.time);
    return FALSE;
}

void MainWindow::on_configure(int width, int height) {
    if (width == last_width_ && height == last_height_) return;
    last_width_ = width;
    last_height_ = height;
    emit_event("resized", {{"width", width}, {"height", height}});
}

void MainWindow::on_state_changed(unsigned changed, unsigned now) {
    if (changed & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) {
        show_edges(!(now & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)));
        // The page asks again whether the window is maximized after every resize; the
        // configure event may come before the window manager's state change does.
        emit_event("resized", {{"width", last_width_}, {"height", last_height_}});
    }
}

void MainWindow::show_edges(bool show) {
    for (GtkWidget* e : edges_) gtk_widget_set_visible(e, show);
}

void MainWindow::open_elsewhere(const std::string& uri) { open_allowed_address(app_, uri); }

void MainWindow::on_destroyed() {
    destroyed_ = true;
    view_ = nullptr;
}

void MainWindow::run_script(const std::string& script) {
    if (destroyed_ || !view_ || !is_app_uri(page_uri())) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void MainWindow::emit_event(std::string_view event, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json name = std::string(event);
    run_script(std::string(bridge::kBridgeGlobal) + ".__event(" + name.dump() + "," +
               payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ")");
}

}  // namespace corvane
