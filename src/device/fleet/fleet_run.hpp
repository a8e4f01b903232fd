// A run: one flash job per controller, at most `jobs` at a time. A single
// flash is a run of one.
//
// Each controller gets a job (flash/job.hpp) with a flash context of its
// own, so one controller's failure or progress never touches another's.
// Host names are resolved as a controller's turn comes. An observer learns
// what every controller does; interrupt() stops the run from any thread.
// A run that may refuse one file for several models identifies every
// controller first (identify_all.hpp) and starts none when it refuses.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "device/flash/context.hpp"
#include "device/flash/events.hpp"
#include "device/flash/job.hpp"
#include "device/flash/options.hpp"
#include "device/flash/outcome.hpp"
#include "device/fleet/identify_all.hpp"

namespace vx::fleet {

// Learns what the run's controllers do: for each, started(), its events in
// order, then finished() — or only finished() for one the run never
// started. Calls come from the controllers' threads, one at a time, never
// while the run holds a lock that its per-packet path or interrupt() needs.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void started(const flash::Target& target) { (void)target; }
    virtual void event(const flash::Target& target, const flash::FlashEvent& event) = 0;
    virtual void finished(const flash::FlashOutcome& outcome) = 0;
    // One controller's transfer progress reaches event() at most this often
    // (see ThinnedEvents); zero passes every packet.
    virtual std::chrono::milliseconds progress_interval() const { return std::chrono::milliseconds(0); }
};

// What the run needs of the world; tests stand in for the controllers.
struct RunSeam {
    flash::JobSeam job = flash::standard_job_seam();
    // The flash context's environment for each controller.
    std::function<flash::FlashEnvironment()> environment = flash::standard_flash_environment;
};

class FleetRun {
public:
    FleetRun(flash::FlashOptions options, std::vector<flash::Target> targets, RunObserver& observer,
             RunSeam seam = {});
    FleetRun(const FleetRun&) = delete;
    FleetRun& operator=(const FleetRun&) = delete;

    // Works through every target; returns one outcome per target, in the
    // targets' order. Call once.
    std::vector<flash::FlashOutcome> run();

    // From any thread: no further controller starts, transfers in flight
    // stop (TFTP with an error packet to the device, HTTP uploads aborted),
    // identifications and waits for a controller to come back end at once.
    void interrupt();
    bool interrupted() const;
    // Once run() has returned: why no controller was started, when the
    // run refused one file for controllers of several models.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    flash::FlashOutcome work_on(flash::Target target, std::optional<flash::Identification> known);
    void worker(std::size_t& next, std::vector<flash::FlashOutcome>& outcomes);

    flash::FlashOptions options_;
    std::vector<flash::Target> targets_;
    RunObserver& observer_;
    RunSeam seam_;
    IdentifyAll first_;
    std::optional<std::string> refusal_;

    mutable std::mutex state_mutex_;  // guards what follows; never held while the observer runs
    bool interrupted_ = false;
    std::set<flash::FlashContext*> in_flight_;
    // Serialises the observer's calls; held only while it runs.
    std::mutex observer_mutex_;
};

}  // namespace vx::fleet
