/*
 * Builds the vxtools command line, registers every command against one shared status, parses the
 * arguments and returns the status that the chosen command's callback left.
 */
#include "cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <string>

#include "cli/discovery_command.hpp"
#include "cli/exit_status.hpp"
#include "cli/firmware_command.hpp"
#include "cli/flash_command.hpp"
#include "cli/history_command.hpp"
#include "cli/identify_command.hpp"
#include "common/app.hpp"

namespace vx::cli {

int run(int argc, char** argv) {
    CLI::App app{"Command-line utility for discovering and flashing Vexaboards.", "vxtools"};
    app.set_version_flag("--version", std::string(APP_VERSION));
    app.require_subcommand(1);
    app.footer(std::string(EXIT_STATUS_HELP));

    // Each command's callback gets this by reference and sets it when it runs, which happens
    // during app.parse.
    int status = 0;
    add_discovery_command(app, status);
    add_flash_command(app, status);
    add_identify_command(app, status);
    add_history_command(app, status);
    add_firmware_command(app, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {  // help and version
        // --help and --version end parsing with CLI::Success; app.exit prints them and gives its
        // own status.
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        // app.exit prints the parse error, but the process ends with EXIT_USAGE rather than
        // CLI11's code.
        return EXIT_USAGE;
    }
    return status;
}

}  // namespace vx::cli
