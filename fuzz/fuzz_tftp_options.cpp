// Option lists of requests and option acknowledgements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/errors.hpp"
#include "device/tftp/codec.hpp"
#include "device/tftp/log.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::tftp::client_log().set_threshold(vx::tftp::LogLevel::critical);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto options = vx::tftp::decode_options({data, size});
        // Every pair takes at least four bytes; a list never grows.
        if (options.size() * 4 > size) std::abort();
    } catch (const vx::Error&) {
    }
    return 0;
}
