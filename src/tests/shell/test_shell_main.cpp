// The test variant of the shell: the same start-up and layer as corvane-desktop, with a
// fixture page embedded instead of the web client and a few switches and operations
// that only the integration tests use:
//   --page <page>   the main window's page (e.g. "index.html?port=54821")
//   --no-window     start with an empty window list
// The page may reach a collector on the loopback address (any port), and can call:
//   test.channel_burst {channel, count}  sends `count` ordered messages from a thread
//   test.body_digest <raw body>           answers the body's size and SHA-256 and the x-test header
//   test.print_to_file {path}             prints the page, without a dialog, through the
//                                         same page setup as export_pdf
#include <gtk/gtk.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/main_window.hpp"
#include "host/printing.hpp"
#include "lib/run.hpp"

namespace {

using json = nlohmann::ordered_json;
using corvane::Application;
using corvane::PlatformCall;

std::string hex(const unsigned char* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += d[p[i] >> 4], out += d[p[i] & 15];
    return out;
}

corvane::Plugin test_plugin() {
    corvane::Plugin p{"test", {}};
    p.operations["test.channel_burst"] = [](Application&, PlatformCall& call) {
        const json& args = call.call->args;
        auto id = corvane::channel_id(args.value("channel", json()));
        int count = args.value("count", 0);
        if (!id || count <= 0) {
            call.call->reply->err("test.channel_burst needs a channel and a count");
            return;
        }
        auto channel = call.call->open_channel(*id);
        auto reply = call.call->reply;
        std::thread([channel, reply, count] {
            for (int i = 0; i < count; ++i) channel->send({{"n", i}});
            reply->ok(json{{"sent", count}}.dump());
        }).detach();
    };
    p.operations["test.body_digest"] = [](Application&, PlatformCall& call) {
        const auto& c = *call.call;
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, c.body.data(), c.body.size());
        const std::string* header = corvane::find_header(c.headers, "x-test");
        c.reply->ok(json{{"raw", c.raw},
                         {"size", c.body.size()},
                         {"sha256", hex(digest, sizeof digest)},
                         {"header", header ? json(*header) : json(nullptr)}}
                        .dump());
    };
    p.operations["test.print_to_file"] = [](Application&, PlatformCall& call) {
        std::string path = call.call->args.value("path", "");
        WebKitPrintOperation* op = webkit_print_operation_new(call.window->webview());
        corvane::configure_print_operation(op);
        GtkPrintSettings* settings = gtk_print_settings_copy(webkit_print_operation_get_print_settings(op));
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
        webkit_print_operation_set_print_settings(op, settings);
        g_object_unref(settings);
        auto* reply = new std::shared_ptr<corvane::Reply>(call.call->reply);
        g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer data) {
                             auto* r = static_cast<std::shared_ptr<corvane::Reply>*>(data);
                             (*r)->ok("null");
                             delete r;
                             g_object_unref(o);
                         }),
                         reply);
        webkit_print_operation_print(op);
    };
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    std::string page;
    bool no_window = false;
    corvane::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) page = argv[++i];
        else if (std::strcmp(argv[i], "--no-window") == 0) no_window = true;
        // As if WebKit's web process had another entry point, or WebKit were another release.
        else if (std::strcmp(argv[i], "--webkit-entry") == 0 && i + 1 < argc) options.webkit.entry = argv[++i];
        else if (std::strcmp(argv[i], "--webkit-release") == 0 && i + 1 < argc)
            std::sscanf(argv[++i], "%u.%u.%u", &options.webkit.major, &options.webkit.minor, &options.webkit.micro);
    }
    if (sodium_init() < 0) return 1;
    std::printf("corvane-test-shell pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);

    options.adjust_context = [page, no_window](corvane::AppContext& context) {
        auto& cfg = context.config;
        if (!page.empty() && !cfg.windows.empty()) cfg.windows.front().page = page;
        if (no_window) cfg.windows.clear();
        for (auto& d : cfg.csp)
            if (d.name == "connect-src") d.sources.push_back("http://127.0.0.1:*");
        for (const char* op : {"test.channel_burst", "test.body_digest", "test.print_to_file"})
            cfg.capability.operations.insert(op);
    };
    options.extend = [](Application& app, corvane::CommandEnv&) { app.add_plugin(test_plugin()); };
    corvane::run(options);
}
