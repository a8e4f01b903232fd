#include "cli/fleet_output.hpp"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/output.hpp"

namespace vx::cli {

namespace {

using Json = nlohmann::ordered_json;

// Controllers' texts may hold any bytes: invalid UTF-8 becomes U+FFFD.
std::string json_line(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

void write(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

std::string seconds_column(const std::optional<double>& seconds) {
    if (!seconds) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << *seconds;
    return text.str();
}

}  // namespace

std::optional<std::int64_t> ProgressThinning::total(const std::string& address) const {
    const auto it = totals_.find(address);
    return it == totals_.end() ? std::nullopt : std::optional(it->second);
}

bool ProgressThinning::due(const std::string& address, std::int64_t done) {
    const auto now = Clock::now();
    const auto last = last_.find(address);
    const bool final = total(address) == done;
    if (last != last_.end() && !final && now - last->second < every_) return false;
    last_[address] = now;
    return true;
}

void TextFleetOutput::line(const std::string& address, const std::string& text) {
    write(out_, "[" + address + "] " + terminal_safe(text) + "\n");
}

void TextFleetOutput::progress(const fleet::Target& target, const flash::ProgressMessage& message) {
    const std::string& address = target.ip_address;
    if (message.progress && message.progress->maximum) thinning_.set_total(address, *message.progress->maximum);
    if (!message.msg) return;
    if (message.progress && message.progress->value && !thinning_.due(address, *message.progress->value)) return;
    line(address, *message.msg);
}

void TextFleetOutput::finished(const fleet::ControllerOutcome& outcome) {
    line(outcome.ip_address.value_or("?"), result_text(outcome));
}

void JsonFleetOutput::progress(const fleet::Target& target, const flash::ProgressMessage& message) {
    const std::string& address = target.ip_address;
    if (message.progress && message.progress->maximum) thinning_.set_total(address, *message.progress->maximum);
    if (message.progress && message.progress->value) {
        const std::int64_t done = *message.progress->value;
        if (!thinning_.due(address, done)) return;
        Json event;
        event["event"] = "progress";
        event["ip_address"] = address;
        event["done"] = done;
        const auto total = thinning_.total(address);
        event["total"] = total ? Json(*total) : Json(nullptr);
        // TFTP reports packets on one overwritten line; the HTTP upload bytes.
        event["unit"] = message.singleline.value_or(false) ? "packets" : "bytes";
        write(out_, json_line(event));
        return;
    }
    if (!message.msg) return;
    Json event;
    event["event"] = "message";
    event["ip_address"] = address;
    event["text"] = *message.msg;
    event["level"] = message.level.value_or("INFO");
    write(out_, json_line(event));
}

void JsonFleetOutput::finished(const fleet::ControllerOutcome& outcome) {
    Json event;
    event["event"] = "result";
    event["ip_address"] = outcome.ip_address.value_or("");
    event["success"] = outcome.success.value_or(false);
    event["message"] = outcome.message.value_or("");
    event["level"] = outcome.success.value_or(false) ? "SUCCESS" : "ERROR";
    if (outcome.duration_s) event["duration_s"] = *outcome.duration_s;
    write(out_, json_line(event));
}

std::string result_text(const fleet::ControllerOutcome& outcome) {
    if (outcome.skipped.value_or(false)) return "skipped";
    if (outcome.success.value_or(false)) return "flashed";
    const std::string reason = outcome.message.value_or("");
    return (outcome.interrupted.value_or(false) ? "interrupted: " : "failed: ") + reason;
}

std::string summary_table(const std::vector<fleet::ControllerOutcome>& outcomes) {
    // The host names column only when some controller was given by name, so
    // that a list of addresses prints the table it always did.
    const bool host_names = std::any_of(outcomes.begin(), outcomes.end(),
                                        [](const fleet::ControllerOutcome& o) { return o.host_name.has_value(); });
    std::string table = pad_right("Address", 18) + (host_names ? pad_right("Host name", 26) : "") +
                        pad_right("Name", 22) + pad_right("Before", 12) + pad_right("After", 12) +
                        pad_right("Seconds", 9) + "Result\n";
    int flashed = 0, skipped = 0, failed = 0, interrupted = 0;
    for (const auto& o : outcomes) {
        table += pad_right(o.ip_address.value_or("?"), 18) +
                 (host_names ? pad_right(terminal_safe(o.host_name.value_or("-")), 26) : "") +
                 pad_right(terminal_safe(o.name.value_or("-")), 22) +
                 pad_right(terminal_safe(o.sw_version_before.value_or("-")), 12) +
                 pad_right(terminal_safe(o.sw_version_after.value_or("-")), 12) +
                 pad_right(seconds_column(o.duration_s), 9) + terminal_safe(result_text(o)) + "\n";
        if (o.skipped.value_or(false)) ++skipped;
        else if (o.success.value_or(false)) ++flashed;
        else if (o.interrupted.value_or(false)) ++interrupted;
        else ++failed;
    }
    table += std::to_string(flashed) + " flashed, " + std::to_string(skipped) + " skipped, " +
             std::to_string(failed) + " failed";
    if (interrupted) table += ", " + std::to_string(interrupted) + " interrupted";
    return table + "\n";
}

std::string summary_json(const std::vector<fleet::ControllerOutcome>& outcomes) {
    Json summary;
    summary["event"] = "summary";
    summary["results"] = Json::array();
    for (const auto& outcome : outcomes) summary["results"].push_back(fleet::to_json(outcome));
    return json_line(summary);
}

}  // namespace vx::cli
