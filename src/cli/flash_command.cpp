#include "cli/flash_command.hpp"

#include <iostream>
#include <memory>
#include <string>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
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
};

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

    command->callback([options, &status] {
        std::string address;
        try {
            address = controller_address(options->ip_address);
        } catch (const AddressResolutionError& bad_input) {
            status = report_bad_input(bad_input);
            return;
        }
        ConsoleSink console;
        FlashContext context(console);
        try {
            const flash_result result =
                run_flash(context, options->firmware, address, options->username, options->password);
            console.flush();
            // Why it failed, for the user only: stdout stays as scripts know it.
            if (!result.success) std::cerr << terminal_safe(result.msg) << '\n' << std::flush;
            std::cout << "Flashing successful: " << (result.success ? "True" : "False") << '\n' << std::flush;
            status = result.success ? EXIT_OK : EXIT_FAILED;
        } catch (const std::exception& failure) {
            console.flush();
            std::cerr << "Error: " << failure.what() << '\n' << std::flush;
            status = EXIT_USAGE;
        }
    });
}

}  // namespace vx::cli
