// The re-send timer: follows the round trip, stays within floor and ceiling,
// doubles on expiry.
#include <gtest/gtest.h>

#include "device/tftp/timer.hpp"

namespace vx::tftp {
namespace {

using namespace std::chrono_literals;

// A fresh timer that has taken no sample reports Timing's initial value unchanged.
TEST(RetransmitTimer, StartsAtTheInitialValue) {
    EXPECT_EQ(RetransmitTimer(Timing{}).current(), Timing{}.initial);
}

// A 40 µs round trip lies below the floor, so no number of such samples can pull current() under
// Timing's floor.
TEST(RetransmitTimer, FastLinkSitsOnTheFloor) {
    RetransmitTimer t{Timing{}};
    for (int i = 0; i < 100; ++i) t.sample(40us);
    EXPECT_EQ(t.current(), Timing{}.floor);
}

// Two hundred equal 300 ms samples must leave the timer at or above the round trip and less than
// 10 ms over it.
TEST(RetransmitTimer, SlowSteadyLinkGetsAboutItsRoundTrip) {
    RetransmitTimer t{Timing{}};
    for (int i = 0; i < 200; ++i) t.sample(300ms);
    EXPECT_GE(t.current(), 300ms);
    EXPECT_LT(t.current(), 310ms);  // the deviation has died down
}

TEST(RetransmitTimer, JitteryLinkGetsHeadroomAboveItsMean) {
    RetransmitTimer t{Timing{}};
    // Odd i gives 20 ms and even i gives 60 ms, a mean of 40 ms; the timer must still exceed the
    // larger sample, so the spread adds headroom, yet stay within the ceiling.
    for (int i = 0; i < 200; ++i) t.sample(i % 2 ? 20ms : 60ms);
    EXPECT_GT(t.current(), 60ms);
    EXPECT_LE(t.current(), Timing{}.ceiling);
}

TEST(RetransmitTimer, BackOffDoublesUpToTheCeilingAndASampleResets) {
    RetransmitTimer t{Timing{}};
    t.sample(1ms);
    // One 1 ms sample leaves the timer at 10 ms, the value each later back-off doubles.
    EXPECT_EQ(t.current(), 10ms);
    // Doubling goes 10, 20, … 1280 ms; the next doubling would be 2560 ms, past the 2 s cap, so
    // the last two steps both hold at 2 s.
    const std::vector<Micros> expected{20ms, 40ms, 80ms, 160ms, 320ms, 640ms, 1280ms, 2s, 2s};
    for (const auto e : expected) {
        t.back_off();
        EXPECT_EQ(t.current(), e);
    }
    // A new sample drops the timer straight from the capped 2 s back to its measured value.
    t.sample(1ms);
    EXPECT_EQ(t.current(), 10ms);
}

// end_back_off returns to the measured value: the initial value when nothing was measured, and
// after three doublings of a ~300 ms timer exactly that timer's value.
TEST(RetransmitTimer, ProgressWithoutASampleEndsTheBackOff) {
    RetransmitTimer fresh{Timing{}};
    fresh.back_off();
    fresh.end_back_off();
    EXPECT_EQ(fresh.current(), Timing{}.initial);  // nothing measured yet

    RetransmitTimer t{Timing{}};
    for (int i = 0; i < 200; ++i) t.sample(300ms);
    const Micros measured = t.current();
    for (int i = 0; i < 3; ++i) t.back_off();
    t.end_back_off();
    EXPECT_EQ(t.current(), measured);
}

TEST(RetransmitTimer, VerySlowRoundTripIsCappedAtTheCeiling) {
    RetransmitTimer t{Timing{}};
    // A single 5 s round trip is above the ceiling, so current() is clamped to it.
    t.sample(5s);
    EXPECT_EQ(t.current(), Timing{}.ceiling);
}

}  // namespace
}  // namespace vx::tftp
