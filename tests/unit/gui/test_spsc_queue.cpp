// The queue that carries a flash's events to the window's UI thread.
#include <gtest/gtest.h>

#include <thread>

#include "gui/spsc_queue.hpp"

namespace vx::gui {
namespace {

TEST(SpscQueue, OneProducerOneConsumerKeepOrderAndDeliverEachOnce) {
    constexpr int COUNT = 200'000;
    SpscQueue<int> queue;
    std::thread producer([&] {
        for (int i = 0; i < COUNT; ++i) queue.put(i);
    });
    int expected = 0;
    while (expected < COUNT) {
        if (auto v = queue.take()) {
            ASSERT_EQ(*v, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.take().has_value());
}

}  // namespace
}  // namespace vx::gui
