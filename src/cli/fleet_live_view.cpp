/*
 * Draws the fleet run on a terminal as a block of per-controller rows redrawn in place, with
 * message and result lines scrolling above it. Each observer call edits the shared LiveFrame under
 * the mutex and then calls draw, which renders the frame with render_live_frame, writes it and
 * remembers how many rows are on screen, so the next frame backs up over exactly those rows.
 * Scrolled lines are printed once and dropped after each draw, while a row stays until its
 * controller finishes. Progress that only moves a bar is redrawn only once LIVE_REDRAW_EVERY has
 * passed since the last draw.
 */
#include "cli/fleet_live_view.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "cli/fleet_output.hpp"
#include "cli/history_warning.hpp"
#include "cli/output.hpp"

namespace vx::cli {

namespace {

// Used when the terminal width cannot be read.
constexpr std::size_t DEFAULT_COLUMNS = 80;
constexpr std::string_view CURSOR_UP = "\x1b[";  // followed by "<n>A"
constexpr std::string_view CLEAR_TO_END = "\x1b[J";

// The first `columns` code points of UTF-8 `text`.
std::string cut(std::string_view text, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        // Only lead bytes count, since bytes of the form 10xxxxxx continue a character: for "aé b"
        // with columns 2, 'a' and the lead byte of 'é' make seen 2, the continuation byte is
        // skipped, and the space at index 3 returns the first 3 bytes, "aé".
        if (seen++ == columns) return std::string(text.substr(0, i));
    }
    // Text of at most `columns` characters comes back whole.
    return std::string(text);
}

std::string bar(std::int64_t done, std::int64_t total) {
    // A zero or negative total gives an empty bar, and the clamp keeps a done above total from
    // overfilling it: 300 of 1200 is 0.25, so 5 of 20 cells are full and the percent is 25.
    const double share = total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    const auto full = static_cast<std::size_t>(share * LIVE_BAR_WIDTH);
    std::string percent = std::to_string(static_cast<int>(share * 100));
    // Right-aligns the percent in three characters: "5" becomes "  5", "100" stays as it is.
    percent.insert(0, 3 - std::min<std::size_t>(3, percent.size()), ' ');
    return "[" + std::string(full, '#') + std::string(LIVE_BAR_WIDTH - full, '.') + "] " + percent + "% ";
}

std::size_t terminal_columns(std::FILE* out) {
    winsize size{};
    // A failed ioctl or a reported width of zero falls back to 80 columns.
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DEFAULT_COLUMNS;
}

}  // namespace

std::string live_row_text(const LiveRow& row, std::size_t width) {
    // Indented and without brackets: the rows read apart from the lines above.
    std::string text = "  " + row.address + "  ";
    if (row.done && row.total) text += bar(*row.done, *row.total);
    text += terminal_safe(row.status);
    // One column is kept free so a full-width row never wraps, which would put more lines on
    // screen than the row count the next frame backs up over; a width of 0 or 1 still yields one
    // column.
    return cut(text, width > 1 ? width - 1 : 1);
}

std::string render_live_frame(const LiveFrame& frame, std::size_t previous_rows, std::size_t width) {
    std::string text;
    // Returns to column 0 and moves up over the previous frame's rows, so the clear below erases
    // them; on the first frame nothing moves.
    if (previous_rows > 0) text += "\r" + std::string(CURSOR_UP) + std::to_string(previous_rows) + "A";
    text += CLEAR_TO_END;
    for (const auto& line : frame.scrolled) text += line + "\n";
    for (const auto& row : frame.rows) text += live_row_text(row, width) + "\n";
    return text;
}

LiveFleetOutput::LiveFleetOutput(std::FILE* out) : out_(out) {}

LiveFleetOutput::~LiveFleetOutput() {
    // Whatever is still drawn goes, so the summary starts on a clean line.
    const std::lock_guard lock(mutex_);
    frame_.rows.clear();
    // With the rows cleared, a draw backs over what is on screen and erases it, leaving the cursor
    // where the summary begins.
    if (drawn_rows_ > 0) draw();
}

LiveRow* LiveFleetOutput::row_of(const std::string& address) {
    const auto row = std::find_if(frame_.rows.begin(), frame_.rows.end(),
                                  [&](const LiveRow& r) { return r.address == address; });
    // Null when the controller has no row, as after it finished; event then ignores the call.
    return row == frame_.rows.end() ? nullptr : &*row;
}

void LiveFleetOutput::started(const flash::Target& target) {
    const std::lock_guard lock(mutex_);
    frame_.rows.push_back({target.ip_address, "starting", std::nullopt, std::nullopt});
    draw();
}

void LiveFleetOutput::event(const flash::Target& target, const flash::FlashEvent& event) {
    const std::lock_guard lock(mutex_);
    LiveRow* row = row_of(target.ip_address);
    if (!row) return;
    if (const auto* started = std::get_if<flash::TransferStarted>(&event)) {
        // Only the total is stored; the row is not redrawn until progress or a message comes.
        row->total = started->total;
        return;
    }
    if (const auto* progress = std::get_if<flash::TransferProgress>(&event)) {
        // Progress stays on its row.
        row->total = progress->total;
        row->done = progress->done;
        row->status = flash::progress_text(*progress);
        // A bar-only change is kept in the row even when not drawn, so the next draw shows it.
        if (Clock::now() - last_draw_ >= LIVE_REDRAW_EVERY) draw();
        return;
    }
    if (const auto* notice = std::get_if<flash::Notice>(&event)) {
        // A message also scrolls above the rows.
        row->status = notice->text;
        frame_.scrolled.push_back("[" + target.ip_address + "] " + terminal_safe(notice->text));
        // A message is drawn at once, with no throttling.
        draw();
    }
}

void LiveFleetOutput::finished(const flash::FlashOutcome& outcome) {
    const std::string address = outcome.target.shown_address();
    const std::lock_guard lock(mutex_);
    // The row is removed and its result line scrolls above the remaining rows in the same draw.
    std::erase_if(frame_.rows, [&](const LiveRow& r) { return r.address == address; });
    frame_.scrolled.push_back("[" + address + "] " + terminal_safe(result_text(outcome)));
    draw();
}

void LiveFleetOutput::history_not_written(const history::Fault& fault) {
    // Standard error is mostly the same terminal: the rows are taken away
    // while the warning is written, and drawn again under it.
    std::vector<LiveRow> rows = std::move(frame_.rows);
    // Drawing with no rows erases them before the warning is written; restoring and drawing again
    // puts them back below it.
    frame_.rows.clear();
    draw();
    write_history_warning(stderr, fault);
    frame_.rows = std::move(rows);
    draw();
}

void LiveFleetOutput::draw() {
    const std::string text = render_live_frame(frame_, drawn_rows_, terminal_columns(out_));
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    // The row count on screen steers the next frame's cursor move; the scrolled lines are cleared
    // because they are already printed.
    drawn_rows_ = frame_.rows.size();
    frame_.scrolled.clear();
    last_draw_ = Clock::now();
}

bool live_view_possible(int fd) {
    const char* term = std::getenv("TERM");
    // Needs a terminal and a TERM that is set, non-empty and not "dumb".
    return ::isatty(fd) == 1 && term && *term && std::string_view(term) != "dumb";
}

}  // namespace vx::cli
