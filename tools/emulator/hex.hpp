// Exact bytes in a controller's description, written as hex digits: what a
// JSON text cannot hold (bytes that are not UTF-8).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace vx::emulator {

// The bytes of `hex` ("47ff"); `member` names it in the failure.
inline std::string from_hex(const std::string& hex, const std::string& member) {
    if (hex.size() % 2 != 0) throw std::runtime_error("\"" + member + "\" has an odd number of digits");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned byte;
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &byte) != 1)
            throw std::runtime_error("\"" + member + "\" holds a non-hex digit");
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

}  // namespace vx::emulator
