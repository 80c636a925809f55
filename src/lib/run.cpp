#include "lib/run.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

#include "app_update/app_updater.hpp"
#include "host/file_ops.hpp"
#include "host/gl_probes.hpp"
#include "host/library_order.hpp"
#include "host/platform_ops.hpp"
#include "host/printing.hpp"
#include "host/web_process_ahead.hpp"
#include "lib/fatal.hpp"
#include "web_update/bundle_assets.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace corvane {
namespace {

// The program and its arguments as started, kept for a restart. The path comes from
// /proc/self/exe now: after an application update replaced the file, the link would
// name the deleted old program.
struct StartCommand {
    std::optional<fs::path> executable;
    std::vector<std::string> args;
};

StartCommand remember_start_command() {
    StartCommand start;
    start.executable = executable_path();
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find('\0', pos);
        if (end == std::string::npos) end = all.size();
        start.args.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return start;
}

class Restarter final : public RestartService {
public:
    explicit Restarter(Application& app) : app_(app) {}
    void restart() override { app_.request_restart(); }

private:
    Application& app_;
};

void start_again(const StartCommand& start) {
    if (!start.executable) return;
    std::vector<char*> argv;
    std::string exe = start.executable->string();
    std::vector<std::string> args = start.args;
    if (args.empty()) args.push_back(exe);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
}

}  // namespace

Result<void> setup_main_window(Application& app, const std::optional<fs::path>& portable_data_dir) {
    const auto& windows = app.config().windows;
    if (windows.empty()) return fail("no window configured");
    WindowBuilder builder(app, windows.front());
    if (portable_data_dir) builder.data_directory(*portable_data_dir / "webview");
    auto built = builder.build();
    if (!built) return fail(built.error());
    return {};
}

void run(const RunOptions& options) {
    // Before anything else: the copy of this program that becomes the web process starts
    // now, so that it links while this one starts up.
    const AheadStart ahead = start_web_process_ahead(options.webkit);
    // Then, before the toolkit and WebKit start their threads: the environment is changed.
    // Only with the WebKit release the program was built against, and not when the ahead
    // start is switched off: WebKit then starts its processes entirely its own way.
    if (webkit_internals_usable(ahead)) preload_early_libraries_for_helpers();
    set_thread_name("main");
    // No accelerated compositing (unless the environment asks for a choice of its own):
    // bringing up GL for it (a software GL stack where there is no GPU) took a third of a
    // second of every start, delayed the first paint as much again and held some 140 MB.
    // WebGL canvases still work, drawn into the page. Set before WebKit reads it; the web
    // content process inherits it.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // Nor its DMA-BUF renderer, which serves accelerated compositing only: left on, WebKit
    // probes for it through EGL in this process with the first load, while the web
    // process waits for the answer.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // Nor does it load a GL stack for the probes that would otherwise still run.
    skip_gl_probes();
    const StartCommand start = remember_start_command();

    // 1. The application context, built on its own thread.
    AppContext context = build_context_on_thread(embedded_table());
    if (options.adjust_context) options.adjust_context(context);

    // 2. Where the data lives.
    const DataLocation location = decide_data_location(system_probe(), context.config.bridge.identifier);

    // 3. The web-bundle state (may roll back a bundle that never confirmed).
    std::shared_ptr<WebUpdates> updates = WebUpdates::load(location.web_updates_dir, location.portable, std::cerr);

    // 4. Files come from the active bundle, else from the embedded table.
    auto assets = std::make_unique<BundleAssets>(updates->served_root(), context.embedded);
    Application app(std::move(context), std::move(assets));

    // 5. Platform operations.
    app.add_plugin(window_plugin());
    app.add_plugin(event_plugin());
    app.add_plugin(dialog_plugin());
    // Files and links: the page's file scope keeps the user's dialog choices across runs,
    // except in portable mode.
    auto scope = make_fs_scope(app.config().capability.fs_allow,
                               location.portable ? std::nullopt
                                                 : std::optional<fs::path>(location.app_data_dir / "fs-scope.json"));
    for (Plugin plugin : {path_plugin(), file_dialog_plugin(scope), fs_plugin(scope), opener_plugin(scope)})
        app.add_plugin(std::move(plugin));

    // 6. The setup hook, which creates the main window: its page starts loading before the
    //    toolkit's application starts, the window is shown once it has.
    app.set_setup([data = location.portable_data_dir](Application& a) { return setup_main_window(a, data); });

    // 7, 8. The update state and the page's own commands.
    WebPrinter printer(app);
    Restarter restarter(app);
    CommandEnv env{&app.config(), updates, &printer, &restarter};
    // Application updates replace the program at the path it was started from.
    CurlHttpClient http;
    std::unique_ptr<PackageInstaller> installer =
        start.executable ? installer_for(*start.executable) : std::unique_ptr<PackageInstaller>();
    env.http = &http;
    env.installer = installer.get();
    // A copy of the program that an installation killed halfway left beside it goes now,
    // off the main thread (such a copy can be hundreds of megabytes).
    if (installer) std::thread([target = installer.get()] { target->remove_leftovers(); }).detach();
    app.set_invoke_handler([&env](CommandCall& call) { return invoke_handler(call, env); });
    if (options.extend) options.extend(app, env);

    // 9. The loop, until the last window closes.
    int status = app.run();
    std::cout.flush();
    if (app.restart_requested()) start_again(start);
    std::exit(status);
}

}  // namespace corvane
