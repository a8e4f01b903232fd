/*
 * Registers the rollout options of `flash` on a CLI11 command and turns --retry-failed into its
 * list of targets. The two counts are bound straight into RolloutOptions and are checked by
 * count_check before CLI11 converts them. --retry-failed only stores its path;
 * retry_failed_targets is called afterwards with that path to read the earlier run's summary, and
 * it refuses when other targets were named too.
 */
#include "cli/rollout_options.hpp"

#include <limits>

#include "cli/retry_targets.hpp"
#include "common/errors.hpp"

namespace vx::cli {

namespace {

// A count of controllers: a whole number of 1 or more.
CLI::Validator count_check() {
    // std::stol reports in `used` how many characters it read. A value passes only when every
    // character was read and it lies from 1 to INT_MAX, so "3" passes while "3x" (1 of 2 read),
    // "0" and "99999999999" fail. When stol throws, `used` and `value` stay 0, so the text fails.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::size_t used = 0;
            long value = 0;
            try {
                value = std::stol(text, &used);
            } catch (const std::exception&) {
            }
            // An empty string tells CLI11 the value is valid.
            if (used == text.size() && value >= 1 && value <= std::numeric_limits<int>::max()) return {};
            return "not a whole number of 1 or more: " + text;
        },
        "");
}

}  // namespace

void add_rollout_options(CLI::App& command, flash::RolloutOptions& rollout, std::optional<std::string>& retry_failed) {
    command
        .add_option("--canary", rollout.canary,
                    "Flash (and confirm) the first N controllers before any other; stop if one of them fails")
        ->type_name("N")
        ->check(count_check());
    command.add_option("--max-failures", rollout.max_failures, "Start no further controller once N have failed")
        ->type_name("N")
        ->check(count_check());
    command
        .add_option("--retry-failed", retry_failed,
                    "Flash the controllers that did not succeed in the output of an earlier flash --json ('-': stdin)")
        ->type_name("PATH");
}

std::vector<flash::Target> retry_failed_targets(const std::string& path, bool other_targets,
                                                std::istream& standard_input) {
    // The mix is refused before the file is opened, so the message names the path even when the
    // file is absent.
    if (other_targets)
        throw UsageError("--retry-failed " + path +
                         ": the controllers come from this file alone; -i and --targets cannot be added");
    return read_retry_targets(path, standard_input);
}

}  // namespace vx::cli
