// The live view of a fleet run: rows drawn, cut to the terminal, redrawn in
// place, and what a terminal shows after a sequence of events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/fleet_live_view.hpp"

namespace vx::cli {
namespace {

// The lines a terminal shows after `text`: enough of a terminal for the
// view's own moves (line feed, carriage return, cursor up, clear below).
std::vector<std::string> screen_after(const std::string& text) {
    // Starts with one empty line. A line feed moves down and adds a line at the bottom; ESC[nA
    // moves up n lines; ESC[J drops the lines below and empties the current one. It handles only
    // sequences that end in A or J.
    std::vector<std::string> screen(1);
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            if (++line == screen.size()) screen.emplace_back();
        } else if (c == '\r') {
            // every line the view draws starts at the left edge already
        } else if (c == '\x1b') {
            // For "\x1b[2A", end points at 'A' and count is "2", so the cursor goes up two lines;
            // for "\x1b[J", count is empty and is never converted.
            const std::size_t end = text.find_first_of("AJ", i);
            const std::string count = text.substr(i + 2, end - i - 2);
            if (text[end] == 'A') line -= std::stoul(count);
            else screen.resize(line + 1), screen[line].clear();
            i = end;
        } else {
            screen[line] += c;
        }
    }
    // A final line feed leaves an empty last line, which a terminal would not show, so it is
    // dropped.
    if (screen.back().empty()) screen.pop_back();
    return screen;
}

