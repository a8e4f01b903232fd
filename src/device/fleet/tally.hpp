// The count of a run's outcomes, as every summary shows it.
#pragma once

#include <string>
#include <vector>

#include "device/flash/outcome.hpp"

namespace vx::fleet {

struct Tally {
    int flashed = 0;
    int skipped = 0;
    int failed = 0;
    int interrupted = 0;  // stopped by an interrupt, or never started because of one
    int not_started = 0;  // kept from starting by the rollout (a canary failed, too many failures)
    bool operator==(const Tally&) const = default;
};

Tally tally(const std::vector<flash::FlashOutcome>& outcomes);

// "9 flashed, 1 skipped, 2 failed", then ", 1 interrupted" and
// ", 4 not started" when any was.
std::string tally_text(const Tally& tally);

}  // namespace vx::fleet
