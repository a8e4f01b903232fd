/*
 * Registers the `identify` subcommand. Its callback first reads the password from standard input
 * if asked and resolves -i to a web address, reporting either failure as bad input. It then asks
 * the controller through web::identify_device, printing "Not identified" with EXIT_FAILED on
 * failure. On success it prints one text line, or one JSON object with --json, and sets EXIT_OK.
 */
#include "cli/identify_command.hpp"

#include <iostream>
#include <memory>
#include <string>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_output.hpp"
#include "cli/output.hpp"
#include "cli/password_stdin.hpp"
#include "common/errors.hpp"
#include "device/flash/controller_address.hpp"
#include "device/model/defaults.hpp"
#include "device/web/read_version.hpp"

namespace vx::cli {

namespace {

struct IdentifyOptions {
    std::string ip_address;
    // Default credentials; capture_default_str shows them in the help text.
    std::string username{model::DEFAULT_USERNAME};
    std::string password{model::DEFAULT_PASSWORD};
    bool password_stdin = false;
    bool json = false;
};

// "{device} HW {hw_version} SW {sw_version}", as the window names a controller.
std::string identification_line(const model::device_info& info) {
    return terminal_safe(info.device + " HW " + info.hw_version + " SW " + info.sw_version);
}

}  // namespace

void add_identify_command(CLI::App& app, int& status) {
    auto options = std::make_shared<IdentifyOptions>();
    auto* command = app.add_subcommand("identify", "Identify a Vexaboard: its kind and versions.");
    command->footer(std::string(EXIT_STATUS_HELP));
    command->add_option("-i,--ip_address", options->ip_address, "IP address or host name of the device")
        ->required();
    command->add_option("-u,--username", options->username, "Username to access device page")
        ->capture_default_str();
    // Kept so that password_from_stdin can tell whether -p was given as well.
    auto* password_option =
        command->add_option("-p,--password", options->password, "Password to access device page")
            ->capture_default_str();
    add_password_stdin_flag(*command, options->password_stdin);
    command->add_flag("--json", options->json, "Print one JSON object instead of the text line");

    command->callback([options, &status, password_option] {
        std::string address;
        try {
            // Done inside the try so a missing or conflicting password is reported as bad input
            // before any request is made.
            if (options->password_stdin) options->password = password_from_stdin(*password_option, std::cin);
            // Host names are resolved here; the resolved web address is used for the request and
            // as "ip_address" in the JSON.
            address = flash::resolved_target(options->ip_address).web_address();
        } catch (const Error& bad_input) {  // UsageError, AddressResolutionError
            status = report_bad_input(bad_input);
            return;
        }
        model::device_info info;
        try {
            info = web::identify_device(address, options->username, options->password);
        } catch (const Error& failure) {
            // The request layer's text, which never holds the password.
            std::cerr << "Not identified: " << terminal_safe(failure.what()) << '\n' << std::flush;
            status = EXIT_FAILED;
            return;
        }
        // Both forms end with one line break, which json_text leaves out.
        std::cout << (options->json ? json_text(identification_object(address, info)) : identification_line(info))
                  << '\n'
                  << std::flush;
        status = EXIT_OK;
    });
}

}  // namespace vx::cli
