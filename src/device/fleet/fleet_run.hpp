// A fleet run: one firmware onto many controllers, at most `jobs` at a time.
//
// Each controller goes through the same procedure as a single flash, with a
// flash context of its own, so one controller's failure or progress never
// touches another's. Around the flash the run may identify the controller
// first (to skip one already on a version, or to know the version before a
// confirmation) and again afterwards, until it answers or the verify time
// is up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device/model/device_info.hpp"
#include "device/flash/context.hpp"
#include "device/flash/result.hpp"
#include "device/fleet/fleet_options.hpp"
#include "device/fleet/fleet_outcome.hpp"
#include "device/flash/progress.hpp"

namespace vx::fleet {

// Learns what the run's controllers do. The run calls it from one thread at
// a time (never two calls at once), though not always the same thread.
class FleetObserver {
public:
    virtual ~FleetObserver() = default;
    virtual void started(const Target& target) { (void)target; }
    virtual void progress(const Target& target, const flash::ProgressMessage& message) = 0;
    virtual void finished(const ControllerOutcome& outcome) = 0;
};

// What the run needs of the world; tests stand in for the controllers.
struct FleetSeam {
    std::function<flash::flash_result(flash::FlashContext&, std::string_view firmware,
                                      std::string_view ip_address, std::string_view username,
                                      std::string_view password)>
        flash;
    // None when the controller does not answer.
    std::function<std::optional<model::device_info>(std::string_view ip_address, std::string_view username,
                                                    std::string_view password)>
        identify;
    // The flash context's environment for each controller.
    std::function<flash::FlashEnvironment()> environment;
    // Time between two identifications while waiting for a controller.
    std::chrono::duration<double> verify_interval{1.0};
};

// The real flash, identification and environment.
FleetSeam standard_fleet_seam();

class FleetRun {
public:
    FleetRun(FleetOptions options, std::vector<Target> targets, FleetObserver& observer,
             FleetSeam seam = standard_fleet_seam());
    FleetRun(const FleetRun&) = delete;
    FleetRun& operator=(const FleetRun&) = delete;

    // Works through every target; returns one outcome per target, in the
    // targets' order. Call once.
    std::vector<ControllerOutcome> run();

    // From any thread: no further controller starts, transfers in flight
    // stop (TFTP with an error packet to the device, HTTP uploads aborted),
    // waits for a controller to come back end.
    void interrupt();
    bool interrupted() const;

private:
    ControllerOutcome work_on(const Target& target);
    ControllerOutcome flash_one(const Target& target, flash::FlashContext& context);
    std::optional<model::device_info> identify(const Target& target);
    // Waits for the next identification; false when interrupted meanwhile.
    bool pause_between_identifications();
    void worker(std::size_t& next, std::vector<ControllerOutcome>& outcomes);

    FleetOptions options_;
    std::vector<Target> targets_;
    FleetObserver& observer_;
    FleetSeam seam_;

    mutable std::mutex mutex_;  // guards what follows, and serialises the observer
    std::condition_variable wake_;
    bool interrupted_ = false;
    std::set<flash::FlashContext*> in_flight_;
};

}  // namespace vx::fleet
