// The application context: the configuration read from its built-in constant, the
// embedded web files and the page-side bridge script. Built once per process on a
// thread of its own, then handed to the main thread.
#pragma once

#include <string>

#include "lib/app_config.hpp"
#include "lib/result.hpp"
#include "web_update/embedded_assets.hpp"

namespace corvane {

struct AppContext {
    AppConfig config;
    EmbeddedAssets embedded;
    std::string bridge_script;
};

// The body of the context thread.
Result<AppContext> context_thread_main(const EmbeddedTable& table);

// Stack size of the context thread.
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8388608;

// Runs context_thread_main on a thread with CONTEXT_THREAD_STACK bytes of stack and joins
// it at once. Stops the process when the thread cannot be made or the context fails.
AppContext build_context_on_thread(const EmbeddedTable& table);

}  // namespace corvane
