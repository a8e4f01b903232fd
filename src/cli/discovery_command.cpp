#include "cli/discovery_command.hpp"

#include <iostream>

#include "cli/output.hpp"
#include "device/discovery.hpp"

namespace vx::cli {

// Both front ends search this long, with the self-stopping listeners.
constexpr double DISCOVERY_SECONDS = 2.0;
constexpr int DISCOVERY_STRATEGY = 2;

void add_discovery_command(CLI::App& app, int& status) {
    auto* command = app.add_subcommand("discovery", "Discover Vexaboards in networks.");
    command->callback([&status] {
        std::vector<device_data> devices;
        try {
            devices = run_discovery_all(DISCOVERY_SECONDS, VX_UDP_PORT, DISCOVERY_STRATEGY);
        } catch (const std::exception& failure) {
            std::cerr << "Error: discovery failed: " << failure.what() << '\n';
            status = 1;
            return;
        }
        std::string out;
        for (const auto& device : devices) out += discovery_line(device) + '\n';
        std::cout << out << std::flush;
        status = 0;
    });
}

}  // namespace vx::cli
