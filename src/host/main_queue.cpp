#include "host/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace corvane {
namespace {

std::mutex queue_mutex;
std::deque<std::function<void()>> queue;

gboolean drain(gpointer) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) return G_SOURCE_REMOVE;
            work = std::move(queue.front());
            queue.pop_front();
        }
        work();
    }
}

}  // namespace

void post_to_main(std::function<void()> work) {
    bool schedule;
    {
        std::lock_guard lock(queue_mutex);
        schedule = queue.empty();
        queue.push_back(std::move(work));
    }
    // One source drains everything posted until it runs, so the order is kept.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace corvane
