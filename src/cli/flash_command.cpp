#include "cli/flash_command.hpp"

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "cli/flash_events.hpp"
#include "cli/json_flash_sink.hpp"
#include "cli/output.hpp"
#include "cli/password_stdin.hpp"
#include "cli/fleet_command.hpp"
#include "common/errors.hpp"
#include "device/model/defaults.hpp"
#include "device/flash/flash.hpp"
#include "device/flash/progress.hpp"

namespace vx::cli {

namespace {

struct FlashOptions {
    std::string firmware;
    std::vector<std::string> ip_addresses;
    std::string username{model::DEFAULT_USERNAME};
    std::string password{model::DEFAULT_PASSWORD};
    bool password_stdin = false;
    // Several controllers, or any of these: the fleet run.
    std::optional<std::string> targets;
    int jobs = fleet::DEFAULT_JOBS;
    bool jobs_given = false;
    bool verify = false;
    double verify_timeout = fleet::DEFAULT_VERIFY_TIMEOUT_S;
    bool verify_timeout_given = false;
    std::optional<std::string> expect_version;
    std::optional<std::string> skip_if_version;
    bool json = false;

    bool fleet() const {
        // --json alone keeps the single flash's own JSON Lines.
        return ip_addresses.size() != 1 || targets || jobs_given || verify || verify_timeout_given ||
               expect_version || skip_if_version;
    }
};

// Progress lines and "Flashing successful: True|False" on stdout; a failed
// flash's reason on stderr.
int flash_as_text(const FlashOptions& options, const std::string& address) {
    flash::ConsoleSink console;
    flash::FlashContext context(console);
    try {
        const flash::flash_result result =
            flash::run_flash(context, options.firmware, address, options.username, options.password);
        console.flush();
        // Why it failed, for the user only: stdout stays as scripts know it.
        if (!result.success) std::cerr << terminal_safe(result.msg) << '\n' << std::flush;
        std::cout << "Flashing successful: " << (result.success ? "True" : "False") << '\n' << std::flush;
        return result.success ? EXIT_OK : EXIT_FAILED;
    } catch (const std::exception& failure) {
        console.flush();
        std::cerr << "Error: " << failure.what() << '\n' << std::flush;
        return EXIT_USAGE;
    }
}

// JSON Lines on stdout, the result always the last line.
int flash_as_json(const FlashOptions& options, const std::string& address) {
    FlashEventWriter events(std::cout);
    JsonLinesSink sink(events);
    flash::FlashContext context(sink);
    sink.watch(context.values);
    try {
        const flash::flash_result result =
            flash::run_flash(context, options.firmware, address, options.username, options.password);
        events.result(result);
        return result.success ? EXIT_OK : EXIT_FAILED;
    } catch (const std::exception& failure) {
        events.failure(failure.what());
        return EXIT_USAGE;
    }
}

void add_fleet_options(CLI::App& command, FlashOptions& options) {
    command.add_option("--targets", options.targets,
                       "File listing controllers, one address or host name per line or the JSON of discovery --json ('-': stdin)");
    command.add_option("--jobs", options.jobs, "Controllers flashed at the same time (1 to 64, default 4)")
        ->check(CLI::Range(fleet::MIN_JOBS, fleet::MAX_JOBS))
        ->each([&options](const std::string&) { options.jobs_given = true; });
    command.add_flag("--verify", options.verify, "Identify each controller again after flashing until it answers");
    command.add_option("--verify-timeout", options.verify_timeout,
                       "Seconds to wait for a controller to come back (default 120)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                std::size_t used = 0;
                double seconds = -1;
                try {
                    seconds = std::stod(text, &used);
                } catch (const std::exception&) {
                }
                if (used == text.size() && std::isfinite(seconds) && seconds >= 0) return {};
                return "not a number of seconds (0 or more): " + text;
            },
            "SECONDS"))
        ->each([&options](const std::string&) { options.verify_timeout_given = true; });
    command.add_option("--expect-version", options.expect_version,
                       "Fail a controller that does not come back on this version (implies --verify)");
    command.add_option("--skip-if-version", options.skip_if_version,
                       "Leave controllers already on this version alone");
}

int run_as_fleet(const FlashOptions& options) {
    FleetCommandOptions fleet_options;
    fleet_options.addresses = options.ip_addresses;
    fleet_options.targets = options.targets;
    fleet_options.json = options.json;
    fleet_options.run.firmware = options.firmware;
    fleet_options.run.username = options.username;
    fleet_options.run.password = options.password;
    fleet_options.run.jobs = options.jobs;
    fleet_options.run.verify = options.verify;
    fleet_options.run.verify_timeout = std::chrono::duration<double>(options.verify_timeout);
    fleet_options.run.expect_version = options.expect_version;
    fleet_options.run.skip_if_version = options.skip_if_version;
    return run_fleet_command(std::move(fleet_options));
}

}  // namespace

void add_flash_command(CLI::App& app, int& status) {
    auto options = std::make_shared<FlashOptions>();
    auto* command = app.add_subcommand("flash", "Flash firmware on the Vexaboard.");
    command->footer(std::string(EXIT_STATUS_HELP));
    command->add_option("-f,--firmware", options->firmware, "Firmware file to flash on the device")->required();
    auto* address_option =
        command->add_option("-i,--ip_address", options->ip_addresses, "IP address of device to flash")
            ->allow_extra_args(false);
    command->add_option("-u,--username", options->username, "Username to access device page")
        ->capture_default_str();
    auto* password_option =
        command->add_option("-p,--password", options->password, "Password to access device page")
            ->capture_default_str();
    add_password_stdin_flag(*command, options->password_stdin);
    command->add_flag("--json", options->json,
                      "Print JSON Lines (message, progress and result events; with several controllers a summary last) instead of text");
    add_fleet_options(*command, *options);

    command->callback([options, &status, address_option, password_option] {
        if (options->ip_addresses.empty() && !options->targets) throw CLI::RequiredError(address_option->get_name());
        if (options->password_stdin) {
            try {
                if (options->targets == "-")
                    throw UsageError("--password-stdin and --targets - cannot both read standard input");
                options->password = password_from_stdin(*password_option, std::cin);
            } catch (const UsageError& bad_input) {
                status = report_bad_input(bad_input);
                return;
            }
        }
        if (options->fleet()) {
            status = run_as_fleet(*options);
            return;
        }
        std::string address;
        try {
            address = controller_address(options->ip_addresses.front());
        } catch (const AddressResolutionError& bad_input) {
            status = report_bad_input(bad_input);
            return;
        }
        status = options->json ? flash_as_json(*options, address) : flash_as_text(*options, address);
    });
}

}  // namespace vx::cli
