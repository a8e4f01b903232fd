// A flash's events, recorded for a test to read.
#pragma once

#include <cstddef>
#include <utility>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "device/flash/events.hpp"

namespace test_support {

class RecordedEvents final : public vx::flash::FlashEvents {
public:
    void on_event(const vx::flash::FlashEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }

    // Everything recorded so far; the record starts afresh.
    std::vector<vx::flash::FlashEvent> taken() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

    // The texts of the notices recorded so far.
    std::vector<std::string> notices() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& event : events_)
            if (const auto* notice = std::get_if<vx::flash::Notice>(&event)) texts.push_back(notice->text);
        return texts;
    }

    template <class Kind>
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& event : events_) n += std::holds_alternative<Kind>(event) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<vx::flash::FlashEvent> events_;
};

}  // namespace test_support
