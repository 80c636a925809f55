// The shell's start-up: context, data location, web-bundle state, asset provider,
// plugins, setup hook, command handler, then the event loop until the window closes.
#pragma once

#include <functional>
#include <optional>

#include "host/application.hpp"
#include "host/web_process_ahead.hpp"
#include "lib/app_context.hpp"
#include "lib/data_location.hpp"

namespace corvane {

// What a variant of the program may add to start-up (the test build uses it to embed a
// collector address into the policy and to register extra operations).
struct RunOptions {
    std::function<void(AppContext&)> adjust_context;
    std::function<void(Application&, CommandEnv&)> extend;
    // The WebKit internals start-up may rely on (the test build names others, to see the
    // ordinary start that follows).
    WebKitInternals webkit = WebKitInternals::built_against();
};

[[noreturn]] void run(const RunOptions& options = {});

// The setup hook: builds the main window from the first configured window.
Result<void> setup_main_window(Application& app, const std::optional<std::filesystem::path>& portable_data_dir);

}  // namespace corvane
