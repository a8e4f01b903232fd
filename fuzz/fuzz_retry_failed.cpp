// Any bytes as the file of --retry-failed: either refused as a target list
// error, or controllers to flash again, each at a dotted address, once,
// with a port and a host name only where they are valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/retry_targets.hpp"
#include "common/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<vx::flash::Target> targets;
    try {
        targets = vx::cli::parse_retry_targets(input, "run.jsonl");
    } catch (const vx::TargetListError&) {
        return 0;
    }
    if (targets.empty()) std::abort();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& target = targets[i];
        const auto address = vx::flash::ControllerAddress::parse(target.ip_address);
        if (!address || !address->is_dotted() || address->web_port) std::abort();
        if (target.web_port && *target.web_port == 0) std::abort();
        if (target.host_name && !vx::flash::is_address_or_host_name(*target.host_name)) std::abort();
        for (std::size_t j = 0; j < i; ++j)
            if (targets[j].ip_address == target.ip_address && targets[j].web_port == target.web_port) std::abort();
    }
    return 0;
}
