// Thins one controller's transfer progress before it reaches a view: a
// packet a millisecond would flood a terminal, a JSON reader or a window.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "device/flash/events.hpp"

namespace vx::fleet {

// Passes every event on, except that transfer progress passes at most once
// per `interval`: the first of a transfer, its last (done == total) and the
// latest one held back before any other event always pass. An interval of
// zero passes everything.
class ThinnedEvents final : public flash::FlashEvents {
public:
    using Clock = std::chrono::steady_clock;
    using Forward = std::function<void(const flash::FlashEvent&)>;

    ThinnedEvents(std::chrono::milliseconds interval, Forward forward,
                  std::function<Clock::time_point()> now = Clock::now);

    void on_event(const flash::FlashEvent& event) override;
    // The progress still held back, if any, passes now (the flash has ended).
    void flush();

private:
    std::chrono::milliseconds interval_;
    Forward forward_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> last_passed_;
    std::optional<flash::TransferProgress> held_;
};

}  // namespace vx::fleet
