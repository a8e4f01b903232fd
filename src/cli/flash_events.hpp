// A flash as JSON Lines for scripts: one object per line, each with its
// "event" ("message", "progress", "result"); the result is always the last.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "device/flash/result.hpp"

namespace vx::cli {

class FlashEventWriter {
public:
    using Clock = std::chrono::steady_clock;
    // Progress lines are at most this often; the last one is never held back.
    static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

    explicit FlashEventWriter(std::ostream& out, std::function<Clock::time_point()> now = Clock::now);

    // {"event":"message","text":…,"level":… or null}
    void message(std::string_view text, std::optional<std::string_view> level);
    // {"event":"progress","done":…,"total":…,"unit":"packets"|"bytes"}; held
    // back when the previous one is less than PROGRESS_INTERVAL old, unless
    // it is complete (done == total).
    void progress(std::int64_t done, std::int64_t total, std::string_view unit);
    // {"event":"result","success":…,"message":…,"level":…} with
    // "duration_s" and "speed_kbps" when the result has them. A progress line
    // still held back is written first.
    void result(const flash::flash_result& result);
    // The result line of a flash that ended without a result.
    void failure(std::string_view reason);

private:
    struct ProgressState {
        std::int64_t done = 0;
        std::int64_t total = 0;
        std::string unit;
    };
    void write_progress(const ProgressState& state);
    void line(const std::string& text);

    std::ostream& out_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> last_progress_;
    std::optional<ProgressState> held_;
};

}  // namespace vx::cli
