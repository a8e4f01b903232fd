// Every controller of a run asked what it is before any is flashed, for the
// run that must see the whole fleet first: several controllers given one
// file alone, which the guard refuses when they are of several models
// (firmware::mixed_models_guard). Each answer goes on to its controller's
// job, so that a controller is still asked once before its upload.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel_token.hpp"
#include "device/flash/context.hpp"
#include "device/flash/controller_address.hpp"
#include "device/flash/options.hpp"
#include "device/flash/outcome.hpp"

namespace vx::fleet {

class IdentifyAll {
public:
    // Whether a run of `count` controllers with `options` needs this pass.
    static bool needed(const flash::FlashOptions& options, std::size_t count);

    // Asks every target, `options.jobs` at a time, each through an
    // environment of its own; host names are resolved in place (one that
    // does not resolve is left for its job to report). Returns the guard's
    // one-line refusal, or none; none also when interrupted. Call once.
    std::optional<std::string> run(const flash::FlashOptions& options, std::vector<flash::Target>& targets,
                                   const std::function<flash::FlashEnvironment()>& environment);

    // What target `index` answered; none when it was not asked.
    std::optional<flash::Identification> answer(std::size_t index) const;

    // From any thread: identifications in flight end, no other starts.
    void interrupt() { stop_.interrupt(); }

private:
    CancelToken stop_;
    std::vector<std::optional<flash::Identification>> answers_;
};

// The outcomes of a run the guard refused: no controller started, each
// failed with the refusal.
std::vector<flash::FlashOutcome> refused_outcomes(const std::vector<flash::Target>& targets,
                                                  const std::string& refusal);

}  // namespace vx::fleet