TEST(LiveView, RowTexts) {
    // A row is two spaces, the address, two spaces, then a 20-cell bar and a percentage when a
    // total is known. For 300 of 1200 that is 25%, which fills 5 of 20 cells. A total of 0 shows
    // 0% and an empty bar. At width 16, 15 columns are used: the 12-column prefix leaves 3, so
    // "Grüße" keeps "Grü", counting ü as one column.
    const struct {
        LiveRow row;
        std::size_t width;
        std::string text;
    } cases[] = {
        {{"10.0.0.5", "starting", std::nullopt, std::nullopt}, 80, "  10.0.0.5  starting"},
        {{"10.0.0.5", "Sent 300/1200", 300, 1200}, 80, "  10.0.0.5  [#####...............]  25% Sent 300/1200"},
        {{"10.0.0.5", "done", 1200, 1200}, 80, "  10.0.0.5  [####################] 100% done"},
        {{"10.0.0.5", "odd", 5, 0}, 80, "  10.0.0.5  [....................]   0% odd"},
        // One column stays free so the terminal never wraps the row.
        {{"10.0.0.5", "Starting bootloader", std::nullopt, std::nullopt}, 16, "  10.0.0.5  Sta"},
        {{"10.0.0.5", "Grüße", std::nullopt, std::nullopt}, 16, "  10.0.0.5  Grü"},
        {{"10.0.0.5", "\x1b[2J", std::nullopt, std::nullopt}, 80, "  10.0.0.5  \\x1b[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(live_row_text(c.row, c.width), c.text);
    }
}

TEST(LiveView, AFrameReplacesTheRowsDrawnBefore) {
    const LiveFrame first{{}, {{"10.0.0.5", "a", std::nullopt, std::nullopt}, {"10.0.0.6", "b", std::nullopt, std::nullopt}}};
    const LiveFrame second{{"[10.0.0.5] flashed"}, {{"10.0.0.6", "c", std::nullopt, std::nullopt}}};
    // With 0 rows drawn before, the frame clears below and draws its rows. With 2 rows drawn, it
    // returns to the left edge, moves up 2, clears, writes the messages that scroll above and then
    // the rows.
    EXPECT_EQ(render_live_frame(first, 0, 80), "\x1b[J  10.0.0.5  a\n  10.0.0.6  b\n");
    EXPECT_EQ(render_live_frame(second, 2, 80), "\r\x1b[2A\x1b[J[10.0.0.5] flashed\n  10.0.0.6  c\n");
    // The earlier line "before" stays, and the first frame's two rows are fully replaced by the
    // second frame.
    EXPECT_EQ(screen_after("before\n" + render_live_frame(first, 0, 80) + render_live_frame(second, 2, 80)),
              (std::vector<std::string>{"before", "[10.0.0.5] flashed", "  10.0.0.6  c"}));
}

class LiveOutput : public ::testing::Test {
protected:
    void SetUp() override { out_ = ::open_memstream(&buffer_, &size_); }
    void TearDown() override { std::free(buffer_); }
    // Ends the view and returns all it wrote.
    std::string written() {
        // The view is destroyed first, so anything it writes as it ends reaches the stream before
        // fclose.
        view_.reset();
        std::fclose(out_);
        return std::string(buffer_, size_);
    }
    std::FILE* out_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::unique_ptr<LiveFleetOutput> view_;
};

TEST_F(LiveOutput, MessagesScrollAboveAndFinishedRowsLeave) {
    view_ = std::make_unique<LiveFleetOutput>(out_);
    const flash::Target a{"10.0.0.5", {}, {}, {}, {}}, b{"10.0.0.6", {}, {}, {}, {}};
    view_->started(a);
    view_->started(b);
    view_->event(a, flash::Notice{"Starting bootloader mode via HTTP...", std::nullopt});
    view_->event(b, flash::TransferProgress{3, 4, flash::Unit::packets});
    // Flushed so that buffer_ and size_ show everything written so far without closing the stream.
    std::fflush(out_);
    // While both run: the message above, one row each below it.
    const auto running = screen_after(std::string(buffer_, size_));
    ASSERT_EQ(running.size(), 3u);
    EXPECT_EQ(running[0], "[10.0.0.5] Starting bootloader mode via HTTP...");
    // a's row shows its latest notice text; b's row, with progress 3 of 4, shows a bar instead.
    EXPECT_EQ(running[1], "  10.0.0.5  Starting bootloader mode via HTTP...");
    EXPECT_TRUE(running[2].starts_with("  10.0.0.6  ")) << running[2];

    flash::FlashOutcome done;
    done.target = b;
    done.success = true;
    // A finished controller's row leaves and becomes a line "[ip] flashed" or "[ip] failed:
    // message"; once both have finished, only the lines that scrolled above are left on the
    // screen.
    view_->finished(done);
    done.target = a;
    done.success = false;
    done.message = "Timed out";
    view_->finished(done);
    EXPECT_EQ(screen_after(written()),
              (std::vector<std::string>{"[10.0.0.5] Starting bootloader mode via HTTP...", "[10.0.0.6] flashed",
                                        "[10.0.0.5] failed: Timed out"}));
}

// Driven by a real run on several threads at once: whatever the order, each
// controller's lines reach the screen once and no row is left behind.
TEST_F(LiveOutput, AParallelRunLeavesOneResultLinePerController) {
    // Each job sends 50 progress steps and one message, then reports success, except for the
    // address that ends in 7.
    fleet::RunSeam seam;
    seam.job.flash = [](flash::FlashContext& context, std::string_view, std::string_view ip, std::string_view,
                        std::string_view) {
        context.print_msg(flash::TransferStarted{50, flash::Unit::packets});
        for (std::int64_t sent = 1; sent <= 50; ++sent)
            context.print_msg(flash::TransferProgress{sent, 50, flash::Unit::packets});
        context.say("Uploaded " + std::string(ip));
        flash::flash_result uploaded;
        uploaded.success = true;
        uploaded.level = flash::LEVEL_SUCCESS;
        uploaded.msg = "Uploaded";
        return ip.ends_with('7') ? flash::failed_result(flash::FailureKind::transfer_timed_out, flash::LEVEL_ERROR,
                                                        "Timed out")
                                 : uploaded;
    };
    seam.environment = [] {
        flash::FlashEnvironment env = flash::standard_flash_environment();
        env.identify = [](std::string_view, std::string_view, std::string_view, const CancelToken&) {
            return std::optional<model::device_info>();
        };
        return env;
    };
    std::vector<flash::Target> targets;
    std::vector<std::string> expected;
    for (int n = 1; n <= 8; ++n) {
        const std::string ip = "10.0.0." + std::to_string(n);
        targets.push_back({ip, {}, {}, {}, {}});
        expected.push_back("[" + ip + "] Uploaded " + ip);
        expected.push_back("[" + ip + "] " + (n == 7 ? "failed: Timed out" : "flashed"));
    }
    flash::FlashOptions options;
    options.fleet = true;
    // Four jobs run at once over eight targets, so their lines interleave in any order.
    options.jobs = 4;
    view_ = std::make_unique<LiveFleetOutput>(out_);
    fleet::FleetRun(options, targets, *view_, seam).run();

    auto screen = screen_after(written());
    // Both lists are sorted because the order across threads varies; equal sorted lists mean each
    // line appears once and no row line is left.
    std::sort(screen.begin(), screen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(screen, expected);
}

}  // namespace
}  // namespace vx::cli
