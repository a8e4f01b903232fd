// How a run of several controllers protects the rest of a site: a few
// controllers first, and a stop once too many have failed. The run
// (fleet/fleet_run.hpp) applies these rules; without them every target
// starts in turn whatever happens to the others.
#pragma once

#include <optional>

namespace vx::flash {

struct RolloutOptions {
    // The first so many targets, in target order, are flashed (and
    // confirmed, when asked) before any other starts; if one of them fails,
    // no other starts. 0: no canaries.
    int canary = 0;
    // Once this many controllers have failed, no further one starts; those
    // running finish.
    std::optional<int> max_failures;

    bool given() const { return canary > 0 || max_failures.has_value(); }
};

}  // namespace vx::flash
