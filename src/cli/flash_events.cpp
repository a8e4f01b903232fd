/*
 * Writes one controller's flash as JSON Lines and throttles progress lines to at most one per
 * PROGRESS_INTERVAL. A progress update that arrives too soon is kept in held_, and each newer
 * update replaces it. A message writes the held line only if the interval has passed by then; a
 * result always writes it. The clock is a constructor argument, so the throttling can run on
 * supplied time points.
 */
#include "cli/flash_events.hpp"

#include "cli/json_output.hpp"

namespace vx::cli {

FlashEventWriter::FlashEventWriter(std::ostream& out, std::function<Clock::time_point()> now)
    : out_(out), now_(std::move(now)) {}

void FlashEventWriter::line(const std::string& text) {
    // Flushed line by line: a script reading the pipe sees each event as it happens.
    out_ << text << '\n' << std::flush;
}

void FlashEventWriter::message(std::string_view text, std::optional<std::string_view> level) {
    // A progress line held back belongs before this message or nowhere.
    if (held_ && (!last_progress_ || now_() - *last_progress_ >= PROGRESS_INTERVAL)) write_progress(*held_);
    held_.reset();
    nlohmann::ordered_json event;
    event["event"] = "message";
    event["text"] = text;
    event["level"] = level ? nlohmann::ordered_json(*level) : nlohmann::ordered_json(nullptr);
    line(json_text(event));
}

void FlashEventWriter::progress(std::int64_t done, std::int64_t total, std::string_view unit) {
    ProgressState state{done, total, std::string(unit)};
    const auto now = now_();
    // The first update is always written, since no earlier one exists, and so is a complete one.
    if (done == total || !last_progress_ || now - *last_progress_ >= PROGRESS_INTERVAL) {
        write_progress(state);
        held_.reset();
    } else {
        held_ = std::move(state);
    }
}

void FlashEventWriter::write_progress(const ProgressState& state) {
    nlohmann::ordered_json event;
    event["event"] = "progress";
    event["done"] = state.done;
    event["total"] = state.total;
    event["unit"] = state.unit;
    // The time is taken when the line is written, not when the update arrived, and it starts the
    // next interval.
    last_progress_ = now_();
    line(json_text(event));
}

void FlashEventWriter::result(const flash::flash_result& result) {
    // Unlike message, no interval is checked here, so the last progress before the result always
    // appears.
    if (held_) write_progress(*held_);
    held_.reset();
    nlohmann::ordered_json event;
    event["event"] = "result";
    event["success"] = result.success;
    event["message"] = result.msg;
    event["level"] = result.level;
    if (result.duration_s) event["duration_s"] = *result.duration_s;
    if (result.speed_kbps) event["speed_kbps"] = *result.speed_kbps;
    line(json_text(event));
}

void FlashEventWriter::failure(std::string_view reason) {
    result(flash::failed_result(flash::LEVEL_ERROR, reason));
}

}  // namespace vx::cli
