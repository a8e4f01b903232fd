/*
 * Rate-limits transfer progress on its way to the forward callback. on_event passes progress at
 * most once per interval and keeps the newest suppressed one in held_; flush releases it. Any
 * other event flushes first, so held progress never arrives after it.
 */
#include "device/fleet/progress_thinning.hpp"

namespace vx::fleet {

ThinnedEvents::ThinnedEvents(std::chrono::milliseconds interval, Forward forward,
                             std::function<Clock::time_point()> now)
    : interval_(interval), forward_(std::move(forward)), now_(std::move(now)) {}

void ThinnedEvents::on_event(const flash::FlashEvent& event) {
    const auto* progress = std::get_if<flash::TransferProgress>(&event);
    if (interval_.count() == 0) {
        forward_(event);
        return;
    }
    if (!progress) {
        flush();
        // A new transfer (another attempt) shows its first progress at once.
        if (std::holds_alternative<flash::TransferStarted>(event)) last_passed_.reset();
        forward_(event);
        return;
    }
    const auto now = now_();
    const bool last = progress->done == progress->total;
    // With a 100 ms interval, progress at 0 ms passes, at 40 ms is held, and at 90 ms replaces the
    // held one. A final done == total passes at once and drops what was held.
    if (!last && last_passed_ && now - *last_passed_ < interval_) {
        held_ = *progress;
        return;
    }
    held_.reset();
    last_passed_ = now;
    forward_(event);
}

void ThinnedEvents::flush() {
    if (!held_) return;
    const flash::TransferProgress held = *held_;
    held_.reset();
    last_passed_ = now_();
    forward_(held);
}

}  // namespace vx::fleet
