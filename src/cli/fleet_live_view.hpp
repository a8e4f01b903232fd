// The fleet run on a terminal: one line per running controller, redrawn in
// place under the event lines that scroll above it. Used only when standard
// output is a terminal; scripts and pipes get the plain event lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/fleet/fleet_run.hpp"

namespace vx::cli {

// Redraws that only move a bar come at most this often.
inline constexpr std::chrono::milliseconds LIVE_REDRAW_EVERY{100};
// Cells of a row's progress bar.
inline constexpr std::size_t LIVE_BAR_WIDTH = 20;

// One running controller's line.
struct LiveRow {
    std::string address;
    std::string status;  // its latest message
    std::optional<std::int64_t> done;
    std::optional<std::int64_t> total;
};

// What the view shows at one moment.
struct LiveFrame {
    std::vector<std::string> scrolled;  // lines that go above the rows, once
    std::vector<LiveRow> rows;          // the running controllers, in the order they started
};

// "  10.0.0.5  [#####...............]  25% Sent 300/1200", cut to `width`
// columns (at least one column is left free, so the terminal never wraps).
std::string live_row_text(const LiveRow& row, std::size_t width);

// The text that replaces the `previous_rows` rows drawn last with `frame`:
// back up over them, clear, the scrolled lines, then one line per row.
std::string render_live_frame(const LiveFrame& frame, std::size_t previous_rows, std::size_t width);

// The observer that draws the view on `out`, a terminal. Its frame is
// shared by every controller: a call changes it and, when a redraw is due,
// renders and writes it whole, all under the view's own lock (frames must
// reach the terminal in the order they were rendered). The run's locks are
// never held meanwhile, and progress that only moves a bar takes the lock
// without writing until a redraw is due.
class LiveFleetOutput final : public fleet::RunObserver {
public:
    explicit LiveFleetOutput(std::FILE* out = stdout);
    ~LiveFleetOutput() override;
    void started(const flash::Target& target) override;
    void event(const flash::Target& target, const flash::FlashEvent& event) override;
    void finished(const flash::FlashOutcome& outcome) override;
    // The warning line goes to standard error, the rows out of its way.
    void history_not_written(const history::Fault& fault) override;
    // The rows redraw at most every LIVE_REDRAW_EVERY anyway.
    std::chrono::milliseconds progress_interval() const override { return LIVE_REDRAW_EVERY; }
    fleet::ObserverCalls calls() const override { return fleet::ObserverCalls::concurrent; }

private:
    using Clock = std::chrono::steady_clock;
    LiveRow* row_of(const std::string& address);
    void draw();

    std::mutex mutex_;  // guards everything below
    std::FILE* out_;
    LiveFrame frame_;
    std::size_t drawn_rows_ = 0;
    Clock::time_point last_draw_{};
};

// True when `fd` is a terminal that understands cursor moves (not TERM=dumb).
bool live_view_possible(int fd);

}  // namespace vx::cli
