// The stop request one thread hands a run on another.
#include <gtest/gtest.h>

#include <thread>

#include "common/cancel_token.hpp"

namespace vx {
namespace {

TEST(CancelToken, StartsClearAndAnInterruptIsAlsoACancel) {
    CancelToken token;
    EXPECT_FALSE(token.cancelled());
    EXPECT_FALSE(token.interrupted());
    token.cancel();
    EXPECT_TRUE(token.cancelled());
    EXPECT_FALSE(token.interrupted());

    CancelToken other;
    other.interrupt();
    EXPECT_TRUE(other.cancelled());
    EXPECT_TRUE(other.interrupted());
}

TEST(CancelToken, AnInterruptEndsAWaitAtOnce) {
    CancelToken token;
    bool interrupted = false;
    // Only the interrupt can end a wait of a day.
    std::thread waiting([&] { interrupted = token.wait_for_interrupt(std::chrono::hours(24)); });
    token.interrupt();
    waiting.join();
    EXPECT_TRUE(interrupted);
    // A cancel does not end a wait; an interrupted token waits no more.
    EXPECT_TRUE(token.wait_for_interrupt(std::chrono::hours(24)));
}

}  // namespace
}  // namespace vx
