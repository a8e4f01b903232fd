/*
 * Registers the `flash` subcommand and, when it runs, checks its input in a fixed order before
 * flashing. The options live in a shared FlashCommandOptions that CLI11 fills during parsing and
 * that the callback owns afterwards. The callback checks that firmware and addresses were named,
 * decides between a single flash and a fleet run, builds the firmware choice, reads the password
 * and resolves the targets. Any Error on that path sets `status` through report_bad_input before
 * anything is sent; otherwise `status` is whatever run_flash_command returns.
 */
#include "cli/flash_command.hpp"

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "cli/flash_firmware.hpp"
#include "cli/fleet_targets.hpp"
#include "cli/flash_run.hpp"
#include "cli/history_option.hpp"
#include "cli/password_stdin.hpp"
#include "cli/rollout_options.hpp"
#include "cli/tftp_options.hpp"
#include "common/errors.hpp"
#include "device/flash/controller_address.hpp"
#include "device/flash/options.hpp"

namespace vx::cli {

namespace {

// jobs_given and verify_timeout_given are set by each() callbacks, because the bound values have
// defaults and cannot show whether the flag was typed.
struct FlashCommandOptions {
    flash::FlashOptions run;  // the options below bind straight into it
    FirmwareSourceOptions firmware_sources;
    std::vector<std::string> ip_addresses;
    std::optional<std::string> targets;
    std::optional<std::string> retry_failed;
    bool password_stdin = false;
    bool jobs_given = false;
    bool verify_timeout_given = false;
    bool json = false;

    // Several controllers, or any of the fleet options: the fleet run.
    // --json alone keeps the single flash.
    bool fleet() const {
        // A count other than 1 covers both no -i (a list from --targets or --retry-failed) and
        // several -i. So "-i a -i b" and "-i a --verify" are fleet runs, while "-i a --json" is
        // not.
        return ip_addresses.size() != 1 || targets || jobs_given || run.verify || verify_timeout_given ||
               run.expect_version || run.skip_if_version || run.rollout.given() ||
               chooses_per_controller(firmware_sources);
    }
};

void add_fleet_options(CLI::App& command, FlashCommandOptions& options) {
    command.add_option("--targets", options.targets,
                       "File listing controllers, one address or host name per line or the JSON of discovery --json ('-': stdin)");
    // The range check rejects a bad count while parsing. each() runs once per value given and
    // records that the flag was used.
    command.add_option("--jobs", options.run.jobs, "Controllers flashed at the same time (1 to 64, default 4)")
        ->check(CLI::Range(flash::MIN_JOBS, flash::MAX_JOBS))
        ->each([&options](const std::string&) { options.jobs_given = true; });
    command.add_flag("--verify", options.run.verify, "Identify each controller again after flashing until it answers");
    // An empty string from the validator means the value is accepted.
    command.add_option("--verify-timeout", options.run.verify_timeout_s,
                       "Seconds to wait for a controller to come back (default 120)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // seconds starts at -1 so that text stod cannot parse, including an empty string
                // (where used == size holds), still fails the "0 or more" test.
                std::size_t used = 0;
                double seconds = -1;
                try {
                    seconds = std::stod(text, &used);
                } catch (const std::exception&) {
                }
                // "12s" fails because used stops at 2 of 3 characters; "inf" and "nan" fail
                // isfinite; "-1" fails the sign test.
                if (used == text.size() && std::isfinite(seconds) && seconds >= 0) return {};
                return "not a number of seconds (0 or more): " + text;
            },
            "SECONDS"))
        ->each([&options](const std::string&) { options.verify_timeout_given = true; });
    command.add_option("--expect-version", options.run.expect_version,
                       "Fail a controller that does not come back on this version (implies --verify)");
    command.add_option("--skip-if-version", options.run.skip_if_version,
                       "Leave controllers already on this version alone");
}

