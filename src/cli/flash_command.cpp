#include "cli/flash_command.hpp"

#include <iostream>
#include <memory>
#include <string>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "cli/flash_events.hpp"
#include "cli/json_flash_sink.hpp"
#include "cli/output.hpp"
#include "common/errors.hpp"
#include "device/defaults.hpp"
#include "device/flash.hpp"
#include "device/progress.hpp"

namespace vx::cli {

namespace {

struct FlashOptions {
    std::string firmware;
    std::string ip_address;
    std::string username{DEFAULT_USERNAME};
    std::string password{DEFAULT_PASSWORD};
    bool json = false;
};

// Progress lines and "Flashing successful: True|False" on stdout; a failed
// flash's reason on stderr.
int flash_as_text(const FlashOptions& options, const std::string& address) {
    ConsoleSink console;
    FlashContext context(console);
    try {
        const flash_result result = run_flash(context, options.firmware, address, options.username, options.password);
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
    flash_event_writer events(std::cout);
    JsonLinesSink sink(events);
    FlashContext context(sink);
    sink.watch(context.values);
    try {
        const flash_result result = run_flash(context, options.firmware, address, options.username, options.password);
        events.result(result);
        return result.success ? EXIT_OK : EXIT_FAILED;
    } catch (const std::exception& failure) {
        events.failure(failure.what());
        return EXIT_USAGE;
    }
}

}  // namespace

void add_flash_command(CLI::App& app, int& status) {
    auto options = std::make_shared<FlashOptions>();
    auto* command = app.add_subcommand("flash", "Flash firmware on the Vexaboard.");
    command->footer(std::string(EXIT_STATUS_HELP));
    command->add_option("-f,--firmware", options->firmware, "Firmware file to flash on the device")->required();
    command->add_option("-i,--ip_address", options->ip_address, "IP address of device to flash")->required();
    command->add_option("-u,--username", options->username, "Username to access device page")
        ->capture_default_str();
    command->add_option("-p,--password", options->password, "Password to access device page")
        ->capture_default_str();
    command->add_flag("--json", options->json,
                      "Print JSON Lines (message, progress and result events) instead of the text lines");

    command->callback([options, &status] {
        std::string address;
        try {
            address = controller_address(options->ip_address);
        } catch (const AddressResolutionError& bad_input) {
            status = report_bad_input(bad_input);
            return;
        }
        status = options->json ? flash_as_json(*options, address) : flash_as_text(*options, address);
    });
}

}  // namespace vx::cli
