/*
 * Formats a failed history write three ways from one write_failure_text: a terminal-safe warning
 * line, a JSON warning event, and that line written directly to a C stream.
 */
#include "cli/history_warning.hpp"

#include "cli/output.hpp"

namespace vx::cli {

std::string history_warning_line(const history::Fault& fault) {
    return "Warning: " + terminal_safe(model::replace_invalid_utf8(history::write_failure_text(fault)));
}

nlohmann::ordered_json history_warning_event(const history::Fault& fault) {
    nlohmann::ordered_json event;
    event["event"] = "warning";
    // The raw text goes into the event; json_text escapes characters unsafe for a terminal when it
    // is written.
    event["text"] = history::write_failure_text(fault);
    event["kind"] = history::kind_name(fault.kind);
    return event;
}

void write_history_warning(std::FILE* err, const history::Fault& fault) {
    const std::string line = history_warning_line(fault) + "\n";
    // Written and flushed at once, so the warning is not held back behind other output on `err`.
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
}

}  // namespace vx::cli