// The controllers to flash, host names resolved. Throws TargetListError or
// AddressResolutionError (nothing sent yet).
std::vector<flash::Target> targets_of(const FlashCommandOptions& options) {
    // --retry-failed takes precedence over -i and --targets. The second argument tells it whether
    // either of those was also given.
    if (options.retry_failed)
        return retry_failed_targets(*options.retry_failed, !options.ip_addresses.empty() || options.targets, std::cin);
    // run.fleet is false only when there is exactly one address, so front() has an element.
    if (!options.run.fleet) return {flash::resolved_target(options.ip_addresses.front())};
    std::vector<flash::Target> listed;
    if (options.targets) {
        listed = read_targets(*options.targets, std::cin, host_lookup());
        // A list that names no controller is an error, not a run on the -i addresses alone.
        if (listed.empty()) throw TargetListError(*options.targets + ": lists no controller");
    }
    return merge_targets(options.ip_addresses, listed, host_lookup());
}

// --json wins over the fleet and console text forms.
FlashOutput output_of(const FlashCommandOptions& options) {
    if (options.json) return FlashOutput::json;
    return options.run.fleet ? FlashOutput::fleet : FlashOutput::console;
}

}  // namespace

void add_flash_command(CLI::App& app, int& status) {
    // Held by shared_ptr because the callback runs after this function has returned, while CLI11
    // writes straight into these fields.
    auto options = std::make_shared<FlashCommandOptions>();
    auto* command = app.add_subcommand("flash", "Flash firmware on the Vexaboard.");
    command->footer(std::string(EXIT_STATUS_HELP));
    auto* firmware_option = command->add_option("-f,--firmware", options->run.firmware, "Firmware file to flash on the device");
    auto* address_option =
        command->add_option("-i,--ip_address", options->ip_addresses, "IP address of device to flash")
            ->allow_extra_args(false);
    command->add_option("-u,--username", options->run.username, "Username to access device page")
        ->capture_default_str();
    auto* password_option =
        command->add_option("-p,--password", options->run.password, "Password to access device page")
            ->capture_default_str();
    add_password_stdin_flag(*command, options->password_stdin);
    command->add_flag("--json", options->json,
                      "Print JSON Lines (message, progress and result events; with several controllers a summary last) instead of text");
    add_fleet_options(*command, *options);
    add_rollout_options(*command, options->run.rollout, options->retry_failed);
    auto history = add_history_options(*command, HistoryUse::write);
    add_tftp_options(*command, options->run.tftp);
    add_firmware_source_options(*command, options->firmware_sources);

    command->callback([options, history, &status, address_option, password_option, firmware_option] {
        // Checked before the addresses, so a command missing both reports the missing -f first.
        require_firmware(*firmware_option, options->firmware_sources);
        if (options->ip_addresses.empty() && !options->targets && !options->retry_failed)
            throw CLI::RequiredError(address_option->get_name());
        // Must come before set_firmware_choice, which reads run.fleet to decide whether to build a
        // chooser.
        options->run.fleet = options->fleet();
        std::vector<flash::Target> targets;
        std::optional<std::filesystem::path> history_file;
        try {
            history_file = chosen_history_file(*history);
            set_firmware_choice(options->run, options->firmware_sources, *firmware_option);
            if (options->password_stdin) {
                // Checked before the password is read, so standard input is never consumed for a
                // command that is then rejected. An unset optional never equals "-".
                if (options->targets == "-")
                    throw UsageError("--password-stdin and --targets - cannot both read standard input");
                if (options->retry_failed == "-")
                    throw UsageError("--password-stdin and --retry-failed - cannot both read standard input");
                // The password from standard input replaces whatever -p held.
                options->run.password = password_from_stdin(*password_option, std::cin);
            }
            // Last, so host names are looked up only after every option check has passed.
            targets = targets_of(*options);
        } catch (const Error& bad_input) {  // UsageError, TargetListError, AddressResolutionError
            // A list may hold any bytes: the reason is shown terminal-safe.
            status = report_bad_input(bad_input);
            return;
        }
        status = run_flash_command(options->run, std::move(targets), output_of(*options), history_file);
    });
}

}  // namespace vx::cli
