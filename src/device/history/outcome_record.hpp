// A flash's outcome as the history keeps it: the one translation from what
// a flash job ended with to a FlashRecord, for the command line and the
// window alike.
#pragma once

#include <string_view>

#include "device/flash/outcome.hpp"
#include "device/history/record.hpp"

namespace vx::history {

// OUTCOME_FLASHED, OUTCOME_SKIPPED, OUTCOME_NOT_STARTED (never started,
// whatever stopped the run), OUTCOME_INTERRUPTED or OUTCOME_FAILED.
std::string_view outcome_name(const flash::FlashOutcome& outcome);

// The record of `outcome` on top of `run`, the facts every flash of the run
// shares (run_id, program_version, os_user, source and the firmware's
// file, digest and size): the controller as it was targeted and
// identified, its versions, the transport, the outcome with its message,
// the times and the duration.
FlashRecord outcome_record(const flash::FlashOutcome& outcome, FlashRecord run);

}  // namespace vx::history
