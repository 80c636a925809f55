/*
 * Runs posted tasks one at a time on a worker thread. Poster and worker share a Queue guarded by
 * its mutex; the destructor marks it closing, and the worker ends once the queue is empty.
 */
#include "lib/serial_thread.hpp"

#include <condition_variable>
#include <deque>

namespace corvane {

struct SerialThread::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool closing = false;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return closing || !tasks.empty(); });
            if (tasks.empty()) return;  // closing, and nothing left to do
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            // Unlocked while the task runs, so that the task itself can post.
            lock.unlock();
            task();
            task = nullptr;  // what the task held goes before the next one starts
            lock.lock();
        }
    }
};

void SerialThread::post(std::function<void()> task) {
    std::call_once(started_, [this] {
        queue_ = std::make_shared<Queue>();
        // The worker holds its own reference, which keeps the queue alive after a detach.
        worker_ = std::thread([queue = queue_] { queue->run(); });
    });
    {
        std::lock_guard lock(queue_->mutex);
        queue_->tasks.push_back(std::move(task));
    }
    queue_->wake.notify_one();
}

SerialThread::~SerialThread() {
    // Without a post there is no thread to end.
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->closing = true;
    }
    queue_->wake.notify_one();
    if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();  // the queue outlives this object
    else worker_.join();
}

}  // namespace corvane
