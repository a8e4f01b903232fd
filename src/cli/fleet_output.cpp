/*
 * Formats the plain-text fleet output: TextFleetOutput turns each controller's notices and
 * progress into one "[address] text" line on its output stream and its outcome into a result line,
 * and summary_table builds the end-of-run table and tally from all outcomes. result_text gives the
 * result wording used by these lines, by the table's last column and by the live view's scrolled
 * lines.
 */
#include "cli/fleet_output.hpp"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "cli/history_warning.hpp"
#include "cli/output.hpp"
#include "device/fleet/tally.hpp"

namespace vx::cli {

namespace {

std::string seconds_column(const std::optional<double>& seconds) {
    // A missing duration prints "-"; otherwise one decimal place, so 12.345 prints as "12.3".
    if (!seconds) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << *seconds;
    return text.str();
}

}  // namespace

void TextFleetOutput::line(const std::string& address, const std::string& text) {
    out_.write("[" + address + "] " + terminal_safe(text) + "\n");
}

void TextFleetOutput::event(const flash::Target& target, const flash::FlashEvent& event) {
    // Only notices and progress print a line; any other event kind, such as a transfer start,
    // prints nothing.
    if (const auto* notice = std::get_if<flash::Notice>(&event)) line(target.ip_address, notice->text);
    else if (const auto* progress = std::get_if<flash::TransferProgress>(&event))
        line(target.ip_address, flash::progress_text(*progress));
}

void TextFleetOutput::finished(const flash::FlashOutcome& outcome) {
    line(outcome.target.shown_address(), result_text(outcome));
}

void TextFleetOutput::history_not_written(const history::Fault& fault) { write_history_warning(err_, fault); }

std::string result_text(const flash::FlashOutcome& outcome) {
    // Checked in this order: dry run, skipped, flashed, interrupted; anything else is a failure,
    // worded "not started" when the run never started the controller.
    if (outcome.dry_run) return dry_run_result_text(outcome);
    if (outcome.skipped) return "skipped";
    if (outcome.success) return "flashed";
    if (outcome.interrupted) return "interrupted: " + outcome.message;
    return (outcome.started ? "failed: " : "not started: ") + outcome.message;
}

std::string summary_table(const std::vector<flash::FlashOutcome>& outcomes, SummaryForm form) {
    // The host names column only when some controller was given by name, so
    // that a list of addresses prints the table it always did.
    const bool host_names = std::any_of(outcomes.begin(), outcomes.end(),
                                        [](const flash::FlashOutcome& o) { return o.target.host_name.has_value(); });
    // Each header and its cells take the same pad_right width, so a column added or changed here
    // must change in the row below as well.
    std::string table =
        pad_right("Address", 18) + (host_names ? pad_right("Host name", 26) : "") + pad_right("Name", 22) +
        (form.firmware ? pad_right("Tag", 8) + pad_right("Firmware", 30) : "") + pad_right("Before", 12) +
        pad_right("After", 12) + pad_right("Seconds", 9) + "Result\n";
    for (const auto& o : outcomes) {
        table += pad_right(o.target.shown_address(), 18) +
                 (host_names ? pad_right(terminal_safe(o.target.host_name.value_or("-")), 26) : "") +
                 pad_right(terminal_safe(o.target.name.value_or("-")), 22) +
                 (form.firmware ? pad_right(terminal_safe(tag_cell(o)), 8) +
                                      pad_right(terminal_safe(firmware_cell(o)), 30)
                                : "") +
                 pad_right(terminal_safe(o.sw_version_before.value_or("-")), 12) +
                 pad_right(terminal_safe(o.sw_version_after.value_or("-")), 12) +
                 pad_right(seconds_column(o.duration_s), 9) + terminal_safe(result_text(o)) + "\n";
    }
    // The tally line takes the dry-run wording when form.dry_run is set.
    const fleet::Tally counts = fleet::tally(outcomes);
    return table + (form.dry_run ? dry_run_tally_text(counts) : fleet::tally_text(counts)) + "\n";
}

}  // namespace vx::cli
