/*
 * Builds the application context on a thread of its own and hands it back by value. The starting
 * thread waits in the join, so the two never touch the shared job at once and no lock is needed. A
 * failure on either thread goes to fatal(), so a caller that gets a return value has a complete
 * context.
 */
#include "lib/app_context.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "lib/fatal.hpp"

namespace corvane {

namespace generated {
extern const std::string_view kConfigText;
extern const std::string_view kBridgeScript;
}  // namespace generated

Result<AppContext> context_thread_main(const EmbeddedTable& table) {
    auto config = parse_app_config(generated::kConfigText);
    if (!config) return fail("the built-in configuration is unreadable: " + config.error());
    return AppContext{std::move(*config), EmbeddedAssets(table), std::string(generated::kBridgeScript)};
}

namespace {

struct ThreadJob {
    const EmbeddedTable* table;
    std::optional<AppContext> result;
};

void* context_thread(void* arg) {
    set_thread_name("context");
    auto* job = static_cast<ThreadJob*>(arg);
    auto context = context_thread_main(*job->table);
    if (!context) fatal(context.error());
    job->result.emplace(std::move(*context));
    return nullptr;
}

}  // namespace

AppContext build_context_on_thread(const EmbeddedTable& table) {
    ThreadJob job{&table, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number and leaves errno alone, hence the text is made from
    // err.
    if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
    pthread_join(thread, nullptr);
    // The optional holds a value here: a failed build would have aborted the process before the
    // join returned.
    return std::move(*job.result);
}

}  // namespace corvane
