/*
 * Registers the discovery command. Its flags fill a shared options object, and the callback first
 * turns them into a plan, refusing bad input before anything is sent. It then searches either
 * every network or only the listener addresses of the chosen interfaces. It prints the controllers
 * as text lines, one JSON array or CSV, and leaves the exit status in the caller's int.
 */
#include "cli/discovery_command.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_input.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_output.hpp"
#include "cli/output.hpp"
#include "common/errors.hpp"
#include "device/discovery/csv.hpp"
#include "device/discovery/discovery.hpp"
#include "device/discovery/scope.hpp"

namespace vx::cli {

namespace {

// Raw values as the parser fills them; the timeout stays text, so parse_timeout can give its own
// refusal.
struct DiscoveryOptions {
    bool json = false;
    bool csv = false;
    std::optional<std::string> timeout;
    discovery::DiscoveryScope scope;
};

enum class OutputForm { text, json, csv };

struct DiscoveryPlan {
    OutputForm form = OutputForm::text;
    double seconds = discovery::DISCOVERY_SECONDS;
    std::vector<std::string> addresses;  // empty for the default scope
};

// Every option checked, and the listener addresses found, before anything
// is sent. Throws UsageError, UnknownInterfaceError.
DiscoveryPlan plan_of(const DiscoveryOptions& options) {
    if (options.json && options.csv) throw UsageError("--json and --csv exclude each other");
    DiscoveryPlan plan;
    plan.form = options.json ? OutputForm::json : options.csv ? OutputForm::csv : OutputForm::text;
    // Without --timeout, the plan keeps discovery::DISCOVERY_SECONDS.
    if (options.timeout) plan.seconds = parse_timeout(*options.timeout);
    if (!options.scope.is_default()) plan.addresses = discovery::scope_addresses(options.scope);
    return plan;
}

std::string rendered(const std::vector<discovery::device_data>& devices, OutputForm form) {
    switch (form) {
        case OutputForm::json: return discovery_json(devices);
        case OutputForm::csv: return discovery::discovery_csv(devices);
        // The text form leaves the switch and gives one discovery_line per controller, each ending
        // in a newline; no controllers gives an empty string.
        case OutputForm::text: break;
    }
    std::string out;
    for (const auto& device : devices) out += discovery_line(device) + '\n';
    return out;
}

}  // namespace

void add_discovery_command(CLI::App& app, int& status) {
    // Shared, so the callback keeps alive the options the parser writes into after this function
    // returns.
    auto options = std::make_shared<DiscoveryOptions>();
    auto* command = app.add_subcommand("discovery", "Discover Vexaboards in networks.");
    command->footer(std::string(EXIT_STATUS_HELP));
    command->add_flag("--json", options->json, "Print one JSON array of the controllers found");
    command->add_flag("--csv", options->csv, "Print the controllers found as CSV with a header line");
    // Bound to no variable: the callback checks its count to learn whether --timeout was given at
    // all.
    auto* timeout = command->add_option("--timeout", "Seconds to wait for replies, 0.1 to 60 (default 2.0)")
                        ->type_name("SECONDS");
    // allow_extra_args(false) makes each --interface take one name, so several interfaces need the
    // option repeated.
    command->add_option("--interface", options->scope.interfaces,
                        "Search the network of this interface, with or without a gateway (repeatable)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    command->add_flag("--all-interfaces", options->scope.all_interfaces,
                      "Search every interface with an IPv4 address but loopback, with or without a gateway");

    command->callback([options, timeout, &status] {
        if (timeout->count() > 0) options->timeout = timeout->as<std::string>();
        DiscoveryPlan plan;
        try {
            plan = plan_of(*options);
        } catch (const UsageError& bad_input) {
            status = report_bad_input(bad_input);
            return;
        } catch (const UnknownInterfaceError& bad_input) {
            status = report_bad_input(bad_input);
            return;
        }
        std::vector<discovery::device_data> devices;
        try {
            // The default scope searches all networks; otherwise only the addresses that plan_of
            // found are searched.
            devices = options->scope.is_default()
                          ? discovery::run_discovery_all(plan.seconds, model::VX_UDP_PORT, discovery::DISCOVERY_STRATEGY)
                          : discovery::run_discovery_on(plan.addresses, plan.seconds, model::VX_UDP_PORT,
                                                        discovery::DISCOVERY_STRATEGY);
        } catch (const std::exception& failure) {
            // A failure of the search itself is EXIT_FAILED, unlike bad input, which is
            // EXIT_USAGE.
            std::cerr << "Error: discovery failed: " << terminal_safe(failure.what()) << '\n';
            status = EXIT_FAILED;
            return;
        }
        // Printed only once the search has ended; an empty result still ends with EXIT_OK.
        std::cout << rendered(devices, plan.form) << std::flush;
        status = EXIT_OK;
    });
}

}  // namespace vx::cli
