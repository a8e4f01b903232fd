// A run: one flash job per controller, at most `jobs` at a time. A single
// flash is a run of one.
//
// Each controller gets a job (flash/job.hpp) with a flash context of its
// own, so one controller's failure or progress never touches another's.
// Host names are resolved as a controller's turn comes. The rollout rules
// (flash/rollout_options.hpp) decide whether a controller whose turn comes
// starts at all. An observer learns what every controller does; a recorder,
// when given, keeps each outcome in the flash history; interrupt() stops the
// run from any thread.
// A run that may refuse one file for several models identifies every
// controller first (identify_all.hpp) and starts none when it refuses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device/flash/context.hpp"
#include "device/flash/events.hpp"
#include "device/flash/job.hpp"
#include "device/flash/options.hpp"
#include "device/flash/outcome.hpp"
#include "device/history/fault.hpp"
#include "device/history/recorder.hpp"
#include "device/fleet/identify_all.hpp"

namespace vx::fleet {

// Why a controller did not start although no interrupt came: the message of
// its outcome (kind not_started).
inline constexpr std::string_view MSG_CANARY_FAILED = "a canary controller failed";
std::string stopped_after_text(int failures);  // "stopped after N failures" ("1 failure")
// How the run may call an observer.
enum class ObserverCalls {
    // One call at a time: the run serialises the calls with a lock of its
    // own, held for the length of one call and for nothing else. For an
    // observer that keeps state without a lock of its own.
    one_at_a_time,
    // Calls about different controllers may come at the same time. The
    // observer guards what it shares and writes its output under a short
    // lock of its own (the command line's views), so that one controller's
    // output never waits on another's.
    concurrent,
};

// Learns what the run's controllers do: for each, started(), its events in
// order, then finished() — or only finished() for one the run never
// started. Whatever calls() says, a controller's calls come from the thread
// working on it, in that order, its transfer progress thinned first (see
// progress_interval()), and never while the run holds a lock that its
// per-packet path or interrupt() needs.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void started(const flash::Target& target) { (void)target; }
    virtual void event(const flash::Target& target, const flash::FlashEvent& event) = 0;
    virtual void finished(const flash::FlashOutcome& outcome) = 0;
    // One controller's transfer progress reaches event() at most this often
    // (see ThinnedEvents); zero passes every packet.
    virtual std::chrono::milliseconds progress_interval() const { return std::chrono::milliseconds(0); }
    // A controller's record could not be written to the flash history. Comes
    // once a run at most, before that controller's finished().
    virtual void history_not_written(const history::Fault& fault) { (void)fault; }
    virtual ObserverCalls calls() const { return ObserverCalls::one_at_a_time; }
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

    // Keeps every controller's outcome in `recorder` as it ends, before the
    // observer hears of it. Call before run(); the recorder must outlive it.
    void record_into(history::RunRecorder& recorder) { recorder_ = &recorder; }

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
    template <class Call>
    void tell(Call call);
    flash::FlashOutcome work_on(flash::Target target, bool canary, std::optional<flash::Identification> known);
    // Resolves `target` in place, so that its events carry the address.
    flash::FlashOutcome flash_one(flash::FlashContext& context, flash::Target& target);
    void worker(std::vector<flash::FlashOutcome>& outcomes);
    // Counts a controller that ended; a failure may stop the rollout.
    void ended(flash::FlashContext& context, const flash::FlashOutcome& outcome, bool canary);
    void record(const flash::FlashOutcome& outcome);

    flash::FlashOptions options_;
    std::vector<flash::Target> targets_;
    RunObserver& observer_;
    RunSeam seam_;
    history::RunRecorder* recorder_ = nullptr;
    std::size_t canaries_ = 0;  // the first targets, flashed before any other starts
    IdentifyAll first_;
    std::optional<std::string> refusal_;

    mutable std::mutex state_mutex_;  // guards what follows; never held while the observer runs
    bool interrupted_ = false;
    std::set<flash::FlashContext*> in_flight_;
    std::size_t next_ = 0;                   // the next target whose turn comes
    std::size_t canaries_running_ = 0;       // canaries not yet ended
    int failures_ = 0;
    std::optional<std::string> stopped_;     // why no further controller starts
    std::condition_variable turn_;           // a canary ended, or the run was interrupted
    // Serialises the observer's calls when it asks for one at a time; held
    // only while it runs.
    const bool serial_calls_;
    std::mutex observer_mutex_;
    bool history_fault_told_ = false;  // under observer_mutex_
};

}  // namespace vx::fleet
