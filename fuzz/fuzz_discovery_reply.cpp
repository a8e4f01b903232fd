// Any datagram, as a reply to the discovery query.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/discovery_reply.hpp"
#include "device/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    if (auto record = vx::parse_discovery_reply(datagram, "10.0.0.2", "10.0.0.1")) {
        // Whatever was accepted is valid UTF-8 and keeps its promises.
        const std::string again = vx::decode_utf8_lossy(record->name + record->sw_version + record->hw_version);
        if (again != record->name + record->sw_version + record->hw_version) __builtin_trap();
        if (record->mac_address.find('-') != std::string::npos) __builtin_trap();
    }
    return 0;
}
