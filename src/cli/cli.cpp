#include "cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <string>

#include "cli/discovery_command.hpp"
#include "cli/flash_command.hpp"
#include "common/app.hpp"

namespace vx::cli {

// CLI11's own statuses vary by error; every usage error ends with this one.
constexpr int USAGE_ERROR_STATUS = 2;

int run(int argc, char** argv) {
    CLI::App app{"Command-line utility for discovering and flashing Vexaboards.", "vxtools"};
    app.set_version_flag("--version", std::string(APP_VERSION));
    app.require_subcommand(1);

    int status = 0;
    add_discovery_command(app, status);
    add_flash_command(app, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {  // help and version
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return USAGE_ERROR_STATUS;
    }
    return status;
}

}  // namespace vx::cli
