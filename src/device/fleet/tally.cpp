/*
 * Sorts a run's outcomes into Tally's five counts and renders them as the one-line summary.
 */
#include "device/fleet/tally.hpp"

namespace vx::fleet {

Tally tally(const std::vector<flash::FlashOutcome>& outcomes) {
    Tally counts;
    for (const auto& outcome : outcomes) {
        // Each outcome counts once, under the first flag that holds in this order: skipped wins
        // over success, and interrupted wins over not started.
        if (outcome.skipped) ++counts.skipped;
        else if (outcome.success) ++counts.flashed;
        else if (outcome.interrupted) ++counts.interrupted;
        else if (!outcome.started) ++counts.not_started;
        else ++counts.failed;
    }
    return counts;
}

std::string tally_text(const Tally& counts) {
    std::string text = std::to_string(counts.flashed) + " flashed, " + std::to_string(counts.skipped) + " skipped, " +
                       std::to_string(counts.failed) + " failed";
    if (counts.interrupted) text += ", " + std::to_string(counts.interrupted) + " interrupted";
    if (counts.not_started) text += ", " + std::to_string(counts.not_started) + " not started";
    return text;
}

}  // namespace vx::fleet
