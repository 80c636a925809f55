// One thread of its own that runs tasks one after another, in the order they were posted.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

class SerialThread {
public:
    SerialThread() = default;
    // Runs what was posted before, then ends the thread. From a task of its own (the task
    // held the last reference to the owner) the thread finishes the queue by itself.
    ~SerialThread();
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    // Queues `task` behind every task posted before it; the thread starts with the first.
    void post(std::function<void()> task);

private:
    struct Queue;
    std::once_flag started_;
    std::shared_ptr<Queue> queue_;
    std::thread worker_;
};

}  // namespace corvane
