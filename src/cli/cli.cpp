#include "cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <string>

#include "common/app.hpp"

namespace vx::cli {

int run(int argc, char** argv) {
    CLI::App app{"Command-line utility for discovering and flashing Vexaboards.", "vxtools"};
    app.set_version_flag("--version", std::string(APP_VERSION));
    app.require_subcommand(1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return 0;
}

}  // namespace vx::cli
