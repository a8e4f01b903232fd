/*
 * Identifies every target on parallel threads before any flash starts, keeping each answer by
 * index so jobs can reuse it, then hands the collected device information to the mixed-models
 * guard. The threads share one atomic counter for claiming targets; an interrupt ends their loops
 * and makes run() report no refusal.
 */
#include "device/fleet/identify_all.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/errors.hpp"
#include "device/firmware/selection.hpp"

namespace vx::fleet {

bool IdentifyAll::needed(const flash::FlashOptions& options, std::size_t count) {
    return options.chooser && firmware::one_file_for_several(options.chooser->sources(), count);
}

std::optional<std::string> IdentifyAll::run(const flash::FlashOptions& options,
                                            std::vector<flash::Target>& targets,
                                            const std::function<flash::FlashEnvironment()>& environment) {
    answers_.assign(targets.size(), std::nullopt);
    std::atomic<std::size_t> next{0};
    const auto ask = [&] {
        // Each thread claims indexes until they run out or the token is interrupted; each index
        // goes to one thread, so answers_ slots need no lock.
        for (std::size_t index = next++; index < targets.size() && !stop_.interrupted(); index = next++) {
            flash::Target& target = targets[index];
            try {
                flash::resolve(target);
            } catch (const AddressResolutionError&) {
                // An unresolved host leaves its answer empty; its job reports the resolution error
                // later.
                continue;
            }
            const flash::FlashEnvironment env = environment();
            flash::Identification identification;
            try {
                identification.info =
                    env.identify(target.web_address(), options.username, options.password, stop_);
            } catch (const InterruptedError&) {
                // An interrupted identification leaves the slot empty rather than recording a
                // failure.
                continue;
            } catch (const Error&) {
                // Other errors are kept in the answer, with info left empty, to go on to the job.
                identification.failure = std::current_exception();
            }
            answers_[index] = std::move(identification);
        }
    };
    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(options.jobs, 1)), targets.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(ask);
    for (auto& thread : threads) thread.join();
    if (stop_.interrupted()) return std::nullopt;

    std::vector<std::optional<model::device_info>> controllers;
    // Unasked or failed targets reach the guard as empty entries.
    for (const auto& answer : answers_) controllers.push_back(answer ? answer->info : std::nullopt);
    return firmware::mixed_models_guard(options.chooser->sources(), controllers);
}

std::optional<flash::Identification> IdentifyAll::answer(std::size_t index) const {
    return index < answers_.size() ? answers_[index] : std::nullopt;
}

std::vector<flash::FlashOutcome> refused_outcomes(const std::vector<flash::Target>& targets,
                                                  const std::string& refusal) {
    std::vector<flash::FlashOutcome> outcomes;
    for (const auto& target : targets) {
        flash::FlashOutcome outcome;
        outcome.target = target;
        outcome.started = false;
        outcome.kind = flash::FailureKind::file_unusable;
        outcome.message = refusal;
        outcome.level = std::string(flash::LEVEL_ERROR);
        outcome.started_at = outcome.ended_at = std::chrono::system_clock::now();
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace vx::fleet
