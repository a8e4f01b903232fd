#include "cli/fleet_command.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "cli/fleet_live_view.hpp"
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
        listed = read_targets(*options.targets, std::cin, host_lookup());
        if (listed.empty()) throw TargetListError(*options.targets + ": lists no controller");
    }
    return merge_targets(options.addresses, listed, host_lookup());
}

// JSON Lines for scripts; on a terminal the live view; else plain lines.
std::unique_ptr<fleet::FleetObserver> make_output(bool json) {
    if (json) return std::make_unique<JsonFleetOutput>();
    if (live_view_possible(STDOUT_FILENO)) return std::make_unique<LiveFleetOutput>();
    return std::make_unique<TextFleetOutput>();
}

}  // namespace

int run_fleet_command(FleetCommandOptions options) {
    std::vector<fleet::Target> targets;
    try {
        targets = all_targets(options);
    } catch (const TargetListError& bad) {
        // A list may hold any bytes: the reason is shown terminal-safe.
        return report_bad_input(bad);
    }

    // As for a single flash: only critical TFTP log lines, so that the
    // controllers' lines stay readable.
    tftp::client_log().set_threshold(tftp::LogLevel::critical);
    std::vector<fleet::ControllerOutcome> outcomes;
    bool interrupted = false;
    {
        const auto output = make_output(options.json);
        fleet::FleetRun run(options.run, std::move(targets), *output);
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
        interrupted = run.interrupted();
    }  // the output goes first: the live view leaves the terminal before the summary

    const std::string summary = options.json ? summary_json(outcomes) : summary_table(outcomes);
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    std::fflush(stdout);

    if (interrupted) return EXIT_INTERRUPTED;
    for (const auto& outcome : outcomes)
        if (!outcome.success.value_or(false)) return EXIT_FAILED;
    return EXIT_OK;
}

}  // namespace vx::cli
