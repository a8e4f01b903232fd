#include "cli/fleet_command.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/exit_status.hpp"
#include "cli/fleet_output.hpp"
#include "cli/fleet_targets.hpp"
#include "common/errors.hpp"
#include "device/fleet/fleet_run.hpp"
#include "device/tftp/log.hpp"
#include "platform/stop_signals.hpp"

namespace vx::cli {

namespace {

std::vector<fleet::Target> all_targets(const FleetCommandOptions& options) {
    std::vector<fleet::Target> listed;
    if (options.targets) {
        listed = read_targets(*options.targets, std::cin);
        if (listed.empty()) throw TargetListError(*options.targets + ": lists no controller");
    }
    return merge_targets(options.addresses, listed);
}

}  // namespace

int run_fleet_command(FleetCommandOptions options) {
    std::vector<fleet::Target> targets;
    try {
        targets = all_targets(options);
    } catch (const TargetListError& bad) {
        std::cerr << "Error: " << bad.what() << '\n' << std::flush;
        return EXIT_USAGE;
    }

    // As for a single flash: only critical TFTP log lines, so that the
    // controllers' lines stay readable.
    tftp::client_log().set_threshold(tftp::log_level::critical);
    std::unique_ptr<fleet::FleetObserver> output;
    if (options.json) output = std::make_unique<JsonFleetOutput>();
    else output = std::make_unique<TextFleetOutput>();
    fleet::FleetRun run(options.run, std::move(targets), *output);

    std::vector<fleet::ControllerOutcome> outcomes;
    {
        // The first Ctrl-C or SIGTERM stops the run cleanly; a second Ctrl-C
        // ends the program at once.
        platform::StopSignals stop([&run](int count) {
            if (count == 1) {
                run.interrupt();
                return;
            }
            std::_Exit(EXIT_INTERRUPTED);
        });
        outcomes = run.run();
    }

    const std::string summary = options.json ? summary_json(outcomes) : summary_table(outcomes);
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    std::fflush(stdout);

    if (run.interrupted()) return EXIT_INTERRUPTED;
    for (const auto& outcome : outcomes)
        if (!outcome.success.value_or(false)) return EXIT_FAILED;
    return EXIT_OK;
}

}  // namespace vx::cli
