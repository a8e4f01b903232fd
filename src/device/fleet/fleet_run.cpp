/*
 * Runs one flash job per target on up to `jobs` worker threads, each claiming the next index under
 * state_mutex_ and writing its outcome into that slot. An identify-all pass may run first; if it
 * refuses, every target gets a refused outcome and no thread starts. Observer calls go through
 * tell(), serialised only when the observer asks for one at a time. Each ending updates the
 * counters that open the canary gate or stop the rollout, and the outcome is recorded before
 * finished().
 */
#include "device/fleet/fleet_run.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "common/errors.hpp"
#include "device/fleet/progress_thinning.hpp"

namespace vx::fleet {

namespace {

// A controller the rollout kept from starting, and why.
flash::FlashOutcome held_back_outcome(const flash::Target& target, std::string reason) {
    flash::FlashOutcome outcome;
    outcome.target = target;
    outcome.started = false;
    outcome.kind = flash::FailureKind::not_started;
    outcome.message = std::move(reason);
    outcome.level = std::string(flash::LEVEL_INFO);
    // Both times are one instant, as the controller never ran.
    outcome.started_at = outcome.ended_at = std::chrono::system_clock::now();
    return outcome;
}

}  // namespace

std::string stopped_after_text(int failures) {
    // E.g. 1 gives "stopped after 1 failure", 3 gives "stopped after 3 failures".
    return "stopped after " + std::to_string(failures) + (failures == 1 ? " failure" : " failures");
}

FleetRun::FleetRun(flash::FlashOptions options, std::vector<flash::Target> targets, RunObserver& observer,
                   RunSeam seam)
    : options_(std::move(options)),
      targets_(std::move(targets)),
      observer_(observer),
      seam_(std::move(seam)),
      serial_calls_(observer.calls() == ObserverCalls::one_at_a_time) {
    options_.jobs = std::clamp(options_.jobs, flash::MIN_JOBS, flash::MAX_JOBS);
    // A negative canary count becomes 0 and one beyond the targets is cut to their count, e.g.
    // canary 5 over 3 targets gives 3.
    canaries_ = std::min<std::size_t>(static_cast<std::size_t>(std::max(options_.rollout.canary, 0)), targets_.size());
    canaries_running_ = canaries_;
}

std::vector<flash::FlashOutcome> FleetRun::run() {
    if (IdentifyAll::needed(options_, targets_.size())) {
        refusal_ = first_.run(options_, targets_, seam_.environment);
        if (refusal_) return refused_outcomes(targets_, *refusal_);
    }
    std::vector<flash::FlashOutcome> outcomes(targets_.size());
    // No more threads than targets; with no targets none start and an empty vector returns.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(options_.jobs), targets_.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([this, &outcomes] { worker(outcomes); });
    for (auto& thread : threads) thread.join();
    return outcomes;
}

void FleetRun::interrupt() {
    std::lock_guard lock(state_mutex_);
    interrupted_ = true;
    first_.interrupt();
    for (flash::FlashContext* context : in_flight_) context->cancel.interrupt();
    turn_.notify_all();
}

bool FleetRun::interrupted() const {
    std::lock_guard lock(state_mutex_);
    return interrupted_;
}

template <class Call>
void FleetRun::tell(Call call) {
    if (!serial_calls_) return call();
    std::lock_guard lock(observer_mutex_);
    call();
}

void FleetRun::worker(std::vector<flash::FlashOutcome>& outcomes) {
    for (;;) {
        std::size_t index;
        {
            std::unique_lock lock(state_mutex_);
            // Past the canaries, a turn waits until every canary has ended.
            turn_.wait(lock, [this] {
                // A worker proceeds while the next target is a canary, once all canaries have
                // ended, when targets are used up so it can leave, or after an interrupt so the
                // rest get not-started outcomes.
                return next_ == targets_.size() || next_ < canaries_ || canaries_running_ == 0 || interrupted_;
            });
            if (next_ == targets_.size()) return;
            index = next_++;
        }
        // Runs outside the lock so other workers can take turns; each index is written by one
        // worker only, so outcomes needs no lock.
        outcomes[index] = work_on(targets_[index], index < canaries_, first_.answer(index));
    }
}

flash::FlashOutcome FleetRun::work_on(flash::Target target, bool canary,
                                       std::optional<flash::Identification> known) {
    ThinnedEvents events(observer_.progress_interval(), [this, &target](const flash::FlashEvent& event) {
        tell([&] { observer_.event(target, event); });
    });
    flash::FlashContext context(events, seam_.environment());
    context.known = std::move(known);
    std::optional<flash::FlashOutcome> held_back;
    {
        std::lock_guard lock(state_mutex_);
        // Sharing the lock with interrupt() means a context is either held back here or reachable
        // by its cancel.
        if (interrupted_) held_back = flash::not_started_outcome(target);
        else if (stopped_) held_back = held_back_outcome(target, *stopped_);
        else in_flight_.insert(&context);
    }
    flash::FlashOutcome outcome = held_back ? *held_back : flash_one(context, target);
    // Pushes any progress the thinning still holds before ending and finishing.
    events.flush();
    ended(context, outcome, canary);
    record(outcome);
    tell([&] { observer_.finished(outcome); });
    return outcome;
}

flash::FlashOutcome FleetRun::flash_one(flash::FlashContext& context, flash::Target& target) {
    try {
        // The address every step and every report uses, looked up once.
        flash::resolve(target);
        tell([&] { observer_.started(target); });
        // Only address resolution errors are turned into an outcome here.
        return flash::FlashJob(context, options_, target, seam_.job).run();
    } catch (const AddressResolutionError& failure) {
        flash::FlashOutcome outcome;
        outcome.target = target;
        outcome.kind = flash::FailureKind::address_unresolved;
        outcome.message = failure.what();
        outcome.level = std::string(flash::LEVEL_ERROR);
        outcome.started_at = outcome.ended_at = std::chrono::system_clock::now();
        return outcome;
    }
}

void FleetRun::ended(flash::FlashContext& context, const flash::FlashOutcome& outcome, bool canary) {
    std::lock_guard lock(state_mutex_);
    in_flight_.erase(&context);
    // Decremented for a held-back canary too, so the gate still opens.
    if (canary) --canaries_running_;
    // Only failures of controllers that started count; after an interrupt
    // nothing starts anyway.
    if (outcome.started && !outcome.success && !outcome.interrupted) {
        ++failures_;
        const auto& rollout = options_.rollout;
        // A failed canary's message wins over the max-failures text; e.g. with max_failures 2, the
        // second failure sets "stopped after 2 failures".
        if (!stopped_ && canary) stopped_ = std::string(MSG_CANARY_FAILED);
        if (!stopped_ && rollout.max_failures && failures_ >= *rollout.max_failures)
            stopped_ = stopped_after_text(*rollout.max_failures);
    }
    turn_.notify_all();
}

void FleetRun::record(const flash::FlashOutcome& outcome) {
    if (!recorder_) return;
    const std::optional<history::Fault> fault = recorder_->record(outcome);
    if (!fault) return;
    {
        std::lock_guard lock(observer_mutex_);
        // Only the first history fault of a run reaches the observer; checking the flag under
        // observer_mutex_ keeps two workers from both reporting it.
        if (history_fault_told_) return;
        history_fault_told_ = true;
    }
    tell([&] { observer_.history_not_written(*fault); });
}

}  // namespace vx::fleet
