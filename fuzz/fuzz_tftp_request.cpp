// Received request packets: any bytes either decode or fail with one of the
// program's own failure kinds.
#include <cstddef>
#include <cstdint>

#include "common/errors.hpp"
#include "device/tftp/codec.hpp"
#include "device/tftp/log.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::tftp::client_log().set_threshold(vx::tftp::LogLevel::critical);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vx::tftp::Packet p;
    p.buffer.assign(data, data + size);
    try {
        vx::tftp::decode_request(p);
        // What decoded is text; a mode that reads "octet" encodes again.
        const auto& mode = std::get<std::string>(*p.mode);
        if (mode == "octet" && !std::get<std::string>(*p.filename).empty()) {
            p.opcode = vx::tftp::OP_WRQ;
            vx::tftp::encode_request(p);
        }
    } catch (const vx::Error&) {
    }
    return 0;
}
