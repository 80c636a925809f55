#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "lib/serial_thread.hpp"

namespace corvane {
namespace {

TEST(SerialThread, RunsTasksOneAtATimeInTheOrderPostedOnOneThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        SerialThread serial;
        for (int i = 0; i < 200; ++i)
            serial.post([&, i] {
                order.push_back(i);  // unguarded: a second thread at once would be a data race
                threads.push_back(std::this_thread::get_id());
            });
    }  // ends after running what was posted
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (auto id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(SerialThread, ItsOwnerMayGoFromOneOfItsTasks) {
    struct Owner {
        SerialThread thread;
    };
    auto owner = std::make_shared<Owner>();
    std::promise<void> second_ran;
    owner->thread.post([held = owner] {});  // holds the owner until it has run
    owner->thread.post([&second_ran] { second_ran.set_value(); });
    std::weak_ptr<Owner> watch = owner;
    owner.reset();  // the last reference now lives in the first task
    ASSERT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace corvane
