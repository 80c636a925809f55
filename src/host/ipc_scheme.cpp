/*
 * Turns each request the page sends over the command scheme into a queued call and sends back its
 * answer. on_request vets the request and queues the call before its body has arrived; BodyRead
 * then fills in the body asynchronously, marks the call ready and calls drain, which dispatches
 * ready calls from the front of the queue. Replies and channel messages may start on other threads
 * and are posted to the main one. The queue and its flags have no lock, so on_request, drain and
 * end_modal belong on the main thread.
 */
#include "host/ipc_scheme.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "corvane/bridge_names.hpp"
#include "host/application.hpp"
#include "host/asset_resolution.hpp"
#include "host/main_queue.hpp"
#include "host/main_window.hpp"
#include "host/request_body.hpp"
#include "host/scheme_response.hpp"

namespace corvane {

using json = nlohmann::ordered_json;

struct PendingCall {
    CommandCall call;
    // False until the body has been read or has failed; while the front call is not ready, drain
    // holds back those queued behind it.
    bool ready = false;
    std::string failure;  // set when the request itself cannot become a call
};

namespace {

// The page's origin differs from this scheme's, so without the allow-origin header the web engine
// would keep the answer from the page's script.
HeaderList answer_headers() {
    return {{"Access-Control-Allow-Origin", std::string(bridge::kAppOrigin)}, {"Cache-Control", "no-store"}};
}

// Finishes a command's request on the main thread, exactly once.
class SchemeReply final : public Reply {
public:
    explicit SchemeReply(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~SchemeReply() override {
        // Unanswered only on purpose (a restart); the request goes with the page.
        GObject* request = G_OBJECT(request_);
        // The last reference to a reply may be dropped on another thread, so the release is posted
        // too; it queues behind an answer already posted.
        post_to_main([request] { g_object_unref(request); });
    }

    void ok(std::string json_text) override { finish(200, "application/json", std::move(json_text)); }
    void err(std::string message) override { finish(400, "text/plain; charset=utf-8", std::move(message)); }

private:
    void finish(unsigned status, const char* type, std::string body) {
        // The first answer wins: a second ok or err, from whichever thread, is dropped.
        if (answered_.exchange(true)) return;
        // The posted answer holds its own reference, since the reply may be destroyed before it
        // runs.
        WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
        auto send = [request, status, type, body = std::move(body)] {
            finish_scheme_request(request, status, type, g_bytes_new(body.data(), body.size()), answer_headers());
            g_object_unref(request);
        };
        // Through the main queue from every thread: an answer then never overtakes the
        // channel messages its command sent before it.
        post_to_main(std::move(send));
    }

    WebKitURISchemeRequest* request_;
    std::atomic<bool> answered_{false};
};

class PageChannel final : public Channel {
public:
    PageChannel(Application& app, std::string window, std::uint64_t id)
        : app_(app), window_(std::move(window)), id_(id) {}
    void send(const json& message) override {
        // With id 7 and the message {"a":1} the script ends in .__deliver(7,{"a":1}). The replace
        // handler substitutes U+FFFD for invalid UTF-8, where the default would throw.
        std::string script = std::string(bridge::kBridgeGlobal) + ".__deliver(" + std::to_string(id_) + "," +
                             message.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
        Application* app = &app_;
        // Captures the application and the label, not this channel, which may be gone by then; if
        // the window has closed meanwhile, the message is dropped.
        post_to_main([app, window = window_, script = std::move(script)] {
            if (MainWindow* w = app->window(window)) w->run_script(script);
        });
    }

private:
    Application& app_;
    std::string window_;
    std::uint64_t id_;
};

Headers collect_headers(SoupMessageHeaders* soup) {
    Headers out;
    if (!soup) return out;
    soup_message_headers_foreach(
        soup,
        [](const char* name, const char* value, gpointer data) {
            std::string lower(name);
            for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
            static_cast<Headers*>(data)->push_back({lower, value});
        },
        &out);
    return out;
}

void take_body(PendingCall& pending, Bytes bytes) {
    const std::string* type = find_header(pending.call.headers, "content-type");
    if (type && type->rfind("application/octet-stream", 0) == 0) {
        pending.call.raw = true;
        pending.call.body = std::move(bytes);
        return;
    }
    if (bytes.empty()) return;  // no arguments
    // With exceptions off, malformed text comes back as a discarded value, so bad JSON and valid
    // non-objects such as [1] end in the same failure.
    json args = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (args.is_discarded() || !args.is_object())
        pending.failure = "the arguments of command " + pending.call.name + " must be a JSON object";
    else
        pending.call.args = std::move(args);
}

// Reads a request body straight into one buffer, sized from Content-Length when the page
// sent it, without blocking the loop: a bundle may be hundreds of megabytes. No body
// may be larger than its command takes (`max_body_bytes`).
struct BodyRead {
    CommandChannel* channel;
    std::shared_ptr<PendingCall> pending;
    GInputStream* stream;
    std::uint64_t limit;
    Bytes buffer;
    std::size_t filled = 0;

