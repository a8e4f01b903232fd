// One controller's transfer progress on its way to a view: at most one
// report per interval, never the first, the last or the latest before
// another event lost.
#include <gtest/gtest.h>

#include <vector>

#include "device/fleet/progress_thinning.hpp"

namespace vx::fleet {
namespace {

using namespace std::chrono_literals;
using flash::FlashEvent;
using flash::TransferProgress;
using flash::Unit;

// now is a hand-driven clock that the third constructor argument reads, and passed collects every
// event the thinning lets through.
struct Thinning {
    ThinnedEvents::Clock::time_point now{};
    std::vector<FlashEvent> passed;
    ThinnedEvents events{100ms, [this](const FlashEvent& e) { passed.push_back(e); }, [this] { return now; }};
};

FlashEvent packet(std::int64_t done, std::int64_t total) { return TransferProgress{done, total, Unit::packets}; }

// Packets arrive 1ms apart over one second against a 100ms interval; packet 1 passes at once,
// packet 1000 passes as the last, and 11 pass in all.
TEST(ProgressThinning, AThousandPacketsInASecondBecomeTenReportsAndTheLast) {
    Thinning t;
    for (int k = 1; k <= 1000; ++k) {
        t.events.on_event(packet(k, 1000));
        t.now += 1ms;
    }
    ASSERT_EQ(t.passed.size(), 11u);
    EXPECT_EQ(t.passed.front(), packet(1, 1000));
    EXPECT_EQ(t.passed.back(), packet(1000, 1000));
}

// Packet 2 arrives 10ms after packet 1 and is held, then released just ahead of the Notice; packet
// 3 is held again until flush().
TEST(ProgressThinning, HeldProgressPassesBeforeTheNextEventAndAtTheEnd) {
    Thinning t;
    t.events.on_event(packet(1, 4));
    t.now += 10ms;
    t.events.on_event(packet(2, 4));  // held: too soon
    t.events.on_event(flash::Notice{"Uploaded", std::nullopt});
    t.events.on_event(packet(3, 4));  // held again
    t.events.flush();
    const std::vector<FlashEvent> expected = {packet(1, 4), packet(2, 4), flash::Notice{"Uploaded", std::nullopt},
                                              packet(3, 4)};
    EXPECT_EQ(t.passed, expected);
}

// TransferStarted starts a new attempt, so its first packet passes even though no time has passed
// since the previous one.
TEST(ProgressThinning, ANewAttemptShowsItsFirstPacketAtOnce) {
    Thinning t;
    t.events.on_event(packet(1, 9));
    t.events.on_event(flash::TransferStarted{9, Unit::packets});
    t.events.on_event(packet(1, 9));
    EXPECT_EQ(t.passed.size(), 3u);
}

// A zero interval lets every packet through; this two-argument constructor uses the default clock.
TEST(ProgressThinning, NoIntervalPassesEverything) {
    std::vector<FlashEvent> passed;
    ThinnedEvents events(0ms, [&](const FlashEvent& e) { passed.push_back(e); });
    for (int k = 1; k <= 50; ++k) events.on_event(packet(k, 50));
    EXPECT_EQ(passed.size(), 50u);
}

}  // namespace
}  // namespace vx::fleet
