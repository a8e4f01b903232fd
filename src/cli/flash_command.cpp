#include "cli/flash_command.hpp"

#include <iostream>
#include <memory>
#include <string>

#include "device/defaults.hpp"
#include "device/flash.hpp"
#include "device/progress.hpp"

namespace vx::cli {

// A failure that leaves the flash without a result (an unexpected reply, a
// socket that cannot be opened) ends the program with this status.
constexpr int FLASH_FAILURE_STATUS = 2;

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
    command->add_option("-f,--firmware", options->firmware, "Firmware file to flash on the device")->required();
    command->add_option("-i,--ip_address", options->ip_address, "IP address of device to flash")->required();
    command->add_option("-u,--username", options->username, "Username to access device page")
        ->capture_default_str();
    command->add_option("-p,--password", options->password, "Password to access device page")
        ->capture_default_str();

    command->callback([options, &status] {
        ConsoleSink console;
        FlashContext context(console);
        try {
            const flash_result result =
                run_flash(context, options->firmware, options->ip_address, options->username, options->password);
            console.flush();
            std::cout << "Flashing successful: " << (result.success ? "True" : "False") << '\n' << std::flush;
            status = result.success ? 0 : 1;
        } catch (const std::exception& failure) {
            console.flush();
            std::cerr << "Error: " << failure.what() << '\n' << std::flush;
            status = FLASH_FAILURE_STATUS;
        }
    });
}

}  // namespace vx::cli
