// Option lists of requests and option acknowledgements, and what the client
// makes of an acknowledgement for each kind of write request it sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/errors.hpp"
#include "device/tftp/codec.hpp"
#include "device/tftp/log.hpp"
#include "device/tftp/options.hpp"

namespace {

using vx::tftp::TransferOptions;

const TransferOptions ASKED[] = {
    {},
    {1428, {}},
    {{}, 8},
    {vx::tftp::MIN_BLOCK_SIZE, vx::tftp::MAX_WINDOW_SIZE},
    {vx::tftp::MAX_BLOCK_SIZE, vx::tftp::MIN_WINDOW_SIZE},
};

// A granted value is the standard one (the option left out of the
// acknowledgement) or lies between the smallest usable value and what was
// asked; what was not asked for stays at the standard value.
void check_granted(const vx::tftp::TransferParameters& granted, const TransferOptions& asked) {
    using namespace vx::tftp;
    const bool standard_block = granted.block_size == BLOCK_SIZE;
    const bool standard_window = granted.window_size == STANDARD_WINDOW_SIZE;
    if (!asked.block_size && !standard_block) std::abort();
    if (!asked.window_size && !standard_window) std::abort();
    if (asked.block_size && !standard_block &&
        (granted.block_size < MIN_BLOCK_SIZE || granted.block_size > *asked.block_size))
        std::abort();
    if (asked.window_size && !standard_window &&
        (granted.window_size < MIN_WINDOW_SIZE || granted.window_size > *asked.window_size))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::tftp::client_log().set_threshold(vx::tftp::LogLevel::critical);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto options = vx::tftp::decode_options({data, size});
        // Every pair takes at least four bytes; a list never grows.
        if (options.size() * 4 > size) std::abort();
        for (const auto& asked : ASKED) {
            try {
                check_granted(vx::tftp::negotiate(options, asked), asked);
            } catch (const vx::TftpProtocolError&) {
            }
        }
    } catch (const vx::Error&) {
    }
    return 0;
}
