// A flash's events held for the window's UI thread, which takes them on its
// timer: the flash never waits for the window, and the window never blocks
// on the flash.
#pragma once

#include <optional>

#include "device/flash/events.hpp"
#include "gui/spsc_queue.hpp"

namespace vx::gui {

class QueuedEvents final : public flash::FlashEvents {
public:
    // Producer side: the flash's thread.
    void on_event(const flash::FlashEvent& event) override { queue_.put(event); }

    // Consumer side: the UI thread.
    std::optional<flash::FlashEvent> take() { return queue_.take(); }
    bool empty() const { return queue_.empty(); }

private:
    SpscQueue<flash::FlashEvent> queue_;
};

}  // namespace vx::gui
