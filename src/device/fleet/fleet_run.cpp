#include "device/fleet/fleet_run.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "common/errors.hpp"
#include "device/fleet/progress_thinning.hpp"

namespace vx::fleet {

FleetRun::FleetRun(flash::FlashOptions options, std::vector<flash::Target> targets, RunObserver& observer,
                   RunSeam seam)
    : options_(std::move(options)), targets_(std::move(targets)), observer_(observer), seam_(std::move(seam)) {
    options_.jobs = std::clamp(options_.jobs, flash::MIN_JOBS, flash::MAX_JOBS);
}

std::vector<flash::FlashOutcome> FleetRun::run() {
    if (IdentifyAll::needed(options_, targets_.size())) {
        refusal_ = first_.run(options_, targets_, seam_.environment);
        if (refusal_) return refused_outcomes(targets_, *refusal_);
    }
    std::vector<flash::FlashOutcome> outcomes(targets_.size());
    std::size_t next = 0;
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(options_.jobs), targets_.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([this, &next, &outcomes] { worker(next, outcomes); });
    for (auto& thread : threads) thread.join();
    return outcomes;
}

void FleetRun::interrupt() {
    std::lock_guard lock(state_mutex_);
    interrupted_ = true;
    first_.interrupt();
    for (flash::FlashContext* context : in_flight_) context->cancel.interrupt();
}

bool FleetRun::interrupted() const {
    std::lock_guard lock(state_mutex_);
    return interrupted_;
}

void FleetRun::worker(std::size_t& next, std::vector<flash::FlashOutcome>& outcomes) {
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(state_mutex_);
            if (next == targets_.size()) return;
            index = next++;
        }
        outcomes[index] = work_on(targets_[index], first_.answer(index));
    }
}

flash::FlashOutcome FleetRun::work_on(flash::Target target, std::optional<flash::Identification> known) {
    const auto tell = [this](auto&& call) {
        std::lock_guard lock(observer_mutex_);
        call();
    };
    ThinnedEvents events(observer_.progress_interval(), [this, &target, &tell](const flash::FlashEvent& event) {
        tell([&] { observer_.event(target, event); });
    });
    flash::FlashContext context(events, seam_.environment());
    context.known = std::move(known);
    bool starts = false;
    {
        std::lock_guard lock(state_mutex_);
        starts = !interrupted_;
        if (starts) in_flight_.insert(&context);
    }
    if (!starts) {
        flash::FlashOutcome outcome = flash::not_started_outcome(target);
        tell([&] { observer_.finished(outcome); });
        return outcome;
    }

    flash::FlashOutcome outcome;
    try {
        // The address every step and every report uses, looked up once.
        flash::resolve(target);
        tell([&] { observer_.started(target); });
        outcome = flash::FlashJob(context, options_, target, seam_.job).run();
    } catch (const AddressResolutionError& failure) {
        outcome.target = target;
        outcome.kind = flash::FailureKind::address_unresolved;
        outcome.message = failure.what();
        outcome.level = std::string(flash::LEVEL_ERROR);
        outcome.started_at = outcome.ended_at = std::chrono::system_clock::now();
    }
    events.flush();
    {
        std::lock_guard lock(state_mutex_);
        in_flight_.erase(&context);
    }
    tell([&] { observer_.finished(outcome); });
    return outcome;
}

}  // namespace vx::fleet
