/*
 * Builds three tables that map operation names to functions, each of which answers the page
 * through the call's reply. Window operations share a wrapper that first settles which window is
 * meant and runs the body only when there is one. The event operations relay what a page emits to
 * the application, and the dialog ones reply with an error. A body answers once, including when it
 * has nothing to return.
 */
#include "host/platform_ops.hpp"

#include <gtk/gtk.h>

#include "host/main_queue.hpp"
#include "host/main_window.hpp"

namespace corvane {
namespace {

using json = nlohmann::ordered_json;

// The reply carries JSON text, so `nullptr` goes out as `null` and a size as
// `{"width":800,"height":600}`.
void answer(PlatformCall& call, const json& value) { call.call->reply->ok(value.dump()); }

// The window an operation acts on: the one named by `label`, else the caller's.
MainWindow* target(Application& app, PlatformCall& call) {
    const json& args = call.call->args;
    auto it = args.find("label");
    // Raw calls and labels that are not strings fall through to the caller's own window; only a
    // string label that matches nothing is an error.
    if (!call.call->raw && it != args.end() && it->is_string()) {
        MainWindow* w = app.window(it->get<std::string>());
        // `dump()` keeps the JSON quotes, so the label main is reported as "main". The null
        // returned next means the reply is already used.
        if (!w) call.call->reply->err("there is no window labelled " + it->dump());
        return w;
    }
    return call.window;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture; whatever a body needs
// must come through its three parameters.
PlatformOp on_window(void (*body)(Application&, PlatformCall&, MainWindow&)) {
    return [body](Application& app, PlatformCall& call) {
        if (MainWindow* w = target(app, call)) body(app, call, *w);
    };
}

}  // namespace

Plugin window_plugin() {
    Plugin p{"window", {}};
    p.operations["window.minimize"] = on_window([](Application&, PlatformCall& c, MainWindow& w) {
        w.minimize();
        answer(c, nullptr);
    });
    auto toggle = on_window([](Application&, PlatformCall& c, MainWindow& w) {
        w.toggle_maximize();
        answer(c, nullptr);
    });
    p.operations["window.toggle_maximize"] = toggle;
    p.operations["window.internal_toggle_maximize"] = toggle;
    p.operations["window.close"] = on_window([](Application& app, PlatformCall& c, MainWindow& w) {
        answer(c, nullptr);
        // After the answer has gone out; closing the last window ends the program.
        post_to_main([&app, label = w.label()] {
            // Looked up again by label because this runs later from the main loop, when the window
            // may already be gone and a kept pointer would dangle.
            if (MainWindow* again = app.window(label)) again->close();
        });
    });
    p.operations["window.start_dragging"] = on_window([](Application&, PlatformCall& c, MainWindow& w) {
        // This only arms the move, which begins with later pointer motion. The answer is `null`
        // even when the button was already up and nothing was armed.
        w.start_dragging();
        answer(c, nullptr);
    });
    p.operations["window.is_maximized"] = on_window([](Application&, PlatformCall& c, MainWindow& w) {
        answer(c, w.is_maximized());
    });
    p.operations["window.is_minimized"] = on_window([](Application&, PlatformCall& c, MainWindow& w) {
        answer(c, w.is_minimized());
    });
    p.operations["window.is_focused"] = on_window([](Application&, PlatformCall& c, MainWindow& w) {
        answer(c, w.is_focused());
    });
    p.operations["window.inner_size"] = on_window([](Application&, PlatformCall& c, MainWindow& w) {
        int width = 0, height = 0;
        gtk_window_get_size(w.gtk_window(), &width, &height);
        answer(c, {{"width", width}, {"height", height}});
    });
    p.operations["window.scale_factor"] = on_window([](Application&, PlatformCall& c, MainWindow& w) {
        // GTK 3 gives a whole number here, while the size above is in logical pixels: a width of
        // 800 at factor 2 covers 1600 device pixels.
        answer(c, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
    });
    return p;
}

Plugin event_plugin() {
    Plugin p{"event", {}};
    // Listening happens in the page's bridge; the shell only relays what a page emits, and
    // a page that announces its listeners is answered without more ado.
    p.operations["event.listen"] = [](Application&, PlatformCall& call) { answer(call, nullptr); };
    p.operations["event.unlisten"] = [](Application&, PlatformCall& call) { answer(call, nullptr); };
    p.operations["event.emit"] = [](Application& app, PlatformCall& call) {
        const json& args = call.call->args;
        auto event = args.find("event");
        // A raw body has no named arguments, so it is refused like a missing or non-string name,
        // before anything is emitted.
        if (call.call->raw || event == args.end() || !event->is_string()) {
            call.call->reply->err("invalid argument `event` of command event.emit: expected a string");
            return;
        }
        auto payload = args.find("payload");
        // The payload is optional: emitting "saved" without one delivers `null`.
        app.emit(event->get<std::string>(), payload == args.end() ? json(nullptr) : *payload);
        answer(call, nullptr);
    };
    return p;
}

Plugin dialog_plugin() {
    Plugin p{"dialog", {}};
    // Message boxes exist but no capability grants them; a page asking for one is refused
    // before this body could run.
    auto refused = [](Application&, PlatformCall& call) {
        call.call->reply->err("the command " + call.name + " is not built into this version of the shell yet");
    };
    p.operations["dialog.message"] = refused;
    p.operations["dialog.ask"] = refused;
    p.operations["dialog.confirm"] = refused;
    return p;
}

}  // namespace corvane
