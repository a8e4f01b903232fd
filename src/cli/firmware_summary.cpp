/*
 * Formats the fleet summary's firmware cells and JSON members, and a dry run's wording and totals,
 * from FlashOutcome and fleet::Tally values.
 */
#include "cli/firmware_summary.hpp"

namespace vx::cli {

namespace {

using Json = nlohmann::ordered_json;

// The tag is empty both for a controller that was never identified and for one whose
// identification carried no tag.
std::optional<std::string> fw_tag_of(const flash::FlashOutcome& outcome) {
    return outcome.identified ? outcome.identified->fw_tag : std::nullopt;
}

}  // namespace

SummaryForm summary_form(const flash::FlashOptions& options) {
    return {options.names_firmware(), options.dry_run};
}

std::string tag_cell(const flash::FlashOutcome& outcome) { return fw_tag_of(outcome).value_or("-"); }

// Only the file name is shown, never its folder. The version follows in parentheses when it is
// known.
std::string firmware_cell(const flash::FlashOutcome& outcome) {
    if (!outcome.firmware) return "-";
    const std::string name = outcome.firmware->filename().string();
    return outcome.firmware_version ? name + " (" + *outcome.firmware_version + ")" : name;
}

void add_firmware_members(Json& object, const flash::FlashOutcome& outcome) {
    const auto tag = fw_tag_of(outcome);
    object["fw_tag"] = tag ? Json(*tag) : Json(nullptr);
    object["firmware"] = outcome.firmware ? Json(outcome.firmware->filename().string()) : Json(nullptr);
    object["firmware_version"] = outcome.firmware_version ? Json(*outcome.firmware_version) : Json(nullptr);
}

// The tests run in order: skipped beats success, and interrupted beats failed. A success shows the
// outcome's message with no prefix. A failure is "failed:" once the flash has started and "not
// started:" before that.
std::string dry_run_result_text(const flash::FlashOutcome& outcome) {
    if (outcome.skipped) return "skipped: " + outcome.message;
    if (outcome.success) return outcome.message;
    if (outcome.interrupted) return "interrupted: " + outcome.message;
    return (outcome.started ? "failed: " : "not started: ") + outcome.message;
}

std::string dry_run_tally_text(const fleet::Tally& counts) {
    std::string text = fleet::tally_text(counts);  // "4 flashed, ..."
    // The words go after the first space: "4 flashed, 1 skipped" becomes "4 would be flashed, 1
    // skipped".
    text.insert(text.find(' ') + 1, "would be ");
    return text;
}

// Same members as summary_json's ordinary totals, except that "flashed" is named "would_flash".
Json dry_run_totals(const fleet::Tally& counts) {
    return Json{{"would_flash", counts.flashed},
                {"skipped", counts.skipped},
                {"failed", counts.failed},
                {"interrupted", counts.interrupted},
                {"not_started", counts.not_started}};
}

}  // namespace vx::cli
