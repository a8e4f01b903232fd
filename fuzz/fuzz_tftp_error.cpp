// Received error packets, including the log line each one writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/errors.hpp"
#include "device/tftp/codec.hpp"
#include "device/tftp/log.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Keep the log line in play without flooding the terminal.
    vx::tftp::client_log().set_threshold(vx::tftp::LogLevel::debug);
    vx::tftp::client_log().set_sink([](vx::tftp::LogLevel, std::string_view line) {
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) std::abort();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vx::tftp::Packet p;
    p.buffer.assign(data, data + size);
    try {
        vx::tftp::decode_error(p);
        if (size == 4 && p.errmsg) std::abort();
        if (size > 4 && (!p.errmsg || p.errmsg->size() != size - 5)) std::abort();
    } catch (const vx::Error&) {
        if (size >= 4) std::abort();
    }
    return 0;
}
