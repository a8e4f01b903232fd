#include "device/fleet/fleet_run.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "device/flash/flash.hpp"
#include "device/web/read_version.hpp"

namespace vx::fleet {

namespace {

using Clock = std::chrono::steady_clock;

// Hands one controller's messages on, tagged with the controller.
class ForwardingSink final : public flash::ProgressSink {
public:
    explicit ForwardingSink(std::function<void(const flash::ProgressMessage&)> forward)
        : forward_(std::move(forward)) {}
    void put(const flash::ProgressMessage& msg) override { forward_(msg); }

private:
    std::function<void(const flash::ProgressMessage&)> forward_;
};

ControllerOutcome outcome_for(const Target& target) {
    ControllerOutcome outcome;
    outcome.ip_address = target.ip_address;
    outcome.name = target.name;
    outcome.host_name = target.host_name;
    outcome.success = false;
    outcome.skipped = false;
    outcome.interrupted = false;
    return outcome;
}

ControllerOutcome not_started(const Target& target) {
    ControllerOutcome outcome = outcome_for(target);
    outcome.interrupted = true;
    outcome.message = std::string(MSG_NOT_STARTED);
    return outcome;
}

}  // namespace

FleetSeam standard_fleet_seam() {
    FleetSeam seam;
    seam.flash = [](flash::FlashContext& context, std::string_view firmware, std::string_view ip_address,
                    std::string_view username, std::string_view password) {
        return flash::run_flash(context, firmware, ip_address, username, password);
    };
    seam.identify = [](std::string_view ip_address, std::string_view username, std::string_view password) {
        return web::read_version(ip_address, username, password);
    };
    seam.environment = flash::standard_flash_environment;
    return seam;
}

FleetRun::FleetRun(FleetOptions options, std::vector<Target> targets, FleetObserver& observer, FleetSeam seam)
    : options_(std::move(options)), targets_(std::move(targets)), observer_(observer), seam_(std::move(seam)) {
    options_.jobs = std::clamp(options_.jobs, MIN_JOBS, MAX_JOBS);
}

std::vector<ControllerOutcome> FleetRun::run() {
    std::vector<ControllerOutcome> outcomes(targets_.size());
    std::size_t next = 0;
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(options_.jobs), targets_.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([this, &next, &outcomes] { worker(next, outcomes); });
    for (auto& thread : threads) thread.join();
    return outcomes;
}

void FleetRun::interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    for (flash::FlashContext* context : in_flight_) context->cancel.interrupt();
    wake_.notify_all();
}

bool FleetRun::interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

void FleetRun::worker(std::size_t& next, std::vector<ControllerOutcome>& outcomes) {
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            if (next == targets_.size()) return;
            index = next++;
        }
        outcomes[index] = work_on(targets_[index]);
    }
}

ControllerOutcome FleetRun::work_on(const Target& target) {
    ForwardingSink sink([this, &target](const flash::ProgressMessage& msg) {
        std::lock_guard lock(mutex_);
        observer_.progress(target, msg);
    });
    flash::FlashContext context(
        sink, seam_.environment ? seam_.environment() : flash::standard_flash_environment());
    {
        std::lock_guard lock(mutex_);
        if (interrupted_) {
            ControllerOutcome outcome = not_started(target);
            observer_.finished(outcome);
            return outcome;
        }
        in_flight_.insert(&context);
        observer_.started(target);
    }
    const auto start = Clock::now();
    ControllerOutcome outcome = flash_one(target, context);
    outcome.duration_s = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard lock(mutex_);
    in_flight_.erase(&context);
    observer_.finished(outcome);
    return outcome;
}

ControllerOutcome FleetRun::flash_one(const Target& target, flash::FlashContext& context) {
    ControllerOutcome outcome = outcome_for(target);
    if (options_.skip_if_version || options_.verifies()) {
        if (const auto before = identify(target)) outcome.sw_version_before = before->sw_version;
        if (options_.skip_if_version && outcome.sw_version_before == options_.skip_if_version) {
            outcome.success = true;
            outcome.skipped = true;
            outcome.message = std::string(MSG_SKIPPED_PREFIX) + *options_.skip_if_version;
            return outcome;
        }
    }

    flash::flash_result result;
    try {
        result = seam_.flash(context, options_.firmware, target.ip_address, options_.username, options_.password);
    } catch (const std::exception& failure) {
        result = flash::failed_result(flash::LEVEL_ERROR, failure.what());
    }
    outcome.message = result.msg;
    if (!result.success) {
        outcome.interrupted = context.cancel.interrupted();
        return outcome;
    }
    if (!options_.verifies()) {
        outcome.success = true;
        return outcome;
    }

    // The controller restarts on its new firmware: ask until it answers.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options_.verify_timeout);
    for (;;) {
        if (!pause_between_identifications()) {
            outcome.interrupted = true;
            outcome.message = "interrupted while waiting for the controller to come back";
            return outcome;
        }
        if (const auto after = identify(target)) {
            outcome.sw_version_after = after->sw_version;
            break;
        }
        if (Clock::now() >= deadline) {
            outcome.message = not_back_text(options_.verify_timeout.count());
            return outcome;
        }
    }
    if (options_.expect_version && outcome.sw_version_after != options_.expect_version) {
        outcome.message = wrong_version_text(*outcome.sw_version_after, *options_.expect_version);
        return outcome;
    }
    outcome.success = true;
    outcome.message = back_text(*outcome.sw_version_after);
    return outcome;
}

std::optional<model::device_info> FleetRun::identify(const Target& target) {
    try {
        return seam_.identify(target.ip_address, options_.username, options_.password);
    } catch (const std::exception&) {
        return std::nullopt;  // an odd answer counts as none: the caller asks again or goes on without
    }
}

bool FleetRun::pause_between_identifications() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, seam_.verify_interval, [this] { return interrupted_; });
    return !interrupted_;
}

}  // namespace vx::fleet
