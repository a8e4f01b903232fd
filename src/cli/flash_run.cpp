#include "cli/flash_run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/command_input.hpp"
#include "cli/console_flash_view.hpp"
#include "cli/exit_status.hpp"
#include "cli/fleet_live_view.hpp"
#include "cli/fleet_output.hpp"
#include "cli/flash_json.hpp"
#include "cli/output.hpp"
#include "common/errors.hpp"
#include "device/fleet/fleet_run.hpp"
#include "device/history/recorder.hpp"
#include "device/tftp/log.hpp"
#include "platform/stop_signals.hpp"

namespace vx::cli {

namespace {

std::unique_ptr<fleet::RunObserver> make_view(FlashOutput output) {
    switch (output) {
        case FlashOutput::console: return std::make_unique<ConsoleFlashView>();
        case FlashOutput::json: return std::make_unique<JsonFlashWriter>();
        case FlashOutput::fleet: break;
    }
    // On a terminal the live view, else plain lines.
    if (live_view_possible(STDOUT_FILENO)) return std::make_unique<LiveFleetOutput>();
    return std::make_unique<TextFleetOutput>();
}

void write(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

// A single flash on the console: why it failed on stderr, the result line
// on stdout as scripts know it.
int console_ending(const flash::FlashOutcome& outcome, bool interrupted) {
    if (outcome.without_result()) {
        std::cerr << "Error: " << terminal_safe(outcome.message) << '\n' << std::flush;
        return interrupted ? EXIT_INTERRUPTED : EXIT_USAGE;
    }
    if (!outcome.success) std::cerr << terminal_safe(outcome.message) << '\n' << std::flush;
    std::cout << "Flashing successful: " << (outcome.success ? "True" : "False") << '\n' << std::flush;
    if (interrupted) return EXIT_INTERRUPTED;
    return outcome.success ? EXIT_OK : EXIT_FAILED;
}

int status_of(const std::vector<flash::FlashOutcome>& outcomes, bool interrupted, bool dry_run) {
    if (interrupted) return EXIT_INTERRUPTED;
    if (!dry_run && outcomes.size() == 1 && outcomes.front().without_result()) return EXIT_USAGE;
    for (const auto& outcome : outcomes)
        if (!outcome.success) return EXIT_FAILED;
    return EXIT_OK;
}

}  // namespace

int run_flash_command(const flash::FlashOptions& options, std::vector<flash::Target> targets, FlashOutput output,
                      const std::optional<std::filesystem::path>& history) {
    // Only critical TFTP log lines: the progress line and the controllers'
    // lines stay readable.
    tftp::client_log().set_threshold(tftp::LogLevel::critical);

    std::vector<flash::FlashOutcome> outcomes;
    bool interrupted = false;
    std::optional<std::string> refusal;
    {
        const auto view = make_view(output);
        fleet::FleetRun run(options, std::move(targets), *view);
        std::optional<history::RunRecorder> recorder;
        // A dry run sends nothing: there is no flash to record.
        if (history && !options.dry_run)
            run.record_into(recorder.emplace(*history, options.firmware, history::SOURCE_CLI));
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
        refusal = run.refusal();
    }  // the view goes first: the live view leaves the terminal before the summary

    if (refusal) return report_bad_input(UsageError(*refusal));
    if (output == FlashOutput::console) return console_ending(outcomes.front(), interrupted);
    const SummaryForm form = summary_form(options);
    if (options.fleet)
        write(stdout, output == FlashOutput::json ? summary_json(outcomes, form) : summary_table(outcomes, form));
    return status_of(outcomes, interrupted, options.dry_run);
}

}  // namespace vx::cli