    void next() {
        // A read into zero bytes would return 0 and be taken for the end of the body, so a full
        // buffer must grow first.
        if (filled == buffer.size()) buffer.resize(grown_body_buffer(buffer.size(), limit));
        g_input_stream_read_async(stream, buffer.data() + filled, buffer.size() - filled, G_PRIORITY_DEFAULT,
                                  nullptr, on_read, this);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<BodyRead*>(data);
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        if (n > 0) self->filled += static_cast<std::size_t>(n);
        // Counts the bytes received, whatever Content-Length said: with a limit of 10 and 8 bytes
        // filled, a read of 3 gives 11 and ends in the failure below.
        if (n > 0 && self->filled <= self->limit) {
            self->next();
            return;
        }
        if (n > 0) {
            self->buffer = Bytes();
            self->pending->failure = body_too_large(self->limit);
        } else if (error) {
            self->pending->failure = std::string("the request body could not be read: ") + error->message;
            g_error_free(error);
        } else if (self->pending->failure.empty()) {
            // Cuts off the unfilled tail, which would otherwise reach the JSON parser or the raw
            // body as extra bytes.
            self->buffer.resize(self->filled);
            take_body(*self->pending, std::move(self->buffer));
        }
        // Set on failure too, or this call would block the queue for good.
        self->pending->ready = true;
        g_object_unref(self->stream);
        CommandChannel* channel = self->channel;
        // Freed before drain, which may run commands; hence the copy of the channel pointer.
        delete self;
        channel->drain();
    }
};

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<CommandChannel*>(data)->on_request(request);
}

}  // namespace

void CommandChannel::register_on(WebKitWebContext* context) {
    std::string scheme(bridge::kIpcScheme);
    // The context keeps a bare pointer to this channel, so the channel must outlive every request
    // the context can deliver.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_ipc_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void CommandChannel::end_modal() {
    // Nested dialogs are counted, and the last one to end restarts the queue. Posting lets the
    // code that ran the dialog return before waiting commands start.
    if (--modal_ == 0) post_to_main([this] { drain(); });
}

void CommandChannel::on_request(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = soup ? soup_message_headers_get_one(soup, "Origin") : nullptr;
    MainWindow* window = app_.window_of(webkit_uri_scheme_request_get_web_view(request));
    std::string page = window ? window->page_uri() : std::string();

    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string raw_path = uri ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);

    // Only the application's own pages, in our own windows, reach the shell.
    if (host != bridge::kIpcHost || !origin || origin != bridge::kAppOrigin || !window || !is_app_uri(page)) {
        finish_scheme_text(request, 403, "the command channel answers only the application's own pages",
                           {{"Cache-Control", "no-store"}});
        return;
    }
    std::string method = webkit_uri_scheme_request_get_http_method(request)
                             ? webkit_uri_scheme_request_get_http_method(request)
                             : "GET";
    // A CORS preflight, answered at once without entering the queue; the web engine may reuse the
    // answer for up to 600 seconds.
    if (method == "OPTIONS") {
        HeaderList headers = answer_headers();
        headers.emplace_back("Access-Control-Allow-Methods", "POST");
        const char* asked = soup_message_headers_get_one(soup, "Access-Control-Request-Headers");
        if (asked) headers.emplace_back("Access-Control-Allow-Headers", asked);
        headers.emplace_back("Access-Control-Max-Age", "600");
        finish_scheme_text(request, 204, "", headers);
        return;
    }
    if (method != "POST") {
        finish_scheme_text(request, 405, "commands are sent with POST", answer_headers());
        return;
    }
    auto name = decode_uri_path(raw_path);
    // The decoded path keeps its leading slash: "/save" names the command save, while "/" alone
    // names nothing.
    if (!name || name->size() < 2) {
        finish_scheme_text(request, 404, "unknown command", answer_headers());
        return;
    }

    auto pending = std::make_shared<PendingCall>();
    CommandCall& call = pending->call;
    call.name = name->substr(1);
    call.headers = collect_headers(soup);
    call.caller = Caller{window->label(), page};
    call.reply = std::make_shared<SchemeReply>(request);
    Application* app = &app_;
    call.open_channel = [app, label = window->label()](std::uint64_t id) -> std::shared_ptr<Channel> {
        return std::make_shared<PageChannel>(*app, label, id);
    };
    // Queued before the body is read, so a later call with a shorter body cannot overtake this
    // one.
    queue_.push_back(pending);

    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
        pending->ready = true;
        drain();
        return;
    }
    // A body announced larger than any bundle is refused before anything is allocated.
    const std::uint64_t limit = max_body_bytes(call.name);
    Result<std::size_t> room = body_reservation(find_header(call.headers, "content-length"), limit);
    if (!room) {
        g_object_unref(body);
        pending->failure = room.error();
        pending->ready = true;
        drain();
        return;
    }
    auto* read = new BodyRead{this, pending, body, limit, {}};
    read->buffer.resize(*room);
    read->next();
}

void CommandChannel::drain() {
    // A command that spins the main loop can let another body finish and call drain again; that
    // inner call returns here, and the outer loop picks up the call.
    if (draining_ || modal_ > 0) return;
    draining_ = true;
    // The modal count is read again after each command, since the command may have opened a
    // dialog.
    while (!queue_.empty() && queue_.front()->ready && modal_ == 0) {
        std::shared_ptr<PendingCall> next = queue_.front();
        queue_.pop_front();
        dispatch(*next);
    }
    draining_ = false;
}

void CommandChannel::dispatch(PendingCall& pending) {
    CommandCall& call = pending.call;
    if (!pending.failure.empty()) {
        call.reply->err(pending.failure);
        return;
    }
    // Looked up anew, and its page checked again below, because the window may have closed or
    // navigated while the call waited.
    MainWindow* window = app_.window(call.caller.window_label);
    if (const PlatformOp* op = app_.platform_op(call.name)) {
        bool own_page = window && is_app_uri(window->page_uri());
        if (!window || !app_.config().capability.allows(call.name, call.caller.window_label, own_page)) {
            call.reply->err("the command " + call.name + " is not allowed for this window");
            return;
        }
        PlatformCall platform{call.name, &call, window};
        (*op)(app_, platform);
        return;
    }
    if (!app_.invoke(call)) call.reply->err("unknown command " + call.name);
}

}  // namespace corvane
